#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>
#include <variant>

// A value as SQLite stores it: NULL, an integer, a real, a text or a blob.
using SqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

// The one table from a QVariant to what SQLite stores, for every write path
// (an argument bound to a statement, a row of a RowBlock), so that a value
// stores alike through each: an invalid QVariant and nullptr as NULL; bool
// and every integer type as an integer, an unsigned one past the largest
// signed integer as a real (the nearest value SQLite can hold); float and
// double as a real; QString as a text; QByteArray as a blob. Any other type
// is refused: nullopt.
[[nodiscard]] std::optional<SqlValue> sqlValueOf(const QVariant &v);
