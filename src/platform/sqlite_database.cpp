#include "platform/sqlite_database.h"

#include "platform/sql_value.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPromise>
#include <QThread>
#include <QUrl>

#include <sqlite3.h>

#include <chrono>
#include <thread>
#include <unordered_map>

#include <unistd.h>

using Connection = DatabaseFactory::Connection;
using store_detail::submit;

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
    const std::optional<SqlValue> value = sqlValueOf(v);
    if (!value)
        throw StoreError(QStringLiteral("cannot store a value of type %1").arg(QString::fromLatin1(v.typeName())));
    const int rc = std::visit(
        [&](const auto &x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return sqlite3_bind_null(stmt, index);
            else if constexpr (std::is_same_v<T, qint64>)
                return sqlite3_bind_int64(stmt, index, x);
            else if constexpr (std::is_same_v<T, double>)
                return sqlite3_bind_double(stmt, index, x);
            else if constexpr (std::is_same_v<T, QString>)
                return sqlite3_bind_text16(stmt, index, x.utf16(), int(x.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
            else
                return sqlite3_bind_blob(stmt, index, x.constData(), int(x.size()), SQLITE_TRANSIENT);
        },
        *value);
    if (rc != SQLITE_OK)
        fail(db, QStringLiteral("bind"));
}

// Binds row `row` of a block to the statement's parameters, in column order.
// Texts are bound where they lie (SQLITE_STATIC): the caller keeps the block
// until the statement has run and its bindings are cleared.
void bindRow(sqlite3 *db, sqlite3_stmt *stmt, const RowBlock &rows, qsizetype row)
{
    for (int c = 0; c < rows.columnCount(); ++c) {
        int rc = SQLITE_OK;
        switch (rows.kind(row, c)) {
        case RowBlock::Kind::Null:
            rc = sqlite3_bind_null(stmt, c + 1);
            break;
        case RowBlock::Kind::Integer:
            rc = sqlite3_bind_int64(stmt, c + 1, rows.integer(row, c));
            break;
        case RowBlock::Kind::Real:
            rc = sqlite3_bind_double(stmt, c + 1, rows.real(row, c));
            break;
        case RowBlock::Kind::Text: {
            const std::string_view text = rows.text(row, c);
            // Never a null pointer: that would bind NULL, not an empty text.
            rc = sqlite3_bind_text(stmt, c + 1, text.empty() ? "" : text.data(), int(text.size()), SQLITE_STATIC);
            break;
        }
        case RowBlock::Kind::Blob: {
            const std::string_view bytes = rows.bytes(row, c);
            // An empty blob is zeroblob(0), not NULL.
            rc = bytes.empty() ? sqlite3_bind_zeroblob(stmt, c + 1, 0)
                               : sqlite3_bind_blob(stmt, c + 1, bytes.data(), int(bytes.size()), SQLITE_STATIC);
            break;
        }
        }
        if (rc != SQLITE_OK)
            fail(db, QStringLiteral("bind"));
    }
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

std::atomic<std::int64_t> g_lockPatienceMs{5000};

std::chrono::milliseconds lockPatience()
{
    return std::chrono::milliseconds(g_lockPatienceMs.load());
}

// "5", "0.3": a wait in seconds, for the console.
QString seconds(std::chrono::milliseconds wait)
{
    return QString::number(double(wait.count()) / 1000.0, 'g', 3);
}

} // namespace

void DatabaseFactory::setLockPatience(std::chrono::milliseconds patience)
{
    g_lockPatienceMs = patience.count();
}

struct DatabaseFactory::Connection {
    QString path;
    sqlite3 *db = nullptr;
    bool readOnly = false;   // writing was refused: rows are read, writes fail
    // Prepared once per SQL text: thousands of identical inserts then cost a
    // bind and a step each.
    std::unordered_map<QString, sqlite3_stmt *> statements;
    // Another program holding the lock: when this statement's wait began, and
    // when the wait that was said on the console began (empty while none
    // is): each wait is said once when it begins and once when it ends.
    std::chrono::steady_clock::time_point lockedSince;
    std::optional<std::chrono::steady_clock::time_point> waitSaid;

    // How long one statement waits for a lock before giving up: a write only
    // briefly (it is parked and tried again while reads go on); none at all
    // where waiting is not wanted (nor said).
    std::chrono::milliseconds patience = lockPatience();

    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() { close(); }

    void close()
    {
        for (auto &[sql, stmt] : statements)
            sqlite3_finalize(stmt);
        statements.clear();
        if (db)
            sqlite3_close_v2(db);
        db = nullptr;
    }

    // SQLite's busy handler (store worker): waits for another program's lock
    // for up to the patience, saying which file it waits for.
    static int onBusy(void *self, int attempt)
    {
        auto *c = static_cast<Connection *>(self);
        if (c->patience.count() == 0)
            return 0;
        const auto now = std::chrono::steady_clock::now();
        if (attempt == 0) {
            c->lockedSince = now;
            if (!c->waitSaid) {
                c->waitSaid = now;
                qCWarning(lcStore).noquote() << QStringLiteral("%1 is locked by another program; retrying for up to %2 s")
                                                    .arg(c->path, seconds(lockPatience()));
            }
        }
        if (now - c->lockedSince > c->patience)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 2 : 20));
        return 1;
    }

    // The wait that was said has ended: the lock went, or we stopped waiting.
    void sayWaitEnded(bool gaveUp)
    {
        if (!waitSaid)
            return;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *waitSaid);
        waitSaid.reset();
        if (gaveUp)
            qCWarning(lcStore).noquote()
                << QStringLiteral("%1 is still locked by another program after %2 s; gave up").arg(path, seconds(waited));
        else
            qCInfo(lcStore).noquote()
                << QStringLiteral("%1 was let go by the other program after %2 s; went on").arg(path, seconds(waited));
    }

    [[noreturn]] void fail(const QString &what) const
    {
        const int code = sqlite3_errcode(db);
        QString message = QString::fromUtf8(sqlite3_errmsg(db));
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
            message = QStringLiteral("%1 is locked by another program (gave up after %2 s)").arg(path, seconds(lockPatience()));
            throw StoreError(QStringLiteral("%1: %2").arg(what, message), StoreError::Kind::Locked);
        }
        if (code == SQLITE_FULL)
            message = QStringLiteral("%1: %2").arg(path, message);
        throw StoreError(QStringLiteral("%1: %2").arg(what, message));
    }

    sqlite3_stmt *prepare(const QString &sql)
    {
        auto it = statements.find(sql);
        if (it != statements.end()) {
            sqlite3_reset(it->second);
            sqlite3_clear_bindings(it->second);
            return it->second;
        }
        sqlite3_stmt *stmt = nullptr;
        const QByteArray utf8 = sql.toUtf8();
        if (sqlite3_prepare_v3(db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr)
            != SQLITE_OK)
            fail(QStringLiteral("prepare \"%1\"").arg(sql));
        statements.emplace(sql, stmt);
        return stmt;
    }

    void bind(sqlite3_stmt *stmt, const QString &sql, const QVariantList &args)
    {
        if (args.size() != sqlite3_bind_parameter_count(stmt))
            throw StoreError(QStringLiteral("\"%1\" takes %2 arguments, %3 given")
                                 .arg(sql).arg(sqlite3_bind_parameter_count(stmt)).arg(args.size()));
        for (int i = 0; i < args.size(); ++i)
            bindValue(db, stmt, i + 1, args.at(i));
    }

    // Steps a prepared and bound statement to its end; rows go to onRow.
    void step(sqlite3_stmt *stmt, const QString &sql, const std::function<void(sqlite3_stmt *)> &onRow = {})
    {
        int rc;
        try {
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                if (onRow)
                    onRow(stmt);
            }
        } catch (...) {
            // A reader that gave up (out of memory at a long table) must not
            // leave the cached statement holding its read open.
            sqlite3_reset(stmt);
            throw;
        }
        if (rc != SQLITE_DONE) {
            sqlite3_reset(stmt);
            fail(QStringLiteral("\"%1\"").arg(sql));
        }
        sqlite3_reset(stmt);
    }

    // Runs a statement to its end; rows go to onRow when given.
    void run(const QString &sql, const QVariantList &args, const std::function<void(sqlite3_stmt *)> &onRow = {})
    {
        sqlite3_stmt *stmt = prepare(sql);
        try {
            bind(stmt, sql, args);
        } catch (...) {
            sqlite3_reset(stmt);
            throw;
        }
        step(stmt, sql, onRow);
    }

    void exec(const char *sql)
    {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(QString::fromLatin1(sql));
    }

    int userVersion()
    {
        int version = 0;
        run(QStringLiteral("PRAGMA user_version"), {}, [&](sqlite3_stmt *s) { version = sqlite3_column_int(s, 0); });
        return version;
    }

    // Opens the file; returns SQLite's result code, the handle kept either way
    // so that its message can be read.
    int open(const QString &uriOrPath, int flags)
    {
        close();
        const int rc = sqlite3_open_v2(QFile::encodeName(uriOrPath).constData(), &db, flags | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
        if (rc == SQLITE_OK)
            sqlite3_busy_handler(db, &Connection::onBusy, this);
        return rc;
    }

    // Reads the version as the first access to the file; returns SQLite's
    // result code (SQLITE_NOTADB for a file that is not a database).
    int probe(int *version)
    {
        sqlite3_stmt *stmt = nullptr;
        int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) {
                *version = sqlite3_column_int(stmt, 0);
                rc = SQLITE_OK;
            }
        }
        sqlite3_finalize(stmt);
        return rc == SQLITE_OK ? rc : sqlite3_errcode(db);
    }
};

