/*
 * Picks the SQLite storage type from the variant's metatype id and converts the value through the
 * matching QVariant accessor.
 */
#include "platform/sql_value.h"

#include <limits>

std::optional<SqlValue> sqlValueOf(const QVariant &v)
{
    switch (v.isValid() ? v.metaType().id() : QMetaType::UnknownType) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        // Holds monostate, meaning NULL, which differs from the nullopt that refuses a type.
        return SqlValue();
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
        return SqlValue(qint64(v.toLongLong()));
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const qulonglong u = v.toULongLong();
        // 9223372036854775807 still fits and stays an integer; 9223372036854775808 becomes a
        // double, since a cast to qint64 would turn it negative.
        if (u <= qulonglong(std::numeric_limits<qint64>::max()))
            return SqlValue(qint64(u));
        return SqlValue(double(u));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return SqlValue(v.toDouble());
    case QMetaType::QString:
        return SqlValue(v.toString());
    case QMetaType::QByteArray:
        return SqlValue(v.toByteArray());
    default:
        return std::nullopt;
    }
}
