#pragma once

#include "platform/failure.h"
#include "platform/futures.h"
#include "platform/row_block.h"

#include <QFuture>
#include <QPromise>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

struct sqlite3;

#include <vector>

class QObject;

// A failed database operation; what() carries SQLite's message.
class StoreError : public Failure<StoreError>
{
public:
    using Failure::Failure;
    // A write to a cache that cannot be written: said once when the file is
    // opened, so its callers need not say it again.
    // Locked: another program held the file's lock for longer than we wait.
    enum class Kind { Other, Unwritable, Locked };
    StoreError(QString message, Kind kind) : Failure(std::move(message)), _kind(kind) {}
    [[nodiscard]] Kind kind() const { return _kind; }

private:
    Kind _kind = Kind::Other;
};

// One row read back: the columns in table order and their values. There is
// no way to change it; toMap() gives the caller a copy of its own.
class SqlRow
{
public:
    SqlRow() = default;
    SqlRow(std::shared_ptr<const QStringList> columns, QVariantList values)
        : _columns(std::move(columns)), _values(std::move(values)) {}

    [[nodiscard]] QVariant value(const QString &column) const;
    [[nodiscard]] const QStringList &columns() const;
    [[nodiscard]] const QVariantList &values() const { return _values; }
    [[nodiscard]] QVariantMap toMap() const;

private:
    std::shared_ptr<const QStringList> _columns;
    QVariantList _values;
};
using SqlRows = QList<SqlRow>;

// A whole answer held compactly: its column names and its rows in one
// RowBlock, with no QVariant or QString per value (at 100,000 rows the
// QVariant form took several times the texts' size, and what it freed stayed
// resident). Values read the same as through SqlRow: rows->value(). Copies
// share the rows; whoever has used them can give them back at once with
// release(), on its own thread, whatever copies a future still holds.
struct SqlBlock {
    QStringList columns;
    std::shared_ptr<RowBlock> rows = std::make_shared<RowBlock>();

    // The place of a column among `columns`, -1 when the answer has none.
    [[nodiscard]] int column(QLatin1StringView name) const { return int(columns.indexOf(name)); }
    [[nodiscard]] qsizetype rowCount() const { return rows->rowCount(); }
    // Empties the rows of every copy, freeing them here.
    void release() const { rows->release(); }
};

// Column values in the order they are given, which becomes the column order
// of an insert. A null QVariant is written as SQL NULL.
using ColumnValues = QList<std::pair<QString, QVariant>>;

struct OpenOptions {
    int version = 1;
    // The creation step, run on a new file (version 0) inside the open's
    // exclusive transaction. A failing statement does not fail the open.
    QStringList createStatements;
};

class DatabaseFactory;

// A handle on one database file. Every statement runs on the factory's worker,
// in the order the calls were made across all handles of the factory; results
// and failures arrive through the returned futures.
class Database
{
public:
    Database() = default;

    QFuture<SqlRows> rawQuery(const QString &sql, const QVariantList &args = {}) const;
    // A read that does not wait its turn: answered beside the queue from what
    // the file held at its last commit, so it may not see writes called
    // before it. The file is opened read-only for it alone: it never creates,
    // changes or sets aside the database (SQLite may add the empty journal
    // files a WAL file reads through), and fails (SQLite's message) where the
    // queued read would have created, set aside or waited long.
    QFuture<SqlRows> peekQuery(const QString &sql, const QVariantList &args = {}) const;
    // rawQuery and peekQuery with the answer read straight into a block on
    // the reading thread: a read that fails part of the way keeps nothing.
    QFuture<SqlBlock> blockQuery(const QString &sql, const QVariantList &args = {}) const;
    QFuture<SqlBlock> peekBlockQuery(const QString &sql, const QVariantList &args = {}) const;
    // Returns the row key of the inserted row.
    QFuture<qint64> rawInsert(const QString &sql, const QVariantList &args = {}) const;
    // Returns the number of rows changed.
    QFuture<qint64> rawChange(const QString &sql, const QVariantList &args = {}) const;
    // Runs clearSql, then insertSql once per row of rows (one prepared
    // statement, each value bound as it is held: texts straight from the
    // block's UTF-8), then each of `after`, all or nothing: a failure
    // anywhere leaves the table as it was. Returns the number of rows
    // inserted. The rows are released on the store worker as soon as they
    // are in.
    using Statements = QList<std::pair<QString, QVariantList>>;
    QFuture<qint64> rawReplace(const QString &clearSql, const QString &insertSql, RowBlock rows,
                               Statements after = {}) const;
    // Whether another program's lock leaves the file free to be written now;
    // asked beside the queue, on a connection of its own that takes the
    // write lock and lets it go at once, so it changes nothing and waits for
    // nothing. True when the file is not there (nothing holds it); false when
    // it cannot tell.
    QFuture<bool> writableNow() const;
    // A failure that takes its turn in the queue like any operation, so that
    // it reaches the caller in call order too.
    template <typename T>
    QFuture<T> failInOrder(const StoreError &error) const;

