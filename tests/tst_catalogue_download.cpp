#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "common/sys_init.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

const std::string kJson = "application/json; charset=utf-8";

std::string liveList(const char *title)
{
    return std::string(R"({"ret":200,"data":[{"id":1,"title":")") + title + R"(","url":"http://x/live.m3u8"}]})";
}

std::string messageList(const char *title)
{
    return std::string(R"({"data":[{"id":10,"number":"A1","year":2021,"title":")") + title
           + R"(","speaker":"李四","attribution":"","license":"CC","url":"http://x/a.mp3","thumbnail":"http://x/a.jpg","extra":true}]})";
}

QStringList titles(const SqlRows &rows)
{
    QStringList out;
    for (const SqlRow &row : rows)
        out << row.value(QStringLiteral("title")).toString();
    return out;
}

} // namespace

class TestCatalogueDownload : public QObject
{
    Q_OBJECT
    DatabaseFactory _factory;
    SqlManager &_sql = registeredSqlManager();
    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<TestHttpServer> _server;

    QStringList tableTitles(const char *table) { return titles(await(_sql.queryList(QLatin1String(table)))); }

    void fillWithOldRows()
    {
        _sql.insertMap(QStringLiteral("livestream"), {{QStringLiteral("id"), 1}, {QStringLiteral("title"), QStringLiteral("old live")}});
        _sql.insertMap(QStringLiteral("video"), {{QStringLiteral("id"), 1}, {QStringLiteral("title"), QStringLiteral("old video")}});
        _sql.insertMap(QStringLiteral("video_audio"), {{QStringLiteral("id"), 1}, {QStringLiteral("title"), QStringLiteral("old audio")}});
    }

    static SqlManager &registeredSqlManager()
    {
        getIt().registerLazySingleton<SqlManager>([] { return new SqlManager; });
        return getIt().get<SqlManager>();
    }

public:
    TestCatalogueDownload() { DatabaseFactory::setDefault(&_factory); }

private Q_SLOTS:
    void init()
    {
        _home = useFreshHome();
        _server = std::make_unique<TestHttpServer>();
        qputenv("OSTREL_CATALOGUE_URL", _server->baseUrl().toUtf8());
        fillWithOldRows();
    }

    void startUpDownloadReplacesAllThreeLists()
    {
        _server->answer("Message.Livestream.List", 200, kJson, liveList("主日直播"));
        _server->answer("Message.Video.List", 200, "application/vnd.catalogue+json", messageList("视频一"));
        _server->answer("Message.Audio.List", 200, "text/json", messageList("音频一"));
        await(sysInit());

        QCOMPARE(tableTitles("livestream"), QStringList{QStringLiteral("主日直播")});
        QCOMPARE(tableTitles("video"), QStringList{QStringLiteral("视频一")});
        const SqlRows audio = await(_sql.queryList(QStringLiteral("video_audio")));
        QCOMPARE(audio.size(), 1);
        QCOMPARE(audio[0].toMap(), (QVariantMap{{"id", qlonglong(10)}, {"number", "A1"}, {"year", "2021"},
                                               {"title", "音频一"}, {"speaker", "李四"}, {"attribution", ""},
                                               {"license", "CC"}, {"url", "http://x/a.mp3"},
                                               {"thumbnail", "http://x/a.jpg"}}));
    }

    // A broken answer must not cost the cached list; the download stops at
    // the first failure and leaves the lists after it alone.
    void failureKeepsTablesAndEndsTheDownload_data()
    {
        QTest::addColumn<int>("failing");   // 0 live, 1 video, 2 audio
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("requests");
        QTest::addRow("live 404") << 0 << 404 << QByteArray(kJson.c_str()) << QByteArray("{}") << 1;
        QTest::addRow("video as html") << 1 << 200 << QByteArray("text/html") << QByteArray(messageList("x").c_str()) << 2;
        QTest::addRow("video without content type") << 1 << 200 << QByteArray() << QByteArray(messageList("x").c_str()) << 2;
        QTest::addRow("audio data not an array") << 2 << 200 << QByteArray(kJson.c_str()) << QByteArray(R"({"data":{"id":1}})") << 3;
        QTest::addRow("audio not an object") << 2 << 200 << QByteArray(kJson.c_str()) << QByteArray("[1,2]") << 3;
        QTest::addRow("audio invalid json") << 2 << 200 << QByteArray(kJson.c_str()) << QByteArray(R"({"data":[)") << 3;
        QTest::addRow("audio server error") << 2 << 500 << QByteArray(kJson.c_str()) << QByteArray(R"({"data":[]})") << 3;
    }
    void failureKeepsTablesAndEndsTheDownload()
    {
        QFETCH(int, failing);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, requests);
        const char *actions[] = {"Message.Livestream.List", "Message.Video.List", "Message.Audio.List"};
        const char *tables[] = {"livestream", "video", "video_audio"};
        const QString old[] = {QStringLiteral("old live"), QStringLiteral("old video"), QStringLiteral("old audio")};
        for (int i = 0; i < 3; ++i) {
            if (i == failing) {
                _server->answer(actions[i], status, contentType.toStdString(), body.toStdString());
                // httplib sets a content type for any body; an empty one means "none"
                if (contentType.isEmpty())
                    _server->server().set_post_routing_handler(
                        [action = std::string(actions[i])](const httplib::Request &req, httplib::Response &res) {
                            if (req.get_param_value("s") == action)
                                res.headers.erase("Content-Type");
                        });
            } else {
                _server->answer(actions[i], 200, kJson, i == 0 ? liveList("new") : messageList("new"));
            }
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Catalogue download failed: ")));
        await(sysInit());

        for (int i = 0; i < 3; ++i)
            QCOMPARE(tableTitles(tables[i]), QStringList{i < failing ? QStringLiteral("new") : old[i]});
        QCOMPARE(_server->requests(), requests);
    }

