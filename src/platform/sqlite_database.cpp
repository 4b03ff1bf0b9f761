#include "platform/sqlite_database.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPromise>

#include <sqlite3.h>

#include <optional>

using Connection = DatabaseFactory::Connection;
#include <unordered_map>

Q_LOGGING_CATEGORY(lcStore, "ostrel.store")

// ---- SqlRow ---------------------------------------------------------------

const QStringList &SqlRow::columns() const
{
    static const QStringList none;
    return _columns ? *_columns : none;
}

QVariant SqlRow::value(const QString &column) const
{
    const qsizetype i = columns().indexOf(column);
    return i < 0 ? QVariant() : _values.at(i);
}

QVariantMap SqlRow::toMap() const
{
    QVariantMap map;
    const QStringList &names = columns();
    for (qsizetype i = 0; i < names.size(); ++i)
        map.insert(names.at(i), _values.at(i));
    return map;
}

// ---- statements (store worker) ------------------------------------------

namespace {

[[noreturn]] void fail(sqlite3 *db, const QString &what)
{
    throw StoreError(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))));
}

void bindValue(sqlite3 *db, sqlite3_stmt *stmt, int index, const QVariant &v)
{
    int rc = SQLITE_OK;
    switch (v.isValid() ? v.metaType().id() : QMetaType::UnknownType) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        rc = sqlite3_bind_null(stmt, index);
        break;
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
        rc = sqlite3_bind_int64(stmt, index, v.toLongLong());
        break;
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const qulonglong u = v.toULongLong();
        rc = u <= qulonglong(std::numeric_limits<qint64>::max())
                 ? sqlite3_bind_int64(stmt, index, qint64(u))
                 : sqlite3_bind_double(stmt, index, double(u));
        break;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        rc = sqlite3_bind_double(stmt, index, v.toDouble());
        break;
    case QMetaType::QString: {
        const QString s = v.toString();
        rc = sqlite3_bind_text16(stmt, index, s.utf16(), int(s.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        rc = sqlite3_bind_blob(stmt, index, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        break;
    }
    default:
        throw StoreError(QStringLiteral("cannot store a value of type %1").arg(QString::fromLatin1(v.typeName())));
    }
    if (rc != SQLITE_OK)
        fail(db, QStringLiteral("bind"));
}

QVariant columnValue(sqlite3_stmt *stmt, int i)
{
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return qlonglong(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)),
                                 sqlite3_column_bytes(stmt, i));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, i)), sqlite3_column_bytes(stmt, i));
    default:
        return QVariant();
    }
}

} // namespace

struct DatabaseFactory::Connection {
    QString path;
    sqlite3 *db = nullptr;
    // Prepared once per SQL text: thousands of identical inserts then cost a
    // bind and a step each.
    std::unordered_map<QString, sqlite3_stmt *> statements;

    ~Connection()
    {
        for (auto &[sql, stmt] : statements)
            sqlite3_finalize(stmt);
        if (db)
            sqlite3_close_v2(db);
    }

    sqlite3_stmt *prepare(const QString &sql, const QVariantList &args)
    {
        auto it = statements.find(sql);
        sqlite3_stmt *stmt = nullptr;
        if (it != statements.end()) {
            stmt = it->second;
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        } else {
            const QByteArray utf8 = sql.toUtf8();
            if (sqlite3_prepare_v3(db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr)
                != SQLITE_OK)
                fail(db, QStringLiteral("prepare \"%1\"").arg(sql));
            statements.emplace(sql, stmt);
        }
        if (args.size() != sqlite3_bind_parameter_count(stmt))
            throw StoreError(QStringLiteral("\"%1\" takes %2 arguments, %3 given")
                                 .arg(sql).arg(sqlite3_bind_parameter_count(stmt)).arg(args.size()));
        for (int i = 0; i < args.size(); ++i)
            bindValue(db, stmt, i + 1, args.at(i));
        return stmt;
    }

    // Runs a statement to its end; rows go to onRow when given.
    void run(const QString &sql, const QVariantList &args, const std::function<void(sqlite3_stmt *)> &onRow = {})
    {
        sqlite3_stmt *stmt = prepare(sql, args);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (onRow)
                onRow(stmt);
        }
        if (rc != SQLITE_DONE) {
            const QString message = QString::fromUtf8(sqlite3_errmsg(db));
            sqlite3_reset(stmt);
            throw StoreError(QStringLiteral("\"%1\": %2").arg(sql, message));
        }
        sqlite3_reset(stmt);
    }

    void exec(const char *sql)
    {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(db, QString::fromLatin1(sql));
    }

    int userVersion()
    {
        int version = 0;
        run(QStringLiteral("PRAGMA user_version"), {}, [&](sqlite3_stmt *s) { version = sqlite3_column_int(s, 0); });
        return version;
    }
};