    [[nodiscard]] const QString &path() const { return _path; }

private:
    friend class DatabaseFactory;
    Database(DatabaseFactory *factory, QString path, std::shared_ptr<const OpenOptions> options)
        : _factory(factory), _path(std::move(path)), _options(std::move(options)) {}

    DatabaseFactory *_factory = nullptr;
    QString _path;
    std::shared_ptr<const OpenOptions> _options;
};

// Runs all SQLite work of the process on one worker thread of its own. Keeps
// one open connection per path, opened on the worker by the first statement
// for that path (so opens are serialised and never happen twice). Statements
// run strictly in call order. Writes that are queued back to back share one
// transaction, committed when the queue runs dry, so a list of thousands of
// single-row inserts costs about what one bulk insert does; each statement
// still succeeds or fails on its own.
//
// Results reach callers on the application's thread, in call order, from the
// event loop: a future is never finished before the caller has had the chance
// to attach its continuation, so `.then(this, ...)` continuations run in call
// order too. (Finished on the worker, a future that completed before its
// continuation was attached ran that continuation at once, ahead of earlier
// operations' continuations still waiting in the event queue.) So never block
// the application's thread on a store future: it would wait for itself.
// Calls from other threads are settled on the worker.
//
// Opening a file: a file that is not a database is set aside next to itself
// and a fresh one started; a file or folder that cannot be written is opened
// read-only (its rows are read, every write fails); a file locked by another
// program is waited for, up to five seconds per statement. A write waiting for
// such a lock does not hold up reading: the reads called after it are
// answered from what the file holds meanwhile, and the writes after it keep
// their order behind it.
//
// Peeks (Database::peekQuery) run on a second thread of their own, so that a
// screen's first rows never queue behind a long read or write.
class DatabaseFactory
{
public:
    DatabaseFactory();
    ~DatabaseFactory();   // runs what is queued, then closes every connection
    DatabaseFactory(const DatabaseFactory &) = delete;
    DatabaseFactory &operator=(const DatabaseFactory &) = delete;

    // A handle at once; the file is opened before its first statement runs.
    // The options of the first open of a path are the ones that hold.
    [[nodiscard]] Database database(const QString &path, std::shared_ptr<const OpenOptions> options);
    // Completes with the handle once the file is open (created if new).
    QFuture<Database> openDatabase(const QString &path, std::shared_ptr<const OpenOptions> options);

    // Whether every operation called so far has run and its result is
    // settled or posted to the application's event loop (tests wait for it
    // without running that loop).
    [[nodiscard]] bool allRun() const { return _unsettled == 0; }

    // How long a statement waits for another program's lock before it gives
    // up (5 s; tests shorten it). Process-wide.
    static void setLockPatience(std::chrono::milliseconds patience);

    static void setDefault(DatabaseFactory *factory);
    // The factory start-up chose; throws StoreError when there is none.
    [[nodiscard]] static DatabaseFactory &defaultFactory();

    struct Connection;   // one open file; store worker only

    // One queued operation. Both calls happen on the store worker.
    struct Job {
        QString path;
        std::shared_ptr<const OpenOptions> options;
        bool writes = false;
        bool settleOnAppThread = false;   // else on the worker
        std::exception_ptr presetFailure;  // settled with this, never run
        bool opensOwnConnection = false;   // a peek that opens the file itself
        // A write first refused for another program's lock: when.
        std::optional<std::chrono::steady_clock::time_point> lockedSince;

