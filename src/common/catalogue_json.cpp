#include "common/catalogue_json.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace {

namespace json = simdjson::ondemand;

// A member's value as the rules see it; a text lies in the rows' buffer.
struct MemberValue {
    enum Type { Absent, Null, Bool, Number, Text, Array, Object } type = Absent;
    bool flag = false;
    double number = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
};

// The parser found the body not to be JSON, or not of the expected shape:
// the message is then made by the slower parser that has always made it.
struct NotParsed {
    simdjson::error_code code;
};

void check(simdjson::error_code code)
{
    if (code)
        throw NotParsed{code};
}

// Skips a value the rows do not keep, checking it all the way down: the
// parser checks only what is read, and a broken answer must be refused whole.
void skipChecked(json::value value)
{
    json::json_type type;
    check(value.type().get(type));
    switch (type) {
    case json::json_type::array: {
        json::array array;
        check(value.get_array().get(array));
        for (auto item : array) {
            json::value inner;
            check(item.get(inner));
            skipChecked(inner);
        }
        break;
    }
    case json::json_type::object: {
        json::object object;
        check(value.get_object().get(object));
        for (auto member : object) {
            json::field field;
            check(std::move(member).get(field));
            std::string_view key;
            check(field.unescaped_key().get(key));
            skipChecked(field.value());
        }
        break;
    }
    case json::json_type::number: {
        double d;
        check(value.get_double().get(d));
        break;
    }
    case json::json_type::string: {
        std::string_view text;
        check(value.get_string().get(text));
        break;
    }
    case json::json_type::boolean: {
        bool b;
        check(value.get_bool().get(b));
        break;
    }
    case json::json_type::null: {
        bool null = false;
        check(value.is_null().get(null));
        if (!null)
            throw NotParsed{simdjson::N_ATOM_ERROR};
        break;
    }
    }
}

// Reads one member's value; a text goes into the rows' buffer.
MemberValue readMember(json::value value, RowBlock &rows)
{
    MemberValue read;
    json::json_type type;
    check(value.type().get(type));
    switch (type) {
    case json::json_type::string: {
        std::string_view text;
        check(value.get_string().get(text));
        read.type = MemberValue::Text;
        read.offset = rows.appendText(text);
        read.size = text.size();
        break;
    }
    case json::json_type::number:
        read.type = MemberValue::Number;
        // Every number as a double, as JSON defines it and the rules judge it.
        check(value.get_double().get(read.number));
        break;
    case json::json_type::boolean:
        read.type = MemberValue::Bool;
        check(value.get_bool().get(read.flag));
        break;
    case json::json_type::null:
        read.type = MemberValue::Null;
        skipChecked(value);
        break;
    case json::json_type::array:
        read.type = MemberValue::Array;
        skipChecked(value);
        break;
    case json::json_type::object:
        read.type = MemberValue::Object;
        skipChecked(value);
        break;
    }
    return read;
}

std::optional<qlonglong> integral(double d)
{
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
        return qlonglong(d);
    return std::nullopt;
}

// The row key: an integral number or a text of digits is that integer;
// anything else, absent and null included, has no key we could store (a key
// SQLite invented would name another message on every download).
std::optional<qlonglong> rowKey(const MemberValue &v, const RowBlock &rows)
{
    switch (v.type) {
    case MemberValue::Number:
        return integral(v.number);
    case MemberValue::Text: {
        const std::string_view text = rows.textAt(v.offset, v.size);
        const std::size_t sign = !text.empty() && text.front() == '-' ? 1 : 0;
        if (text.size() == sign || !std::all_of(text.begin() + sign, text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        qlonglong key = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), key);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return key;
    }
    default:
        return std::nullopt;
    }
}

// Members that hold an address: only a text can be one.
bool isAddress(const QString &member)
{
    return member == QLatin1String("url") || member == QLatin1String("thumbnail");
}

// How a value reads in a console line: a text quoted (and cut), a kind named.
QString describe(const MemberValue &v, const RowBlock &rows)
{
    switch (v.type) {
    case MemberValue::Text: {
        const std::string_view text = rows.textAt(v.offset, v.size);
        const QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
        return QLatin1Char('"') + (s.size() > 40 ? s.left(40) + QStringLiteral("...") : s) + QLatin1Char('"');
    }
    case MemberValue::Number:
        return QString::number(v.number);
    case MemberValue::Bool:
        return v.flag ? QStringLiteral("true") : QStringLiteral("false");
    case MemberValue::Array:
        return QStringLiteral("an array");
    case MemberValue::Object:
        return QStringLiteral("an object");
    default:
        return QStringLiteral("null");
    }
}