namespace {

bool writable(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

// "file:" URI of a path, for SQLite's URI parameters.
QString fileUri(const QString &path, const char *parameters)
{
    return QStringLiteral("file:") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/")) + QLatin1Char('?')
           + QLatin1String(parameters);
}

// Moves a file that is not a database (with its journal files) aside, next
// to itself, and returns where it went.
QString setAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    if (!QFile::rename(path, aside))
        throw StoreError(QStringLiteral("%1 is not a database and cannot be moved aside to %2").arg(path, aside));
    // A journal left beside a new file would be replayed into it.
    for (const char *suffix : {"-wal", "-journal"}) {
        if (QFileInfo::exists(path + QLatin1String(suffix)))
            QFile::rename(path + QLatin1String(suffix), aside + QLatin1String(suffix));
    }
    QFile::remove(path + QStringLiteral("-shm"));
    return aside;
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
    _peekWake.notify_all();
    if (_worker.joinable())
        _worker.join();
    if (_peeker.joinable())
        _peeker.join();
    if (g_default == this)
        g_default = nullptr;
    // Results still on their way are settled here, while the application is
    // whole: left in its event queue they would be cancelled while it is torn
    // down, running their continuations in the middle of that.
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        for (const auto &delivery : _inDelivery)
            delivery->settleAll();
    }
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
    // Settled where the caller can attach continuations before it happens:
    // the application's thread, through its event loop.
    const QCoreApplication *app = QCoreApplication::instance();
    job->settleOnAppThread = app && QThread::currentThread() == app->thread();
    ++_unsettled;
    {
        std::lock_guard lock(_mutex);
        _pathsAsked.insert(job->path);
        _queue.push_back(std::move(job));
        if (!_worker.joinable())
            _worker = std::thread([this] { _workerLoop(); });
    }
    _wake.notify_one();
}

