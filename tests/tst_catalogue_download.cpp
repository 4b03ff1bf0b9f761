/*
 * Drives the catalogue download end to end: a local HTTP server plays the catalogue, sysInit() or
 * refreshCatalogueList() fetches from it, and the checks read back the SQLite cache, the console
 * lines and the CatalogueEvents signals. Before each test and data row, init() supplies a fresh
 * home and server and queues old rows, so a failed download shows as old rows kept and a good one
 * as new rows. The base URL, timeout, answer limit, lock patience and recorded failures are
 * settings outside the test object, so a test that changes one affects later ones until it is put
 * back or init() resets it.
 */
#include "common/catalogue_events.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "common/sys_init.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <mutex>

#include <sqlite3.h>

namespace {

// Sent as the content type, parameter included, so the client has to recognise the JSON type with
// a charset after it.
const std::string kJson = "application/json; charset=utf-8";

// The title is spliced into the JSON unescaped, so callers must pass text without quotes or
// backslashes.
std::string liveList(const char *title)
{
    return std::string(R"({"ret":200,"data":[{"id":1,"title":")") + title + R"(","url":"http://x/live.m3u8"}]})";
}

// The element mixes the cases the full-row check in startUpDownloadReplacesAllThreeLists relies
// on: year is a JSON number, attribution is an empty text, and extra is a member the table has no
// column for. The title goes in unescaped here too.
std::string messageList(const char *title)
{
    return std::string(R"({"data":[{"id":10,"number":"A1","year":2021,"title":")") + title
           + R"(","speaker":"李四","attribution":"","license":"CC","url":"http://x/a.mp3","thumbnail":"http://x/a.jpg","extra":true}]})";
}

// Keeps the order of the rows. A null title comes out as an empty string, so this helper cannot
// tell absent from empty.
QStringList titles(const SqlRows &rows)
{
    QStringList out;
    for (const SqlRow &row : rows)
        out << row.value(QStringLiteral("title")).toString();
    return out;
}

// {"data":[...]} with one element per i in 1..n, as element(i) writes it.
QByteArray dataOf(int n, const std::function<QByteArray(int)> &element)
{
    // The comma goes before every element but the first, so n = 2 gives {"data":[e1,e2]} and n = 0
    // gives the valid empty list {"data":[]}.
    QByteArray body = "{\"data\":[";
    for (int i = 1; i <= n; ++i)
        body += (i > 1 ? "," : "") + element(i);
    return body + "]}";
}

QByteArray plainElement(int i)
{
    return QString::fromUtf8(R"({"id":%1,"title":"new %1","url":"http://x/%1.mp4"})").arg(i).toUtf8();
}

// Gives the titles expected after storing plainElement(1..n), leaving out the 1-based numbers in
// skipped. With n = 4 and skipped {3} the result is new 1, new 2, new 4.
QStringList newTitles(int n, QList<int> skipped = {})
{
    QStringList out;
    for (int i = 1; i <= n; ++i) {
        if (!skipped.contains(i))
            out << QStringLiteral("new %1").arg(i);
    }
    return out;
}


} // namespace

// Holds the fixture shared by the tests. The factory and the SqlManager live for the whole run,
// while _home and _server are replaced by init() before each test and data row.
class TestCatalogueDownload : public QObject
{
    Q_OBJECT
    DatabaseFactory _factory;
    // This is the instance the service locator hands out, so code that asks the locator for a
    // SqlManager works on the same cache the checks read.
    SqlManager &_sql = registeredSqlManager();
    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<TestHttpServer> _server;

    // Blocks until the query has finished, so it can be compared directly after an awaited
    // download.
    QStringList tableTitles(const char *table) { return titles(await(_sql.queryList(QLatin1String(table)))); }

    // Must stay in step with fillWithOldRows(): id 1 is "old video" and ids 2 to 20 are "old 2" to
    // "old 20". Tests compare the whole list, so losing even one cached row shows.
    static QStringList oldVideoTitles()
    {
        QStringList out{QStringLiteral("old video")};
        for (int i = 2; i <= 20; ++i)
            out << QStringLiteral("old %1").arg(i);
        return out;
    }

    // Writes only id and title, which leaves url null in the 20 video rows; refreshFaults counts
    // on that to recognise them. The inserts are not awaited here, so a test that needs the rows
    // in the file first reads a table.
    void fillWithOldRows()
    {
        _sql.insertMap(QStringLiteral("livestream"), {{QStringLiteral("id"), 1}, {QStringLiteral("title"), QStringLiteral("old live")}});
        _sql.insertMap(QStringLiteral("video"), {{QStringLiteral("id"), 1}, {QStringLiteral("title"), QStringLiteral("old video")}});
        for (int i = 2; i <= 20; ++i)
            _sql.insertMap(QStringLiteral("video"), {{QStringLiteral("id"), i}, {QStringLiteral("title"), QStringLiteral("old %1").arg(i)}});
        _sql.insertMap(QStringLiteral("video_audio"), {{QStringLiteral("id"), 1}, {QStringLiteral("title"), QStringLiteral("old audio")}});
    }

    // Static because it serves as the initialiser of _sql, while the test object is still being
    // built. Registration comes before get(), which needs a registered type; the locator then
    // creates the manager on that first request.
    static SqlManager &registeredSqlManager()
    {
        getIt().registerLazySingleton<SqlManager>([] { return new SqlManager; });
        return getIt().get<SqlManager>();
    }

public:
    // Runs after the members are initialised, so _factory exists by the time its address becomes
    // the default. Databases opened later by default go through it.
    TestCatalogueDownload() { DatabaseFactory::setDefault(&_factory); }

private Q_SLOTS:
    // Short enough to keep the hanging cases quick. hangingListIsGivenUp depends on the value
    // twice: its server sleeps for three times as long, and the expected console line says 0.5 s.
    void initTestCase() { setCatalogueTransferTimeout(std::chrono::milliseconds(500)); }

    // Qt Test calls this before each test function and each data row. The home comes first, since
    // the rows inserted below must land in the new cache and not in the one of the previous test.
    void init()
    {
        _home = useFreshHome();
        // The new server is created before the assignment destroys the previous one, so the
        // address can differ from test to test and the base URL has to be set again afterwards.
        _server = std::make_unique<TestHttpServer>();
        setCatalogueBaseUrl(QUrl(_server->baseUrl()));
        fillWithOldRows();
        // CatalogueEvents is a single instance for the process, so a failure recorded by one test
        // would still be reported in the next unless it is cleared here.
        for (const char *table : {"livestream", "video", "video_audio"})
            CatalogueEvents::instance().setLastFailure(QLatin1String(table), {});
    }

