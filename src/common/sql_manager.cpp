/*
 * Turns calls on the cache tables into SQL and hands them to the database that the default factory
 * returns for the file's path. Names are checked first, since they are pasted into the text, while
 * values travel as arguments. The work runs inside guarded, so a StoreError thrown on the way
 * becomes a failed future instead of reaching the caller. The state kept here is small: the write
 * counters, the shared open options and insertMap's per-thread copy of its last statement.
 */
#include "common/sql_manager.h"

#include "common/message_schema.h"
#include "platform/futures.h"

#include <QDateTime>
#include <QPromise>
#include <QStandardPaths>

#include <atomic>

namespace {

// Table and column names cannot be bound as arguments, so only the known
// tables and plain identifiers ever reach the SQL text.
void checkTable(const QString &table)
{
    // Compared exactly, case included: "Video" is refused although SQLite ignores case in table
    // names. list_stored is refused too, so callers cannot reach it by name.
    if (table != QLatin1String(SqlManager::kLivestream) && table != QLatin1String(SqlManager::kVideo)
        && table != QLatin1String(SqlManager::kVideoAudio))
        throw StoreError(QStringLiteral("no such table: %1").arg(table));
}

void checkColumn(const QString &column)
{
    auto letter = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; };
    // front() needs a non-empty name, hence the order of the test. "title_2" passes; "2title", "a
    // b" and an empty name do not.
    bool ok = !column.isEmpty() && letter(column.front());
    for (QChar c : column)
        ok = ok && (letter(c) || (c >= u'0' && c <= u'9'));
    if (!ok)
        throw StoreError(QStringLiteral("not a column name: %1").arg(column));
}

// A refused call fails in its turn behind the operations called before it,
// like any other operation, so failures too arrive in call order.
template <typename T, typename F>
QFuture<T> guarded(F &&f)
{
    try {
        // f runs here, before guarded returns, which is why the callers' lambdas may capture their
        // arguments by reference. Exceptions other than StoreError pass through to the caller.
        return f();
    } catch (const StoreError &e) {
        try {
            return DatabaseFactory::defaultFactory().database(QString(), nullptr).failInOrder<T>(e);
        } catch (const StoreError &) {
            return failedWith<T>(e);   // no store at all: nothing to be ordered with
        }
    }
}

// The id is the row's key; every other member is text.
QString messageTableSql(const char *table)
{
    QString sql = QStringLiteral("CREATE TABLE %1(").arg(QLatin1String(table));
    for (std::size_t c = 0; c < message_schema::ColumnCount; ++c) {
        sql += QLatin1String(message_schema::kNames[c]);
        sql += c == message_schema::Id ? QLatin1String(" INTEGER PRIMARY KEY,") : QLatin1String(" TEXT,");
    }
    // Overwrites the comma after the last column: "...,x TEXT," becomes "...,x TEXT)". With no
    // columns it would overwrite the opening bracket instead.
    sql.back() = QLatin1Char(')');
    return sql;
}

// Per known table, in the order of checkTable's names; any thread.
std::atomic<quint64> g_writes[3];

void countWrite(const QString &table)
{
    // The slots must match those writesCalled reads. An unknown name counts nothing.
    if (table == QLatin1String(SqlManager::kLivestream))
        ++g_writes[0];
    else if (table == QLatin1String(SqlManager::kVideo))
        ++g_writes[1];
    else if (table == QLatin1String(SqlManager::kVideoAudio))
        ++g_writes[2];
}

constexpr const char *kStoredAtTable = "CREATE TABLE IF NOT EXISTS list_stored(name TEXT PRIMARY KEY,at INTEGER)";

} // namespace

const std::shared_ptr<const OpenOptions> &SqlManager::openOptions()
{
    // Built once, on the first call, and shared from then on. list_stored is not among these
    // tables, so storedAt has to cope with a file that lacks it.
    static const auto options = std::make_shared<const OpenOptions>(OpenOptions{
        1,
        {
            QStringLiteral("CREATE TABLE livestream(id INTEGER PRIMARY KEY,title TEXT,url TEXT)"),
            messageTableSql("video"),
            messageTableSql("video_audio"),
        }});
    return options;
}

