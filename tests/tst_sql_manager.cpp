#include "common/sql_manager.h"
#include "test_support.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QDeadlineTimer>
#include <QTest>

#include <limits>
#include <QTimer>

#include <sqlite3.h>

#include <latch>

#include <unistd.h>

namespace {

// Reads one value straight from a file, bypassing the store.
QVariant rawScalar(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    QVariant value;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_type(stmt, 0) == SQLITE_INTEGER
                    ? QVariant(qlonglong(sqlite3_column_int64(stmt, 0)))
                    : QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

void rawExec(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

QString documentsFile(const QTemporaryDir &home)
{
    return home.path() + QStringLiteral("/Documents/live_db.db");
}

ColumnValues message(const QVariant &id, const QString &title)
{
    return {{QStringLiteral("id"), id},         {QStringLiteral("number"), QStringLiteral("N1")},
            {QStringLiteral("year"), 2021},     {QStringLiteral("title"), title},
            {QStringLiteral("speaker"), QStringLiteral("王明")}};
}

// Waits on the event loop (store results arrive through it) and says
// whether the operation failed; message gets the failure's text.
template <typename T>
bool fails(QFuture<T> future, QString *message = nullptr)
{
    try {
        await(future);
    } catch (const StoreError &e) {
        if (message)
            *message = e.message();
        return true;
    }
    return false;
}

QStringList messageColumns()
{
    return {QStringLiteral("id"),      QStringLiteral("number"),      QStringLiteral("year"),
            QStringLiteral("title"),   QStringLiteral("speaker"),     QStringLiteral("attribution"),
            QStringLiteral("license"), QStringLiteral("url"),         QStringLiteral("thumbnail")};
}

// n rows of a list whose titles all begin with label, ids 1..n.
QList<QVariantList> labelledRows(const QString &label, int n, int padding = 0)
{
    QList<QVariantList> rows;
    rows.reserve(n);
    const QString pad(padding, u'x');
    for (int i = 1; i <= n; ++i)
        rows << QVariantList{i, QStringLiteral("N%1").arg(i), 2021, QStringLiteral("%1 %2").arg(label).arg(i),
                             QStringLiteral("王明"), QString(), QStringLiteral("CC"),
                             QStringLiteral("http://x/%1.mp3").arg(i), pad};
    return rows;
}

// The labels the table's titles begin with, and how many rows it holds.
struct TableState {
    qint64 rows = -1;
    QStringList labels;
};
TableState rawState(const QString &path, const char *table)
{
    TableState state;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        const QByteArray sql = QByteArray("SELECT count(*), group_concat(DISTINCT substr(title, 1, instr(title, ' ') - 1)) FROM ")
                               + table;
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            state.rows = sqlite3_column_int64(stmt, 0);
            if (sqlite3_column_type(stmt, 1) != SQLITE_NULL)
                state.labels = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1)))
                                   .split(QLatin1Char(','));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return state;
}



} // namespace

class TestSqlManager : public QObject
{
    Q_OBJECT
    DatabaseFactory _factory;
    SqlManager _sql;

private Q_SLOTS:
    void initTestCase() { DatabaseFactory::setDefault(&_factory); }

    void firstOpenCreatesSchemaVersion1()
    {
        auto home = useFreshHome();
        QCOMPARE(await(_sql.getDatabasePath()), documentsFile(*home));
        QVERIFY(await(_sql.queryList(QStringLiteral("video"))).isEmpty());   // Documents did not exist yet

        const QString path = documentsFile(*home);
        QCOMPARE(rawScalar(path, "PRAGMA user_version").toInt(), 1);
        QCOMPARE(rawScalar(path, "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY rowid)")
                     .toString(),
                 SqlManager::openOptions()->createStatements.join(QLatin1Char(';')));
    }