    void startUpDownloadReplacesAllThreeLists()
    {
        // The three answers carry three different JSON content types, with a charset, with a +json
        // suffix and as text/json, and all three have to be accepted.
        _server->answer("Message.Livestream.List", 200, kJson, liveList("主日直播"));
        _server->answer("Message.Video.List", 200, "application/vnd.catalogue+json", messageList("视频一"));
        _server->answer("Message.Audio.List", 200, "text/json", messageList("音频一"));
        // The spy has to exist before sysInit() starts, because it records only signals sent after
        // its creation.
        QSignalSpy replaced(&CatalogueEvents::instance(), &CatalogueEvents::tableReplaced);
        await(sysInit());
        QStringList told;
        for (const QList<QVariant> &signal : replaced)
            told << signal.first().toString();
        // The lists may finish in any order, so the names are sorted before the comparison.
        told.sort();
        QCOMPARE(told, (QStringList{QStringLiteral("livestream"), QStringLiteral("video"), QStringLiteral("video_audio")}));

        QCOMPARE(tableTitles("livestream"), QStringList{QStringLiteral("主日直播")});
        QCOMPARE(tableTitles("video"), QStringList{QStringLiteral("视频一")});
        const SqlRows audio = await(_sql.queryList(QStringLiteral("video_audio")));
        QCOMPARE(audio.size(), 1);
        // Compares the complete row. The number 2021 is stored as the text "2021", the empty
        // attribution stays an empty text instead of becoming null, and the answer's extra member
        // leaves no column behind.
        QCOMPARE(audio[0].toMap(), (QVariantMap{{"id", qlonglong(10)}, {"number", "A1"}, {"year", "2021"},
                                               {"title", "音频一"}, {"speaker", "李四"}, {"attribution", ""},
                                               {"license", "CC"}, {"url", "http://x/a.mp3"},
                                               {"thumbnail", "http://x/a.jpg"}}));
    }

    // A broken answer costs nothing but its own list's update: the other
    // lists are still fetched and stored.
    void failureKeepsOnlyThatListsRows_data()
    {
        QTest::addColumn<int>("failing");   // 0 live, 1 video, 2 audio
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        // A body that is itself valid JSON does not help here: the status alone has to fail the
        // download.
        QTest::addRow("live 404") << 0 << 404 << QByteArray(kJson.c_str()) << QByteArray("{}");
        QTest::addRow("video as html") << 1 << 200 << QByteArray("text/html") << QByteArray(messageList("x").c_str());
        // The empty byte array is a marker. The test body turns it into an answer with no
        // Content-Type header at all, which has to be refused although the JSON is good.
        QTest::addRow("video without content type") << 1 << 200 << QByteArray() << QByteArray(messageList("x").c_str());
        QTest::addRow("audio data not an array") << 2 << 200 << QByteArray(kJson.c_str()) << QByteArray(R"({"data":{"id":1}})");
        QTest::addRow("audio not an object") << 2 << 200 << QByteArray(kJson.c_str()) << QByteArray("[1,2]");
        QTest::addRow("audio invalid json") << 2 << 200 << QByteArray(kJson.c_str()) << QByteArray(R"({"data":[)");
        // The bad token sits inside extra, a member that is not stored. The answer still has to
        // fail whole, so passing over a member must include checking its syntax.
        QTest::addRow("audio broken inside a member") << 2 << 200 << QByteArray(kJson.c_str())
                                                      << QByteArray(R"({"data":[{"id":1,"extra":[tru]}]})");
        // The first JSON value is complete and could be stored on its own. The second one after it
        // has to make the whole answer fail.
        QTest::addRow("audio with more after it") << 2 << 200 << QByteArray(kJson.c_str())
                                                  << QByteArray(R"({"data":[{"id":1}]} {})");
        // The body is a valid empty list, which would clear the table if it were believed. Status
        // 500 has to win, so that the old audio row remains.
        QTest::addRow("audio server error") << 2 << 500 << QByteArray(kJson.c_str()) << QByteArray(R"({"data":[]})");
    }
    void failureKeepsOnlyThatListsRows()
    {
        QFETCH(int, failing);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        // actions, tables and old share one index, the same one the failing column uses: 1 means
        // Message.Video.List, the table video and its 20 old titles.
        const char *actions[] = {"Message.Livestream.List", "Message.Video.List", "Message.Audio.List"};
        const char *tables[] = {"livestream", "video", "video_audio"};
        const QStringList old[] = {{QStringLiteral("old live")}, oldVideoTitles(), {QStringLiteral("old audio")}};
        for (int i = 0; i < 3; ++i) {
            if (i == failing) {
                _server->answer(actions[i], status, contentType.toStdString(), body.toStdString());
                // httplib sets a content type for any body; an empty one means "none"
                if (contentType.isEmpty())
                    _server->server().set_post_routing_handler(
                        [action = std::string(actions[i])](const httplib::Request &req, httplib::Response &res) {
                            // The handler sees the responses to all three requests, so it removes
                            // the header only for the failing action. It owns a copy of the action
                            // name because the server calls it after this loop step has ended.
                            if (req.get_param_value("s") == action)
                                res.headers.erase("Content-Type");
                        });
            } else {
                _server->answer(actions[i], 200, kJson, i == 0 ? liveList("new") : messageList("new"));
            }
        }
        ConsoleMessages messages("ostrel.catalogue");
        await(sysInit());

        // The failing list must hold exactly its old rows, and the two others exactly the one new
        // row.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(tableTitles(tables[i]), i == failing ? old[i] : QStringList{QStringLiteral("new")});
        // Three requests for three lists: the failed one is not asked for again, and its failure
        // does not stop the others from being requested.
        QCOMPARE(_server->requests(), 3);
        QCOMPARE(messages.lines().size(), 1);
        QVERIFY2(messages.lines().first().startsWith(QStringLiteral("Catalogue download of %1 failed: ").arg(QLatin1String(tables[failing]))),
                 qPrintable(messages.lines().first()));
    }

