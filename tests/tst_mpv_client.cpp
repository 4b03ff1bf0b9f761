// Built with AddressSanitizer (see CMakeLists.txt): the client is torn down
// while libmpv's threads still run, and any call libmpv makes into a client
// that is gone is a use after free that the sanitizer reports at once.
#include "platform/mpv_client.h"
#include "platform/mpv_library.h"
#include "wav.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QThreadPool>

#include <clocale>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

Q_LOGGING_CATEGORY(lcTestArea, "ostrel.testarea")

// The warnings said under lcTestArea while one is installed.
class AreaWarnings
{
public:
    AreaWarnings() : _previous(qInstallMessageHandler(&AreaWarnings::handle)) { s_current = this; }
    ~AreaWarnings()
    {
        qInstallMessageHandler(_previous);
        s_current = nullptr;
    }
    AreaWarnings(const AreaWarnings &) = delete;
    AreaWarnings &operator=(const AreaWarnings &) = delete;
    [[nodiscard]] QStringList lines() const
    {
        std::lock_guard lock(_mutex);
        return _lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        AreaWarnings *self = s_current;
        if (self && type == QtWarningMsg && qstrcmp(context.category, "ostrel.testarea") == 0) {
            std::lock_guard lock(self->_mutex);
            self->_lines << text;
        } else if (self && self->_previous) {
            self->_previous(type, context, text);
        }
    }
    static inline AreaWarnings *s_current = nullptr;
    QtMessageHandler _previous;
    mutable std::mutex _mutex;
    QStringList _lines;
};

class TestMpvClient : public QObject
{
    Q_OBJECT
    httplib::Server _server;
    std::thread _serving;
    int _port = 0;
    std::string _wav = makeWav(3000);