// Counts each kind of problem and keeps the first element it was seen in.
class Problems
{
public:
    void add(const QString &kind, qsizetype element, const QString &firstText)
    {
        auto it = std::find_if(_kinds.begin(), _kinds.end(), [&](const Kind &k) { return k.kind == kind; });
        if (it == _kinds.end())
            _kinds.push_back(Kind{kind, firstText, element, 1});
        else
            ++it->count;
    }
    [[nodiscard]] QStringList lines(const QString &table) const
    {
        QStringList out;
        for (const Kind &k : _kinds) {
            QString line = QStringLiteral("Catalogue list %1: element %2: %3").arg(table).arg(k.first).arg(k.text);
            if (k.count > 1)
                line += QStringLiteral(" (%1 elements in all)").arg(k.count);
            out << line;
        }
        return out;
    }

private:
    struct Kind {
        QString kind;
        QString text;
        qsizetype first;
        qsizetype count;
    };
    std::vector<Kind> _kinds;
};

} // namespace

namespace {

// The rows of the array under "data", with the rules above.
CatalogueRows readElements(const CatalogueList &list, json::array data, qsizetype bodySize)
{
    CatalogueRows out;
    out.columns = list.members;
    const int columns = int(list.members.size());
    out.rows = RowBlock(columns);
    // Every text is shorter than the body that carries it; room not written
    // to costs no memory.
    out.rows.reserve(0, bodySize);
    std::vector<std::string> names;
    for (const QString &member : list.members)
        names.push_back(member.toStdString());
    const int idColumn = int(list.members.indexOf(QStringLiteral("id")));

    Problems problems;
    // Where each key's row is, so that a later element of the same id takes
    // the earlier one's place, as the store would keep it.
    QHash<qlonglong, qsizetype> rowOfKey;
    qsizetype repeated = 0;
    std::optional<std::pair<qsizetype, qlonglong>> firstRepeat;
    std::vector<MemberValue> values(static_cast<std::size_t>(columns));
    qsizetype i = -1;
    for (auto item : data) {
        ++i;
        json::value element;
        check(item.get(element));
        json::json_type type;
        check(element.type().get(type));
        if (type != json::json_type::object) {
            problems.add(QStringLiteral("not an object"), i,
                         QStringLiteral("not an object (%1); skipped").arg(describe(readMember(element, out.rows), out.rows)));
            continue;
        }
        json::object object;
        check(element.get_object().get(object));
        std::fill(values.begin(), values.end(), MemberValue{});
        for (auto member : object) {
            json::field field;
            check(std::move(member).get(field));
            std::string_view key;
            check(field.unescaped_key().get(key));
            const auto name = std::find(names.begin(), names.end(), key);
            if (name == names.end())
                skipChecked(field.value());
            else   // of a member given twice, the later one counts
                values[std::size_t(name - names.begin())] = readMember(field.value(), out.rows);
        }

        const qsizetype row = out.rows.addRow();
        std::optional<qlonglong> key;
        bool keep = true;
        for (int c = 0; c < columns; ++c) {
            const QString &member = list.members.at(c);
            const MemberValue &value = values[std::size_t(c)];
            if (c == idColumn) {
                key = rowKey(value, out.rows);
                if (!key) {
                    if (value.type == MemberValue::Absent)
                        problems.add(QStringLiteral("no id"), i, QStringLiteral("has no \"id\"; element skipped"));
                    else
                        problems.add(QStringLiteral("id"), i,
                                     QStringLiteral("\"id\" is %1, not an integer; element skipped")
                                         .arg(describe(value, out.rows)));
                    keep = false;
                    break;
                }
                out.rows.setInteger(row, c, *key);
            } else if (value.type == MemberValue::Object || value.type == MemberValue::Array || value.type == MemberValue::Bool
                       || (value.type == MemberValue::Number && isAddress(member))) {
                // A number may stand for a year or a message number; nothing
                // else but a text has a sound text form.
                problems.add(member, i,
                             QStringLiteral("\"%1\" is %2, not a text; stored as absent").arg(member, describe(value, out.rows)));
            } else if (value.type == MemberValue::Number) {
                if (const auto whole = integral(value.number))
                    out.rows.setInteger(row, c, *whole);
                else
                    out.rows.setReal(row, c, value.number);
            } else if (value.type == MemberValue::Text) {
                out.rows.setAppendedText(row, c, value.offset, value.size);
            }   // null and absent stay null
        }
        if (!keep) {
            out.rows.removeLastRow();
            continue;
        }
        if (key) {
            const auto earlier = rowOfKey.constFind(*key);
            if (earlier != rowOfKey.constEnd()) {
                if (!firstRepeat)
                    firstRepeat = {i, *key};
                ++repeated;
                out.rows.copyRow(row, *earlier);
                out.rows.removeLastRow();
                continue;
            }
            rowOfKey.insert(*key, row);
        }
    }
    out.elements = i + 1;
    out.problems = problems.lines(QLatin1String(list.table));
    const QString table = QLatin1String(list.table);
    if (out.elements == 0)
        out.problems << QStringLiteral("Catalogue list %1: the answer's \"data\" is empty: 0 elements came, "
                                       "so the list is stored empty")
                            .arg(table);
    if (repeated > 0)
        out.problems << QStringLiteral("Catalogue list %1: %2 elements came and %3 rows are stored; ids repeat %4 "
                                       "time(s) (first at element %5, id %6): the later element replaces the earlier")
                            .arg(table)
                            .arg(out.elements)
                            .arg(out.rows.rowCount())
                            .arg(repeated)
                            .arg(firstRepeat->first)
                            .arg(firstRepeat->second);
    return out;
}

// Why a body the fast parser refused cannot be used, in the words of Qt's
// parser, which the messages have always come from. Only ever on a failure.
[[noreturn]] void refuse(const QByteArray &body, const QString &url, simdjson::error_code code)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    const FailureReason broken{FailureKind::BadAnswer, 0};
    if (parseError.error != QJsonParseError::NoError)
        throw CatalogueError(QStringLiteral("%1 answered with invalid JSON: %2").arg(url, parseError.errorString()), broken);
    if (!doc.isObject())
        throw CatalogueError(QStringLiteral("%1 answered with JSON that is not an object").arg(url), broken);
    if (!doc.object().value(QLatin1String("data")).isArray())
        throw CatalogueError(QStringLiteral("%1 answered without an array under \"data\"").arg(url), broken);
    // Qt takes what the fast parser does not (a lone UTF-16 surrogate, say).
    throw CatalogueError(QStringLiteral("%1 answered with invalid JSON: %2")
                             .arg(url, QString::fromLatin1(simdjson::error_message(code))),
                         broken);
}

} // namespace