    // A server that takes the request and never answers holds neither the
    // other lists nor the download: the request is given up.
    void hangingListIsGivenUp()
    {
        _server->answer("Message.Livestream.List", 200, kJson, liveList("new"));
        _server->answer("Message.Video.List", 200, kJson, messageList("new"));
        _server->answer("Message.Audio.List", 200, kJson, messageList("new"));
        // Runs before the normal answer is looked up. Returning Unhandled lets the request go on
        // to that answer, so the livestream answer is late but otherwise good, and the 500 ms
        // timeout is what has to end the wait.
        _server->server().set_pre_routing_handler([](const httplib::Request &req, httplib::Response &) {
            if (req.get_param_value("s") == "Message.Livestream.List")
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            return httplib::Server::HandlerResponse::Unhandled;
        });
        ConsoleMessages messages("ostrel.catalogue");
        await(sysInit());
        // The livestream answer set above would have stored "new", so finding the old row shows
        // that the late answer was not used.
        QCOMPARE(tableTitles("livestream"), QStringList{QStringLiteral("old live")});
        QCOMPARE(tableTitles("video"), QStringList{QStringLiteral("new")});
        QCOMPARE(tableTitles("video_audio"), QStringList{QStringLiteral("new")});
        QCOMPARE(messages.lines().size(), 1);
        QVERIFY2(messages.lines().first().contains(QStringLiteral("Message.Livestream.List sent nothing for 0.5 s")),
                 qPrintable(messages.lines().first()));
    }

    // The faults a refresh meets, each against the table's 20 cached rows:
    // what the table holds afterwards, what the refresh reports, and how many
    // lines it prints.
    void refreshFaults_data()
    {
        QTest::addColumn<QString>("fault");   // "answer", "down", "hang" or "full disk"
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("nullUrls");   // rows afterwards without a url (the cached rows have none)
        QTest::addColumn<bool>("stored");
        QTest::addColumn<int>("lines");
        const QByteArray json = kJson.c_str();
        const QStringList old = oldVideoTitles();
        // One good answer of 20 elements, reused by the rows below so that just the status, the
        // content type or the connection decides the outcome.
        const QByteArray twenty = dataOf(20, plainElement);

        // Five elements come and none can be stored, so the refresh fails and the old rows stay,
        // unlike the genuinely empty list further down. The two lines are one for the skipped
        // elements and, last, the one for the failed refresh.
        QTest::addRow("no element is an object")
            << "answer" << 200 << json << QByteArray(R"({"data":[1,"a",null,[2],true]})") << old << 20 << false << 2;
        // Elements 3 and 6 have ids that are no integers and are skipped, leaving 18 rows. Three
        // of those lack a url: 9 and 12 sent an object and an array, and 15 sent none. The three
        // lines are one each for id, url and year, since a repeated kind is told once. The text
        // "12" does count as an id.
        QTest::addRow("members of the wrong type")
            << "answer" << 200 << json << dataOf(20, [](int i) -> QByteArray {
                   switch (i) {
                   case 3: return R"({"id":"a1","title":"new 3"})";
                   case 6: return R"({"id":2.5,"title":"new 6"})";
                   case 9: return R"({"id":9,"title":"new 9","url":{"href":"http://x"}})";
                   case 12: return R"({"id":"12","title":"new 12","url":["http://x"]})";
                   case 15: return R"({"id":15,"title":"new 15","year":{"y":1}})";
                   default: return plainElement(i);
                   }
               })
            << newTitles(20, {3, 6}) << 3 << true << 3;
        // An unusable url costs the element only that value, so 20 rows are stored with null urls,
        // and the 20 equal problems are told in one line.
        QTest::addRow("every url is an object")
            << "answer" << 200 << json
            << dataOf(20, [](int i) { return QString::fromUtf8(R"({"id":%1,"title":"new %1","url":{}})").arg(i).toUtf8(); })
            << newTitles(20) << 20 << true << 1;
        // An empty array is a valid answer: the refresh succeeds and clears the 20 cached rows,
        // with one line to say so.
        QTest::addRow("empty list") << "answer" << 200 << json << QByteArray(R"({"data":[]})") << QStringList() << 0 << true << 1;
        // The four cases from 199 to 304 mark the edges of the accepted range with the same body:
        // 299 is stored without a word, while 199, 300 and 304 leave the cache as it was.
        QTest::addRow("status 199") << "answer" << 199 << json << twenty << old << 20 << false << 1;
        QTest::addRow("status 299") << "answer" << 299 << json << twenty << newTitles(20) << 0 << true << 0;
        QTest::addRow("status 300") << "answer" << 300 << json << twenty << old << 20 << false << 1;
        QTest::addRow("status 304") << "answer" << 304 << json << twenty << old << 20 << false << 1;
        QTest::addRow("status 404") << "answer" << 404 << json << twenty << old << 20 << false << 1;
        QTest::addRow("html") << "answer" << 200 << QByteArray("text/html") << twenty << old << 20 << false << 1;
        QTest::addRow("server down") << "down" << 0 << json << twenty << old << 20 << false << 1;
        QTest::addRow("server hangs") << "hang" << 0 << json << twenty << old << 20 << false << 1;
        // 3000 rows with a 300-character license need about 900 KB, far more than the 20 spare
        // pages allowed below, about 80 KB with 4096-byte pages. The write therefore fails
        // partway, and the old rows must all still be there afterwards.
        QTest::addRow("disk fills") << "full disk" << 200 << json
                                    << dataOf(3000, [](int i) {
                                           return QString::fromUtf8(R"({"id":%1,"title":"new %1","license":"%2"})")
                                               .arg(i).arg(QString(300, u'x')).toUtf8();
                                       })
                                    << old << 20 << false << 1;
    }
    void refreshFaults()
    {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, after);
        QFETCH(int, nullUrls);
        QFETCH(bool, stored);
        QFETCH(int, lines);