// ---- jobs ----------------------------------------------------------------

namespace {

// A job whose result reaches the caller through a future.
template <typename T, typename Work>
struct ResultJob final : DatabaseFactory::Job {
    explicit ResultJob(Work w) : work(std::move(w)) { promise.start(); }

    void run(DatabaseFactory::Connection &c) override { result.emplace(work(c)); }
    void settle(std::exception_ptr error) override
    {
        if (error)
            promise.setException(error);
        else
            promise.addResult(std::move(*result));
        promise.finish();
    }

    Work work;
    QPromise<T> promise;
    std::optional<T> result;
};

template <typename T, typename Work>
QFuture<T> submit(DatabaseFactory *factory, const QString &path, std::shared_ptr<const OpenOptions> options,
                  bool writes, Work work)
{
    if (!factory) {
        QPromise<T> failed;
        failed.start();
        failed.setException(StoreError(QStringLiteral("no database")));
        failed.finish();
        return failed.future();
    }
    auto job = std::make_unique<ResultJob<T, Work>>(std::move(work));
    job->path = path;
    job->options = std::move(options);
    job->writes = writes;
    QFuture<T> future = job->promise.future();
    factory->enqueue(std::move(job));
    return future;
}

} // namespace

// ---- DatabaseFactory ----------------------------------------------------

namespace {
DatabaseFactory *g_default = nullptr;
}

DatabaseFactory::DatabaseFactory() = default;

DatabaseFactory::~DatabaseFactory()
{
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    if (_worker.joinable())
        _worker.join();
    if (g_default == this)
        g_default = nullptr;
}

void DatabaseFactory::setDefault(DatabaseFactory *factory)
{
    g_default = factory;
}

DatabaseFactory &DatabaseFactory::defaultFactory()
{
    if (!g_default)
        throw StoreError(QStringLiteral("no database factory selected"));
    return *g_default;
}

Database DatabaseFactory::database(const QString &path, std::shared_ptr<const OpenOptions> options)
{
    return Database(this, path, std::move(options));
}

QFuture<Database> DatabaseFactory::openDatabase(const QString &path, std::shared_ptr<const OpenOptions> options)
{
    Database handle = database(path, std::move(options));
    return submit<Database>(this, path, handle._options, false, [handle](Connection &) { return handle; });
}

void DatabaseFactory::enqueue(std::unique_ptr<Job> job)
{
    {
        std::lock_guard lock(_mutex);
        _queue.push_back(std::move(job));
        if (!_worker.joinable())
            _worker = std::thread([this] { _workerLoop(); });
    }
    _wake.notify_one();
}

void DatabaseFactory::_workerLoop()
{
    // Jobs that keep arriving while others run share one transaction; it is
    // committed (and their callers told) once the queue runs dry, or after a
    // bounded time so that a steady stream still reports progress.
    constexpr auto kLongestTransaction = std::chrono::milliseconds(250);
    std::vector<Settled> done;
    auto transactionStart = std::chrono::steady_clock::now();
    for (;;) {
        std::deque<std::unique_ptr<Job>> batch;
        {
            std::unique_lock lock(_mutex);
            if (_queue.empty() && !done.empty()) {
                lock.unlock();
                _commit(done);
                continue;
            }
            _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
            if (_queue.empty())
                break;   // stopping, and everything queued has run
            batch.swap(_queue);
        }
        if (done.empty())
            transactionStart = std::chrono::steady_clock::now();
        _runBatch(batch, done);
        if (std::chrono::steady_clock::now() - transactionStart > kLongestTransaction)
            _commit(done);
    }
    _connections.clear();
}

