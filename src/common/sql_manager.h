#pragma once

#include "platform/sqlite_database.h"

#include <QDateTime>
#include <QFuture>
#include <QString>

#include <memory>

// The only gateway to live_db.db, the local copy of the catalogue. Holds no
// state: every operation finds the file again and asks the process-wide
// database factory for its one open connection. All operations are
// asynchronous and run in the order they were called.
class SqlManager
{
public:
    // Table names the app uses; anything else is refused.
    static constexpr const char *kLivestream = "livestream";
    static constexpr const char *kVideo = "video";
    static constexpr const char *kVideoAudio = "video_audio";

    QFuture<QString> getDatabasePath();
    QFuture<Database> createDatabase();
    QFuture<SqlRows> queryList(const QString &table);
    // The first `count` rows queryList would give, in the same order, read
    // beside the queue rather than behind it: a screen's first rows come in
    // milliseconds while a long read or write is under way. They are the
    // rows of the last commit, so they may predate a write called earlier.
    // No rows when the file cannot be read so (not made yet, locked, not a
    // database): the queued reads report that.
    QFuture<SqlRows> queryFirst(const QString &table, int count);
    // queryList and queryFirst with the answer read straight into a compact
    // block on the store's threads (no QVariant per value): for the lists
    // that hold a whole table.
    QFuture<SqlBlock> queryBlock(const QString &table);
    QFuture<SqlBlock> queryFirstBlock(const QString &table, int count);
    QFuture<SqlRows> queryByParams(const QString &table, const QString &id);
    // insertMap, deleteAll and replaceAll are not called by the app itself
    // (it stores whole lists through replaceRows); they are kept as part of
    // the store's interface, which tests and benchmarks use.
    QFuture<qint64> insertMap(const QString &table, const ColumnValues &row);
    QFuture<qint64> deleteAll(const QString &table);
    // Replaces every row of the table with rows (each holding the columns'
    // values in order) in one job and one transaction: readers, a crash or a
    // full disk see the old rows or the new ones, never a mix or an empty
    // table; of two replaces the one called later wins whole. Completes with
    // the number of rows written.
    // The time of the replace is kept with the rows, for storedAt.
    QFuture<qint64> replaceRows(const QString &table, const QStringList &columns, RowBlock rows);
    // The same from rows of values (null, integers, reals, texts).
    QFuture<qint64> replaceAll(const QString &table, const QStringList &columns, const QList<QVariantList> &rows);
    // When a replace last stored the table's rows; invalid when never (or
    // when the file cannot tell: a cache written before the time was kept).
    QFuture<QDateTime> storedAt(const QString &table);

    // Whether the file can be written now, as far as other programs' locks
    // go (Database::writableNow); asked beside the queue. False when it
    // cannot tell.
    QFuture<bool> canWriteNow();

    [[nodiscard]] static const std::shared_ptr<const OpenOptions> &openOptions();

    // How many writes (inserts, deletes, replaces) have been called on the
    // table in this process. Rows read by a query called while the count
    // stays the same are the table's rows: every write is called through
    // here, and operations run in call order. (The cache is this app's own:
    // another program's writes are not counted.)
    [[nodiscard]] static quint64 writesCalled(const QString &table);

private:
    // Throws StoreError when the documents directory is unavailable.
    static QString _databasePath();
    static Database _database();
};
