// The demo catalogue server, run as its own process the way tools/run.sh runs
// it, on a free port with a small fixture folder. The server never looks
// inside media files, so a few known bytes stand in for them.

#include "common/message_schema.h"

#include <httplib.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/prctl.h>

#include <memory>

namespace {

const QStringList kLiveKeys{"id", "title", "url"};
// Taken from the shared schema, so a name added there is expected from the server without a change
// here. The order does not matter, because rows are checked by looking up each key.
const QStringList kMessageKeys = [] {
    QStringList keys;
    for (const char *name : message_schema::kNames)
        keys << QLatin1String(name);
    return keys;
}();

// ostrel-demo on a free port; stopped (and waited for) when this goes away.
class DemoServer
{
public:
    // Returns once the server has announced its port, or gives up and leaves port() at 0. It
    // cannot report failure in another way, so callers must check port() > 0 before sending
    // requests.
    DemoServer(const QString &dataDir, const QStringList &extraArgs = {})
    {
        _process.setProgram(QStringLiteral(OSTREL_DEMO_BINARY));
        // Port 0 lets the system pick a free one, so servers can run side by side; the number is
        // then read from the output. The extra arguments come after the fixed ones.
        _process.setArguments(QStringList{"--port", "0", "--no-live", "--data", dataDir} + extraArgs);
        // Only the error output is forwarded to the test's own; standard output stays readable
        // here, where the port is announced.
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Should the test itself crash, the server goes with it.
        _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        _process.start();

        static const QRegularExpression serving(QStringLiteral("serving http://127\\.0\\.0\\.1:(\\d+)/"));
        QDeadlineTimer deadline(10000);
        QByteArray out;
        // Gives up after 10 seconds, or as soon as the process has ended. Waiting in steps of 100
        // ms lets both be checked even if nothing is printed. The output is collected in out, so
        // that a line split over two reads still matches.
        while (_port == 0 && !deadline.hasExpired() && _process.state() != QProcess::NotRunning) {
            _process.waitForReadyRead(100);
            out += _process.readAllStandardOutput();
            const QRegularExpressionMatch m = serving.match(QString::fromUtf8(out));
            if (m.hasMatch())
                _port = m.captured(1).toInt();
        }
        if (_port == 0)
            qWarning("ostrel-demo did not start: %s", out.constData());
    }
    ~DemoServer()
    {
        // Asks first and kills only after 5 seconds. The second wait lets the killed process be
        // collected before QProcess itself is destroyed.
        _process.terminate();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    [[nodiscard]] int port() const { return _port; }
    [[nodiscard]] QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(_port); }
    // Uses a new client, and so a new connection, for each call; no state is carried from one
    // request to the next. The result is empty when no answer came at all, so check it before
    // reading the status or body.
    [[nodiscard]] httplib::Result get(const std::string &path, const httplib::Headers &headers = {}) const
    {
        httplib::Client client("127.0.0.1", _port);
        client.set_url_encode(false);   // send the path exactly as written, traversal attempts included
        return client.Get(path, headers);
    }
    // Path and query of a URL the server put in a list.
    [[nodiscard]] std::string pathOf(const QString &url) const { return url.mid(baseUrl().size() - 1).toStdString(); }

    [[nodiscard]] QJsonArray list(const char *action) const
    {
        // A failed request, another status and a body without a data array all give an empty
        // array, so callers check the size before they use a row.
        const httplib::Result r = get(std::string("/?s=") + action);
        if (!r || r->status != 200)
            return {};
        return QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object().value("data").toArray();
    }

private:
    QProcess _process;
    int _port = 0;
};

// Creates the folders above the file as needed. Call it from a running test function, because a
// failed open is recorded as a failure of that function. The file is closed on return, so a server
// started afterwards finds it complete.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// Runs one server for the whole class against a fixture written once, and asks it over HTTP as a
// client would. The tests only read, so they do not depend on each other's order; large mode
// starts a second server on the same folder.
class TestDemoServer : public QObject
{
    Q_OBJECT
    QTemporaryDir _root;   // data/ and, beside it, a file that must never be served
    QString _data;
    QByteArray _audio;
    // Declared after _root, so it is destroyed first and the folder outlives the server.
    std::unique_ptr<DemoServer> _server;

private Q_SLOTS:
    void initTestCase()
    {
        _data = _root.filePath("data");
        // The pattern repeats only every 251 bytes and neighbours differ, so a range that is off
        // by one shows: byte 1000 is 7000 % 251 = 223 and byte 1001 is 230.
        for (int i = 0; i < 4096; ++i)
            _audio += char(i * 7 % 251);
        // The second audio line leaves its third and seventh fields empty; they come back as the
        // empty number and attribution in emptyTextsStayEmptyTexts. Both audio lines share one
        // media file, on which the large mode test relies.
        writeFile(_data + "/catalogue.txt",
                  "# fixture\n"
                  "live|1|||主日直播||||live/stream.m3u8|\n"
                  "video|11|5|2023|视频一|张三|主日崇拜|CC BY|media/v.mp4|thumbs/v.png\n"
                  "audio|21|7|2024|音频一|李四|主日崇拜|CC BY|media/a.mp3|thumbs/a.jpg\n"
                  "audio|22||2022|音频二|王五||CC BY|media/a.mp3|thumbs/a.jpg\n");
        writeFile(_data + "/media/a.mp3", _audio);
        writeFile(_data + "/media/v.mp4", "video bytes");
        writeFile(_data + "/thumbs/a.jpg", "jpeg bytes");
        writeFile(_data + "/thumbs/v.png", "png bytes");
        writeFile(_root.filePath("secret.txt"), "secret");
        // The link lies inside the served folder but points outside it, so a check of the path's
        // text alone would let it through.
        QVERIFY(QFile::link(_root.filePath("secret.txt"), _data + "/media/leak.mp3"));

        _server = std::make_unique<DemoServer>(_data);
        // When this fails, QtTest skips the test functions, which is why they use _server without
        // checking it.
        QVERIFY(_server->port() > 0);
    }
    // Stops the server explicitly, while the fixture folder still exists.
    void cleanupTestCase() { _server.reset(); }

