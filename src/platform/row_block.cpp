/*
 * Keeps rows as one flat vector of cells in row order, with text and blob bytes in a separate
 * string that cells refer to by offset and size. Offsets, unlike pointers, stay valid when that
 * string reallocates. A row is first added as nulls, then filled cell by cell, so a setter needs a
 * row that already exists. Cells that are overwritten or dropped leave their bytes in the string
 * until release().
 */
#include "platform/row_block.h"

#include "platform/sql_value.h"

#include <stdexcept>

void RowBlock::reserve(qsizetype rows, qsizetype textBytes)
{
    _cells.reserve(std::size_t(rows) * std::size_t(_columns));
    _text.reserve(std::size_t(textBytes));
}

qsizetype RowBlock::addRow()
{
    // Counted before the resize, so it is the new row's index: with 3 columns and 6 cells it is 2,
    // and the vector grows to 9.
    const qsizetype row = rowCount();
    _cells.resize(_cells.size() + std::size_t(_columns));
    return row;
}

void RowBlock::removeLastRow()
{
    // On an empty block the unsigned subtraction would wrap around to a huge size.
    if (!_cells.empty())
        _cells.resize(_cells.size() - std::size_t(_columns));
}

void RowBlock::copyRow(qsizetype from, qsizetype to)
{
    // Only cells are copied, so both rows then share the same bytes in the text buffer.
    for (int c = 0; c < _columns; ++c)
        _cell(to, c) = _cell(from, c);
}

void RowBlock::setInteger(qsizetype row, int column, qint64 v)
{
    Cell &cell = _cell(row, column);
    // Clears the size and offset a previous text may have left.
    cell = Cell{};
    cell.kind = Kind::Integer;
    cell.integer = v;
}

void RowBlock::setReal(qsizetype row, int column, double v)
{
    Cell &cell = _cell(row, column);
    cell = Cell{};
    cell.kind = Kind::Real;
    cell.real = v;
}

std::size_t RowBlock::appendText(std::string_view utf8)
{
    const std::size_t offset = _text.size();
    _text.append(utf8);
    return offset;
}

void RowBlock::setAppendedText(qsizetype row, int column, std::size_t offset, std::size_t size)
{
    // The cell holds the size in 32 bits; a larger one would be cut short by the cast below.
    if (size > UINT32_MAX)
        throw std::length_error("a text of 4 GiB or more");
    Cell &cell = _cell(row, column);
    cell.kind = Kind::Text;
    cell.size = std::uint32_t(size);
    cell.offset = offset;
}

void RowBlock::setText(qsizetype row, int column, std::string_view utf8)
{
    setAppendedText(row, column, appendText(utf8), utf8.size());
}

void RowBlock::setBlob(qsizetype row, int column, std::string_view bytes)
{
    // Stored as a text first, then relabelled, so text() returns nothing for it while bytes()
    // does.
    setText(row, column, bytes);
    _cell(row, column).kind = Kind::Blob;
}

std::string_view RowBlock::text(qsizetype row, int column) const
{
    return _cell(row, column).kind == Kind::Text ? bytes(row, column) : std::string_view();
}

std::string_view RowBlock::bytes(qsizetype row, int column) const
{
    const Cell &cell = _cell(row, column);
    // In other kinds the union holds a number, which must not be read as an offset.
    if (cell.kind != Kind::Text && cell.kind != Kind::Blob)
        return {};
    return std::string_view(_text).substr(cell.offset, cell.size);
}

QVariant RowBlock::value(qsizetype row, int column) const
{
    const Cell &cell = _cell(row, column);
    switch (cell.kind) {
    case Kind::Integer:
        return qlonglong(cell.integer);
    case Kind::Real:
        return cell.real;
    case Kind::Text: {
        const std::string_view t = text(row, column);
        return QString::fromUtf8(t.data(), qsizetype(t.size()));
    }
    case Kind::Blob: {
        const std::string_view b = bytes(row, column);
        return QByteArray(b.data(), qsizetype(b.size()));
    }
    case Kind::Null:
        break;
    }
    return QVariant();
}

void RowBlock::appendVariants(const QVariantList &values)
{
    // Checked before addRow, so a wrong count leaves the block unchanged.
    if (values.size() != _columns)
        throw std::invalid_argument("a row with " + std::to_string(values.size()) + " values for "
                                    + std::to_string(_columns) + " columns");
    const qsizetype row = addRow();
    for (int c = 0; c < _columns; ++c) {
        const QVariant &v = values.at(c);
        const std::optional<SqlValue> value = sqlValueOf(v);
        if (!value) {
            // Takes back the half-filled row, so that callers see no partial one.
            removeLastRow();
            throw std::invalid_argument(std::string("cannot store a value of type ") + v.typeName());
        }
        std::visit(
            [&](const auto &x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, qint64>) {
                    setInteger(row, c, x);
                } else if constexpr (std::is_same_v<T, double>) {
                    setReal(row, c, x);
                } else if constexpr (std::is_same_v<T, QString>) {
                    const QByteArray utf8 = x.toUtf8();
                    setText(row, c, std::string_view(utf8.constData(), std::size_t(utf8.size())));
                } else if constexpr (std::is_same_v<T, QByteArray>) {
                    setBlob(row, c, std::string_view(x.constData(), std::size_t(x.size())));
                }   // null stays null
            },
            *value);
    }
}

void RowBlock::release()
{
    // Swapping with an empty temporary frees the capacity, which clear() would keep; the column
    // count stays.
    std::vector<Cell>().swap(_cells);
    std::string().swap(_text);
}