        virtual ~Job() = default;
        virtual void run(Connection &connection) = 0;         // throws on failure
        virtual void settle(std::exception_ptr error) = 0;    // after the commit
    };
    template <typename T, typename Work>
    struct ResultJob;
    void enqueue(std::unique_ptr<Job> job);
    void enqueuePeek(std::unique_ptr<Job> job);

private:
    using Settled = std::pair<std::unique_ptr<Job>, std::exception_ptr>;

    void _workerLoop();
    void _peekLoop();
    void _openTried(const QString &path);
    void _runBatch(std::deque<std::unique_ptr<Job>> &batch, std::vector<Settled> &done);
    // The job's path's open connection, opened by its first job.
    Connection &_connection(const Job &job);
    std::unique_ptr<Connection> _open(const Job &job);
    void _commit(std::vector<Settled> &done);
    void _deliver(std::vector<Settled> &done);

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::unique_ptr<Job>> _queue;
    bool _stopping = false;
    std::thread _worker;   // started by the first enqueue
    // Batches posted to the application's thread, settled there (or by the
    // destructor, should the event loop not get to them).
    struct Delivery {
        std::vector<Settled> jobs;
        std::atomic<bool> settled{false};
        void settleAll();   // application's thread
    };
    std::vector<std::shared_ptr<Delivery>> _inDelivery;   // guarded by _mutex
    std::atomic<qsizetype> _unsettled{0};   // called, not yet settled or posted
    std::deque<std::unique_ptr<Job>> _peeks;   // guarded by _mutex
    // Paths the worker was asked to open, and those whose first open it has
    // tried (guarded by _mutex): a peek waits for that open rather than race
    // it, as a connection opening a file mid-recovery or mid-creation finds
    // it locked.
    QSet<QString> _pathsAsked;
    QSet<QString> _pathsOpened;
    std::condition_variable _peekWake;
    std::thread _peeker;   // started by the first peek

    // Store worker only.
    std::vector<std::unique_ptr<Connection>> _connections;
    // Writes waiting for another program's lock, in call order, tried again
    // now and then; reads called after them are answered meanwhile.
    std::deque<std::unique_ptr<Job>> _parked;
    Connection *_inTransaction = nullptr;
};

// ---- templates ------------------------------------------------------------

template <typename T, typename Work>
struct DatabaseFactory::ResultJob final : DatabaseFactory::Job {
    explicit ResultJob(Work w) : work(std::move(w)) { promise.start(); }

    void run(Connection &c) override
    {
        // The inputs (a whole list's rows, say) are released here on the
        // worker, not on the thread that settles.
        try {
            result.emplace((*work)(c));
        } catch (const StoreError &e) {
            if (e.kind() != StoreError::Kind::Locked)   // else it is tried again
                work.reset();
            throw;
        } catch (...) {
            work.reset();
            throw;
        }
        work.reset();
    }
    void settle(std::exception_ptr error) override
    {
        if (error)
            promise.setException(error);
        else
            promise.addResult(std::move(*result));
        promise.finish();
    }

    std::optional<Work> work;
    QPromise<T> promise;
    std::optional<T> result;
};

namespace store_detail {
// Queues work on the factory's worker; a null factory fails at once.
template <typename T, typename Work>
QFuture<T> submit(DatabaseFactory *factory, const QString &path, std::shared_ptr<const OpenOptions> options,
                  bool writes, Work work, std::exception_ptr presetFailure = {}, bool peek = false,
                  bool opensOwnConnection = false)
{
    if (!factory) {
        return failedWith<T>(StoreError(QStringLiteral("no database")));
    }
    auto job = std::make_unique<DatabaseFactory::ResultJob<T, Work>>(std::move(work));
    job->path = path;
    job->options = std::move(options);
    job->writes = writes;
    job->presetFailure = std::move(presetFailure);
    job->opensOwnConnection = opensOwnConnection;
    QFuture<T> future = job->promise.future();
    if (peek)
        factory->enqueuePeek(std::move(job));
    else
        factory->enqueue(std::move(job));
    return future;
}
} // namespace store_detail

template <typename T>
QFuture<T> Database::failInOrder(const StoreError &error) const
{
    return store_detail::submit<T>(_factory, _path, _options, false, [](DatabaseFactory::Connection &) -> T { return T(); },
                                   std::make_exception_ptr(error));
}
