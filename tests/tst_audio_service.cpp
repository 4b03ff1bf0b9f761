/*
 * Checks the playback service layer: replayed published values, the position ticker's interval and
 * estimates, the standard stop and one-time initialisation. The tests publish states and media
 * items on a bare handler and watch what the ticker makes of them. Deliveries to observers arrive
 * through the event loop, so those results are waited for with the QTRY macros, while a published
 * value itself can be read back at once. AudioService keeps its handler and config in static
 * state, so its test needs a process in which nothing has initialised it before.
 */
#include "audio_fixture.h"
#include "platform/audio_service.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// A handler whose published values the test sets precisely.
struct ScriptedHandler : PlaybackHandler {
};

ServicePlaybackState stateAt(milliseconds position, bool playing, AudioPhase phase)
{
    ServicePlaybackState s;
    s.updatePosition = position;
    s.playing = playing;
    s.phase = phase;
    return s;
}

} // namespace

class TestAudioService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void publishedValueReplaysLatestThenDeliversLaterInOrder()
    {
        PublishedValue<int> value(0);
        // Published before there is a listener, so 1 replaces the initial 0, and 0 must never
        // reach the lists below.
        value.publish(1);
        QObject context;
        QList<int> first, late;
        value.listen(&context, [&](const int &v) { first.append(v); });
        QVERIFY(first.isEmpty());   // even the replay comes on the event loop
        value.publish(2);
        value.publish(3);
        QCOMPARE(value.value(), 3);
        // The replay still carries 1 although 2 and 3 were published before the loop ran:
        // deliveries are queued one by one, not collapsed into the latest value.
        QTRY_COMPARE(first, (QList<int>{1, 2, 3}));

        value.listen(&context, [&](const int &v) { late.append(v); });
        QTRY_COMPARE(late, QList<int>{3});

        Subscription cancelled = value.listen(&context, [&](const int &) { QFAIL("delivered after cancel"); });
        cancelled.cancel();
        // Both this observer and the cancelled one still have their replay pending when they go,
        // so queued deliveries must be dropped as well as the later 4.
        auto gone = std::make_unique<QObject>();
        value.listen(gone.get(), [&](const int &) { QFAIL("delivered to a destroyed observer"); });
        gone.reset();
        value.publish(4);
        QTRY_COMPARE(first, (QList<int>{1, 2, 3, 4}));
    }

    void tickerIntervalFollowsTheItemLength_data()
    {
        QTest::addColumn<std::optional<milliseconds>>("duration");
        QTest::addColumn<milliseconds>("interval");
        // The rows fit length / 800, held between 16 and 200 ms: 80000 / 800 = 100, while 1000 /
        // 800 falls below 16 and 3600000 / 800 = 4500 is cut to 200. An unknown or zero length
        // takes the lower bound.
        QTest::addRow("unknown") << std::optional<milliseconds>() << 16ms;
        QTest::addRow("zero") << std::optional<milliseconds>(0ms) << 16ms;
        QTest::addRow("short, clamped up") << std::optional<milliseconds>(1000ms) << 16ms;
        QTest::addRow("lower bound exactly") << std::optional<milliseconds>(12800ms) << 16ms;
        QTest::addRow("in range") << std::optional<milliseconds>(80000ms) << 100ms;
        QTest::addRow("upper bound exactly") << std::optional<milliseconds>(160000ms) << 200ms;
        QTest::addRow("an hour, clamped down") << std::optional<milliseconds>(3600000ms) << 200ms;
    }

    void tickerIntervalFollowsTheItemLength()
    {
        QFETCH(std::optional<milliseconds>, duration);
        QFETCH(milliseconds, interval);
        QCOMPARE(positionTickerInterval(duration), interval);

        // The ticker is built on the handler, so the handler is declared first and destroyed last.
        ScriptedHandler handler;
        PositionTicker ticker(handler);
        TrackItem item;
        item.id = QStringLiteral("1");
        item.duration = duration;
        handler.mediaItem.publish(item);
        QTRY_COMPARE(ticker.interval(), interval);
    }

    void tickerTellsOnlyChangedEstimates()
    {
        ScriptedHandler handler;
        PositionTicker ticker(handler);
        QSignalSpy positions(&ticker, &PositionTicker::positionChanged);
        // Taken out here so that the counts below start from zero.
        QTRY_COMPARE(positions.count(), 1);   // the replayed initial state
        QCOMPARE(positions.takeFirst().at(0).value<milliseconds>(), 0ms);

        // Paused: the update position, once, however often it is republished.
        handler.playbackState.publish(stateAt(5000ms, false, AudioPhase::Ready));
        QTRY_COMPARE(positions.count(), 1);
        QCOMPARE(positions.at(0).at(0).value<milliseconds>(), 5000ms);
        // Buffering does not advance the estimate even with playing set, so it stays at 5000 ms
        // and nothing new is told.
        handler.playbackState.publish(stateAt(5000ms, true, AudioPhase::Buffering));
        handler.playbackState.publish(stateAt(5000ms, false, AudioPhase::Ready));
        // The absence of a signal cannot be polled for, so the loop runs for a fixed time.
        QTest::qWait(100);
        QCOMPARE(positions.count(), 1);

        // Playing and ready: the estimate moves on with time, from the update position.
        handler.playbackState.publish(stateAt(1000ms, true, AudioPhase::Ready));
        QTRY_VERIFY(positions.count() >= 5);
        milliseconds previous = 0ms;
        // Entry 0 is still the paused 5000 ms, so the estimates that count from 1000 ms begin at
        // index 1. They must rise strictly, and the 3000 ms ceiling leaves two seconds for a slow
        // run.
        for (qsizetype i = 1; i < positions.count(); ++i) {
            const auto p = positions.at(i).at(0).value<milliseconds>();
            QVERIFY(p > previous);
            QVERIFY(p >= 1000ms && p < 3000ms);
            previous = p;
        }
    }

    void standardStopPublishesIdle()
    {
        ScriptedHandler handler;
        handler.playbackState.publish(stateAt(700ms, true, AudioPhase::Ready));
        QFuture<void> stopped = handler.stop();
        // Read without waiting for the future: the idle state is already published when stop()
        // returns. Only the phase changes; position and playing flag stay as they were.
        QCOMPARE(handler.playbackState.value().phase, AudioPhase::Idle);
        QCOMPARE(handler.playbackState.value().updatePosition, 700ms);
        QVERIFY(handler.playbackState.value().playing);
        QCOMPARE(failureOf(stopped), QString());
    }

    void initBuildsOneHandlerOnce()
    {
        QVERIFY(!AudioService::isInitialized());
        int built = 0;
        AudioServiceConfig config;
        config.androidNotificationChannelId = QStringLiteral("test.channel");
        PlaybackHandler *handler = await(AudioService::init([&] { ++built; return new ScriptedHandler; }, config));
        QCOMPARE(built, 1);
        QCOMPARE(AudioService::handler(), handler);
        QCOMPARE(AudioService::config().androidNotificationChannelId, QStringLiteral("test.channel"));

        // A second init must fail without calling its factory, so the count stays 1 and the first
        // handler remains in place.
        QVERIFY(!failureOf(AudioService::init([&] { ++built; return new ScriptedHandler; }, config)).isEmpty());
        QCOMPARE(built, 1);
        QCOMPARE(AudioService::handler(), handler);
    }
};

// Creates a QCoreApplication, which the queued deliveries need for their event loop.
QTEST_GUILESS_MAIN(TestAudioService)
#include "tst_audio_service.moc"
