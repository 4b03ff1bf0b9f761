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
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <clocale>

namespace {

// The retry lines the screen prints, as the console shows them.
QMutex g_linesMutex;
QStringList g_retryLines;
QtMessageHandler g_previousHandler = nullptr;

void keepRetryLines(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("Live stream")) && text.contains(QLatin1String("trying again"))) {
        QMutexLocker lock(&g_linesMutex);
        g_retryLines << text;
    }
    g_previousHandler(type, context, text);
}

QStringList retryLines()
{
    QMutexLocker lock(&g_linesMutex);
    return g_retryLines;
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
    bool advances(quint64 beyond, int timeout = 30000)
    {
        return QTest::qWaitFor([&] { return player()->framesDrawn() > beyond + 10; }, timeout);
    }

    void openStream(int stallLimit = 3000)
    {
        SqlManager &sql = getIt().get<SqlManager>();
        await(sql.deleteAll(QStringLiteral("livestream")));
        await(sql.insertMap(QStringLiteral("livestream"),
                            {{"id", 1}, {"title", QStringLiteral("主日直播")}, {"url", _live.url().toString()}}));
        QVERIFY(router()->push(QStringLiteral("/playStream/1")));
        QTRY_VERIFY(screen() && player());
        // A short limit keeps the outage tests short; the stream's segments are 2 s.
        screen()->setStallLimit(stallLimit);
        QVERIFY2(advances(0), "the live stream did not start");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_live.ok(), qPrintable(_live.error()));
        QVERIFY(_live.start());
        _window = showAppWindow(_engine);
        QVERIFY(_window);
        g_previousHandler = qInstallMessageHandler(keepRetryLines);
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
        QTest::addRow("segments stop coming") << "frozen" << "no new frame for 3 s";
        QTest::addRow("a segment hangs halfway") << "hang" << "no new frame for 3 s";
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
        // The usual limit: a slow machine must not reopen the stream under the test.
        openStream(PlayStream::kDefaultStallLimit);
        QTRY_VERIFY(player()->live());
        QTRY_VERIFY(findItem(page(), QStringLiteral("videoStage"))->hasActiveFocus());
        QQuickItem *badge = findItem(page(), QStringLiteral("liveBadge"));
        QQuickItem *badgeText = findItem(page(), QStringLiteral("liveBadgeText"));
        QVERIFY(badge->isVisible());
        QVERIFY(!findItem(page(), QStringLiteral("timeLabel"))->isVisible());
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