    void existingVersion1FileIsLeftAsItIs()
    {
        auto home = useFreshHome();
        QDir().mkpath(home->path() + QStringLiteral("/Documents"));
        rawExec(documentsFile(*home), "CREATE TABLE video(id INTEGER PRIMARY KEY, title TEXT);"
                                      "INSERT INTO video VALUES (7, 'kept'); PRAGMA user_version = 1;");

        const SqlRows rows = await(_sql.queryList(QStringLiteral("video")));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().columns(), QStringList({QStringLiteral("id"), QStringLiteral("title")}));
        QVERIFY(fails(_sql.queryList(QStringLiteral("livestream"))));   // nothing was created
    }

    void laterVersionIsSetTo1WithoutCreating()
    {
        auto home = useFreshHome();
        QDir().mkpath(home->path() + QStringLiteral("/Documents"));
        rawExec(documentsFile(*home), "PRAGMA user_version = 3;");

        QVERIFY(fails(_sql.queryList(QStringLiteral("video"))));
        QCOMPARE(rawScalar(documentsFile(*home), "PRAGMA user_version").toInt(), 1);
        QCOMPARE(rawScalar(documentsFile(*home), "SELECT count(*) FROM sqlite_master").toInt(), 0);
    }

    void failedOpenIsRetriedByTheNextOperation()
    {
        auto home = useFreshHome();
        QDir().mkpath(home->path() + QStringLiteral("/Documents/live_db.db"));   // a folder where the file goes
        QVERIFY(fails(_sql.queryList(QStringLiteral("video"))));

        QDir(home->path() + QStringLiteral("/Documents/live_db.db")).removeRecursively();
        QVERIFY(await(_sql.queryList(QStringLiteral("video"))).isEmpty());
        QCOMPARE(rawScalar(documentsFile(*home), "PRAGMA user_version").toInt(), 1);
    }

    void insertReplacesByIdAndNullIdTakesNextKey()
    {
        auto home = useFreshHome();
        const QString table = QStringLiteral("video_audio");
        QCOMPARE(await(_sql.insertMap(table, message(5, QStringLiteral("第一篇")))), 5);
        QCOMPARE(await(_sql.insertMap(table, {{QStringLiteral("id"), 5}, {QStringLiteral("title"), QStringLiteral("替换")}})), 5);
        QCOMPARE(await(_sql.insertMap(table, message(QVariant(), QStringLiteral("无编号")))), 6);

        const SqlRows rows = await(_sql.queryList(table));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].value(QStringLiteral("title")).toString(), QStringLiteral("替换"));
        QVERIFY(rows[0].value(QStringLiteral("speaker")).isNull());   // the whole row was replaced
        QCOMPARE(rows[1].value(QStringLiteral("id")), QVariant(qlonglong(6)));
        QCOMPARE(rows[1].columns().first(), QStringLiteral("id"));   // columns in table order
        QCOMPARE(rows[1].columns().last(), QStringLiteral("thumbnail"));
    }

    // One table from QVariant to SQLite for both write paths: each value
    // type stores alike through a bound insert (insertMap) and through a
    // block of rows (replaceAll), read back by the text column's affinity,
    // and a type neither takes is refused by both.
    void valueTypesStoreAlikeThroughBothWritePaths_data()
    {
        QTest::addColumn<QVariant>("given");
        QTest::addColumn<QVariant>("readBack");
        QTest::addColumn<bool>("refused");
        const QVariant null;
        QTest::addRow("null") << QVariant() << null << false;
        QTest::addRow("nullptr") << QVariant::fromValue(nullptr) << null << false;
        QTest::addRow("bool") << QVariant(true) << QVariant("1") << false;
        QTest::addRow("int") << QVariant(-7) << QVariant("-7") << false;
        QTest::addRow("uint") << QVariant(4000000000u) << QVariant("4000000000") << false;
        QTest::addRow("long long, least") << QVariant(std::numeric_limits<qlonglong>::min()) << QVariant("-9223372036854775808") << false;
        QTest::addRow("whole number") << QVariant(qlonglong(2021)) << QVariant("2021") << false;
        QTest::addRow("short") << QVariant::fromValue(short(-3)) << QVariant("-3") << false;
        QTest::addRow("unsigned short") << QVariant::fromValue(ushort(65535)) << QVariant("65535") << false;
        QTest::addRow("char") << QVariant::fromValue(char('A')) << QVariant("65") << false;
        QTest::addRow("signed char") << QVariant::fromValue(static_cast<signed char>(-5)) << QVariant("-5") << false;
        QTest::addRow("unsigned char") << QVariant::fromValue(static_cast<unsigned char>(200)) << QVariant("200") << false;
        QTest::addRow("long") << QVariant::fromValue(-40L) << QVariant("-40") << false;
        QTest::addRow("unsigned long") << QVariant::fromValue(40UL) << QVariant("40") << false;
        QTest::addRow("unsigned long long") << QVariant(qulonglong(42)) << QVariant("42") << false;
        QTest::addRow("unsigned long long past the signed range")
            << QVariant(std::numeric_limits<qulonglong>::max()) << QVariant("1.84467440737096e+19") << false;
        QTest::addRow("fraction") << QVariant(3.5) << QVariant("3.5") << false;
        QTest::addRow("float") << QVariant(0.5f) << QVariant("0.5") << false;
        QTest::addRow("text") << QVariant(QStringLiteral("二〇二一")) << QVariant(QStringLiteral("二〇二一")) << false;
        QTest::addRow("empty text") << QVariant(QStringLiteral("")) << QVariant(QStringLiteral("")) << false;
        QTest::addRow("bytes") << QVariant(QByteArray("\0\x01\xff" "bytes", 8)) << QVariant(QByteArray("\0\x01\xff" "bytes", 8)) << false;
        QTest::addRow("a date") << QVariant(QDate(2021, 5, 1)) << null << true;
        QTest::addRow("a map") << QVariant(QVariantMap{{"a", 1}}) << null << true;
        QTest::addRow("a list of texts") << QVariant(QStringList{"a"}) << null << true;
    }
    void valueTypesStoreAlikeThroughBothWritePaths()
    {
        QFETCH(QVariant, given);
        QFETCH(QVariant, readBack);
        QFETCH(bool, refused);
        auto home = useFreshHome();
        const QString id = QStringLiteral("id");
        const QString year = QStringLiteral("year");
        QFuture<qint64> bound = _sql.insertMap(QStringLiteral("video"), {{id, QStringLiteral("12")}, {year, given}});
        QFuture<qint64> block = _sql.replaceAll(QStringLiteral("video_audio"), {id, year}, {{12, given}});
        QCOMPARE(fails(bound), refused);
        QCOMPARE(fails(block), refused);
        if (refused)
            return;
        for (const char *table : {"video", "video_audio"}) {
            const SqlRows rows = await(_sql.queryByParams(QLatin1String(table), QStringLiteral("12")));
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0].value(id), QVariant(qlonglong(12)));   // digits became the key
            QCOMPARE(rows[0].value(year), readBack);
        }
    }

    // A whole list read straight into a block (queued or beside the queue)
    // holds each value as the row-by-row read gives it: the same type and
    // the same value.
    void blockReadsEachValueAsTheRowReadDoes_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addRow("null") << "NULL";
        QTest::addRow("integer") << "2021";
        QTest::addRow("least integer") << "-9223372036854775807 - 1";
        QTest::addRow("real") << "-3.25";
        QTest::addRow("text, CJK") << "'因信称义'";
        QTest::addRow("empty text") << "''";
        QTest::addRow("text holding a NUL") << "CAST(x'61006200' AS TEXT)";
        QTest::addRow("blob") << "x'0001ff62'";
        QTest::addRow("empty blob") << "x''";
    }
    void blockReadsEachValueAsTheRowReadDoes()
    {
        QFETCH(QString, expression);
        auto home = useFreshHome();
        const Database db = await(_sql.createDatabase());
        const QString sql = QStringLiteral("SELECT 7 AS id, %1 AS value").arg(expression);
        const SqlRows rows = await(db.rawQuery(sql));
        QCOMPARE(rows.size(), 1);
        for (QFuture<SqlBlock> read : {db.blockQuery(sql), db.peekBlockQuery(sql)}) {
            const SqlBlock block = await(read);
            QCOMPARE(block.columns, rows[0].columns());
            QCOMPARE(block.rowCount(), 1);
            for (int c = 0; c < 2; ++c) {
                const QVariant value = block.rows->value(0, c);
                QCOMPARE(value.metaType(), rows[0].values().at(c).metaType());
                QCOMPARE(value, rows[0].values().at(c));
            }
        }
    }

    // The list screens' read of a whole table gives the rows queryList
    // gives, in the same order, whatever each column holds.
    void queryBlockAnswersAsQueryList()
    {
        auto home = useFreshHome();
        const QString table = QStringLiteral("video");
        await(_sql.replaceAll(table, messageColumns(), labelledRows(QStringLiteral("listed"), 300)));
        await(_sql.insertMap(table, {{QStringLiteral("id"), QVariant()}, {QStringLiteral("year"), 2021},
                                     {QStringLiteral("title"), QByteArray("\0\xff", 2)}}));
        const SqlRows rows = await(_sql.queryList(table));
        const SqlBlock block = await(_sql.queryBlock(table));
        QCOMPARE(block.columns, rows.first().columns());
        QCOMPARE(block.rowCount(), rows.size());
        for (qsizetype r = 0; r < rows.size(); ++r) {
            for (int c = 0; c < block.columns.size(); ++c)
                QCOMPARE(block.rows->value(r, c), rows[r].values().at(c));
        }
        const SqlBlock first = await(_sql.queryFirstBlock(table, 5));
        QCOMPARE(first.rowCount(), 5);
        QCOMPARE(first.columns, block.columns);
        for (qsizetype r = 0; r < 5; ++r) {
            for (int c = 0; c < first.columns.size(); ++c)
                QCOMPARE(first.rows->value(r, c), rows[r].values().at(c));
        }
    }

    // A read that fails part of the way through its rows fails whole: no
    // rows of it reach the caller, and the store goes on.
    void blockReadFailingPartWayGivesNoRows()
    {
        auto home = useFreshHome();
        const Database db = await(_sql.createDatabase());
        // abs() of the least integer overflows: at the 50th row, not before.
        const QString sql = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                                           "SELECT CASE WHEN i < 50 THEN i ELSE abs(-9223372036854775807 - 1) END FROM n");
        QString message;
        QVERIFY(fails(db.blockQuery(sql), &message));
        QVERIFY2(message.contains(QStringLiteral("overflow")), qPrintable(message));
        QCOMPARE(await(db.blockQuery(QStringLiteral("SELECT 1"))).rowCount(), 1);
    }

    void queryByParamsWithAbsentIdIsEmpty()
    {
        auto home = useFreshHome();
        await(_sql.insertMap(QStringLiteral("livestream"), {{QStringLiteral("id"), 3}}));
        QVERIFY(await(_sql.queryByParams(QStringLiteral("livestream"), QStringLiteral("4"))).isEmpty());
        QVERIFY(await(_sql.queryByParams(QStringLiteral("livestream"), QStringLiteral("3 OR 1=1"))).isEmpty());
    }

    void operationsCompleteInCallOrder()
    {
        auto home = useFreshHome();
        const QString table = QStringLiteral("video");
        QList<int> order;
        await(_sql.insertMap(table, message(999, QStringLiteral("old"))));

        _sql.deleteAll(table).then(this, [&](qint64 n) { order << -1; QCOMPARE(n, 1); });
        for (int i = 0; i < 200; ++i)
            _sql.insertMap(table, message(i + 1, QStringLiteral("t%1").arg(i))).then(this, [&, i](qint64) { order << i; });
        QFuture<SqlRows> query = _sql.queryList(table);
        QCOMPARE(await(query).size(), 200);
        QTRY_COMPARE(order.size(), 201);
        QCOMPARE(order.first(), -1);
        QVERIFY(std::is_sorted(order.begin(), order.end()));
    }

    void failingInsertFailsAlone()
    {
        auto home = useFreshHome();
        const QString table = QStringLiteral("video");
        QFuture<qint64> good1 = _sql.insertMap(table, message(1, QStringLiteral("a")));
        QFuture<qint64> bad = _sql.insertMap(table, message(QStringLiteral("not a key"), QStringLiteral("b")));
        QFuture<qint64> good2 = _sql.insertMap(table, message(2, QStringLiteral("c")));
        QVERIFY(fails(bad));
        QCOMPARE(await(good1), 1);
        QCOMPARE(await(good2), 2);
        QCOMPARE(await(_sql.queryList(table)).size(), 2);
    }

    void deleteAllCountsRows()
    {
        auto home = useFreshHome();
        QCOMPARE(await(_sql.deleteAll(QStringLiteral("video"))), 0);
        await(_sql.insertMap(QStringLiteral("video"), message(1, QStringLiteral("a"))));
        await(_sql.insertMap(QStringLiteral("video"), message(2, QStringLiteral("b"))));
        QCOMPARE(await(_sql.deleteAll(QStringLiteral("video"))), 2);
    }

    void namesOutsideTheSchemaAreRefused_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::addRow("unknown table") << QStringLiteral("sqlite_master") << QStringLiteral("id");
        QTest::addRow("real table of another kind") << QStringLiteral("notes") << QStringLiteral("id");
        QTest::addRow("injected table") << QStringLiteral("video; DROP TABLE video") << QStringLiteral("id");
        QTest::addRow("injected column") << QStringLiteral("video") << QStringLiteral("id) VALUES (1); --");
    }
    void namesOutsideTheSchemaAreRefused()
    {
        QFETCH(QString, table);
        QFETCH(QString, column);
        auto home = useFreshHome();
        QDir().mkpath(home->path() + QStringLiteral("/Documents"));
        // A table the store does not own, in a file it opens unchanged: every
        // operation must refuse it before SQLite sees it.
        rawExec(documentsFile(*home), "CREATE TABLE video(id INTEGER PRIMARY KEY, title TEXT);"
                                      "CREATE TABLE notes(id INTEGER PRIMARY KEY, title TEXT);"
                                      "INSERT INTO notes VALUES (1, 'private'); PRAGMA user_version = 1;");
        QString message;
        QVERIFY(fails(_sql.insertMap(table, {{column, 1}}), &message));
        QVERIFY2(message.startsWith(QStringLiteral("no such table")) || message.startsWith(QStringLiteral("not a column")),
                 qPrintable(message));
        if (column == QStringLiteral("id")) {
            QVERIFY(fails(_sql.queryList(table)));
            QVERIFY(fails(_sql.queryByParams(table, QStringLiteral("1"))));
            QVERIFY(fails(_sql.deleteAll(table)));
        }
        QVERIFY(fails(_sql.replaceAll(table, {column}, {{2}})));
        QVERIFY(await(_sql.queryList(QStringLiteral("video"))).isEmpty());
        QCOMPARE(rawScalar(documentsFile(*home), "SELECT group_concat(id || title) FROM notes").toString(),
                 QStringLiteral("1private"));
    }

    // A slow UI thread: operations finish while it is busy, before it attaches
    // continuations. They still run in call order, a refused call included.
    void continuationsRunInCallOrderWhenTheCallerIsSlow()
    {
        auto home = useFreshHome();
        await(_sql.queryList(QStringLiteral("video")));   // opened
        QList<int> order;
        QFuture<qint64> first = _sql.insertMap(QStringLiteral("video"), message(1, QStringLiteral("a")));
        first.then(this, [&](qint64) { order << 1; });
        QFuture<qint64> second = _sql.insertMap(QStringLiteral("video"), message(2, QStringLiteral("b")));
        QFuture<SqlRows> refused = _sql.queryList(QStringLiteral("nowhere"));
        // Until both inserts and the refusal have run and their results wait
        // in the event queue (the event loop must not run meanwhile).
        const QDeadlineTimer limit(10000);
        while (!_factory.allRun() && !limit.hasExpired())
            QThread::msleep(1);
        QVERIFY(_factory.allRun());
        second.then(this, [&](qint64) { order << 2; });
        refused.then(this, [&](const SqlRows &) { order << -1; }).onFailed(this, [&] { order << 3; });
        QTRY_COMPARE(order.size(), 3);
        QCOMPARE(order, (QList<int>{1, 2, 3}));
    }

    // The time of a replace is kept with its rows; a file without one (new,
    // or written before times were kept) tells none.
    void replaceKeepsItsTime()
    {
        auto home = useFreshHome();
        QVERIFY(!await(_sql.storedAt(QStringLiteral("video"))).isValid());
        const QDateTime before = QDateTime::currentDateTime();
        await(_sql.replaceAll(QStringLiteral("video"), messageColumns(), labelledRows(QStringLiteral("new"), 3)));
        const QDateTime after = QDateTime::currentDateTime();
        const QDateTime at = await(_sql.storedAt(QStringLiteral("video")));
        QVERIFY2(at >= before && at <= after, qPrintable(at.toString(Qt::ISODateWithMs)));
        QVERIFY(!await(_sql.storedAt(QStringLiteral("livestream"))).isValid());
    }

    void replaceAllSwapsTheWholeTable()
    {
        auto home = useFreshHome();
        const QString table = QStringLiteral("video_audio");
        QCOMPARE(await(_sql.replaceAll(table, messageColumns(), labelledRows(QStringLiteral("old"), 20))), 20);
        QCOMPARE(await(_sql.replaceAll(table, messageColumns(), labelledRows(QStringLiteral("新"), 3))), 3);
        const SqlRows rows = await(_sql.queryList(table));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[2].value(QStringLiteral("title")).toString(), QStringLiteral("新 3"));
        QCOMPARE(rows[2].value(QStringLiteral("year")).toString(), QStringLiteral("2021"));
        QCOMPARE(await(_sql.replaceAll(table, messageColumns(), {})), 0);   // an empty list empties the table
        QVERIFY(await(_sql.queryList(table)).isEmpty());
    }

    // Any failure inside a replace leaves every old row in place, and the
    // store goes on working.
    void failedReplaceKeepsTheOldRows_data()
    {
        QTest::addColumn<int>("badRow");          // 0-based; -1: none
        QTest::addColumn<QVariant>("badValue");   // put in the bad row's id
        QTest::addColumn<int>("pageLimit");       // 0: none
        QTest::addColumn<QString>("failure");
        QTest::addRow("key that is no integer, mid-list") << 500 << QVariant(QStringLiteral("a1")) << 0
                                                          << QStringLiteral("row 501 of 1000");
        QTest::addRow("key that is no integer, last row") << 999 << QVariant(QStringLiteral("x")) << 0
                                                          << QStringLiteral("row 1000 of 1000");
        QTest::addRow("disk full") << -1 << QVariant() << 12 << QStringLiteral("full");
    }
    void failedReplaceKeepsTheOldRows()
    {
        QFETCH(int, badRow);
        QFETCH(QVariant, badValue);
        QFETCH(int, pageLimit);
        QFETCH(QString, failure);
        auto home = useFreshHome();
        const QString table = QStringLiteral("video");
        await(_sql.replaceAll(table, messageColumns(), labelledRows(QStringLiteral("old"), 20)));
        Database db = await(_sql.createDatabase());
        if (pageLimit) {
            const qint64 pages = await(db.rawQuery(QStringLiteral("PRAGMA page_count"))).first().values().first().toLongLong();
            await(db.rawQuery(QStringLiteral("PRAGMA max_page_count = %1").arg(pages + pageLimit)));
        }
        QList<QVariantList> rows = labelledRows(QStringLiteral("new"), 1000, pageLimit ? 400 : 0);
        if (badRow >= 0)
            rows[badRow][0] = badValue;

        QString message;
        QVERIFY(fails(_sql.replaceAll(table, messageColumns(), rows), &message));
        QVERIFY2(message.contains(failure), qPrintable(message));
        const TableState state = rawState(documentsFile(*home), "video");
        QCOMPARE(state.rows, 20);
        QCOMPARE(state.labels, QStringList{QStringLiteral("old")});

        if (pageLimit)
            await(db.rawQuery(QStringLiteral("PRAGMA max_page_count = 1073741823")));
        QCOMPARE(await(_sql.replaceAll(table, messageColumns(), labelledRows(QStringLiteral("later"), 5))), 5);
        QCOMPARE(rawState(documentsFile(*home), "video").labels, QStringList{QStringLiteral("later")});
    }

    // Two replaces of one table do not mix: a reader between them sees the
    // first whole, and the one called later wins whole.
    void laterReplaceWinsWhole()
    {
        auto home = useFreshHome();
        const QString table = QStringLiteral("video_audio");
        QFuture<qint64> a = _sql.replaceAll(table, messageColumns(), labelledRows(QStringLiteral("A"), 5000));
        QFuture<SqlRows> between = _sql.queryList(table);
        QFuture<qint64> b = _sql.replaceAll(table, messageColumns(), labelledRows(QStringLiteral("B"), 3000));
        QFuture<SqlRows> after = _sql.queryList(table);
        QCOMPARE(await(a), 5000);
        QCOMPARE(await(b), 3000);
        QCOMPARE(await(between).size(), 5000);
        const SqlRows rows = await(after);
        QCOMPARE(rows.size(), 3000);
        QVERIFY(std::all_of(rows.begin(), rows.end(),
                            [](const SqlRow &r) { return r.value(QStringLiteral("title")).toString().startsWith(u'B'); }));
    }

    // Writes that shared a transaction which SQLite rolled back whole must
    // not report success: their rows are gone.
    void rolledBackTransactionFailsItsEarlierWrites()
    {
        auto home = useFreshHome();
        QDir().mkpath(home->path() + QStringLiteral("/Documents"));
        // A trigger that rolls back the whole transaction, as SQLite does itself
        // for some I/O errors.
        rawExec(documentsFile(*home), "CREATE TABLE video(id INTEGER PRIMARY KEY, title TEXT);"
                                      "CREATE TRIGGER untitled BEFORE INSERT ON video WHEN NEW.title IS NULL "
                                      "BEGIN SELECT RAISE(ROLLBACK, 'no title'); END;"
                                      "PRAGMA user_version = 1;");
        Database db = await(_sql.createDatabase());
        // Keeps the worker busy so that the writes below queue up behind it
        // and run in one transaction.
        QFuture<SqlRows> slow = db.rawQuery(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000000) SELECT count(*) FROM n"));
        QFuture<qint64> first = _sql.insertMap(QStringLiteral("video"), {{QStringLiteral("id"), 1}, {QStringLiteral("title"), QStringLiteral("a")}});
        QFuture<qint64> second = _sql.insertMap(QStringLiteral("video"), {{QStringLiteral("id"), 2}, {QStringLiteral("title"), QStringLiteral("b")}});
        QFuture<qint64> rollsBack = _sql.insertMap(QStringLiteral("video"), {{QStringLiteral("id"), 3}, {QStringLiteral("title"), QVariant()}});
        QVERIFY(fails(rollsBack));
        // Whatever shared its transaction went with it. Under load the worker
        // may have committed an earlier write on its own; then that one
        // succeeded for real. Either way, no write claims a row that is gone.
        const bool firstFailed = fails(first);
        const bool secondFailed = fails(second);
        QList<qint64> stored;
        for (const SqlRow &row : await(_sql.queryList(QStringLiteral("video"))))
            stored << row.value(QStringLiteral("id")).toLongLong();
        QCOMPARE(stored.contains(1), !firstFailed);
        QCOMPARE(stored.contains(2), !secondFailed);
        QVERIFY(!stored.contains(3));
    }

    // A child process replacing a 100,000-row list over and over is killed at
    // random moments: the table is always one list, whole.
    void killDuringReplaceLeavesOneWholeList()
    {
        auto home = useFreshHome();
        const QString path = documentsFile(*home);
        auto *random = QRandomGenerator::global();
        for (int round = 0; round < 4; ++round) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--replace-forever")});
            QVERIFY(child.waitForStarted());
            // Once one list is in, kill at some moment of the following replaces.
            QDeadlineTimer deadline(60000);
            while (!child.canReadLine() && !deadline.hasExpired())
                child.waitForReadyRead(100);
            QVERIFY2(child.canReadLine(), "the child stored no list");
            QThread::msleep(random->bounded(1200));
            if (round % 2)
                child.terminate();   // SIGTERM
            else
                child.kill();        // SIGKILL
            QVERIFY(child.waitForFinished(10000));

            const TableState state = rawState(path, "video_audio");
            QCOMPARE(state.rows, 100000);
            QCOMPARE(state.labels.size(), 1);
            QCOMPARE(rawScalar(path, "PRAGMA integrity_check").toString(), QStringLiteral("ok"));
        }
    }

    // ---- the cache file --------------------------------------------------

    void readOnlyCacheIsShownButNotUpdated()
    {
        auto home = useFreshHome();
        const QString folder = home->path() + QStringLiteral("/Documents");
        {
            // A cache written by the app (WAL mode, as the store leaves it).
            DatabaseFactory writer;
            DatabaseFactory::setDefault(&writer);
            await(_sql.replaceAll(QStringLiteral("video"), messageColumns(), labelledRows(QStringLiteral("cached"), 20)));
        }
        DatabaseFactory::setDefault(&_factory);
        Unwritable locked({documentsFile(*home), folder});
        if (!locked.ok())
            QSKIP("cannot make the file unwritable here (no chattr)");

        ConsoleMessages messages("ostrel.store");
        QCOMPARE(await(_sql.queryList(QStringLiteral("video"))).size(), 20);
        QString failure;
        QVERIFY(fails(_sql.replaceAll(QStringLiteral("video"), messageColumns(), labelledRows(QStringLiteral("new"), 3)), &failure));
        QVERIFY2(failure.contains(documentsFile(*home)), qPrintable(failure));
        QVERIFY(fails(_sql.insertMap(QStringLiteral("video"), message(99, QStringLiteral("x")))));
        QCOMPARE(await(_sql.queryList(QStringLiteral("video"))).size(), 20);
        const QStringList said = messages.lines().filter(QStringLiteral("cannot be updated"));
        QCOMPARE(said.size(), 1);
        QVERIFY(said.first().contains(documentsFile(*home)));
    }

    void fileThatIsNotADatabaseIsSetAside()
    {
        auto home = useFreshHome();
        const QString folder = home->path() + QStringLiteral("/Documents");
        QDir().mkpath(folder);
        QByteArray junk(8192, Qt::Uninitialized);
        for (char &c : junk)
            c = char(QRandomGenerator::global()->bounded(256));
        junk.replace(0, 16, "not sqlite here");
        {
            QFile file(documentsFile(*home));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(junk);
        }

        ConsoleMessages messages("ostrel.store");
        QVERIFY(await(_sql.queryList(QStringLiteral("video"))).isEmpty());   // a fresh cache
        QCOMPARE(rawScalar(documentsFile(*home), "PRAGMA user_version").toInt(), 1);
        const QStringList aside = QDir(folder).entryList({QStringLiteral("live_db.db.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(folder + QLatin1Char('/') + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), junk);
        const QStringList said = messages.lines().filter(QStringLiteral("not a database"));
        QCOMPARE(said.size(), 1);
        QVERIFY(said.first().contains(documentsFile(*home)));
        QVERIFY(said.first().contains(kept.fileName()));
    }

    // Another program writing: what the file holds can still be read, so a
    // read is answered at once, not after our write that waits for the lock;
    // the writes keep their order and are done once the lock is let go.
    void readsGoOnWhileAWriteWaitsForTheLock()
    {
        auto home = useFreshHome();
        await(_sql.replaceAll(QStringLiteral("video"), messageColumns(), labelledRows(QStringLiteral("cached"), 20)));
        sqlite3 *other = nullptr;
        sqlite3_open(QFile::encodeName(documentsFile(*home)).constData(), &other);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

        QFuture<qint64> replace = _sql.replaceAll(QStringLiteral("video"), messageColumns(), labelledRows(QStringLiteral("new"), 3));
        QFuture<qint64> insert = _sql.insertMap(QStringLiteral("video"), message(99, QStringLiteral("later")));
        const SqlRows read = await(_sql.queryList(QStringLiteral("video")));
        const bool writesWaited = !replace.isFinished() && !insert.isFinished();
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QCOMPARE(read.size(), 20);
        QVERIFY(writesWaited);
        QCOMPARE(await(replace), 3);
        QCOMPARE(await(insert), 99);
        QCOMPARE(await(_sql.queryList(QStringLiteral("video"))).size(), 4);
    }

    // A screen's first rows are read beside the queue: a long read or write
    // called before them does not hold them up.
    void firstRowsDoNotWaitForTheQueue()
    {
        auto home = useFreshHome();
        await(_sql.replaceAll(QStringLiteral("video"), messageColumns(), labelledRows(QStringLiteral("cached"), 100)));
        // Stands for a long job: the worker is held until the test lets go.
        std::latch letGo(1);
        struct Release {
            std::latch &latch;
            ~Release() { latch.count_down(); }   // also when a check fails, or the worker would never stop
        } release{letGo};
        QFuture<int> held = store_detail::submit<int>(&_factory, documentsFile(*home), SqlManager::openOptions(), false,
                                                      [&letGo](DatabaseFactory::Connection &) {
                                                          letGo.wait();
                                                          return 0;
                                                      });
        QFuture<SqlRows> all = _sql.queryList(QStringLiteral("video"));
        QFuture<SqlRows> first = _sql.queryFirst(QStringLiteral("video"), 5);

        QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), 10000);
        QVERIFY(!held.isFinished());
        QVERIFY(!all.isFinished());
        letGo.count_down();
        const SqlRows rows = await(all);
        QCOMPARE(first.result().size(), 5);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(first.result().at(i).values(), rows.at(i).values());
    }

    // The first rows asked for while the store opens its file wait for that
    // open: racing it (a WAL file's index being rebuilt) made the open find
    // the file locked and say so. Repeated, as the race was lost only now
    // and then.
    void firstRowsDoNotRaceTheOpen()
    {
        ConsoleMessages messages("ostrel.store");
        for (int round = 0; round < 60; ++round) {
            auto home = useFreshHome();
            QDir().mkpath(home->path() + QStringLiteral("/Documents"));
            rawExec(documentsFile(*home), "PRAGMA journal_mode=WAL; CREATE TABLE video(id INTEGER PRIMARY KEY, title TEXT);"
                                          "INSERT INTO video VALUES (1, 'kept'); PRAGMA user_version = 1;");
            QFuture<SqlRows> all = _sql.queryList(QStringLiteral("video"));
            QFuture<SqlRows> first = _sql.queryFirst(QStringLiteral("video"), 5);
            QCOMPARE(await(first).size(), 1);
            QCOMPARE(await(all).size(), 1);
        }
        QCOMPARE(messages.lines(), QStringList());
    }

    // What the first rows cannot read is left as it is: no file is made, a
    // file that is not a database is not set aside (the queued read does
    // that, and says so), and the answer is simply no rows.
    void firstRowsReadNothingTheyCannotRead_data()
    {
        QTest::addColumn<QByteArray>("contents");   // of the cache file; null: no file
        QTest::newRow("no file yet") << QByteArray();
        QTest::newRow("not a database") << QByteArray(4096, 'x');
        QTest::newRow("empty file") << QByteArray("");
    }
    void firstRowsReadNothingTheyCannotRead()
    {
        QFETCH(QByteArray, contents);
        auto home = useFreshHome();
        QDir().mkpath(home->path() + QStringLiteral("/Documents"));
        if (!contents.isNull()) {
            QFile file(documentsFile(*home));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        QVERIFY(await(_sql.queryFirst(QStringLiteral("video"), 5)).isEmpty());
        QCOMPARE(QFileInfo::exists(documentsFile(*home)), !contents.isNull());
        if (!contents.isNull()) {
            QFile file(documentsFile(*home));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), contents);
        }
        QCOMPARE(QDir(home->path() + QStringLiteral("/Documents")).entryList(QDir::Files | QDir::NoDotAndDotDot).size(),
                 contents.isNull() ? 0 : 1);
    }

    void lockedFileIsWaitedFor()
    {
        auto home = useFreshHome();
        QDir().mkpath(home->path() + QStringLiteral("/Documents"));
        rawExec(documentsFile(*home), "CREATE TABLE video(id INTEGER PRIMARY KEY, title TEXT);"
                                      "INSERT INTO video VALUES (1, 'kept'); PRAGMA user_version = 1;");
        // Another program holds the file's exclusive lock for a while.
        sqlite3 *other = nullptr;
        sqlite3_open(QFile::encodeName(documentsFile(*home)).constData(), &other);
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        QTimer::singleShot(400, this, [other] { sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr); });

        ConsoleMessages messages("ostrel.store");
        QCOMPARE(await(_sql.queryList(QStringLiteral("video"))).size(), 1);
        sqlite3_close(other);
        const QStringList said = messages.lines().filter(QStringLiteral("locked"));
        QCOMPARE(said.size(), 1);
        QVERIFY(said.first().contains(documentsFile(*home)));
        QVERIFY(said.first().contains(QStringLiteral("retrying")));
        // The wait's end is said too.
        const QStringList ended = messages.lines().filter(QStringLiteral("let go by the other program after"));
        QCOMPARE(ended.size(), 1);
        QVERIFY(ended.first().startsWith(documentsFile(*home)));
    }
};

// The child of killDuringReplaceLeavesOneWholeList: replaces video_audio with
// list A, then B, then A... and says which list each time one is stored.
int replaceForever(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    DatabaseFactory factory;
    DatabaseFactory::setDefault(&factory);
    SqlManager sql;
    const QList<QVariantList> lists[] = {labelledRows(QStringLiteral("A"), 100000),
                                         labelledRows(QStringLiteral("B"), 100000)};
    for (int i = 0;; ++i) {
        await(sql.replaceAll(QStringLiteral("video_audio"), messageColumns(), lists[i % 2]), 60000);
        printf("%s\n", i % 2 ? "B" : "A");
        fflush(stdout);
    }
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--replace-forever") == 0)
        return replaceForever(argc, argv);
    QCoreApplication app(argc, argv);
    TestSqlManager test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sql_manager.moc"
