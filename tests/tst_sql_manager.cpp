#include "common/sql_manager.h"
#include "test_support.h"

#include <QTest>

#include <sqlite3.h>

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

template <typename T>
bool fails(QFuture<T> future)
{
    try {
        future.waitForFinished();   // rethrows the operation's failure
    } catch (const StoreError &) {
        return true;
    }
    return false;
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

    void valuesReadBackByColumnAffinity_data()
    {
        QTest::addColumn<QVariant>("given");
        QTest::addColumn<QVariant>("readBack");
        QTest::addRow("whole number") << QVariant(qlonglong(2021)) << QVariant(QStringLiteral("2021"));
        QTest::addRow("fraction") << QVariant(3.5) << QVariant(QStringLiteral("3.5"));
        QTest::addRow("text") << QVariant(QStringLiteral("二〇二一")) << QVariant(QStringLiteral("二〇二一"));
        QTest::addRow("empty text") << QVariant(QStringLiteral("")) << QVariant(QStringLiteral(""));
        QTest::addRow("null") << QVariant() << QVariant();
    }
    void valuesReadBackByColumnAffinity()
    {
        QFETCH(QVariant, given);
        QFETCH(QVariant, readBack);
        auto home = useFreshHome();
        await(_sql.insertMap(QStringLiteral("video"), {{QStringLiteral("id"), QStringLiteral("12")},
                                                       {QStringLiteral("year"), given}}));
        const SqlRows rows = await(_sql.queryByParams(QStringLiteral("video"), QStringLiteral("12")));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value(QStringLiteral("id")), QVariant(qlonglong(12)));   // digits became the key
        QCOMPARE(rows[0].value(QStringLiteral("year")), readBack);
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
        QTest::addRow("injected table") << QStringLiteral("video; DROP TABLE video") << QStringLiteral("id");
        QTest::addRow("injected column") << QStringLiteral("video") << QStringLiteral("id) VALUES (1); --");
    }
    void namesOutsideTheSchemaAreRefused()
    {
        QFETCH(QString, table);
        QFETCH(QString, column);
        auto home = useFreshHome();
        QVERIFY(fails(_sql.insertMap(table, {{column, 1}})));
        QVERIFY(await(_sql.queryList(QStringLiteral("video"))).isEmpty());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestSqlManager test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sql_manager.moc"