quint64 SqlManager::writesCalled(const QString &table)
{
    if (table == QLatin1String(kLivestream))
        return g_writes[0];
    if (table == QLatin1String(kVideo))
        return g_writes[1];
    if (table == QLatin1String(kVideoAudio))
        return g_writes[2];
    // An unknown name reads as 0 rather than throwing, just like a table not written to yet.
    return 0;
}

QString SqlManager::_databasePath()
{
    // Qt returns an empty string when it cannot determine the location; untested, the path would
    // become "/live_db.db", in the root directory.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        throw StoreError(QStringLiteral("the documents directory is not available"));
    return documents + QLatin1Char('/') + QStringLiteral("live_db.db");
}

Database SqlManager::_database()
{
    return DatabaseFactory::defaultFactory().database(_databasePath(), openOptions());
}

QFuture<QString> SqlManager::getDatabasePath()
{
    // On success the future is already finished on return; it does not wait for queued operations.
    return guarded<QString>([] { return QtFuture::makeReadyFuture(_databasePath()); });
}

QFuture<Database> SqlManager::createDatabase()
{
    return guarded<Database>(
        [] { return DatabaseFactory::defaultFactory().openDatabase(_databasePath(), openOptions()); });
}

QFuture<SqlRows> SqlManager::queryList(const QString &table)
{
    return guarded<SqlRows>([&] {
        checkTable(table);
        // There is no ORDER BY here or in the other whole-table and first-rows queries. An order
        // added to one must be added to all, or the first rows would no longer be the start of the
        // full list.
        return _database().rawQuery(QStringLiteral("SELECT * FROM %1").arg(table));
    });
}

QFuture<SqlRows> SqlManager::queryFirst(const QString &table, int count)
{
    return guarded<SqlRows>([&] {
        checkTable(table);
        // Only a failed read turns into no rows. An unknown table throws before this handler is
        // attached, so it still fails the future. SQLite takes a negative LIMIT as no limit.
        return _database()
            .peekQuery(QStringLiteral("SELECT * FROM %1 LIMIT ?").arg(table), {count})
            .onFailed([](const StoreError &) { return SqlRows(); });
    });
}

QFuture<SqlBlock> SqlManager::queryBlock(const QString &table)
{
    return guarded<SqlBlock>([&] {
        checkTable(table);
        return _database().blockQuery(QStringLiteral("SELECT * FROM %1").arg(table));
    });
}

QFuture<SqlBlock> SqlManager::queryFirstBlock(const QString &table, int count)
{
    return guarded<SqlBlock>([&] {
        checkTable(table);
        return _database()
            .peekBlockQuery(QStringLiteral("SELECT * FROM %1 LIMIT ?").arg(table), {count})
            .onFailed([](const StoreError &) { return SqlBlock(); });
    });
}

QFuture<bool> SqlManager::canWriteNow()
{
    // Here onFailed sits outside guarded, so an unavailable documents directory also answers
    // false.
    return guarded<bool>([] { return _database().writableNow(); }).onFailed([] { return false; });
}

QFuture<SqlRows> SqlManager::queryByParams(const QString &table, const QString &id)
{
    return guarded<SqlRows>([&] {
        checkTable(table);
        // The id is passed as text; the column's INTEGER affinity lets SQLite match "42" with 42.
        return _database().rawQuery(QStringLiteral("SELECT * FROM %1 WHERE id=?").arg(table), {id});
    });
}

QFuture<qint64> SqlManager::insertMap(const QString &table, const ColumnValues &row)
{
    // A download inserts thousands of rows with the same columns: the SQL text
    // of the previous call is reused when table and columns match.
    struct LastInsert {
        QString table;
        QStringList columns;
        QString sql;
    };
    static thread_local LastInsert last;

    // Counted when called, before the checks: a refused write raises the count too.
    countWrite(table);
    return guarded<qint64>([&] {
        // Sizes are compared first, which keeps the index in range below. Order matters as well:
        // (id,title) followed by (title,id) builds a new statement.
        bool same = table == last.table && row.size() == last.columns.size();
        for (qsizetype i = 0; same && i < row.size(); ++i)
            same = row[i].first == last.columns[i];
        if (!same) {
            checkTable(table);
            QStringList columns;
            for (const auto &[column, value] : row) {
                checkColumn(column);
                columns << column;
            }
            const QString marks = QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(','));
            // Set only after the table and columns have passed, so a refused call leaves the
            // previous statement in place. Columns id and title give "(id,title) VALUES (?,?)".
            // REPLACE drops an existing row with the same id, so columns not named end up NULL.
            last = {table, columns,
                    columns.isEmpty()
                        ? QStringLiteral("INSERT OR REPLACE INTO %1 DEFAULT VALUES").arg(table)
                        : QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                              .arg(table, columns.join(QLatin1Char(',')), marks)};
        }
        // Same order as the columns, since the marks are bound by position.
        QVariantList args;
        args.reserve(row.size());
        for (const auto &[column, value] : row)
            args << value;
        return _database().rawInsert(last.sql, args);
    });
}

