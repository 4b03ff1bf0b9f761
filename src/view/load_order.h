#pragma once

#include <QtGlobal>

#include <memory>
#include <stop_token>
#include <utility>

// One load of a list screen's table: whether a newer load of the same screen
// has begun since, its number (later than every load of the process begun
// before it), and the table's count of writes called when it began.
struct ListLoad {
    std::stop_token stop;
    quint64 number = 0;
    quint64 writes = 0;

    [[nodiscard]] bool superseded() const { return stop.stop_requested(); }
};

// The ordering rules of one screen's loads. A screen's loads may end in any
// order (a short list read later is built before a long one read earlier):
// whichever ends last, only the latest load shows its rows and its "stored
// at" time, and the first rows read beside the whole table never replace
// what is on screen already. Pure bookkeeping: the screen does the queries.
// UI thread, except superseded(), which pool threads may ask.
class LoadOrder
{
public:
    // Begins a load, which supersedes every load this screen began before.
    // `writesNow`: the table's count of writes called so far.
    [[nodiscard]] ListLoad begin(quint64 writesNow);
    // Whether a load that has ended may show its rows: no newer one began.
    // One that may not is counted as dropped.
    [[nodiscard]] bool mayShow(const ListLoad &load);
    // Whether the table's first rows may show: the load is the latest and
    // nothing is on screen yet (neither kept rows nor the whole table, which
    // may have been built first).
    [[nodiscard]] static bool mayShowFirstRows(const ListLoad &load, bool anythingShown)
    {
        return !load.superseded() && !anythingShown;
    }
    // Whether the "stored at" time read after a load's rows may show: a
    // superseded load's time is older than the newer load's, or unknown.
    [[nodiscard]] static bool mayShowStoredAt(const ListLoad &load) { return !load.superseded(); }

    [[nodiscard]] int dropped() const { return _dropped; }

    // A number later than every one handed out before, by any screen.
    [[nodiscard]] static quint64 nextNumber();

private:
    std::stop_source _latest;
    int _dropped = 0;
};

// The rows last built from one table by any screen of the process: a screen
// opened again draws them in its first frame instead of an empty list, while
// its own load reads the table anew. UI thread only.
template <typename Rows>
class KeptRows
{
public:
    using Ptr = std::shared_ptr<const Rows>;

    [[nodiscard]] const Ptr &rows() const { return _rows; }

    // Keeps the rows `load` built, unless a later load's rows are kept
    // already or the table was replaced after it began. Returns the rows
    // let go, for the caller to free where freeing costs no frame.
    [[nodiscard]] Ptr keep(const ListLoad &load, Ptr built)
    {
        if (load.number <= _number)
            return built;
        _number = load.number;
        _writes = load.writes;
        return std::exchange(_rows, std::move(built));
    }

    // Whether `shown` are the kept rows and still the table's: nothing was
    // written to it since their load began. A visit then reads nothing again
    // (at 100,000 rows the read and compare would cost the window frames).
    [[nodiscard]] bool areCurrent(const Ptr &shown, quint64 writesNow) const
    {
        return _rows && shown == _rows && _writes == writesNow;
    }

    // The table was replaced: the kept rows are not its rows any more, nor
    // are those of every load begun before, whenever they end. Returns the
    // rows let go.
    [[nodiscard]] Ptr forget()
    {
        _number = LoadOrder::nextNumber();
        _writes = 0;
        return std::exchange(_rows, nullptr);
    }

private:
    Ptr _rows;
    quint64 _number = 0;   // of the load that built them, or of the last replace
    quint64 _writes = 0;   // the table's writes called when that load began
};