DatabaseFactory::Connection &DatabaseFactory::_connection(const Job &job)
{
    for (auto &c : _connections) {
        if (c->path == job.path)
            return *c;
    }

    // First open of this path. Any failure closes the file again and fails
    // the job, so the next operation tries the open afresh.
    auto c = std::make_unique<Connection>();
    c->path = job.path;
    const QFileInfo info(job.path);
    QDir().mkpath(info.absolutePath());
    const int rc = sqlite3_open_v2(QFile::encodeName(job.path).constData(), &c->db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        fail(c->db, QStringLiteral("cannot open %1").arg(job.path));
    sqlite3_busy_timeout(c->db, 5000);   // another instance of the app may hold the lock briefly

    const OpenOptions &options = *job.options;
    if (c->userVersion() != options.version) {
        c->exec("BEGIN EXCLUSIVE");
        try {
            const int version = c->userVersion();
            if (version == 0) {
                for (const QString &sql : options.createStatements) {
                    const QByteArray utf8 = sql.toUtf8();
                    if (sqlite3_exec(c->db, utf8.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
                        qCWarning(lcStore) << "creation step failed:" << sql << sqlite3_errmsg(c->db);
                }
            }
            if (version != options.version)
                c->exec(QStringLiteral("PRAGMA user_version = %1").arg(options.version).toLatin1().constData());
            c->exec("COMMIT");
        } catch (...) {
            sqlite3_exec(c->db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    // WAL with NORMAL sync: a commit no longer waits for the disk, and a crash
    // can lose at most the last transactions, never corrupt the file. Failing
    // to switch (a file system without shared memory) only costs speed.
    sqlite3_exec(c->db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(c->db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);

    _connections.push_back(std::move(c));
    return *_connections.back();
}

void DatabaseFactory::_runBatch(std::deque<std::unique_ptr<Job>> &batch, std::vector<Settled> &done)
{
    for (std::unique_ptr<Job> &job : batch) {
        std::exception_ptr error;
        try {
            if (_inTransaction && _inTransaction->path != job->path)
                _commit(done);
            Connection &c = _connection(*job);
            if (!_inTransaction) {
                c.exec("BEGIN");
                _inTransaction = &c;
            }
            job->run(c);
        } catch (...) {
            error = std::current_exception();
            // Some errors (disk full, I/O) roll back the whole transaction, not
            // only the statement: the writes before it in this batch are gone.
            if (_inTransaction && sqlite3_get_autocommit(_inTransaction->db)) {
                _inTransaction = nullptr;
                for (Settled &earlier : done) {
                    if (earlier.first->writes && !earlier.second)
                        earlier.second = error;
                }
            }
        }
        done.emplace_back(std::move(job), error);
    }
}

void DatabaseFactory::_commit(std::vector<Settled> &done)
{
    if (_inTransaction) {
        Connection *c = _inTransaction;
        _inTransaction = nullptr;
        if (sqlite3_exec(c->db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            const auto error = std::make_exception_ptr(
                StoreError(QStringLiteral("commit: %1").arg(QString::fromUtf8(sqlite3_errmsg(c->db)))));
            sqlite3_exec(c->db, "ROLLBACK", nullptr, nullptr, nullptr);
            for (Settled &s : done) {
                if (s.first->writes && !s.second)
                    s.second = error;
            }
        }
    }
    for (Settled &s : done)
        s.first->settle(s.second);
    done.clear();
}

// ---- Database -----------------------------------------------------------


QFuture<SqlRows> Database::rawQuery(const QString &sql, const QVariantList &args) const
{
    return submit<SqlRows>(_factory, _path, _options, false, [sql, args](Connection &c) {
        SqlRows rows;
        std::shared_ptr<const QStringList> columns;
        c.run(sql, args, [&](sqlite3_stmt *stmt) {
            const int n = sqlite3_column_count(stmt);
            if (!columns) {
                QStringList names;
                for (int i = 0; i < n; ++i)
                    names << QString::fromUtf8(sqlite3_column_name(stmt, i));
                columns = std::make_shared<const QStringList>(std::move(names));
            }
            QVariantList values;
            values.reserve(n);
            for (int i = 0; i < n; ++i)
                values << columnValue(stmt, i);
            rows.append(SqlRow(columns, std::move(values)));
        });
        return rows;
    });
}

QFuture<qint64> Database::rawInsert(const QString &sql, const QVariantList &args) const
{
    return submit<qint64>(_factory, _path, _options, true, [sql, args](Connection &c) {
        c.run(sql, args);
        return qint64(sqlite3_last_insert_rowid(c.db));
    });
}

QFuture<qint64> Database::rawChange(const QString &sql, const QVariantList &args) const
{
    return submit<qint64>(_factory, _path, _options, true, [sql, args](Connection &c) {
        c.run(sql, args);
        return qint64(sqlite3_changes64(c.db));
    });
}