    void unreachableServerKeepsTables()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 closedPort = probe.serverPort();
        probe.close();
        qputenv("OSTREL_CATALOGUE_URL", QStringLiteral("http://127.0.0.1:%1/").arg(closedPort).toUtf8());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Catalogue download failed: .*refused")));
        await(sysInit());
        QCOMPARE(tableTitles("livestream"), QStringList{QStringLiteral("old live")});
        QCOMPARE(tableTitles("video"), QStringList{QStringLiteral("old video")});
    }

    void elementsAreCopiedOneByOne()
    {
        // a non-object element is skipped, a later duplicate id wins, a
        // missing member is null, unknown members are ignored
        _server->answer("Message.Video.List", 200, kJson,
                        R"({"data":[{"id":1,"title":"first"},"junk",{"id":2,"title":"two","year":"2020"},)"
                        R"({"id":1,"title":"again","number":null}]})");
        QTest::ignoreMessage(QtWarningMsg, "video: element 1 of \"data\" is not an object; skipped");
        QObject screen;
        await(refreshCatalogueList(kVideoList, &screen, [] {}));

        const SqlRows rows = await(_sql.queryList(QStringLiteral("video")));
        QCOMPARE(titles(rows), (QStringList{QStringLiteral("again"), QStringLiteral("two")}));
        QCOMPARE(rows[0].columns().size(), 9);
        QVERIFY(rows[0].value(QStringLiteral("thumbnail")).isNull());
        QCOMPARE(rows[1].value(QStringLiteral("year")).toString(), QStringLiteral("2020"));
    }

    void redirectIsFollowed()
    {
        _server->server().Get("/moved/", [](const httplib::Request &req, httplib::Response &res) {
            res.set_redirect("/?s=" + req.get_param_value("s"), 302);
        });
        _server->answer("Message.Livestream.List", 200, kJson, liveList("moved"));
        qputenv("OSTREL_CATALOGUE_URL", (_server->baseUrl() + QStringLiteral("moved/")).toUtf8());
        QObject screen;
        await(refreshCatalogueList(kLivestreamList, &screen, [] {}));
        QCOMPARE(tableTitles("livestream"), QStringList{QStringLiteral("moved")});
    }

    void refreshReloadsAfterTheRowsAreIn()
    {
        _server->answer("Message.Audio.List", 200, kJson,
                        R"({"data":[{"id":1,"title":"a"},{"id":2,"title":"b"},{"id":3,"title":"c"}]})");
        QObject screen;
        QStringList reloaded;
        refreshCatalogueList(kAudioList, &screen, [&] {
            _sql.queryList(QStringLiteral("video_audio")).then(&screen, [&](const SqlRows &rows) { reloaded = titles(rows); });
        });
        QTRY_COMPARE(reloaded, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    }

    void failedRefreshKeepsTableAndDoesNotReload()
    {
        _server->answer("Message.Video.List", 404, "text/plain", "not here");
        QObject screen;
        bool reloaded = false;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Catalogue refresh failed: .*404")));
        QCOMPARE(await(refreshCatalogueList(kVideoList, &screen, [&] { reloaded = true; })), false);
        QTest::qWait(20);
        QVERIFY(!reloaded);
        QCOMPARE(tableTitles("video"), QStringList{QStringLiteral("old video")});
    }

    void screenGoneBeforeTheAnswerStillFillsTable()
    {
        _server->answer("Message.Livestream.List", 200, kJson, liveList("later"));
        auto *screen = new QObject;
        bool reloaded = false;
        QFuture<bool> refresh = refreshCatalogueList(kLivestreamList, screen, [&] { reloaded = true; });
        delete screen;
        QCOMPARE(await(refresh), true);
        QCOMPARE(tableTitles("livestream"), QStringList{QStringLiteral("later")});
        QVERIFY(!reloaded);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestCatalogueDownload test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_catalogue_download.moc"
