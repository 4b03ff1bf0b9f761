#include "platform/graphics_choice.h"
#include "audio_helpers/audio_handler.h"
#include "live_fixture.h"
#include "platform/mpv_library.h"
#include "platform/mpv_video_item.h"
#include "quick_support.h"
#include "route/app_route.h"
#include "test_support.h"
#include "view/play_stream.h"

#include <QGuiApplication>
#include <QMutex>
#include <QRegularExpression>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <clocale>
#include <optional>

namespace {

// The screen's lines about its stream, as the console shows them.
QMutex g_linesMutex;
QStringList g_streamLines;
QtMessageHandler g_previousHandler = nullptr;

void keepStreamLines(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("Live stream"))) {
        QMutexLocker lock(&g_linesMutex);
        g_streamLines << text;
    }
    g_previousHandler(type, context, text);
}

QStringList streamLines(const char *containing)
{
    QMutexLocker lock(&g_linesMutex);
    return g_streamLines.filter(QLatin1String(containing));
}

// Each accepted end or failure: what it was and when the next attempt comes.
QStringList retryLines()
{
    return streamLines("trying again");
}

// Ends the screen was told of while no attempt was under way (a retry
// waited already): each is a failure told twice.
QStringList endsHeardTwice()
{
    return streamLines("heard while no attempt is under way");
}

// The attempt numbers and waits the retry lines name, in order.
QList<std::pair<int, double>> attemptsIn(const QStringList &lines)
{
    static const QRegularExpression words(QStringLiteral("trying again in ([0-9.]+) s \\(attempt (\\d+)\\)"));
    QList<std::pair<int, double>> out;
    for (const QString &line : lines)
        if (const auto m = words.match(line); m.hasMatch())
            out.append({m.captured(2).toInt(), m.captured(1).toDouble()});
    return out;
}

// The live screen's waits a tenth of the real ones and its stall limit
// 500 ms: the outages below stay real, only the clock is quicker.
LiveTiming quickTiming()
{
    using namespace std::chrono_literals;
    LiveTiming t;
    t.steps = {100ms, 200ms, 400ms, 800ms, 1000ms};
    t.lastingWait = 3000ms;
    t.stallLimit = 500ms;
    t.watchInterval = 50ms;
    return t;
}

} // namespace