CatalogueRows buildCatalogueRows(const CatalogueList &list, QByteArray body, const QString &url)
{
    // The parser reads up to SIMDJSON_PADDING bytes past the end; a body
    // received with that room is read where it is.
    body.reserve(body.size() + qsizetype(simdjson::SIMDJSON_PADDING));
    std::optional<CatalogueRows> rows;
    simdjson::error_code failure = simdjson::SUCCESS;
    try {
        json::parser parser;
        json::document doc;
        check(parser.iterate(body.constData(), std::size_t(body.size()), std::size_t(body.capacity())).get(doc));
        json::object root;
        check(doc.get_object().get(root));
        for (auto member : root) {
            json::field field;
            check(std::move(member).get(field));
            std::string_view key;
            check(field.unescaped_key().get(key));
            json::value value = field.value();
            json::json_type type;
            check(value.type().get(type));
            if (key == "data" && type == json::json_type::array) {
                json::array data;
                check(value.get_array().get(data));
                rows = readElements(list, data, body.size());   // of two, the later one counts
            } else {
                skipChecked(value);
                if (key == "data")
                    rows.reset();
            }
        }
        // Anything after the object is not JSON (past the end there is no location).
        if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
            throw NotParsed{simdjson::TRAILING_CONTENT};
        if (!rows)
            throw NotParsed{simdjson::INCORRECT_TYPE};
    } catch (const NotParsed &e) {
        failure = e.code;
    }
    if (failure)
        refuse(body, url, failure);
    return std::move(*rows);
}