void DatabaseFactory::enqueuePeek(std::unique_ptr<Job> job)
{
    const QCoreApplication *app = QCoreApplication::instance();
    job->settleOnAppThread = app && QThread::currentThread() == app->thread();
    ++_unsettled;
    {
        std::lock_guard lock(_mutex);
        _peeks.push_back(std::move(job));
        if (!_peeker.joinable())
            _peeker = std::thread([this] { _peekLoop(); });
    }
    _peekWake.notify_one();
}

void DatabaseFactory::_peekLoop()
{
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(_mutex);
            _peekWake.wait(lock, [this] { return _stopping || !_peeks.empty(); });
            if (_peeks.empty())
                return;   // stopping, and every peek has run
            job = std::move(_peeks.front());
            _peeks.pop_front();
            // An open the worker was asked for comes first (a few
            // milliseconds at start-up); a file it never opens is read as it is.
            const QString &path = job->path;
            _peekWake.wait(lock, [&] {
                return _stopping || !_pathsAsked.contains(path) || _pathsOpened.contains(path);
            });
        }
        // A connection of its own for each peek, read-only and closed again at
        // once: it holds no file open that the worker might set aside, and
        // never keeps the worker's checkpoints waiting.
        std::exception_ptr error = job->presetFailure;
        if (!error) {
            try {
                Connection c;
                c.path = job->path;
                if (job->opensOwnConnection)
                    job->run(c);
                else if (!QFileInfo::exists(job->path))
                    throw StoreError(QStringLiteral("%1 does not exist yet").arg(job->path));
                else if (c.open(fileUri(job->path, "mode=ro"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI) != SQLITE_OK)
                    throw StoreError(QStringLiteral("cannot open %1: %2").arg(job->path, QString::fromUtf8(sqlite3_errmsg(c.db))));
                else {
                    // Briefly: the queued read waits for a lock the full time.
                    sqlite3_busy_timeout(c.db, 100);
                    job->run(c);
                }
            } catch (...) {
                error = std::current_exception();
            }
        }
        std::vector<Settled> done;
        done.emplace_back(std::move(job), error);
        _deliver(done);
    }
}