    QByteArray url(int i) const { return QStringLiteral("http://127.0.0.1:%1/t%2.wav").arg(_port).arg(i).toUtf8(); }
    static MpvClient::Options nullOutput() { return {{"ao", "null"}, {"vid", "no"}, {"idle", "yes"}}; }

private Q_SLOTS:
    void initTestCase()
    {
        _server.Get(R"(/t(\d+)\.wav)", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content(_wav, "audio/wav");
        });
        _port = _server.bind_to_any_port("127.0.0.1");
        _serving = std::thread([this] { _server.listen_after_bind(); });
        while (!_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void cleanupTestCase()
    {
        QThreadPool::globalInstance()->waitForDone();
        _server.stop();
        _serving.join();
    }

    void safeOptionsAreSetAndExtraOnesWin()
    {
        MpvClient client({{"ao", "null"}, {"ytdl", "yes"}});
        auto option = [&](const char *name) {
            char *value = mpv().mpv_get_property_string(client.handle(), name);
            const QString text = QString::fromUtf8(value);
            mpv().mpv_free(value);
            return text;
        };
        QCOMPARE(option("tls-verify"), QStringLiteral("yes"));
        QCOMPARE(option("tls-ca-file"), QString::fromUtf8(systemCaBundle()));
        QVERIFY(!systemCaBundle().isEmpty());   // Debian ships the bundle with ca-certificates
        QCOMPARE(option("load-scripts"), QStringLiteral("no"));
        QCOMPARE(option("input-default-bindings"), QStringLiteral("no"));
        QCOMPARE(option("ytdl"), QStringLiteral("yes"));   // `extra` comes last
    }

    void refusedOptionIsNamed()
    {
        try {
            MpvClient client({{"ao", "null"}, {"no-such-option", "1"}});
            QFAIL("the client was made");
        } catch (const PlayerError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("no-such-option=1")), qPrintable(e.message()));
        }
    }

    void repliesAndEventsArriveOnTheEventLoop()
    {
        MpvClient client(nullOutput());
        bool loaded = false;
        client.onEvent = [&](const mpv_event &e) { loaded = loaded || e.event_id == MPV_EVENT_FILE_LOADED; };
        int error = 1;
        bool hadEntryId = false;
        const QByteArray u = url(1);
        client.command({QStringLiteral("loadfile"), QString::fromUtf8(u)}, [&](int e, const mpv_node *result) {
            error = e;
            hadEntryId = result && result->format == MPV_FORMAT_NODE_MAP;
        });
        QTRY_COMPARE(error, 0);
        QVERIFY(hadEntryId);
        QTRY_VERIFY(loaded);
    }

    // Whatever libmpv refuses is said once, under the area's category, with
    // or without a reply handler, refused at once or in its reply.
    void refusalIsSaidOnceUnderTheCategory_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("withReply");
        QTest::addRow("unknown property, no reply") << QStringList{"set", "sw-fast", "yes"} << true << false;
        QTest::addRow("unknown property, reply") << QStringList{"set", "sw-fast", "yes"} << true << true;
        QTest::addRow("bad value") << QStringList{"set", "volume", "loud"} << true << true;
        QTest::addRow("unknown command") << QStringList{"no-such-command"} << true << true;
        QTest::addRow("accepted set") << QStringList{"set", "zimg-scaler", "bilinear"} << false << true;
        QTest::addRow("accepted, no reply") << QStringList{"set", "zimg-dither", "no"} << false << false;
    }

    void refusalIsSaidOnceUnderTheCategory()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, refused);
        QFETCH(bool, withReply);
        AreaWarnings warnings;
        MpvClient client(nullOutput(), &lcTestArea);
        std::optional<int> error;
        client.command(args, withReply ? MpvClient::Reply([&](int e, const mpv_node *) { error = e; })
                                       : MpvClient::Reply());
        // A later command's reply comes after this one's: by then it was answered.
        bool after = false;
        client.command({QStringLiteral("set"), QStringLiteral("pause"), QStringLiteral("yes")}, [&](int, const mpv_node *) {
            after = true;
        });
        QTRY_VERIFY(after);
        if (withReply) {
            QVERIFY(error);
            QCOMPARE(*error < 0, refused);
        }
        const QStringList lines = warnings.lines();
        QCOMPARE(lines.size(), refused ? 1 : 0);
        if (refused)
            QVERIFY2(lines.first().contains(args.join(QLatin1Char(' '))), qPrintable(lines.first()));
    }

    void unansweredRepliesAreSettledAfterDestruction()
    {
        auto client = std::make_unique<MpvClient>(nullOutput());
        int settled = 0;
        // A command that waits: libmpv cannot answer before the client is gone.
        client->command({QStringLiteral("loadfile"), QString::fromUtf8(url(2))}, [&](int e, const mpv_node *r) {
            QCOMPARE(e, 0);
            QVERIFY(!r);
            ++settled;
        });
        client.reset();
        QCOMPARE(settled, 0);   // never in the middle of the destruction
        QTRY_COMPARE(settled, 1);
    }

    // The wakeup callback must be cleared before the handle goes: libmpv's
    // teardown on the pool thread still makes events and calls it.
    void createLoadDestroyLoop()
    {
        for (int i = 0; i < 150; ++i) {
            auto client = std::make_unique<MpvClient>(nullOutput());
            client->onEvent = [](const mpv_event &) {};
            client->command({QStringLiteral("loadfile"), QString::fromUtf8(url(100 + i))});
            client->command({QStringLiteral("set"), QStringLiteral("pause"), QStringLiteral("no")});
            if (i % 3 == 0)
                QTest::qWait(i % 2 ? 1 : 5);   // sometimes let it get under way
            client.reset();
            QCoreApplication::processEvents();
        }
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
    }

    // libmpv hands out the lines that say why a file failed only after its
    // END_FILE: a busy UI thread reads them in the same drain, behind it.
    // The report sees them; a START_FILE begins a fresh set.
    void failureReportHasTheLinesThatSayWhy()
    {
        MpvClient client(nullOutput());
        QStringList atEnd;
        std::optional<QStringList> reported;
        bool started = false;
        client.onEvent = [&](const mpv_event &e) {
            if (e.event_id == MPV_EVENT_START_FILE)
                started = true;
            if (e.event_id != MPV_EVENT_END_FILE
                || static_cast<const mpv_event_end_file *>(e.data)->reason != MPV_END_FILE_REASON_ERROR)
                return;
            atEnd = client.errorLines();
            client.afterQueuedLogs([&](const QStringList &lines) { reported = lines; });
        };
        client.command({QStringLiteral("loadfile"), QStringLiteral("http://127.0.0.1:%1/missing.wav").arg(_port)});
        std::this_thread::sleep_for(std::chrono::milliseconds(800));   // the UI thread is busy meanwhile
        QTRY_VERIFY(reported);
        QVERIFY2(atEnd.isEmpty(), qPrintable(atEnd.join(" | ")));   // what the report is there for
        QVERIFY(!reported->isEmpty());
        QVERIFY(reported->size() <= MpvClient::kKeptErrorLines);
        const QString missing = QStringLiteral("Failed to open http://127.0.0.1:%1/missing.wav").arg(_port);
        QVERIFY2(reported->join(u' ').contains(missing), qPrintable(reported->join(" | ")));
        QCOMPARE(client.errorLines(), *reported);

        started = false;
        client.command({QStringLiteral("loadfile"), QString::fromUtf8(url(3))});
        QTRY_VERIFY(started);
        QVERIFY(client.errorLines().isEmpty());
    }

    // A report asked for just before the client goes still runs, later.
    void reportRunsWhenTheClientIsDestroyedFirst()
    {
        auto client = std::make_unique<MpvClient>(nullOutput());
        int runs = 0;
        client->afterQueuedLogs([&](const QStringList &lines) {
            QVERIFY(lines.isEmpty());
            ++runs;
        });
        client.reset();
        QCOMPARE(runs, 0);   // never in the middle of the destruction
        QTRY_COMPARE(runs, 1);
        QTest::qWait(20);
        QCOMPARE(runs, 1);
    }

    void onlyHttpAndHttpsWithAHostArePlayed_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::addRow("http") << "http://example.org/a.mp3" << true;
        QTest::addRow("https upper case scheme") << "HTTPS://example.org/a.mp3" << true;
        QTest::addRow("file") << "file:///etc/passwd" << false;
        QTest::addRow("bare path") << "/etc/passwd" << false;
        QTest::addRow("http without host") << "http:///a.mp3" << false;
        QTest::addRow("data") << "data:audio/wav;base64,UklGRg==" << false;
        QTest::addRow("libmpv prefix") << "lavf://http://example.org/a.mp3" << false;
    }

    void onlyHttpAndHttpsWithAHostArePlayed()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(isAllowedMediaUrl(QUrl(address)), allowed);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");   // libmpv refuses other decimal separators
    initMpvLibrary();
    TestMpvClient test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mpv_client.moc"
