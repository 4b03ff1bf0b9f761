/*
 * Qt Test cases for the playback layer: published values that reach their listeners through the
 * event loop, a ticker that turns a handler's published item and state into position signals, the
 * handler's standard stop, packed track storage, and the one-time service start. Most cases
 * publish into a bare handler and then wait on the event loop, since delivery to listeners is not
 * immediate. The service start changes static state that later cases would see, so it asserts
 * first that nothing has been initialised yet.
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

// Sets position, playing flag and phase, and leaves the other fields at their defaults.
ServicePlaybackState stateAt(milliseconds position, bool playing, AudioPhase phase)
{
    ServicePlaybackState s;
    s.updatePosition = position;
    s.playing = playing;
    s.phase = phase;
    return s;
}

// Baseline track that the row tests alter one aspect at a time. Id "1" gives the number "M1"; the
// duration is left unset.
TrackItem plainTrack(const QString &id)
{
    TrackItem t;
    t.id = id;
    t.title = QStringLiteral("讲道 ") + id;
    t.album = QStringLiteral("All");
    t.artist = QStringLiteral("传道人");
    // An empty QUrl that is present, which differs from the std::nullopt used in the "absent" row;
    // storage has to keep the two apart. The null "license" below is similar: the key exists with
    // an invalid QVariant, unlike a missing key.
    t.artUri = QUrl();
    t.extras = {{QStringLiteral("url"), QStringLiteral("http://127.0.0.1:9/%1.mp3").arg(id)},
                {QStringLiteral("number"), QStringLiteral("M") + id},
                {QStringLiteral("attribution"), QStringLiteral("恩典堂")},
                {QStringLiteral("license"), QVariant()}};
    return t;
}

// Every field, not the id alone as operator== does.
bool sameFields(const TrackItem &a, const TrackItem &b)
{
    return a.id == b.id && a.title == b.title && a.album == b.album && a.artist == b.artist && a.artUri == b.artUri
        && a.duration == b.duration && a.playable == b.playable && a.extras == b.extras;
}

} // namespace

class TestAudioService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void publishedValueReplaysLatestThenDeliversLaterInOrder()
    {
        PublishedValue<int> value(0);
        // Published before anyone listens, so 1 replaces the initial 0 and the first listener
        // never sees 0.
        value.publish(1);
        QObject context;
        QList<int> first, late;
        value.listen(&context, [&](const int &v) { first.append(v); });
        QVERIFY(first.isEmpty());   // even the replay comes on the event loop
        value.publish(2);
        value.publish(3);
        // The stored value changes at once, even though the listener has still received nothing.
        // The deliveries then arrive as 1, 2, 3: values published in quick succession are not
        // merged into the last one.
        QCOMPARE(value.value(), 3);
        QTRY_COMPARE(first, (QList<int>{1, 2, 3}));

        // A listener joining now gets the current 3 as its replay, not the earlier 1 and 2.
        value.listen(&context, [&](const int &v) { late.append(v); });
        QTRY_COMPARE(late, QList<int>{3});

        Subscription cancelled = value.listen(&context, [&](const int &) { QFAIL("delivered after cancel"); });
        // Cancelled before the event loop runs, so even the replay already due to this listener
        // must be dropped. Destroying the context object below must have the same effect.
        cancelled.cancel();
        auto gone = std::make_unique<QObject>();
        value.listen(gone.get(), [&](const int &) { QFAIL("delivered to a destroyed observer"); });
        gone.reset();
        // Waiting for 4 to reach the first listener runs the event loop, which gives any wrong
        // delivery to the two ended listeners the chance to fail the test.
        value.publish(4);
        QTRY_COMPARE(first, (QList<int>{1, 2, 3, 4}));
    }

    void tickerIntervalFollowsTheItemLength_data()
    {
        // Rows must stream exactly the column's type, hence the explicit std::optional around each
        // duration.
        QTest::addColumn<std::optional<milliseconds>>("duration");
        QTest::addColumn<milliseconds>("interval");
        QTest::addRow("unknown") << std::optional<milliseconds>() << 16ms;
        QTest::addRow("zero") << std::optional<milliseconds>(0ms) << 16ms;
        QTest::addRow("short, clamped up") << std::optional<milliseconds>(1000ms) << 16ms;
        QTest::addRow("lower bound exactly") << std::optional<milliseconds>(12800ms) << 16ms;
        // The expected values fit duration / 800, held between 16 ms and 200 ms: 80000 / 800 =
        // 100, while 1000 / 800 is raised to 16 and 3600000 / 800 = 4500 is cut to 200. Unknown
        // and zero lengths take the lower bound.
        QTest::addRow("in range") << std::optional<milliseconds>(80000ms) << 100ms;
        QTest::addRow("upper bound exactly") << std::optional<milliseconds>(160000ms) << 200ms;
        QTest::addRow("an hour, clamped down") << std::optional<milliseconds>(3600000ms) << 200ms;
    }

    void tickerIntervalFollowsTheItemLength()
    {
        QFETCH(std::optional<milliseconds>, duration);
        QFETCH(milliseconds, interval);
        QCOMPARE(positionTickerInterval(duration), interval);

        // Declared before the ticker that refers to it, so it is destroyed after it.
        ScriptedHandler handler;
        PositionTicker ticker(handler);
        TrackItem item;
        item.id = QStringLiteral("1");
        item.duration = duration;
        handler.mediaItem.publish(item);
        // The item reaches the ticker through the event loop, so the interval has to be polled
        // for.
        QTRY_COMPARE(ticker.interval(), interval);
    }

    void tickerTellsOnlyChangedEstimates()
    {
        ScriptedHandler handler;
        PositionTicker ticker(handler);
        QSignalSpy positions(&ticker, &PositionTicker::positionChanged);
        QTRY_COMPARE(positions.count(), 1);   // the replayed initial state
        // takeFirst empties the spy, so the counts below start again from zero.
        QCOMPARE(positions.takeFirst().at(0).value<milliseconds>(), 0ms);

        // Paused: the update position, once, however often it is republished.
        handler.playbackState.publish(stateAt(5000ms, false, AudioPhase::Ready));
        QTRY_COMPARE(positions.count(), 1);
        QCOMPARE(positions.at(0).at(0).value<milliseconds>(), 5000ms);
        // Playing while buffering must not advance the estimate: it stays at 5000 ms and no signal
        // follows.
        handler.playbackState.publish(stateAt(5000ms, true, AudioPhase::Buffering));
        handler.playbackState.publish(stateAt(5000ms, false, AudioPhase::Ready));
        // A fixed wait, because a polling check for a count of 1 would pass at once, before a
        // surplus signal could arrive.
        QTest::qWait(100);
        QCOMPARE(positions.count(), 1);

        // Playing and ready: the estimate moves on with time, from the update position.
        handler.playbackState.publish(stateAt(1000ms, true, AudioPhase::Ready));
        QTRY_VERIFY(positions.count() >= 5);
        milliseconds previous = 0ms;
        // Entry 0 is the paused 5000 ms, so the playing estimates start at index 1. Each must be
        // strictly greater than the one before, which also rules out repeats; the 3000 ms limit
        // allows just under two seconds of progress from 1000 ms.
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
        // Checked without running the event loop, so stop() must publish Idle before it returns.
        // Position and playing flag carry over unchanged, and the future ends without a failure.
        QCOMPARE(handler.playbackState.value().phase, AudioPhase::Idle);
        QCOMPARE(handler.playbackState.value().updatePosition, 700ms);
        QVERIFY(handler.playbackState.value().playing);
        QCOMPARE(failureOf(stopped), QString());
    }

    // A queue holds its tracks as rows and makes each entry when it is read:
    // what is read is what was handed in, whatever the fields hold.
    void trackRowsGiveBackWhatWasHandedIn_data()
    {
        QTest::addColumn<TrackItem>("item");
        TrackItem t = plainTrack(QStringLiteral("1"));
        QTest::addRow("as the catalogue gives it") << t;
        t = plainTrack(QStringLiteral("2"));
        t.album = std::nullopt;
        t.artist = std::nullopt;
        t.artUri = std::nullopt;
        t.title = QString();
        QTest::addRow("absent album, artist and cover, empty title") << t;
        t = plainTrack(QStringLiteral("3"));
        t.artUri = QUrl(QStringLiteral("https://example.org/封面%20图.jpg?w=1&h=2"), QUrl::StrictMode);
        t.extras[QStringLiteral("url")] = QStringLiteral("https://example.org/音频 3.mp3");
        QTest::addRow("cover and address with CJK and escapes") << t;
        t = plainTrack(QStringLiteral("3a"));
        t.extras[QStringLiteral("url")] = QStringLiteral("http://127.0.0.1:9");
        QTest::addRow("address without a path") << t;
        t = plainTrack(QStringLiteral("3b"));
        t.extras[QStringLiteral("url")] = QStringLiteral("media/没有协议.mp3?from=a/b");
        QTest::addRow("address without a scheme") << t;
        t = plainTrack(QStringLiteral("4"));
        t.duration = 61234ms;
        QTest::addRow("length already known") << t;
        t = plainTrack(QStringLiteral("5"));
        // An int where the other tracks hold a string; the variant's type has to survive as well
        // as its value.
        t.extras[QStringLiteral("number")] = 5;
        QTest::addRow("an extra that is not a text") << t;
        t = plainTrack(QStringLiteral("6"));
        t.extras.remove(QStringLiteral("license"));
        t.extras.insert(QStringLiteral("other"), QStringLiteral("x"));
        QTest::addRow("other extras keys") << t;
        t = plainTrack(QStringLiteral("7"));
        t.extras[QStringLiteral("url")] = QVariant();
        t.extras[QStringLiteral("attribution")] = QString();
        QTest::addRow("no address, empty attribution") << t;
    }

    void trackRowsGiveBackWhatWasHandedIn()
    {
        QFETCH(TrackItem, item);
        // Between two plain tracks, so that a row reading its neighbour's cells shows.
        const QList<TrackItem> items{plainTrack(QStringLiteral("before")), item, plainTrack(QStringLiteral("after"))};
        const TrackRowsPtr rows = PackedTrackRows::of(items);
        QCOMPARE(rows->size(), 3);
        for (qsizetype row = 0; row < items.size(); ++row) {
            QVERIFY2(sameFields(rows->item(row), items.at(row)), qPrintable(QString::number(row)));
            QCOMPARE(rows->id(row), items.at(row).id);
            const QVariant url = items.at(row).extras.value(QStringLiteral("url"));
            // url() yields a value just when the extra holds a QString; the null variant in the
            // "no address" row must come back as nullopt.
            QCOMPARE(rows->url(row), url.typeId() == QMetaType::QString ? std::optional(url.toString()) : std::nullopt);
        }
        // A queue in another order, one entry replaced and one appended.
        TrackList queue(rows, QList<int>{2, 0, 1});
        const TrackItem timed = items.at(0).copyWithDuration(1000ms);
        // Replaces by queue position, not by row, so the entry that came from row 0 gains a
        // duration while its neighbours stay as they were. The appended track then takes position
        // 3.
        queue.replace(1, timed);
        queue.append(plainTrack(QStringLiteral("late")));
        QCOMPARE(queue.size(), 4);
        QVERIFY(sameFields(queue.at(0), items.at(2)));
        QVERIFY(sameFields(queue.at(1), timed));
        QVERIFY(sameFields(queue.at(2), items.at(1)));
        QCOMPARE(queue.id(3), QStringLiteral("late"));
        QCOMPARE(queue.last().id, QStringLiteral("late"));
    }

    void initBuildsOneHandlerOnce()
    {
        // Initialisation is static state, so this holds only while no earlier case in the same
        // process has called init.
        QVERIFY(!AudioService::isInitialized());
        int built = 0;
        AudioServiceConfig config;
        config.androidNotificationChannelId = QStringLiteral("test.channel");
        PlaybackHandler *handler = await(AudioService::init([&] { ++built; return new ScriptedHandler; }, config));
        QCOMPARE(built, 1);
        QCOMPARE(AudioService::handler(), handler);
        QCOMPARE(AudioService::config().androidNotificationChannelId, QStringLiteral("test.channel"));

        // A second init must report a failure without calling its factory: built stays at 1 and
        // the first handler remains in place.
        QVERIFY(!failureOf(AudioService::init([&] { ++built; return new ScriptedHandler; }, config)).isEmpty());
        QCOMPARE(built, 1);
        QCOMPARE(AudioService::handler(), handler);
    }
};

// Supplies a main() with a QCoreApplication and no GUI, which gives the waits above their event
// loop.
QTEST_GUILESS_MAIN(TestAudioService)
#include "tst_audio_service.moc"