        QTcpServer silent;   // takes connections and never answers
        // Both faults begin with a listening socket, which yields a port number nobody else holds.
        // Closing it makes connections fail at once; leaving it open lets the system accept them
        // while no answer follows, so the timeout has to act.
        if (fault == QStringLiteral("down") || fault == QStringLiteral("hang")) {
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            setCatalogueBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort())));
            if (fault == QStringLiteral("down"))
                silent.close();
        } else {
            _server->answer("Message.Video.List", status, contentType.toStdString(), body.toStdString());
        }
        Database db = await(_sql.createDatabase());
        if (fault == QStringLiteral("full disk")) {
            const qint64 pages = await(db.rawQuery(QStringLiteral("PRAGMA page_count"))).first().values().first().toLongLong();
            // SQLite keeps this limit per connection and not in the file, so the case depends on
            // db sharing the connection the refresh writes through. The 20 pages leave room to
            // begin writing but not to finish.
            await(db.rawQuery(QStringLiteral("PRAGMA max_page_count = %1").arg(pages + 20)));
        }

        QSignalSpy replaced(&CatalogueEvents::instance(), &CatalogueEvents::tableReplaced);
        ConsoleMessages messages("ostrel.catalogue");
        QObject screen;
        int reloads = 0;
        QCOMPARE(await(refreshCatalogueList(kVideoList, &screen, [&] { ++reloads; })), stored);
        QCOMPARE(tableTitles("video"), after);
        // The titles alone would not show whether a bad url was stored as null or as some text, so
        // the null urls are counted separately.
        const SqlRows rows = await(_sql.queryList(QStringLiteral("video")));
        QCOMPARE(std::count_if(rows.begin(), rows.end(), [](const SqlRow &r) { return r.value(QStringLiteral("url")).isNull(); }),
                 qsizetype(nullUrls));
        QCOMPARE(messages.lines().size(), lines);
        // Lines about single elements may come first; the reason for the failed refresh has to be
        // the last one.
        if (!stored)
            QVERIFY2(messages.lines().last().startsWith(QStringLiteral("Catalogue refresh of video failed: ")),
                     qPrintable(messages.lines().last()));
        QCOMPARE(replaced.size(), 0);   // a refresh reloads its own screen, not others
        // The reload callback may be delivered after the future has finished, so the check keeps
        // the event loop running until the count fits.
        QTRY_COMPARE(reloads, stored ? 1 : 0);
        // Lifts the page limit again, which would otherwise stay in force for as long as the
        // connection is open.
        if (fault == QStringLiteral("full disk"))
            await(db.rawQuery(QStringLiteral("PRAGMA max_page_count = 1073741823")));
    }

    // Problems inside an answer are told once per kind, with the list, the
    // first element's index and the member.
    void badMembersAreToldOncePerKind()
    {
        // Elements are numbered from 1 here but from 0 in the console lines. The first bad url is
        // at i = 3 and is told as element 2, and the bad id at i = 7 is told as element 6.
        _server->answer("Message.Audio.List", 200, kJson, dataOf(30, [](int i) -> QByteArray {
                            if (i % 3 == 0)
                                return QString::fromUtf8(R"({"id":%1,"title":"t","url":{"x":1}})").arg(i).toUtf8();
                            if (i == 7)
                                return R"({"id":"a1","title":"t"})";
                            return plainElement(i);
                        }).toStdString());
        ConsoleMessages messages("ostrel.catalogue");
        QObject screen;
        QVERIFY(await(refreshCatalogueList(kAudioList, &screen, [] {})));
        // The multiples of 3 up to 30 make ten bad urls, hence one line naming the first and "10
        // elements in all". The id problem occurs once, so its line carries no count.
        QCOMPARE(messages.lines(),
                 (QStringList{QStringLiteral("Catalogue list video_audio: element 2: \"url\" is an object, not a text; stored as absent (10 elements in all)"),
                              QStringLiteral("Catalogue list video_audio: element 6: \"id\" is \"a1\", not an integer; element skipped")}));
    }

    // Two refreshes of one list answered at the same moment with different
    // lists: the table holds one of them whole, never a mix.
    void concurrentRefreshesLeaveOneWholeList()
    {
        // Atomic because the server may handle the two requests on different threads at the same
        // moment.
        std::atomic<int> served{0};
        // List A has the ids 1 to 3000 and list B the even ids 2 to 4000, so they share 1500 ids.
        // Writing one over the other without clearing would leave 3500 rows, and interleaved
        // writes would leave both letters; the checks below catch either.
        const std::string lists[] = {
            dataOf(3000, [](int i) { return QString::fromUtf8(R"({"id":%1,"title":"A %1"})").arg(i).toUtf8(); }).toStdString(),
            dataOf(2000, [](int i) { return QString::fromUtf8(R"({"id":%1,"title":"B %1"})").arg(i * 2).toUtf8(); }).toStdString()};
        _server->server().Get("/both/", [&](const httplib::Request &, httplib::Response &res) {
            // The counter gives the first request list A and the second list B, whichever refresh
            // each of them belongs to.
            res.set_content(lists[served++ % 2], kJson.c_str());
        });
        setCatalogueBaseUrl(QUrl(_server->baseUrl() + QStringLiteral("both/")));
        QObject screen;
        // Both refreshes are started before either is awaited, so that their downloads and writes
        // can overlap.
        QFuture<bool> first = refreshCatalogueList(kVideoList, &screen, [] {});
        QFuture<bool> second = refreshCatalogueList(kVideoList, &screen, [] {});
        QVERIFY(await(first));
        QVERIFY(await(second));
        const QStringList stored = tableTitles("video");
        QVERIFY(stored.size() == 3000 || stored.size() == 2000);
        // The first row's letter names the list that was stored. Every other title must carry the
        // same letter, and the count must be that list's full size: 3000 for A, 2000 for B.
        const QChar label = stored.first().front();
        QVERIFY(std::all_of(stored.begin(), stored.end(), [&](const QString &t) { return t.front() == label; }));
        QCOMPARE(stored.size(), label == u'A' ? 3000 : 2000);
    }

    void unreachableServerKeepsTables()
    {
        // Listening once makes the system pick a port, and closing the socket leaves that port
        // with no listener, so connections to it are refused at once instead of timing out.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 closedPort = probe.serverPort();
        probe.close();
        setCatalogueBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)));

        ConsoleMessages messages("ostrel.catalogue");
        await(sysInit());
        // One refusal per list: the first failure does not keep the start-up download from trying
        // the other two.
        QCOMPARE(messages.lines().filter(QStringLiteral("refused")).size(), 3);
        QCOMPARE(tableTitles("livestream"), QStringList{QStringLiteral("old live")});
        QCOMPARE(tableTitles("video"), oldVideoTitles());
    }

    void elementsAreCopiedOneByOne()
    {
        // a non-object element is skipped, a later duplicate id wins, a
        // missing member is null, unknown members are ignored
        _server->answer("Message.Video.List", 200, kJson,
                        R"({"data":[{"id":1,"title":"first"},"junk",{"id":2,"title":"two","year":"2020"},)"
                        R"({"id":1,"title":"again","number":null}]})");
        // ignoreMessage also sets an expectation: the test fails if the message does not appear.
        // Both lines are therefore required, word for word.
        QTest::ignoreMessage(QtWarningMsg, "Catalogue list video: element 1: not an object (\"junk\"); skipped");
        // The four elements are id 1, the text, id 2 and id 1 again, counted from 0. The repeat is
        // thus at element 3, and two rows remain.
        QTest::ignoreMessage(QtWarningMsg, "Catalogue list video: 4 elements came and 2 rows are stored; ids repeat 1 "
                                           "time(s) (first at element 3, id 1): the later element replaces the earlier");
        QObject screen;
        await(refreshCatalogueList(kVideoList, &screen, [] {}));

        const SqlRows rows = await(_sql.queryList(QStringLiteral("video")));
        QCOMPARE(titles(rows), (QStringList{QStringLiteral("again"), QStringLiteral("two")}));
        // A stored row has all nine columns even though its element named just three members, one
        // of them null.
        QCOMPARE(rows[0].columns().size(), 9);
        QVERIFY(rows[0].value(QStringLiteral("thumbnail")).isNull());
        QCOMPARE(rows[1].value(QStringLiteral("year")).toString(), QStringLiteral("2020"));
    }

    // A repeated id's later element replaces the earlier row whole: what the
    // later one lacks is null, nothing is left of the earlier one.
    void repeatedIdReplacesTheWholeRow()
    {
        // The first element fills every column so that anything left over from it would show. The
        // repeat writes its id as the text "5", which must count as the same id as the number 5.
        _server->answer("Message.Video.List", 200, kJson,
                        R"({"data":[{"id":5,"number":"A5","year":"2020","title":"first","speaker":"甲","attribution":"恩典堂",)"
                        R"("license":"CC","url":"http://x/5.mp4","thumbnail":"http://x/5.jpg"},{"id":6,"title":"six"},)"
                        R"({"id":"5","title":"later","year":2021}]})");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ids repeat 1 time")));
        QObject screen;
        QVERIFY(await(refreshCatalogueList(kVideoList, &screen, [] {})));
        const SqlRows rows = await(_sql.queryList(QStringLiteral("video")));
        QCOMPARE(rows.size(), 2);
        // A default QVariant stands for a null column in the comparison below, where the later
        // element's three members are the only values allowed to remain.
        const QVariant null;
        QCOMPARE(rows[0].toMap(), (QVariantMap{{"id", qlonglong(5)}, {"number", null}, {"year", "2021"}, {"title", "later"},
                                               {"speaker", null}, {"attribution", null}, {"license", null},
                                               {"url", null}, {"thumbnail", null}}));
        QCOMPARE(rows[1].value(QStringLiteral("title")).toString(), QStringLiteral("six"));
    }

    // Elements and members the store cannot take as they are: what is stored
    // for the second element of two, and the one line that says so.
    void oddElementsAreToldAndStoredSoundly_data()
    {
        // Each row supplies the second element of a list. Where stored is false, member and value
        // are placeholders, since there is no second row to look at.
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariant>("value");   // of that member once stored
        QTest::addColumn<QString>("line");     // empty: none
        const QVariant absent;
        // An unusable id costs the whole element, because the row has no key without it. In the
        // rows further down a bad value in another member costs only that member.
        QTest::addRow("id null") << QByteArray(R"({"id":null,"title":"t"})") << false << "" << absent
                                 << R"(element 1: "id" is null, not an integer; element skipped)";
        QTest::addRow("no id") << QByteArray(R"({"title":"t"})") << false << "" << absent
                               << R"(element 1: has no "id"; element skipped)";
        // A text member such as url, thumbnail or title does not take a boolean, number or object.
        // It is stored as null with a line, and the line quotes a simple value but names an object
        // only by its kind.
        QTest::addRow("url true") << QByteArray(R"({"id":2,"url":true})") << true << "url" << absent
                                  << R"(element 1: "url" is true, not a text; stored as absent)";
        QTest::addRow("url a number") << QByteArray(R"({"id":2,"url":5})") << true << "url" << absent
                                      << R"(element 1: "url" is 5, not a text; stored as absent)";
        QTest::addRow("url an object") << QByteArray(R"({"id":2,"url":{"href":"x/2"}})") << true << "url" << absent
                                       << R"(element 1: "url" is an object, not a text; stored as absent)";
        QTest::addRow("thumbnail a number") << QByteArray(R"({"id":2,"thumbnail":0})") << true << "thumbnail" << absent
                                            << R"(element 1: "thumbnail" is 0, not a text; stored as absent)";
        QTest::addRow("title false") << QByteArray(R"({"id":2,"title":false})") << true << "title" << absent
                                     << R"(element 1: "title" is false, not a text; stored as absent)";
        // year and number do take JSON numbers: 2021 is stored as the text "2021" without a line,
        // unlike a number given for url.
        QTest::addRow("year a number") << QByteArray(R"({"id":2,"year":2021})") << true << "year" << QVariant("2021") << "";
        QTest::addRow("id a text of digits") << QByteArray(R"({"id":"2","number":7})") << true << "number" << QVariant("7") << "";
        // An explicit null means absent, so it is stored as null and, unlike a value of the wrong
        // type, is not worth a line.
        QTest::addRow("url null") << QByteArray(R"({"id":2,"url":null})") << true << "url" << absent << "";
        // An empty text is a value of its own: it must come back as an empty string and not as
        // null.
        QTest::addRow("empty title") << QByteArray(R"({"id":2,"title":""})") << true << "title" << QVariant(QString(""))
                                     << "";
        QTest::addRow("escaped title") << QByteArray("{\"id\":2,\"title\":\"讲道 \\\"一\\\" \\\\ \\u00e9 \\ud83d\\ude00\"}") << true
                                       << "title" << QVariant(QStringLiteral("讲道 \"一\" \\ é 😀")) << "";
        QTest::addRow("year a fraction") << QByteArray(R"({"id":2,"year":2021.5})") << true << "year" << QVariant("2021.5")
                                         << "";
        // The unknown member holds nested arrays and objects and comes before title, so passing
        // over it must stop at exactly the right place for title still to be read.
        QTest::addRow("other members passed over") << QByteArray(R"({"id":2,"extra":[{"a":[1,null,"x"]}],"title":"t"})")
                                                   << true << "title" << QVariant("t") << "";
    }
    void oddElementsAreToldAndStoredSoundly()
    {
        QFETCH(QByteArray, element);
        QFETCH(bool, stored);
        QFETCH(QString, member);
        QFETCH(QVariant, value);
        QFETCH(QString, line);
        // The first element is always good. There is thus something to store even when the second
        // is skipped, which is why the refresh below succeeds in every row.
        _server->answer("Message.Video.List", 200, kJson,
                        ("{\"data\":[{\"id\":1,\"title\":\"one\",\"url\":\"http://x/1.mp4\"}," + element + "]}").toStdString());
        ConsoleMessages messages("ostrel.catalogue");
        QObject screen;
        QVERIFY(await(refreshCatalogueList(kVideoList, &screen, [] {})));

        const SqlRows rows = await(_sql.queryList(QStringLiteral("video")));
        QCOMPARE(rows.size(), stored ? 2 : 1);
        // Trouble with the second element must leave the first one's values untouched.
        QCOMPARE(rows[0].value(QStringLiteral("url")).toString(), QStringLiteral("http://x/1.mp4"));
        if (stored) {
            // Holds for the element with the text id "2" as well, which is read back as the
            // integer 2.
            QCOMPARE(rows[1].value(QStringLiteral("id")).toLongLong(), 2);
            QCOMPARE(rows[1].value(member), value);
        }
        // Compares the full list of lines, so an unexpected extra line fails the test just as a
        // missing one does.
        QCOMPARE(messages.lines(), line.isEmpty() ? QStringList() : QStringList{QStringLiteral("Catalogue list video: ") + line});
    }

    // An empty list and repeated ids replace the cached rows as the answer
    // says, and the console says how many elements came and how many rows
    // are stored.
    void surprisingReplacementsAreTold_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("line");
        QTest::addRow("empty data") << QByteArray(R"({"data":[]})") << QStringList()
                                    << "Catalogue list video: the answer\'s \"data\" is empty: 0 elements came, so the list is stored empty";
        // The ids run 1, 2, 1, "2", 1. Elements 2, 3 and 4 repeat an earlier id, which gives 3
        // repeats with the first at element 2. The last element per id stays: "e" for 1 and "d"
        // for 2.
        QTest::addRow("repeated ids")
            << QByteArray(R"({"data":[{"id":1,"title":"a"},{"id":2,"title":"b"},{"id":1,"title":"c"},{"id":"2","title":"d"},{"id":1,"title":"e"}]})")
            << QStringList{"e", "d"}
            << "Catalogue list video: 5 elements came and 2 rows are stored; ids repeat 3 time(s) (first at element 2, id 1): "
               "the later element replaces the earlier";
    }
    void surprisingReplacementsAreTold()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, after);
        QFETCH(QString, line);
        _server->answer("Message.Video.List", 200, kJson, body.toStdString());
        ConsoleMessages messages("ostrel.catalogue");
        QObject screen;
        QVERIFY(await(refreshCatalogueList(kVideoList, &screen, [] {})));
        QCOMPARE(tableTitles("video"), after);
        QCOMPARE(messages.lines(), QStringList{line});
    }

    // An answer larger than the limit is refused as it arrives, whether it
    // says its length, comes in chunks or unpacks to more than it weighs.
    void answerOverTheLimitIsRefused_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addRow("length said") << "length";
        QTest::addRow("chunked") << "chunked";
        QTest::addRow("chunked, without end") << "endless";
        QTest::addRow("deflated") << "deflate";
    }
    void answerOverTheLimitIsRefused()
    {
        QFETCH(QString, how);
        const std::string body = dataOf(20000, plainElement).toStdString();   // about 1 MB
        QVERIFY(body.size() > 1000000);
        // 500000 bytes divided by 1048576 is 0.477, the MiB figure the expected message names. The
        // body above is at least twice that size.
        setCatalogueAnswerLimit(500000);
        // Of the endless answer, before the app stopped it; shared with the
        // server's thread, which may still be writing when the test ends.
        auto sent = std::make_shared<std::atomic<qint64>>(0);
        // Answers the catalogue's root path directly instead of through answer(), because the
        // cases differ in how the body is transferred.
        _server->server().Get("/", [&, sent](const httplib::Request &, httplib::Response &res) {
            if (how == u"endless") {
                // A type the server does not compress: the bytes sent are the answer's.
                res.set_chunked_content_provider("application/vnd.catalogue+json", [sent](size_t, httplib::DataSink &sink) {
                    // Starts like a catalogue list and goes on with spaces, which JSON permits, so
                    // the beginning gives the client no syntax error to stop on. Each piece is
                    // 65545 bytes: 9 of text and 65536 spaces.
                    static const std::string chunk = "{\"data\":[" + std::string(65536, ' ');
                    // The write fails once the client has dropped the connection, and returning
                    // false then ends the transfer. Nothing here calls done(), so this answer has
                    // no other end.
                    if (!sink.write(chunk.data(), chunk.size()))
                        return false;
                    *sent += qint64(chunk.size());
                    return true;
                });
            } else if (how == u"chunked") {
                // offset is the number of body bytes already sent, so each call sends the next
                // piece of up to 65536 bytes. done() marks the end once the last byte is out.
                res.set_chunked_content_provider(kJson.c_str(), [&](size_t offset, httplib::DataSink &sink) {
                    const size_t n = std::min<size_t>(65536, body.size() - offset);
                    sink.write(body.data() + offset, n);
                    if (offset + n == body.size())
                        sink.done();
                    return true;
                });
            } else if (how == u"deflate") {
                // qCompress puts a four-byte length before its zlib data. HTTP's deflate coding
                // does not have that prefix, so it is cut off.
                const QByteArray packed = qCompress(QByteArray::fromStdString(body)).mid(4);   // the zlib stream alone
                res.set_header("Content-Encoding", "deflate");
                res.set_content(packed.toStdString(), kJson.c_str());
            } else {
                res.set_content(body, kJson.c_str());
            }
        });
        ConsoleMessages messages("ostrel.catalogue");
        QObject screen;
        const bool stored = await(refreshCatalogueList(kVideoList, &screen, [] {}));
        // The limit applies beyond this test, so it is set back to 64 MiB before the first check;
        // a failing QVERIFY leaves the function at once.
        setCatalogueAnswerLimit(qint64(64) << 20);
        QVERIFY(!stored);
        QCOMPARE(tableTitles("video"), oldVideoTitles());
        QCOMPARE(messages.lines().size(), 1);
        QVERIFY2(messages.lines().first().contains(
                     QStringLiteral("answered with more than 0.477 MiB, more than a catalogue list may hold; refused, the cached rows are kept")),
                 qPrintable(messages.lines().first()));
        // Stopped soon after the limit: what Qt may read ahead (1 MiB) and
        // what the sockets hold on the way, not the answer whole.
        if (how == u"endless")
            QVERIFY2(*sent < (qint64(16) << 20), qPrintable(QString::number(*sent)));
    }

    // A compressed answer Qt cannot unpack is refused with a reason.
    void undecompressableAnswerSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("packed");
        // 40 MiB of the digit 0 shrinks to a tiny stream. Unpacked it is still below the 64 MiB
        // answer limit, so the refusal has to come from Qt's own guard against extreme compression
        // ratios.
        QByteArray zeros(40 << 20, '0');
        QTest::addRow("bomb") << qCompress(zeros, 9).mid(4);
        // The first two bytes are a valid zlib header, so the fault shows up only in the data
        // after it. The space after \x9c ends the hex escape.
        QTest::addRow("damaged") << QByteArray("\x78\x9c this is not deflate at all, not at all");
    }
    void undecompressableAnswerSaysWhy()
    {
        QFETCH(QByteArray, packed);
        _server->server().Get("/", [&](const httplib::Request &, httplib::Response &res) {
            res.set_header("Content-Encoding", "deflate");
            res.set_content(packed.toStdString(), kJson.c_str());
        });
        ConsoleMessages messages("ostrel.catalogue");
        QObject screen;
        QVERIFY(!await(refreshCatalogueList(kVideoList, &screen, [] {})));
        QCOMPARE(tableTitles("video"), oldVideoTitles());
        QCOMPARE(messages.lines().size(), 1);
        const QString said = messages.lines().first();
        // Qt names no reason after its colon; something must follow it.
        QVERIFY2(said.contains(QStringLiteral("Decompression failed: ")), qPrintable(said));
        // Looks at the text after the last colon, which must hold more than blanks.
        QVERIFY2(!said.mid(said.lastIndexOf(QLatin1Char(':')) + 1).trimmed().isEmpty(), qPrintable(said));
    }

    // A cache that cannot be written is said to be so once, not once more
    // per list the start-up download could not store.
    void readOnlyCacheIsToldOnce()
    {
        _server->answer("Message.Livestream.List", 200, kJson, liveList("new"));
        _server->answer("Message.Video.List", 200, kJson, messageList("new"));
        _server->answer("Message.Audio.List", 200, kJson, messageList("new"));
        QCOMPARE(tableTitles("livestream"), QStringList{QStringLiteral("old live")});   // the old rows are in
        const QString file = await(_sql.getDatabasePath());
        // The old rows are in the file and the store lets it go, so that it
        // opens the file again, as a new run does.
        DatabaseFactory reader;
        DatabaseFactory::setDefault(&reader);
        // The directory is locked together with the file, because SQLite creates its journal files
        // beside the database and so needs to write there too.
        Unwritable locked({file, QFileInfo(file).absolutePath()});
        if (!locked.ok())
            QSKIP("cannot make the file unwritable here (no chattr)");
        ConsoleMessages messages("*");
        await(sysInit());
        DatabaseFactory::setDefault(&_factory);
        // Collecting with "*" and filtering by wording counts the complaint whichever part of the
        // program prints it. The three lists together may produce one such line.
        const QStringList said = messages.lines().filter(QStringLiteral("cannot be"));
        QVERIFY2(said.size() == 1, qPrintable(said.join(QLatin1Char('\n'))));
    }

    // Each way a download fails, against a real server: the kind the screens
    // are told with the server's address, and its line; a stored list
    // clears it.
    void failureKindsFromARealServer_data()
    {
        // A status of 0 means the failure carries no HTTP status. line is the text for the user
        // without the address, which the test body appends.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        QTest::addRow("refused port") << "refused" << int(FailureKind::Unreachable) << 0 << "无法连接服务器";
        QTest::addRow("404") << "404" << int(FailureKind::NotFound) << 404 << "服务器上找不到节目列表（404）";
        QTest::addRow("500") << "500" << int(FailureKind::ServerError) << 500 << "服务器出错，请稍后再试（500）";
        // Unreadable JSON and an answer over the limit are told apart on the console but share one
        // kind and one text for the screens. Their status is 0 although the server answered 200.
        QTest::addRow("broken JSON") << "broken" << int(FailureKind::BadAnswer) << 0 << "服务器的回答无法读取";
        QTest::addRow("too large") << "large" << int(FailureKind::BadAnswer) << 0 << "服务器的回答无法读取";
    }
    void failureKindsFromARealServer()
    {
        QFETCH(QString, fault);
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, line);
        int port = _server->port();
        if (fault == u"refused") {
            // The expected address is built from port, so the variable must follow the base URL to
            // the closed port.
            port = TestHttpServer::closedPort();
            setCatalogueBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        } else if (fault == u"broken") {
            _server->answer("Message.Video.List", 200, kJson, R"({"data":[{"id":1,)");
        } else if (fault == u"large") {
            // 100 elements of about 50 bytes each make some 5000 bytes, well over this limit of
            // 1000.
            setCatalogueAnswerLimit(1000);
            _server->answer("Message.Video.List", 200, kJson, dataOf(100, plainElement).toStdString());
        } else {
            // In the remaining cases the fault's name is the status itself. The body is a valid
            // empty list, so nothing but the status can cause the failure.
            _server->answer("Message.Video.List", fault.toInt(), kJson, R"({"data":[]})");
        }
        QSignalSpy told(&CatalogueEvents::instance(), &CatalogueEvents::lastFailureChanged);
        QObject screen;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Catalogue refresh of video failed: ")));
        QVERIFY(!await(refreshCatalogueList(kVideoList, &screen, [] {})));
        setCatalogueAnswerLimit(qint64(64) << 20);
        const CatalogueFailure failure = CatalogueEvents::instance().lastFailure(QStringLiteral("video"));
        QCOMPARE(int(failure.reason.kind), kind);
        QCOMPARE(failure.reason.httpStatus, status);
        QCOMPARE(failure.address, QStringLiteral("127.0.0.1:%1").arg(port));
        QCOMPARE(failure.line(), line + QStringLiteral(" 127.0.0.1:%1").arg(port));
        // One failed refresh announces one change, for its own list. The livestream check below
        // shows that failures are kept per list.
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().first().toString(), QStringLiteral("video"));
        QCOMPARE(CatalogueEvents::instance().lastFailure(QStringLiteral("livestream")).isFailure(), false);

        // The second half has the same list succeed, which must remove the recorded failure. The
        // base URL is set again because the refused case pointed it elsewhere.
        setCatalogueBaseUrl(QUrl(_server->baseUrl()));
        _server->answer("Message.Video.List", 200, kJson, messageList("back"));
        QVERIFY(await(refreshCatalogueList(kVideoList, &screen, [] {})));
        QVERIFY(!CatalogueEvents::instance().lastFailure(QStringLiteral("video")).isFailure());
    }

    // Another program holds the cache's write lock through the start-up
    // download: each list gives up on it, and is downloaded and stored
    // again within a few seconds of the release, in the same run. Each wait
    // the console announced is said to have ended.
    void listsAreStoredOnceALockIsReleased()
    {
        _server->answer("Message.Livestream.List", 200, kJson, liveList("new"));
        _server->answer("Message.Video.List", 200, kJson, messageList("new"));
        _server->answer("Message.Audio.List", 200, kJson, messageList("new"));
        QCOMPARE(tableTitles("video"), oldVideoTitles());   // the cache is made
        const QString file = await(_sql.getDatabasePath());
        sqlite3 *other = nullptr;
        // A separate SQLite connection plays the other program: its locks shut out the store's
        // connection just as those of another process would.
        QCOMPARE(sqlite3_open(QFile::encodeName(file).constData(), &other), SQLITE_OK);
        // IMMEDIATE takes the write lock at once, without writing anything. Other connections can
        // still read, which is why the old titles can be checked while the lock is held.
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        // Shortens the wait for a lock from the 5 seconds restored below, so the start-up download
        // gives up quickly. The same 0.3 s appears in the console line counted at the end.
        DatabaseFactory::setLockPatience(std::chrono::milliseconds(300));
        // The destructor also runs when a check fails and the function returns early. Closing the
        // connection rolls back a transaction that is still open, so the lock cannot outlast the
        // test.
        struct Restore {
            sqlite3 *other;
            ~Restore()
            {
                DatabaseFactory::setLockPatience(std::chrono::seconds(5));
                sqlite3_close(other);
            }
        } restore{other};

        ConsoleMessages console("*");   // one at a time: the store's and the download's lines
        QSignalSpy replaced(&CatalogueEvents::instance(), &CatalogueEvents::tableReplaced);
        await(sysInit());
        // sysInit() finishes although nothing could be stored, and no screen is told of a replaced
        // table. What remains is the promise of a later download, one line per list.
        QCOMPARE(replaced.size(), 0);
        QCOMPARE(console.lines().filter(QStringLiteral("downloaded again once the file is released")).size(), 3);
        for (const char *table : {"livestream", "video", "video_audio"})
            QCOMPARE(int(CatalogueEvents::instance().lastFailure(QLatin1String(table)).reason.kind), int(FailureKind::NotStored));
        // qWait keeps the event loop running, so attempts scheduled for this time do take place.
        // 600 ms is twice the lock patience.
        QTest::qWait(600);   // meanwhile the lock is asked after and found held: nothing is stored
        QCOMPARE(tableTitles("video"), oldVideoTitles());

        // Ends the transaction and with it the lock. From here on the lists must arrive without
        // another call from the test.
        QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        QElapsedTimer sinceRelease;
        sinceRelease.start();
        // Waits up to 10 s although less than 3 s is allowed, so a slow recovery is reported with
        // its real duration instead of as a bare timeout.
        QTRY_COMPARE_WITH_TIMEOUT(replaced.size(), 3, 10000);
        QVERIFY2(sinceRelease.elapsed() < 3000, qPrintable(QString::number(sinceRelease.elapsed())));
        QCOMPARE(tableTitles("livestream"), QStringList{QStringLiteral("new")});
        QCOMPARE(tableTitles("video"), QStringList{QStringLiteral("new")});
        QCOMPARE(tableTitles("video_audio"), QStringList{QStringLiteral("new")});
        for (const char *table : {"livestream", "video", "video_audio"})
            QVERIFY(!CatalogueEvents::instance().lastFailure(QLatin1String(table)).isFailure());
        const QStringList said = console.lines();
        // The number of waits depends on timing, so only one is required. Each must have an
        // ending, either given up ("still locked") or successful ("let go"), which makes the two
        // counts add up to begun.
        const qsizetype begun = said.filter(QStringLiteral("retrying for up to 0.3 s")).size();
        QVERIFY2(begun >= 1, qPrintable(said.join(QLatin1Char('\n'))));
        QCOMPARE(said.filter(QStringLiteral("still locked by another program after")).size()
                     + said.filter(QStringLiteral("let go by the other program")).size(),
                 begun);
    }

    void redirectIsFollowed()
    {
        _server->server().Get("/moved/", [](const httplib::Request &req, httplib::Response &res) {
            // The redirect passes the s parameter on, because that is what selects the list's
            // answer. Without it the followed request would not ask for the livestream list.
            res.set_redirect("/?s=" + req.get_param_value("s"), 302);
        });
        _server->answer("Message.Livestream.List", 200, kJson, liveList("moved"));
        setCatalogueBaseUrl(QUrl(_server->baseUrl() + QStringLiteral("moved/")));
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
        // The callback itself queries the table, so the titles it collects show that the rows were
        // readable by the time it was called. The refresh's future is not used; the event loop run
        // by QTRY_COMPARE carries everything.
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
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Catalogue refresh of video failed: .*404")));
        QCOMPARE(await(refreshCatalogueList(kVideoList, &screen, [&] { reloaded = true; })), false);
        // Gives a callback queued by mistake a chance to run before the flag is checked.
        QTest::qWait(20);
        QVERIFY(!reloaded);
        QCOMPARE(tableTitles("video"), oldVideoTitles());
    }

    void screenGoneBeforeTheAnswerStillFillsTable()
    {
        _server->answer("Message.Livestream.List", 200, kJson, liveList("later"));
        auto *screen = new QObject;
        bool reloaded = false;
        QFuture<bool> refresh = refreshCatalogueList(kLivestreamList, screen, [&] { reloaded = true; });
        // Nothing has run the event loop since the refresh began, so the screen is gone before the
        // answer can be handled. The download must then finish and store without it, and drop the
        // callback.
        delete screen;
        QCOMPARE(await(refresh), true);
        QCOMPARE(tableTitles("livestream"), QStringList{QStringLiteral("later")});
        QVERIFY(!reloaded);
    }
};

int main(int argc, char **argv)
{
    // The network, the futures and the timers need an application object with an event loop, but
    // no GUI. It is created before the test object and, being a local declared first, destroyed
    // after it.
    QCoreApplication app(argc, argv);
    TestCatalogueDownload test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_catalogue_download.moc"