void DatabaseFactory::_workerLoop()
{
    // Jobs that keep arriving while others run share one transaction; it is
    // committed (and their callers told) once the queue runs dry, or after a
    // bounded time so that a steady stream still reports progress.
    constexpr auto kLongestTransaction = std::chrono::milliseconds(250);
    // How often writes waiting for another program's lock are tried again.
    constexpr auto kLockRetry = std::chrono::milliseconds(50);
    std::vector<Settled> done;
    auto transactionStart = std::chrono::steady_clock::now();
    for (;;) {
        std::deque<std::unique_ptr<Job>> batch;
        {
            std::unique_lock lock(_mutex);
            // A parked write's attempt may have left a transaction open: it
            // is ended before waiting, so that the next attempt starts afresh.
            if (_queue.empty() && (!done.empty() || (!_parked.empty() && _inTransaction))) {
                lock.unlock();
                _commit(done);
                continue;
            }
            if (_parked.empty())
                _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
            else
                _wake.wait_for(lock, kLockRetry, [this] { return !_queue.empty(); });
            if (_queue.empty() && _parked.empty())
                break;   // stopping, and everything queued has run
            batch.swap(_queue);
        }
        // Parked writes come first: they were called before everything queued since.
        while (!_parked.empty()) {
            batch.push_front(std::move(_parked.back()));
            _parked.pop_back();
        }
        if (done.empty())
            transactionStart = std::chrono::steady_clock::now();
        _runBatch(batch, done);
        if (std::chrono::steady_clock::now() - transactionStart > kLongestTransaction)
            _commit(done);
    }
    _connections.clear();
}

void DatabaseFactory::_openTried(const QString &path)
{
    {
        std::lock_guard lock(_mutex);
        _pathsOpened.insert(path);
    }
    _peekWake.notify_all();
}