    void listsHaveTheCatalogueShape_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("titles");
        QTest::addRow("live") << "Message.Livestream.List" << kLiveKeys << QStringList{"主日直播"};
        QTest::addRow("video") << "Message.Video.List" << kMessageKeys << QStringList{"视频一"};
        QTest::addRow("audio") << "Message.Audio.List" << kMessageKeys << QStringList{"音频一", "音频二"};
    }
    void listsHaveTheCatalogueShape()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, titles);
        const httplib::Result r = _server->get("/?s=" + action.toStdString());
        QVERIFY(r);
        QCOMPARE(r->status, 200);
        QVERIFY(r->get_header_value("Content-Type").starts_with("application/json"));
        const QJsonArray rows = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object().value("data").toArray();
        QStringList seen;
        for (const QJsonValue &v : rows) {
            const QJsonObject row = v.toObject();
            // The same number of keys, together with the lookup of each one below, means that the
            // row has exactly the expected keys. A missing key gives an undefined value, which is
            // neither a number nor a string and so fails.
            QCOMPARE(QStringList(row.keys()).size(), keys.size());
            for (const QString &key : keys)
                QVERIFY2(key == "id" ? row.value(key).isDouble() : row.value(key).isString(), qPrintable(key));
            // The URLs name this server, wherever its port is.
            QVERIFY(row.value("url").toString().startsWith(_server->baseUrl()));
            seen << row.value("title").toString();
        }
        // Compares the order too: rows must come in the order of the catalogue file.
        QCOMPARE(seen, titles);
    }

    void listedFilesAreServedWithTheirType_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("type");
        QTest::addRow("audio") << "url" << "audio/mpeg";
        QTest::addRow("thumbnail") << "thumbnail" << "image/jpeg";
    }
    void listedFilesAreServedWithTheirType()
    {
        QFETCH(QString, member);
        QFETCH(QString, type);
        const QJsonArray rows = _server->list("Message.Audio.List");
        QVERIFY(!rows.isEmpty());
        // Follows the address from the list instead of a fixed path, so this also shows that the
        // listed URLs lead to files the server hands out.
        const httplib::Result r = _server->get(_server->pathOf(rows.first().toObject().value(member).toString()));
        QVERIFY(r);
        QCOMPARE(r->status, 200);
        QCOMPARE(QString::fromStdString(r->get_header_value("Content-Type")), type);
    }

    void emptyTextsStayEmptyTexts()
    {
        const QJsonArray rows = _server->list("Message.Audio.List");
        QCOMPARE(rows.size(), 2);
        // An absent key or a null would not equal an empty string, so this fails if the server
        // drops empty fields.
        QCOMPARE(rows.at(1).toObject().value("number"), QJsonValue(""));
        QCOMPARE(rows.at(1).toObject().value("attribution"), QJsonValue(""));
    }

    void rangeRequestGetsThoseBytes_data()
    {
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("length");
        QTest::addRow("middle") << "bytes=1000-1999" << 1000 << 1000;
        // The file has 4096 bytes, so an open end from 4000 leaves 96 of them. In the next row the
        // last 10 begin at 4096 - 10 = 4086.
        QTest::addRow("to the end") << "bytes=4000-" << 4000 << 96;
        QTest::addRow("last bytes") << "bytes=-10" << 4086 << 10;
    }
    void rangeRequestGetsThoseBytes()
    {
        QFETCH(QString, range);
        QFETCH(int, from);
        QFETCH(int, length);
        const httplib::Result r = _server->get("/media/a.mp3", {{"Range", range.toStdString()}});
        QVERIFY(r);
        QCOMPARE(r->status, 206);
        QCOMPARE(QByteArray::fromStdString(r->body), _audio.mid(from, length));
        // The end in Content-Range is inclusive, hence the -1: 1000 bytes from 1000 give "bytes
        // 1000-1999/4096".
        QCOMPARE(QString::fromStdString(r->get_header_value("Content-Range")),
                 QStringLiteral("bytes %1-%2/4096").arg(from).arg(from + length - 1));
    }

    void nothingOutsideTheServedFilesIsServed_data()
    {
        QTest::addColumn<QString>("path");
        // The first .. leaves media and the second leaves data, which leads to the real secret.txt
        // beside it. Because the target exists, a server that followed the path would answer 200
        // and not pass by accident.
        QTest::addRow("dot dot") << "/media/../../secret.txt";
        QTest::addRow("to /etc") << "/media/../../../../../../etc/passwd";
        QTest::addRow("encoded dots") << "/media/%2e%2e/%2e%2e/secret.txt";
        QTest::addRow("encoded slashes") << "/media/..%2F..%2Fsecret.txt";
        QTest::addRow("symlink out") << "/media/leak.mp3";
        // This file lies in the data folder itself, yet only what is below the media and thumbs
        // folders may be fetched.
        QTest::addRow("catalogue file") << "/catalogue.txt";
        QTest::addRow("up from thumbs") << "/thumbs/%2e%2e/catalogue.txt";
        QTest::addRow("folder") << "/media/";
        QTest::addRow("missing file") << "/media/none.mp3";
        // The part before the zero byte names a real file, so a path cut short there would be
        // served.
        QTest::addRow("nul byte") << "/media/a.mp3%00.jpg";
        QTest::addRow("other path") << "/index.html";
    }
    void nothingOutsideTheServedFilesIsServed()
    {
        QFETCH(QString, path);
        const httplib::Result r = _server->get(path.toStdString());
        QVERIFY(r);
        // Refused paths get the same 404 as a missing file, so the answer does not tell whether
        // the target exists.
        QCOMPARE(r->status, 404);
        QVERIFY(r->body.find("secret") == std::string::npos);
        // An /etc/passwd file normally has an entry starting with root:, so this would reveal its
        // content in the body.
        QVERIFY(r->body.find("root:") == std::string::npos);
    }

    void unknownListIsAJsonError_data()
    {
        QTest::addColumn<QString>("path");
        // An unknown, an empty and an absent action are all answered alike, with 400 and a JSON
        // object holding an error, not with an empty list that a client could take for a catalogue
        // without entries.
        QTest::addRow("unknown action") << "/?s=Message.Sermon.List";
        QTest::addRow("empty action") << "/?s=";
        QTest::addRow("no query") << "/";
    }
    void unknownListIsAJsonError()
    {
        QFETCH(QString, path);
        const httplib::Result r = _server->get(path.toStdString());
        QVERIFY(r);
        QCOMPARE(r->status, 400);
        QVERIFY(r->get_header_value("Content-Type").starts_with("application/json"));
        QVERIFY(QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object().contains("error"));
    }

    // Large mode: every list holds N rows with distinct ids that reuse the
    // fixture's media, and keeps some empty numbers for the filters.
    void largeModeGeneratesRowsOnTheSameMedia()
    {
        // A server of its own beside the shared one, on another port. Being local, it is stopped
        // on a failed check as well.
        DemoServer large(_data, {"--rows", "2500"});
        QVERIFY(large.port() > 0);
        for (const char *action : {"Message.Livestream.List", "Message.Video.List", "Message.Audio.List"})
            QCOMPARE(large.list(action).size(), 2500);
        const QJsonArray rows = large.list("Message.Audio.List");
        QSet<int> ids;
        QSet<QString> urls;
        int emptyNumbers = 0;
        for (const QJsonValue &v : rows) {
            const QJsonObject row = v.toObject();
            ids << row.value("id").toInt();
            urls << row.value("url").toString();
            emptyNumbers += row.value("number").toString().isEmpty();
        }
        // The set drops duplicates, so 2500 entries from 2500 rows means that no id occurs twice.
        QCOMPARE(ids.size(), 2500);
        // One entry means that every row has the same URL, and it must carry the port of this
        // server, not that of the shared one.
        QCOMPARE(urls, QSet<QString>{large.baseUrl() + "media/a.mp3"});
        // Half of 2500, the same share as in the fixture, where one of the two audio lines has no
        // number.
        QCOMPARE(emptyNumbers, 1250);
    }
};

// Provides main() with a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestDemoServer)
#include "tst_demo_server.moc"
