#include "common/sql_manager.h"

#include <QPromise>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

template <typename T>
QFuture<T> failedFuture(const StoreError &error)
{
    QPromise<T> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

// Table and column names cannot be bound as arguments, so only the known
// tables and plain identifiers ever reach the SQL text.
void checkTable(const QString &table)
{
    if (table != QLatin1String(SqlManager::kLivestream) && table != QLatin1String(SqlManager::kVideo)
        && table != QLatin1String(SqlManager::kVideoAudio))
        throw StoreError(QStringLiteral("no such table: %1").arg(table));
}

void checkColumn(const QString &column)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!identifier.match(column).hasMatch())
        throw StoreError(QStringLiteral("not a column name: %1").arg(column));
}

template <typename T, typename F>
QFuture<T> guarded(F &&f)
{
    try {
        return f();
    } catch (const StoreError &e) {
        return failedFuture<T>(e);
    }
}

} // namespace

const OpenOptions &SqlManager::openOptions()
{
    static const OpenOptions options{
        1,
        {
            QStringLiteral("CREATE TABLE livestream(id INTEGER PRIMARY KEY,title TEXT,url TEXT)"),
            QStringLiteral("CREATE TABLE video(id INTEGER PRIMARY KEY,number TEXT,year TEXT,title TEXT,speaker "
                           "TEXT,attribution TEXT,license TEXT,url TEXT,thumbnail TEXT)"),
            QStringLiteral("CREATE TABLE video_audio(id INTEGER PRIMARY KEY,number TEXT,year TEXT,title TEXT,speaker "
                           "TEXT,attribution TEXT,license TEXT,url TEXT,thumbnail TEXT)"),
        }};
    return options;
}

QString SqlManager::_databasePath()
{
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
        return _database().rawQuery(QStringLiteral("SELECT * FROM %1").arg(table));
    });
}

QFuture<SqlRows> SqlManager::queryByParams(const QString &table, const QString &id)
{
    return guarded<SqlRows>([&] {
        checkTable(table);
        return _database().rawQuery(QStringLiteral("SELECT * FROM %1 WHERE id=?").arg(table), {id});
    });
}

QFuture<qint64> SqlManager::insertMap(const QString &table, const ColumnValues &row)
{
    return guarded<qint64>([&] {
        checkTable(table);
        QString columns;
        QString marks;
        QVariantList args;
        args.reserve(row.size());
        for (const auto &[column, value] : row) {
            checkColumn(column);
            if (!args.isEmpty()) {
                columns += QLatin1Char(',');
                marks += QLatin1Char(',');
            }
            columns += column;
            marks += QLatin1Char('?');
            args << value;
        }
        const QString sql = args.isEmpty()
                                ? QStringLiteral("INSERT OR REPLACE INTO %1 DEFAULT VALUES").arg(table)
                                : QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)").arg(table, columns, marks);
        return _database().rawInsert(sql, args);
    });
}

QFuture<qint64> SqlManager::deleteAll(const QString &table)
{
    return guarded<qint64>([&] {
        checkTable(table);
        return _database().rawChange(QStringLiteral("DELETE FROM %1").arg(table));
    });
}