namespace {

// Opens a file whose writing is refused (a read-only file or folder), so
// that its rows can still be read; returns SQLite's result code. A file in
// WAL mode needs its shared-memory file beside it, which a read-only folder
// cannot take, so such a file is read as immutable.
int openReadOnly(Connection &c, int *version)
{
    int rc = c.open(fileUri(c.path, "mode=ro"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    if (rc == SQLITE_OK)
        rc = c.probe(version);
    if (rc != SQLITE_OK && rc != SQLITE_NOTADB) {
        rc = c.open(fileUri(c.path, "immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        if (rc == SQLITE_OK)
            rc = c.probe(version);
    }
    return rc;
}

// Opens (or creates) the file to be written; a file that is not a database
// is set aside and a fresh one started. Returns SQLite's result code.
int openWritable(Connection &c, int *version)
{
    int rc = c.open(c.path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (rc == SQLITE_OK)
        rc = c.probe(version);
    if (rc != SQLITE_NOTADB)
        return rc;
    // Only a file SQLite does not recognise at all is set aside; a database
    // that is locked, busy or unreadable is never touched.
    c.close();
    const QString aside = setAside(c.path);
    qCWarning(lcStore).noquote()
        << QStringLiteral("%1 is not a database: set aside as %2; starting a fresh cache at %1").arg(c.path, aside);
    rc = c.open(c.path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (rc == SQLITE_OK)
        rc = c.probe(version);
    return rc;
}

// Brings a file of another schema version to ours in one exclusive
// transaction, running the creation step on a new file (version 0).
void bringToVersion(Connection &c, const OpenOptions &options, int version)
{
    if (version == options.version)
        return;
    c.exec("BEGIN EXCLUSIVE");
    try {
        version = c.userVersion();
        if (version == 0) {
            for (const QString &sql : options.createStatements) {
                const QByteArray utf8 = sql.toUtf8();
                if (sqlite3_exec(c.db, utf8.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
                    qCWarning(lcStore) << "creation step failed:" << sql << sqlite3_errmsg(c.db);
            }
        }
        if (version != options.version)
            c.exec(QStringLiteral("PRAGMA user_version = %1").arg(options.version).toLatin1().constData());
        c.exec("COMMIT");
    } catch (...) {
        sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// WAL with NORMAL sync: a commit no longer waits for the disk, and a crash
// can lose at most the last transactions, never corrupt the file. Failing
// to switch (a file system without shared memory) only costs speed.
// Switching takes the file whole: while another program writes, it is left
// for the next start rather than waited for.
void useWriteAheadLog(Connection &c)
{
    c.patience = std::chrono::milliseconds(0);
    sqlite3_exec(c.db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    c.patience = lockPatience();
    sqlite3_exec(c.db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
}

} // namespace

DatabaseFactory::Connection &DatabaseFactory::_connection(const Job &job)
{
    for (auto &c : _connections) {
        if (c->path == job.path)
            return *c;
    }
    // Peeks of this path go ahead once this open has ended, however it ends.
    struct Tried {
        DatabaseFactory *factory;
        const QString &path;
        ~Tried() { factory->_openTried(path); }
    } tried{this, job.path};
    _connections.push_back(_open(job));
    return *_connections.back();
}

std::unique_ptr<DatabaseFactory::Connection> DatabaseFactory::_open(const Job &job)
{
    // First open of this path. Any failure closes the file again and fails
    // the job, so the next operation tries the open afresh.
    auto c = std::make_unique<Connection>();
    c->path = job.path;
    const QFileInfo info(job.path);
    QDir().mkpath(info.absolutePath());
    c->readOnly = info.exists() && (!writable(job.path) || !writable(info.absolutePath()));

    int version = 0;
    const int rc = c->readOnly ? openReadOnly(*c, &version) : openWritable(*c, &version);
    if (rc != SQLITE_OK) {
        const QString message = c->db ? QString::fromUtf8(sqlite3_errmsg(c->db)) : QString::fromUtf8(sqlite3_errstr(rc));
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            c->sayWaitEnded(true);
            c->fail(QStringLiteral("cannot open %1").arg(job.path));
        }
        throw StoreError(QStringLiteral("cannot open %1: %2").arg(job.path, message));
    }
    if (c->readOnly) {
        qCWarning(lcStore).noquote()
            << QStringLiteral("%1 cannot be written: its rows are shown, but the cache cannot be updated").arg(job.path);
        return c;
    }
    bringToVersion(*c, *job.options, version);
    useWriteAheadLog(*c);
    return c;
}

namespace {

bool isLocked(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const StoreError &e) {
        return e.kind() == StoreError::Kind::Locked;
    } catch (...) {
        return false;
    }
}

} // namespace

void DatabaseFactory::_runBatch(std::deque<std::unique_ptr<Job>> &batch, std::vector<Settled> &done)
{
    for (std::unique_ptr<Job> &job : batch) {
        // Writes keep their order behind a write that waits for a lock.
        if (job->writes && !job->presetFailure && !_parked.empty()) {
            _parked.push_back(std::move(job));
            continue;
        }
        std::exception_ptr error = job->presetFailure;
        Connection *used = nullptr;
        if (!error) {
            try {
                if (_inTransaction && _inTransaction->path != job->path)
                    _commit(done);
                Connection &c = _connection(*job);
                used = &c;
                if (job->writes && c.readOnly)
                    throw StoreError(QStringLiteral("%1 cannot be written; the cache cannot be updated").arg(c.path),
                                     StoreError::Kind::Unwritable);
                if (!_inTransaction) {
                    c.exec("BEGIN");
                    _inTransaction = &c;
                }
                c.patience = job->writes ? std::min(std::chrono::milliseconds(20), lockPatience()) : lockPatience();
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
        }
        // Another program holds the lock: the write waits aside, up to the
        // same patience a read has, while the jobs after it go on.
        const bool locked = error && isLocked(error);
        if (locked && job->writes) {
            const auto now = std::chrono::steady_clock::now();
            if (!job->lockedSince)
                job->lockedSince = now;
            if (now - *job->lockedSince < lockPatience()) {
                _parked.push_back(std::move(job));
                continue;
            }
        }
        // The wait for the lock ends when a job gives up on it, or when one
        // goes through with no write left waiting for it.
        if (used && (locked || (!error && _parked.empty())))
            used->sayWaitEnded(locked);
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
                StoreError(QStringLiteral("commit %1: %2").arg(c->path, QString::fromUtf8(sqlite3_errmsg(c->db)))));
            sqlite3_exec(c->db, "ROLLBACK", nullptr, nullptr, nullptr);
            for (Settled &s : done) {
                if (s.first->writes && !s.second)
                    s.second = error;
            }
        }
    }
    _deliver(done);
}

void DatabaseFactory::_deliver(std::vector<Settled> &done)
{
    // One posted call settles the whole batch on the application's thread,
    // in call order.
    auto posted = std::make_shared<Delivery>();
    for (Settled &s : done) {
        if (s.first->settleOnAppThread)
            posted->jobs.push_back(std::move(s));
        else
            s.first->settle(s.second);
    }
    const auto count = qsizetype(done.size());
    done.clear();
    if (posted->jobs.empty()) {
        _unsettled -= count;
        return;
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        posted->settleAll();
        _unsettled -= count;
        return;
    }
    {
        std::lock_guard lock(_mutex);
        std::erase_if(_inDelivery, [](const auto &delivery) { return delivery->settled.load(); });
        _inDelivery.push_back(posted);
    }
    QMetaObject::invokeMethod(app, [posted] { posted->settleAll(); }, Qt::QueuedConnection);
    _unsettled -= count;
}

void DatabaseFactory::Delivery::settleAll()
{
    for (Settled &s : jobs)
        s.first->settle(s.second);
    jobs.clear();
    settled = true;
}

// ---- Database -----------------------------------------------------------

namespace {

SqlRows readRows(Connection &c, const QString &sql, const QVariantList &args)
{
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
}

// The same answer as readRows, each value stored in the block as columnValue
// would give it: no QVariant, and texts kept in SQLite's UTF-8.
SqlBlock readBlock(Connection &c, const QString &sql, const QVariantList &args)
{
    SqlBlock block;
    sqlite3_stmt *stmt = c.prepare(sql);
    try {
        c.bind(stmt, sql, args);
    } catch (...) {
        sqlite3_reset(stmt);
        throw;
    }
    const int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i)
        block.columns << QString::fromUtf8(sqlite3_column_name(stmt, i));
    RowBlock &rows = *block.rows;
    rows = RowBlock(n);
    c.step(stmt, sql, [&](sqlite3_stmt *s) {
        const qsizetype row = rows.addRow();
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(s, i)) {
            case SQLITE_INTEGER:
                rows.setInteger(row, i, sqlite3_column_int64(s, i));
                break;
            case SQLITE_FLOAT:
                rows.setReal(row, i, sqlite3_column_double(s, i));
                break;
            case SQLITE_TEXT: {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, i));
                rows.setText(row, i, std::string_view(text, std::size_t(sqlite3_column_bytes(s, i))));
                break;
            }
            case SQLITE_BLOB: {
                const auto *bytes = static_cast<const char *>(sqlite3_column_blob(s, i));
                const int size = sqlite3_column_bytes(s, i);
                rows.setBlob(row, i, size ? std::string_view(bytes, std::size_t(size)) : std::string_view());
                break;
            }
            default:
                break;   // the new row's cells are null already
            }
        }
    });
    return block;
}

} // namespace

QFuture<SqlBlock> Database::blockQuery(const QString &sql, const QVariantList &args) const
{
    return submit<SqlBlock>(_factory, _path, _options, false,
                            [sql, args](Connection &c) { return readBlock(c, sql, args); });
}

QFuture<SqlBlock> Database::peekBlockQuery(const QString &sql, const QVariantList &args) const
{
    return submit<SqlBlock>(_factory, _path, _options, false,
                            [sql, args](Connection &c) { return readBlock(c, sql, args); }, {}, true);
}

QFuture<SqlRows> Database::rawQuery(const QString &sql, const QVariantList &args) const
{
    return submit<SqlRows>(_factory, _path, _options, false,
                           [sql, args](Connection &c) { return readRows(c, sql, args); });
}

QFuture<SqlRows> Database::peekQuery(const QString &sql, const QVariantList &args) const
{
    return submit<SqlRows>(_factory, _path, _options, false,
                           [sql, args](Connection &c) { return readRows(c, sql, args); }, {}, true);
}

QFuture<bool> Database::writableNow() const
{
    return submit<bool>(
        _factory, _path, _options, false,
        [path = _path](Connection &c) {
            if (!QFileInfo::exists(path))
                return true;
            c.patience = std::chrono::milliseconds(0);
            if (c.open(path, SQLITE_OPEN_READWRITE) != SQLITE_OK)
                return false;
            const bool free = sqlite3_exec(c.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
            if (free)
                sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
            return free;
        },
        {}, true, true);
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

QFuture<qint64> Database::rawReplace(const QString &clearSql, const QString &insertSql, RowBlock rows,
                                     Statements after) const
{
    return submit<qint64>(_factory, _path, _options, true,
                          [clearSql, insertSql, rows = std::move(rows), after = std::move(after)](Connection &c) mutable {
        // A savepoint inside the batch's transaction: undone alone on failure,
        // committed with the batch on success. Readers and a crash at any
        // moment see the old rows or the new ones.
        c.exec("SAVEPOINT replace_rows");
        const qsizetype count = rows.rowCount();
        sqlite3_stmt *insert = nullptr;
        try {
            c.run(clearSql, {});
            insert = c.prepare(insertSql);
            if (count > 0 && rows.columnCount() != sqlite3_bind_parameter_count(insert))
                throw StoreError(QStringLiteral("\"%1\" takes %2 arguments, %3 given")
                                     .arg(insertSql).arg(sqlite3_bind_parameter_count(insert)).arg(rows.columnCount()));
            for (qsizetype i = 0; i < count; ++i) {
                try {
                    bindRow(c.db, insert, rows, i);
                    c.step(insert, insertSql);   // resets it
                } catch (const StoreError &e) {
                    sqlite3_reset(insert);
                    throw StoreError(QStringLiteral("row %1 of %2: %3").arg(i + 1).arg(count).arg(e.message()));
                }
            }
            // The texts were bound without a copy: no binding may outlive them.
            sqlite3_clear_bindings(insert);
            rows.release();
            for (const auto &[sql, args] : after)
                c.run(sql, args);
            c.exec("RELEASE replace_rows");
        } catch (...) {
            if (insert)
                sqlite3_clear_bindings(insert);
            // Unless SQLite already rolled the whole transaction back.
            if (!sqlite3_get_autocommit(c.db)) {
                sqlite3_exec(c.db, "ROLLBACK TO replace_rows", nullptr, nullptr, nullptr);
                sqlite3_exec(c.db, "RELEASE replace_rows", nullptr, nullptr, nullptr);
            }
            throw;
        }
        return qint64(count);
    });
}
