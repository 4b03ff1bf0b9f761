#pragma once

#include "platform/failure.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

struct sqlite3;

#include <vector>

// A failed database operation; what() carries SQLite's message.
class StoreError : public Failure<StoreError>
{
public:
    using Failure::Failure;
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
    // Returns the row key of the inserted row.
    QFuture<qint64> rawInsert(const QString &sql, const QVariantList &args = {}) const;
    // Returns the number of rows changed.
    QFuture<qint64> rawChange(const QString &sql, const QVariantList &args = {}) const;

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

    static void setDefault(DatabaseFactory *factory);
    // The factory start-up chose; throws StoreError when there is none.
    [[nodiscard]] static DatabaseFactory &defaultFactory();

    struct Connection;   // one open file; store worker only

    // One queued operation. Both calls happen on the store worker.
    struct Job {
        QString path;
        std::shared_ptr<const OpenOptions> options;
        bool writes = false;

        virtual ~Job() = default;
        virtual void run(Connection &connection) = 0;         // throws on failure
        virtual void settle(std::exception_ptr error) = 0;    // after the commit
    };
    void enqueue(std::unique_ptr<Job> job);

private:
    using Settled = std::pair<std::unique_ptr<Job>, std::exception_ptr>;

    void _workerLoop();
    void _runBatch(std::deque<std::unique_ptr<Job>> &batch, std::vector<Settled> &done);
    Connection &_connection(const Job &job);
    void _commit(std::vector<Settled> &done);

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::unique_ptr<Job>> _queue;
    bool _stopping = false;
    std::thread _worker;   // started by the first enqueue

    // Store worker only.
    std::vector<std::unique_ptr<Connection>> _connections;
    Connection *_inTransaction = nullptr;
};