// The live stream player against a live HLS server on loopback: it comes
// back by itself from every kind of outage, several times in a row, says so
// on the view meanwhile, and shows a live stream as live.
class TestLivePlayer : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> _home = useFreshHome();
    LiveServer _live;
    QQmlApplicationEngine _engine;
    QQuickWindow *_window = nullptr;

    QQuickItem *page() { return findItem(_window, QStringLiteral("playStream")); }
    MpvVideoItem *player() { return page() ? qobject_cast<MpvVideoItem *>(findItem(page(), QStringLiteral("videoOutput"))) : nullptr; }
    PlayStream *screen() { return page() ? page()->findChild<PlayStream *>() : nullptr; }
    // Whether the page's item is visible; none when the page has no such item.
    std::optional<bool> visibility(const QString &name)
    {
        QQuickItem *item = page() ? findItem(page(), name) : nullptr;
        return item ? std::optional(item->isVisible()) : std::nullopt;
    }
    bool advances(quint64 beyond, int timeout = 30000)
    {
        return QTest::qWaitFor([&] { return player()->framesDrawn() > beyond + 10; }, timeout);
    }

    void showStream(const QUrl &url)
    {
        SqlManager &sql = getIt().get<SqlManager>();
        await(sql.deleteAll(QStringLiteral("livestream")));
        await(sql.insertMap(QStringLiteral("livestream"),
                            {{"id", 1}, {"title", QStringLiteral("主日直播")}, {"url", url.toString()}}));
        QVERIFY(router()->push(QStringLiteral("/playStream/1")));
        QTRY_VERIFY(screen() && player());
    }
    void openStream()
    {
        showStream(_live.url());
        QVERIFY2(advances(0), "the live stream did not start");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_live.ok(), qPrintable(_live.error()));
        QVERIFY(_live.start());
        _window = showAppWindow(_engine);
        QVERIFY(_window);
        g_previousHandler = qInstallMessageHandler(keepStreamLines);
        PlayStream::setDefaultTiming(quickTiming());
    }

    void cleanup()
    {
        _live.setMode(LiveServer::Mode::Growing);
        _live.start();
        if (page()) {
            QVERIFY(router()->pop());
            QTRY_VERIFY(!page());
        }
    }

    void comesBackFromEveryOutage_data()
    {
        QTest::addColumn<QString>("outage");
        QTest::addColumn<QString>("reason");   // what each retry line names
        QTest::addRow("segments stop coming") << "frozen" << "no new frame for 0.5 s";
        QTest::addRow("a segment hangs halfway") << "hang" << "no new frame for 0.5 s";
        QTest::addRow("the server stops and starts again") << "restart" << "";
    }
    void comesBackFromEveryOutage()
    {
        QFETCH(QString, outage);
        QFETCH(QString, reason);
        openStream();
        QQuickItem *status = findItem(page(), QStringLiteral("videoStatus"));
        QQuickItem *ring = findItem(page(), QStringLiteral("bufferingRing"));
        for (int round = 1; round <= 3; ++round) {
            const QString where = QStringLiteral("round %1: ").arg(round);
            const qsizetype linesBefore = retryLines().size();
            if (outage == u"frozen")
                _live.setMode(LiveServer::Mode::Frozen);
            else if (outage == u"hang")
                _live.setMode(LiveServer::Mode::Hanging);
            else
                _live.stop();

            // The view says it reconnects, with a line, while the outage lasts.
            QVERIFY2(QTest::qWaitFor([&] { return screen()->reconnecting(); }, 30000),
                     qPrintable(where + "the outage was never noticed"));
            QTRY_VERIFY(ring->isVisible());
            QTRY_VERIFY(status->isVisible());
            QVERIFY2(status->property("text").toString().contains(QStringLiteral("重新连接")),
                     qPrintable(where + status->property("text").toString()));

            if (outage == u"restart") {
                // Down long enough for an attempt to meet the closed port: its
                // line says why it failed, not that the stream ended.
                QVERIFY2(QTest::qWaitFor([&] { return retryLines().size() >= linesBefore + 2; }, 30000),
                         qPrintable(where + "no second attempt while the server was down"));
                const QString attempt = retryLines().at(linesBefore + 1);
                QVERIFY2(!attempt.contains(QLatin1String("the stream ended")), qPrintable(attempt));
                // Nothing is loaded between attempts, and the bar still shows
                // a live stream: its badge, no time.
                QCOMPARE(visibility(QStringLiteral("liveBadge")), std::optional(true));
                QCOMPARE(visibility(QStringLiteral("timeLabel")), std::optional(false));
                QVERIFY(_live.start());
            }
            _live.setMode(LiveServer::Mode::Growing);
            const quint64 before = player()->framesDrawn();
            QVERIFY2(advances(before), qPrintable(where + "the stream did not come back by itself"));
            QTRY_VERIFY_WITH_TIMEOUT(!screen()->reconnecting(), 10000);
            QTRY_VERIFY(!status->isVisible());

            const QStringList lines = retryLines().mid(linesBefore);
            QVERIFY2(!lines.isEmpty(), qPrintable(where + "no retry line"));
            for (const QString &line : lines) {
                QVERIFY2(!line.contains(QLatin1String("no reason given")), qPrintable(line));
                if (!reason.isEmpty())
                    QVERIFY2(line.contains(reason), qPrintable(line));
            }
        }
    }

    // A stream without an end shows the live badge for its duration; behind
    // the edge the badge says so, and End or a click goes back to the edge.
    void liveBadgeAndTheWayBackToTheEdge()
    {
        openStream();
        // The usual limit: a slow machine must not reopen the stream under the test.
        screen()->setTiming(LiveTiming{});
        QTRY_VERIFY(player()->live());
        QTRY_VERIFY(findItem(page(), QStringLiteral("videoStage"))->hasActiveFocus());
        QQuickItem *badge = findItem(page(), QStringLiteral("liveBadge"));
        QQuickItem *badgeText = findItem(page(), QStringLiteral("liveBadgeText"));
        QVERIFY(badge->isVisible());
        QCOMPARE(visibility(QStringLiteral("timeLabel")), std::optional(false));
        QCOMPARE(badgeText->property("text").toString(), QStringLiteral("直播"));
        QVERIFY(!player()->behindLive());

        QTRY_VERIFY_WITH_TIMEOUT(player()->playing() && !player()->buffering(), 15000);
        QTest::keyClick(_window, Qt::Key_J);   // ten seconds back, into what is cached
        QTRY_VERIFY(player()->behindLive());
        QCOMPARE(badgeText->property("text").toString(), QStringLiteral("直播 · 返回"));

        QTest::keyClick(_window, Qt::Key_End);
        QTRY_VERIFY_WITH_TIMEOUT(!player()->behindLive() && player()->playing(), 15000);
        QVERIFY(advances(player()->framesDrawn()));

        player()->pause();
        QTRY_VERIFY(player()->behindLive());
        QTest::mouseMove(_window, badge->mapToScene(QPointF(badge->width() / 2, badge->height() / 2)).toPoint());
        QTRY_VERIFY(findItem(page(), QStringLiteral("videoControls"))->opacity() == 1);
        QTest::mouseClick(_window, Qt::LeftButton, {},
                          badge->mapToScene(QPointF(badge->width() / 2, badge->height() / 2)).toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(!player()->behindLive() && player()->playing(), 15000);
    }

    // A listener's pause is no stall however long it lasts.
    void aPauseOutlastingTheStallLimitIsNoStall()
    {
        openStream();
        const qsizetype linesBefore = retryLines().size();
        player()->pause();
        QTRY_VERIFY(player()->paused());
        QTest::qWait(int(quickTiming().stallLimit.count()) * 4);
        QVERIFY(!screen()->reconnecting());
        QCOMPARE(screen()->attempt(), 0);
        QCOMPARE(retryLines().size(), linesBefore);
    }

    // While the server is down, each attempt fails once and says so once;
    // attempts and waits count up, and so does the note: it names the attempt
    // it counts down to and never counts back up to the same one.
    void attemptsAndWaitsCountUpWhileTheServerIsDown()
    {
        openStream();
        const qsizetype linesBefore = retryLines().size();
        QList<std::pair<int, int>> notes;   // (attempt, seconds left) as the note said them
        QRegularExpression countdown(QStringLiteral("(\\d+) 秒后第 (\\d+) 次重新连接"));
        auto keepNote = [&] {
            if (const auto m = countdown.match(screen()->statusText()); m.hasMatch())
                notes.append({m.captured(2).toInt(), m.captured(1).toInt()});
        };
        QMetaObject::Connection noted = connect(screen(), &PlayStream::statusTextChanged, this, keepNote);
        _live.stop();
        QVERIFY2(QTest::qWaitFor([&] { return attemptsIn(retryLines().mid(linesBefore)).size() >= 5; }, 30000),
                 "fewer than five attempts while the server was down");
        disconnect(noted);
        const auto attempts = attemptsIn(retryLines().mid(linesBefore)).mid(0, 5);
        QCOMPARE(attempts, (QList<std::pair<int, double>>{{1, 0.1}, {2, 0.2}, {3, 0.4}, {4, 0.8}, {5, 1.0}}));
        QVERIFY(screen()->reconnecting());
        QVERIFY2(screen()->failureText().isEmpty(), qPrintable(screen()->failureText()));
        for (qsizetype i = 1; i < notes.size(); ++i) {
            QVERIFY2(notes[i].first >= notes[i - 1].first, "the note named an earlier attempt");
            if (notes[i].first == notes[i - 1].first)
                QVERIFY2(notes[i].second <= notes[i - 1].second, "the note counted back up");
        }

        QVERIFY(_live.start());
        QVERIFY2(advances(player()->framesDrawn()), "the stream did not come back by itself");
        QTRY_VERIFY_WITH_TIMEOUT(!screen()->reconnecting(), 10000);
        QCOMPARE(screen()->attempt(), 0);
        QCOMPARE(screen()->statusText(), QString());
    }

    // An address that answers 404 is no outage: the view says what it is, no
    // ring turns, and it is tried again at the slow pace. Each attempt's
    // failure reaches the screen once, not again as an end.
    void aStreamThatAnswers404IsSaidAndTriedSlowly()
    {
        QUrl missing = _live.url();
        missing.setPath(QStringLiteral("/missing.m3u8"));
        const qsizetype linesBefore = retryLines().size();
        const qsizetype heardBefore = endsHeardTwice().size();
        showStream(missing);
        QTRY_VERIFY_WITH_TIMEOUT(!screen()->failureText().isEmpty(), 10000);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(screen()->failureText(), QStringLiteral("直播尚未开始或地址无效（404）"));
        QVERIFY(!screen()->reconnecting());
        QQuickItem *status = findItem(page(), QStringLiteral("videoStatus"));
        QTRY_VERIFY(status->isVisible());
        QVERIFY2(status->property("text").toString().startsWith(QStringLiteral("直播尚未开始或地址无效（404），")),
                 qPrintable(status->property("text").toString()));
        QVERIFY2(status->property("text").toString().endsWith(QStringLiteral("秒后再试")),
                 qPrintable(status->property("text").toString()));
        QVERIFY(!findItem(page(), QStringLiteral("bufferingRing"))->isVisible());
        // Never loaded, it is still shown as a live stream: the badge, no time.
        QCOMPARE(visibility(QStringLiteral("liveBadge")), std::optional(true));
        QCOMPARE(visibility(QStringLiteral("timeLabel")), std::optional(false));

        QVERIFY2(QTest::qWaitFor([&] { return attemptsIn(retryLines().mid(linesBefore)).size() >= 2; }, 20000),
                 "no second attempt");
        const double lasting = double(quickTiming().lastingWait.count()) / 1000.0;
        QCOMPARE(attemptsIn(retryLines().mid(linesBefore)).mid(0, 2),
                 (QList<std::pair<int, double>>{{1, lasting}, {2, lasting}}));
        QCOMPARE(endsHeardTwice().mid(heardBefore), QStringList());
        QVERIFY2(clock.elapsed() >= quickTiming().lastingWait.count() * 9 / 10, "retried at the quick pace");
        QCOMPARE(screen()->failureText(), QStringLiteral("直播尚未开始或地址无效（404）"));
    }

    // A second end while a retry waits neither restarts its wait nor counts
    // as another attempt.
    void aSecondEndLeavesThePendingRetry()
    {
        openStream();
        _live.stop();
        QTRY_VERIFY_WITH_TIMEOUT(screen()->reconnectPending(), 10000);
        const int attempt = screen()->attempt();
        const qsizetype lines = retryLines().size();
        screen()->streamEnded(QStringLiteral("the stream ended"));
        screen()->streamEnded(QStringLiteral("the stream ended"));
        QCOMPARE(screen()->attempt(), attempt);
        QCOMPARE(retryLines().size(), lines);
    }
};

int main(int argc, char **argv)
{
    useRuntimeDir();
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    std::setlocale(LC_NUMERIC, "C");
    initMpvLibrary();
    MpvVideoItem::setDefaultAudioOutput(QStringLiteral("null"));
    DatabaseFactory databases;
    registerServices(new MyAudioHandler(PlaylistPlayer::Options{QStringLiteral("null")}), databases);
    TestLivePlayer test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_live_player.moc"
