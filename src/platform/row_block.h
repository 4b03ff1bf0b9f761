#pragma once

#include <QtGlobal>
#include <QVariant>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Rows of one table held compactly: a fixed number of columns, one 16-byte
// cell per value, and every text in one UTF-8 buffer. A list of 100,000
// messages then costs about its texts' size plus 144 bytes a row; with a
// QVariant and a QString of its own per value it cost several times that.
// Texts are kept as UTF-8 because that is what both the catalogue's JSON
// and SQLite hold: they reach the store without being converted.
class RowBlock
{
public:
    enum class Kind : std::uint8_t { Null, Integer, Real, Text, Blob };

    RowBlock() = default;
    explicit RowBlock(int columns) : _columns(columns) {}

    [[nodiscard]] int columnCount() const { return _columns; }
    [[nodiscard]] qsizetype rowCount() const { return _columns ? qsizetype(_cells.size()) / _columns : 0; }
    [[nodiscard]] bool isEmpty() const { return _cells.empty(); }

    // Room for `rows` rows and `textBytes` bytes of text, reserved once.
    void reserve(qsizetype rows, qsizetype textBytes);
    // Appends a row of nulls; returns its index.
    qsizetype addRow();
    // Drops the last row (its texts stay in the buffer until the block goes).
    void removeLastRow();
    // Copies row `from`'s cells over row `to`'s.
    void copyRow(qsizetype from, qsizetype to);

    void setNull(qsizetype row, int column) { _cell(row, column) = Cell{}; }
    void setInteger(qsizetype row, int column, qint64 v);
    void setReal(qsizetype row, int column, double v);
    void setText(qsizetype row, int column, std::string_view utf8);
    // Bytes stored as a blob (in the text buffer, like a text).
    void setBlob(qsizetype row, int column, std::string_view bytes);
    // A text already appended with appendText (its offset and size).
    void setAppendedText(qsizetype row, int column, std::size_t offset, std::size_t size);
    // Appends UTF-8 to the text buffer; returns where it starts.
    std::size_t appendText(std::string_view utf8);
    [[nodiscard]] std::string_view textAt(std::size_t offset, std::size_t size) const
    {
        return std::string_view(_text).substr(offset, size);
    }

    [[nodiscard]] Kind kind(qsizetype row, int column) const { return _cell(row, column).kind; }
    [[nodiscard]] qint64 integer(qsizetype row, int column) const { return _cell(row, column).integer; }
    [[nodiscard]] double real(qsizetype row, int column) const { return _cell(row, column).real; }
    // The UTF-8 bytes of a text cell; they live as long as the block.
    [[nodiscard]] std::string_view text(qsizetype row, int column) const;
    // The bytes of a text or blob cell; they live as long as the block.
    [[nodiscard]] std::string_view bytes(qsizetype row, int column) const;
    // A value as the store would read it back: null, qlonglong, double,
    // QString or QByteArray.
    [[nodiscard]] QVariant value(qsizetype row, int column) const;

    // Appends a row given as values, each stored as sqlValueOf says; throws
    // std::invalid_argument for a value it refuses or the wrong count.
    void appendVariants(const QVariantList &values);

    // Memory in use (cells and texts), for the benchmarks' accounts.
    [[nodiscard]] std::size_t bytes() const { return _cells.capacity() * sizeof(Cell) + _text.capacity(); }
    // Gives the memory back at once.
    void release();

private:
    struct Cell {
        Kind kind = Kind::Null;
        std::uint32_t size = 0;   // of a text or blob
        union {
            qint64 integer = 0;
            double real;
            std::uint64_t offset;   // of a text or blob, in _text
        };
    };
    static_assert(sizeof(Cell) == 16);

    Cell &_cell(qsizetype row, int column) { return _cells[std::size_t(row) * std::size_t(_columns) + std::size_t(column)]; }
    [[nodiscard]] const Cell &_cell(qsizetype row, int column) const
    {
        return _cells[std::size_t(row) * std::size_t(_columns) + std::size_t(column)];
    }

    int _columns = 0;
    std::vector<Cell> _cells;
    std::string _text;
};