QFuture<qint64> SqlManager::deleteAll(const QString &table)
{
    // Only the rows go: the time in list_stored stays, and storedAt still gives the last replace.
    countWrite(table);
    return guarded<qint64>([&] {
        checkTable(table);
        return _database().rawChange(QStringLiteral("DELETE FROM %1").arg(table));
    });
}

QFuture<qint64> SqlManager::replaceAll(const QString &table, const QStringList &columns, const QList<QVariantList> &rows)
{
    RowBlock block(int(columns.size()));
    try {
        for (const QVariantList &row : rows)
            block.appendVariants(row);
    } catch (const std::exception &e) {
        // The failing row counted from one: with two rows taken out of five, the text starts "row
        // 3 of 5".
        const QString why = QStringLiteral("row %1 of %2: %3")
                                .arg(block.rowCount() + 1)
                                .arg(rows.size())
                                .arg(QString::fromUtf8(e.what()));
        // Thrown inside guarded so that this failure waits its turn as well. replaceRows is not
        // reached, so no write is counted.
        return guarded<qint64>([&]() -> QFuture<qint64> { throw StoreError(why); });
    }
    return replaceRows(table, columns, std::move(block));
}

QFuture<qint64> SqlManager::replaceRows(const QString &table, const QStringList &columns, RowBlock rows)
{
    countWrite(table);
    return guarded<qint64>([&] {
        checkTable(table);
        // An empty block passes whatever its width, since it has no values to bind: the replace
        // then just clears the table.
        if (!rows.isEmpty() && rows.columnCount() != columns.size())
            throw StoreError(QStringLiteral("%1 columns named for rows of %2").arg(columns.size()).arg(rows.columnCount()));
        for (const QString &column : columns)
            checkColumn(column);
        const QString marks = QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(','));
        const QString insert = columns.isEmpty()
                                   ? QStringLiteral("INSERT OR REPLACE INTO %1 DEFAULT VALUES").arg(table)
                                   : QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                                         .arg(table, columns.join(QLatin1Char(',')), marks);
        // The time goes in with the rows: they are never stored apart. Its
        // table is made by the first replace, so a file is changed only by
        // a write.
        const Database::Statements stamp{
            {QLatin1String(kStoredAtTable), {}},
            {QStringLiteral("INSERT OR REPLACE INTO list_stored(name,at) VALUES(?,?)"),
             {table, QDateTime::currentMSecsSinceEpoch()}}};
        // Handed over in a single call so that no other operation can come between the delete and
        // the insert. The stamped time is that of the call, not of the moment the job runs.
        return _database().rawReplace(QStringLiteral("DELETE FROM %1").arg(table), insert, std::move(rows), stamp);
    });
}

QFuture<QDateTime> SqlManager::storedAt(const QString &table)
{
    return guarded<SqlRows>([&] {
               // A refused table name also ends as an invalid time, because the continuation takes
               // the future itself and catches its StoreError.
               checkTable(table);
               return _database().rawQuery(QStringLiteral("SELECT at FROM list_stored WHERE name=?"), {table});
           })
        .then([](QFuture<SqlRows> read) {
            try {
                read.waitForFinished();   // finished already; rethrows its failure
            } catch (const StoreError &) {
                return QDateTime();   // no table of times: a cache from before they were kept
            }
            // result() may be read only once a result is known to be there. An empty answer means
            // no replace has recorded this table.
            if (read.isCanceled() || read.resultCount() == 0 || read.result().isEmpty())
                return QDateTime();
            return QDateTime::fromMSecsSinceEpoch(read.result().first().values().value(0).toLongLong());
        });
}
