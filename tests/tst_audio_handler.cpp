/*
 * Drives a real MyAudioHandler against a local AudioServer, with libmpv on its null output, and
 * checks what the handler publishes. A Recorder listens to the queue, the current item and the
 * playback state, and keeps every delivery so that a test can look back at passing states.
 * Publications are delivered on later turns of the event loop, so a test issues a command and then
 * waits with the QTRY macros before it compares. The mapping functions are checked on their own,
 * from tables. The server is shared by the whole class, while the tests that play something each
 * build their own handler.
 */
#include "audio_fixture.h"
#include "audio_helpers/audio_handler.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "platform/mpv_library.h"
#include "startup.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <clocale>
#include <numeric>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Test tables store their columns by meta-type, so these enums need one before addColumn and
// QFETCH can carry them.
Q_DECLARE_METATYPE(PlayerPhase)
Q_DECLARE_METATYPE(AudioPhase)
Q_DECLARE_METATYPE(PlayerLoopMode)
Q_DECLARE_METATYPE(ServiceRepeatMode)

namespace {

// A multiple of five, so the addresses made with i % 5 use the server's five entries equally. The
// last valid index is kLong - 1, 99999.
constexpr int kLong = 100000;

// The address is a QVariant so that a test can pass an absent value or a number as well as text.
// Attribution and license are present but null, which makes the later comparison of whole extras
// maps cover null values too.
TrackItem track(const QString &id, const QVariant &url)
{
    TrackItem item;
    item.id = id;
    item.title = QStringLiteral("讲道 ") + id;
    item.extras = {{QStringLiteral("url"), url},
                   {QStringLiteral("number"), id},
                   {QStringLiteral("attribution"), QVariant()},
                   {QStringLiteral("license"), QVariant()}};
    return item;
}

// Reduces a queue to its ids in order, so that two orders can be compared without the lengths,
// which are filled in later.
QStringList ids(const TrackList &items)
{
    QStringList out;
    for (const TrackItem &t : items)
        out << t.id;
    return out;
}

// Everything a handler published, in delivery order.
struct Recorder {
    // Receiver for the three listeners, whose lambdas capture this. A QObject member makes the
    // struct uncopyable, so the captured address stays right. Tests declare the Recorder after the
    // handler, and it is therefore destroyed first.
    QObject context;
    // Entry 0 is the replay of the value the queue had when listening began, so the first real
    // change is entry 1.
    QList<QStringList> queues;
    QList<QList<TrackItem>> queueCopies;   // as each publication was delivered
    // An empty optional records that the handler published no current item, which differs from
    // nothing having been delivered yet.
    QList<std::optional<TrackItem>> items;
    QList<ServicePlaybackState> states;

    explicit Recorder(PlaybackHandler &handler)
    {
        handler.queue.listen(&context, [this](const TrackQueue &q) {
            queues.append(ids(*q));
            queueCopies.append(q->toList());
        });
        handler.mediaItem.listen(&context, [this](const std::optional<TrackItem> &i) { items.append(i); });
        handler.playbackState.listen(&context, [this](const ServicePlaybackState &s) { states.append(s); });
    }
    // Whether some delivered queue held `id` at `place` with `duration`.
    [[nodiscard]] bool queueHadDuration(qsizetype place, const QString &id, milliseconds duration) const
    {
        // Searches every delivery and not only the last. The size test comes first because at()
        // needs a valid place: place 1 needs at least two entries. An entry whose length is still
        // unknown never equals a duration.
        return std::any_of(queueCopies.cbegin(), queueCopies.cend(), [&](const QList<TrackItem> &q) {
            return q.size() > place && q.at(place).id == id && q.at(place).duration == duration;
        });
    }
    // Gives an empty string both before the first delivery and when the last one held no item. The
    // emptiness test must come first, as last() may not be called on an empty list.
    [[nodiscard]] QString currentId() const { return items.isEmpty() || !items.last() ? QString() : items.last()->id; }
};

} // namespace

// QTest runs the slots in the order they are declared. The last one registers process-wide
// services, which stay registered, so a slot added after it would start with them in place.
class TestAudioHandler : public QObject
{
    Q_OBJECT
    AudioServer _server;

    // The id and the server entry share one number, so the expected length follows from the id: m4
    // must report AudioServer::lengthOf(4).
    QList<TrackItem> tracks(std::initializer_list<int> which)
    {
        QList<TrackItem> out;
        for (int i : which)
            out.append(track(QStringLiteral("m%1").arg(i), _server.entry(i)));
        return out;
    }
    // libmpv's null output needs no sound device, so these tests can run on a machine without one.
    static PlaylistPlayer::Options nullOutput() { return {QStringLiteral("null")}; }

private Q_SLOTS:
    // The action travels as an int and is cast back in the test, because ServiceAction has no
    // meta-type declaration above.
    void controlsFollowThePlayingFlag_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<int>("action");
        QTest::addRow("playing") << true << "Pause" << "drawable/audio_service_pause" << int(ServiceAction::Pause);
        QTest::addRow("paused") << false << "Play" << "drawable/audio_service_play_arrow" << int(ServiceAction::Play);
    }

    void controlsFollowThePlayingFlag()
    {
        QFETCH(bool, playing);
        QFETCH(QString, label);
        QFETCH(QString, icon);
        QFETCH(int, action);
        // The lists are compared whole, so the order is part of the rule: the play or pause
        // control is at index 1 and Stop at index 2. The playlist test relies on this when it
        // reads controls.at(1).
        const QList<ServiceControl> expected{
            {QStringLiteral("drawable/audio_service_skip_previous"), QStringLiteral("Previous"), ServiceAction::SkipToPrevious},
            {icon, label, ServiceAction(action)},
            {QStringLiteral("drawable/audio_service_stop"), QStringLiteral("Stop"), ServiceAction::Stop},
            {QStringLiteral("drawable/audio_service_skip_next"), QStringLiteral("Next"), ServiceAction::SkipToNext},
        };
        QVERIFY(playbackControls(playing) == expected);
    }

    void phasesMapOneToOne_data()
    {
        QTest::addColumn<PlayerPhase>("player");
        QTest::addColumn<AudioPhase>("published");
        QTest::addRow("idle") << PlayerPhase::Idle << AudioPhase::Idle;
        QTest::addRow("loading") << PlayerPhase::Loading << AudioPhase::Loading;
        QTest::addRow("buffering") << PlayerPhase::Buffering << AudioPhase::Buffering;
        QTest::addRow("ready") << PlayerPhase::Ready << AudioPhase::Ready;
        QTest::addRow("completed") << PlayerPhase::Completed << AudioPhase::Completed;
    }

    void phasesMapOneToOne()
    {
        QFETCH(PlayerPhase, player);
        QFETCH(AudioPhase, published);
        QCOMPARE(toAudioPhase(player), published);
    }

    // The published mode has its own column because the way back is not exact: Group becomes the
    // loop mode All, and All is published as All, never as Group.
    void repeatModesMapToLoopModes_data()
    {
        QTest::addColumn<ServiceRepeatMode>("repeat");
        QTest::addColumn<PlayerLoopMode>("loop");
        QTest::addColumn<ServiceRepeatMode>("published");
        QTest::addRow("none") << ServiceRepeatMode::None << PlayerLoopMode::Off << ServiceRepeatMode::None;
        QTest::addRow("one") << ServiceRepeatMode::One << PlayerLoopMode::One << ServiceRepeatMode::One;
        QTest::addRow("all") << ServiceRepeatMode::All << PlayerLoopMode::All << ServiceRepeatMode::All;
        QTest::addRow("group loops all") << ServiceRepeatMode::Group << PlayerLoopMode::All << ServiceRepeatMode::All;
    }

    void repeatModesMapToLoopModes()
    {
        QFETCH(ServiceRepeatMode, repeat);
        QFETCH(PlayerLoopMode, loop);
        QFETCH(ServiceRepeatMode, published);
        QCOMPARE(toLoopMode(repeat), loop);
        QCOMPARE(toRepeatMode(loop), published);
        // Shuffle has just two published values here, chosen by a flag. These two checks do not
        // depend on the row.
        QCOMPARE(toShuffleMode(true), ServiceShuffleMode::All);
        QCOMPARE(toShuffleMode(false), ServiceShuffleMode::None);
    }

    void durationLandsOnTheCurrentEntry_data()
    {
        QTest::addColumn<std::optional<int>>("current");
        QTest::addColumn<int>("queueLength");
        QTest::addColumn<bool>("shuffle");
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<int>("place");   // -1: the report changes nothing
        // Place p of the shuffled queue holds list index order[p], so the function has to search
        // the other way: list index 2 is at place 0, and list index 1 at place 2.
        const QList<int> order{2, 0, 1};
        // Without shuffle the order list is ignored and index 1 stays at place 1, although the
        // order would put it at place 2.
        QTest::addRow("list order") << std::optional<int>(1) << 3 << false << order << 1;
        QTest::addRow("no current index") << std::optional<int>() << 3 << false << order << -1;
        QTest::addRow("empty queue") << std::optional<int>(0) << 0 << false << order << -1;
        // Three entries have indices 0 to 2, so 3 is the first index that must be turned down.
        QTest::addRow("index equal to the length") << std::optional<int>(3) << 3 << false << order << -1;
        QTest::addRow("index past the end") << std::optional<int>(7) << 3 << true << order << -1;
        QTest::addRow("shuffled: current 2 is first") << std::optional<int>(2) << 3 << true << order << 0;
        QTest::addRow("shuffled: current 1 is last") << std::optional<int>(1) << 3 << true << order << 2;
    }

    void durationLandsOnTheCurrentEntry()
    {
        QFETCH(std::optional<int>, current);
        QFETCH(int, queueLength);
        QFETCH(bool, shuffle);
        QFETCH(QList<int>, order);
        QFETCH(int, place);
        const std::optional<qsizetype> found = durationPlace(current, queueLength, shuffle, order);
        // An empty result is turned into -1, the value the table uses for a report that changes
        // nothing.
        QCOMPARE(found.value_or(-1), qsizetype(place));
    }

    // Follows one playlist from the call to a skip: the queue is emptied, the current item
    // appears, its length follows, and then the full queue is published.
    void newPlaylistPublishesQueueCurrentItemAndStates()
    {
        MyAudioHandler handler(nullOutput());
        Recorder seen(handler);
        QTRY_COMPARE(seen.queues.size(), 1);   // the replay of the initial empty queue

        QFuture<void> set = handler.setNewPlaylist(tracks({0, 1, 2}), 1);
        QVERIFY(set.isFinished());   // the caller goes on before the player has the list
        // Read without running the event loop, so Loading must be set inside the call itself.
        QCOMPARE(handler.player().phase(), PlayerPhase::Loading);

        QTRY_COMPARE(seen.currentId(), QStringLiteral("m1"));
        QTRY_COMPARE(seen.items.last()->duration, AudioServer::lengthOf(1));   // shown at once, its length follows
        QCOMPARE(seen.queues.at(1), QStringList());   // emptied first
        // Each item is published once, in list order, with the length it now has.
        QTRY_COMPARE(seen.queues.last(), (QStringList{"m0", "m1", "m2"}));
        // The start index is 1, so the length belongs to the second entry, m1.
        QVERIFY(seen.queueHadDuration(1, QStringLiteral("m1"), AudioServer::lengthOf(1)));
        QCOMPARE(handler.playlist().size(), 3);
        QCOMPARE(handler.playbackState.value().queueIndex, 1);

        QCOMPARE(failureOf(handler.play()), QString());
        // Both conditions are tested on the same state, since the playing flag and the phase may
        // change in separate publications.
        QTRY_VERIFY(seen.states.last().playing && seen.states.last().phase == AudioPhase::Ready);
        // Kept by value, so the checks below all look at one publication.
        const ServicePlaybackState playing = seen.states.last();
        QCOMPARE(playing.controls.at(1).label, QStringLiteral("Pause"));
        QCOMPARE(playing.systemActions, QSet<ServiceAction>{ServiceAction::Seek});
        // Indices into the controls: Previous, the play or pause toggle, and Next. Stop, at index
        // 2, is left out of the compact view.
        QCOMPARE(playing.compactActionIndices, (QList<int>{0, 1, 3}));
        // Loading is a passing phase and is over by now, so it has to be looked for in the
        // recorded history.
        QVERIFY(std::any_of(seen.states.cbegin(), seen.states.cend(),
                            [](const ServicePlaybackState &s) { return s.phase == AudioPhase::Loading; }));

        QCOMPARE(failureOf(handler.pause()), QString());
        QTRY_VERIFY(!seen.states.last().playing);
        QCOMPARE(seen.states.last().controls.at(1).label, QStringLiteral("Play"));

        // Reports that arrive later follow the entry libmpv moved on to.
        QCOMPARE(failureOf(handler.skipToNext()), QString());
        QTRY_COMPARE(seen.currentId(), QStringLiteral("m2"));
        QTRY_COMPARE(seen.items.last()->duration, AudioServer::lengthOf(2));
        // A skip moves the current item and leaves the entries of the queue in place.
        QCOMPARE(handler.queue.value()->size(), 3);
    }

    // The current item follows the entry itself, not only its length: two
    // quick skips (the length is unknown from the first on), the second onto
    // an entry that never reports a length, leave it on that entry.
    void currentItemFollowsEveryChangeOfEntry()
    {
        MyAudioHandler handler(nullOutput());
        Recorder seen(handler);
        QList<TrackItem> list = tracks({0, 1});
        // This entry sits at index 2, between playable ones, so that a wrong move on to m3 would
        // show.
        list.append(track(QStringLiteral("gone"), _server.url(QStringLiteral("missing.wav"))));
        list.append(tracks({3}));
        handler.setNewPlaylist(list, 0);
        // Waits for the first item's length, so that the skips start from an entry that is really
        // loaded. The tests go from left to right, as each guards the access in the next.
        QTRY_VERIFY(!seen.items.isEmpty() && seen.items.last() && seen.items.last()->duration);
        // Made before the skips, so that no message about this address can be missed.
        MessageCounter printed(QStringLiteral("missing.wav"));

        (void)handler.skipToNext();
        (void)handler.skipToNext();
        QTRY_COMPARE(seen.currentId(), QStringLiteral("gone"));
        QTRY_COMPARE(printed.count(), 1);
        // The checks above could pass for a moment only. This pause gives a late publication or a
        // second message time to arrive before the same values are read again.
        QTest::qWait(300);
        QCOMPARE(seen.currentId(), QStringLiteral("gone"));
        // Two skips from index 0 lead over 1 to 2.
        QCOMPARE(handler.playbackState.value().queueIndex, 2);
        QCOMPARE(printed.count(), 1);
    }

    // A long list's sources and its shuffled queue are made on pool threads;
    // what is published is the same as for a short list.
    void longListPlaysAndShufflesLikeAShortOne()
    {
        // The list has 5000 entries over five server files. The query in each address keeps the
        // addresses distinct, and the file, and with it the length, repeats every five entries.
        MyAudioHandler handler(nullOutput());
        Recorder seen(handler);
        QList<TrackItem> list;
        for (int i = 0; i < 5000; ++i)
            list.append(track(QStringLiteral("n%1").arg(i), _server.entry(i % 5) + QStringLiteral("?n=%1").arg(i)));
        // 2502 % 5 is 2, so the entry plays server file 2 and must report lengthOf(2).
        handler.setNewPlaylist(list, 2502);
        QTRY_COMPARE(seen.currentId(), QStringLiteral("n2502"));
        QTRY_COMPARE(seen.items.last()->duration, AudioServer::lengthOf(2));
        // The size is awaited first, as the current item is published before the full queue. The
        // line below then compares every id.
        QTRY_COMPARE(seen.queues.last().size(), 5000);
        QCOMPARE(seen.queues.last(), ids(list));
        QCOMPARE(handler.queue.value()->at(2502).duration, AudioServer::lengthOf(2));

        QCOMPARE(failureOf(handler.setShuffleMode(ServiceShuffleMode::All)), QString());
        QStringList shuffled;
        // shuffleIndices gives list indices in playing order, so looking each one up in the list
        // yields the ids the queue must show.
        for (int i : handler.player().shuffleIndices())
            shuffled << list.at(i).id;
        QTRY_COMPARE(seen.queues.last(), shuffled);
        // Shuffling puts the current entry first, so the next skip must reach place 1.
        QCOMPARE(shuffled.first(), QStringLiteral("n2502"));
        QCOMPARE(failureOf(handler.skipToNext()), QString());
        QTRY_COMPARE(seen.currentId(), shuffled.at(1));
        QTRY_VERIFY(seen.items.last()->duration.has_value());
        // The length has to land at the entry's place in the shuffled queue, 1, and not at its
        // index in the original list.
        QTRY_VERIFY(seen.queueHadDuration(1, shuffled.at(1), *seen.items.last()->duration));
    }

    // At 100,000 entries the queue is made of rows shared with the player's
    // list, its entries made when read: the order it publishes, the skips
    // round its ends and what a made entry shows follow a short list's rules.
    void orderRulesHoldOverAHundredThousandEntries_data()
    {
        QTest::addColumn<bool>("shuffled");
        QTest::addColumn<ServiceRepeatMode>("repeat");
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("place");   // in the published queue, of the entry the skip reaches; -1 the last
        // Starts on index 99999 with repeat on, so the next entry is index 0.
        QTest::addRow("list order, next wraps to the first") << false << ServiceRepeatMode::All << kLong - 1 << true << 0;
        QTest::addRow("list order, previous") << false << ServiceRepeatMode::None << 50000 << false << 49999;
        // After shuffling, the current entry is at place 0 whatever its list index was. Next
        // therefore reaches place 1.
        QTest::addRow("shuffled, next") << true << ServiceRepeatMode::None << 12345 << true << 1;
        // Previous from place 0 goes round to the end, which the test reads as place 99999.
        QTest::addRow("shuffled, previous wraps to the last") << true << ServiceRepeatMode::All << 777 << false << -1;
    }

    void orderRulesHoldOverAHundredThousandEntries()
    {
        QFETCH(bool, shuffled);
        QFETCH(ServiceRepeatMode, repeat);
        QFETCH(int, start);
        QFETCH(bool, forward);
        QFETCH(int, place);
        MyAudioHandler handler(nullOutput());
        QList<TrackItem> list;
        list.reserve(kLong);
        for (int i = 0; i < kLong; ++i)
            list.append(track(QStringLiteral("n%1").arg(i), _server.entry(i % 5) + QStringLiteral("?n=%1").arg(i)));
        handler.setNewPlaylist(list, start);
        // Reads the handler's latest value directly. A Recorder would copy all 100,000 entries at
        // each publication of the queue.
        auto currentId = [&] { return handler.mediaItem.value() ? handler.mediaItem.value()->id : QString(); };
        // Allows 30 seconds, as a list of this length may need more than the usual wait.
        QTRY_COMPARE_WITH_TIMEOUT(currentId(), list.at(start).id, 30000);
        QCOMPARE(failureOf(handler.setRepeatMode(repeat)), QString());
        if (shuffled)
            QCOMPARE(failureOf(handler.setShuffleMode(ServiceShuffleMode::All)), QString());

        // Starts as 0, 1, 2 and so on, and is replaced by the shuffled order when there is one.
        // The checks below can then use list.at(order.at(p)) in both cases.
        QList<int> order(kLong);
        std::iota(order.begin(), order.end(), 0);
        if (shuffled)
            order = handler.player().shuffleIndices();
        QTRY_COMPARE(handler.queue.value()->size(), kLong);
        // The size is the same before and after shuffling, so it cannot show that the new order
        // has arrived. The first id can: with start 12345 it changes from n0 to n12345.
        QTRY_COMPARE(handler.queue.value()->id(0), list.at(order.at(0)).id);
        // Counts the entries out of place and compares once at the end, instead of running a test
        // macro 100,000 times.
        qsizetype misplaced = 0;
        for (qsizetype p = 0; p < kLong; ++p)
            misplaced += handler.queue.value()->id(p) != list.at(order.at(p)).id;
        QCOMPARE(misplaced, 0);

        QCOMPARE(failureOf(forward ? handler.skipToNext() : handler.skipToPrevious()), QString());
        // Turns -1 into the last place, 99999.
        const qsizetype target = place < 0 ? kLong - 1 : place;
        // The reference stays valid because the list is not changed after this point.
        const TrackItem &expected = list.at(order.at(target));
        QTRY_COMPARE(currentId(), expected.id);
        QTRY_VERIFY(handler.mediaItem.value()->duration.has_value());
        const TrackItem shown = *handler.mediaItem.value();
        QCOMPARE(shown.title, expected.title);
        QCOMPARE(shown.extras, expected.extras);
        // The server file repeats every five entries: in the second row the target is index 49999,
        // and 49999 % 5 is 4.
        QCOMPARE(shown.duration, AudioServer::lengthOf(order.at(target) % 5));
        // Awaited separately, as the length may reach the queue after it has reached the current
        // item.
        QTRY_COMPARE(handler.queue.value()->at(target).duration, shown.duration);
    }

    void laterPlaylistSupersedesTheEarlierOne()
    {
        MyAudioHandler handler(nullOutput());
        Recorder seen(handler);
        // The second call follows with no turn of the event loop between them, so the first list
        // is still being loaded when it is replaced.
        handler.setNewPlaylist(tracks({0, 1}), 0);
        handler.setNewPlaylist(tracks({2, 3, 4}), 2);
        QTRY_COMPARE(seen.currentId(), QStringLiteral("m4"));
        QTRY_COMPARE(seen.queues.last(), (QStringList{"m2", "m3", "m4"}));
        // Three and not five: the second list replaces the first and is not added to it.
        QCOMPARE(handler.playlist().size(), 3);
        QTRY_COMPARE(seen.items.last()->duration, AudioServer::lengthOf(4));
        QCOMPARE(handler.playbackState.value().errorMessage, QString());   // superseded is no failure
    }

    // Entries set on a queue that has some are added after them, in order,
    // and play from the index given; many are joined on a pool thread.
    void entriesAddedToAQueueFollowIt_data()
    {
        QTest::addColumn<int>("added");
        // The two sizes are meant to take different ways, a direct join and one on a pool thread,
        // and must give the same queue.
        QTest::addRow("a few") << 2;
        QTest::addRow("many") << 2500;
    }
    void entriesAddedToAQueueFollowIt()
    {
        QFETCH(int, added);
        MyAudioHandler handler(nullOutput());
        Recorder seen(handler);
        handler.setNewPlaylist(tracks({0, 1}), 0);
        QTRY_COMPARE(seen.currentId(), QStringLiteral("m0"));
        QList<TrackItem> more;
        for (int i = 0; i < added; ++i)
            more.append(track(QStringLiteral("a%1").arg(i), _server.entry(i % 5) + QStringLiteral("?a=%1").arg(i)));
        // The index counts in the joined queue, after the two entries already there: 2 added give
        // 3, and 2500 added give 2501.
        const int start = 2 + added - 1;   // the last one added
        QCOMPARE(failureOf(handler.setQueueItems(more, start)), QString());
        QTRY_COMPARE_WITH_TIMEOUT(seen.currentId(), more.last().id, 10000);
        QStringList expected{"m0", "m1"};
        for (const TrackItem &t : more)
            expected << t.id;
        QTRY_COMPARE(seen.queues.last(), expected);
        // The entries that were there first keep their other fields too, not just their ids.
        QCOMPARE(handler.queue.value()->at(1).title, QStringLiteral("讲道 m1"));
    }

    void shuffleReordersTheQueueFromTheCurrentItem()
    {
        MyAudioHandler handler(nullOutput());
        Recorder seen(handler);
        const QList<TrackItem> list = tracks({0, 1, 2, 3, 4});
        handler.setNewPlaylist(list, 2);
        QTRY_COMPARE(seen.currentId(), QStringLiteral("m2"));

        QCOMPARE(failureOf(handler.setShuffleMode(ServiceShuffleMode::All)), QString());
        QTRY_VERIFY(handler.player().shuffleModeEnabled());
        QStringList shuffled;
        for (int i : handler.player().shuffleIndices())
            shuffled << list.at(i).id;
        // The current entry moves to the front, so every other entry is still ahead of it in the
        // new order.
        QCOMPARE(shuffled.first(), QStringLiteral("m2"));
        QTRY_COMPARE(seen.queues.last(), shuffled);
        QTRY_COMPARE(seen.states.last().shuffleMode, ServiceShuffleMode::All);

        // The next item in the shuffled queue plays, and its length lands on
        // its place in that queue.
        QCOMPARE(failureOf(handler.skipToNext()), QString());
        QTRY_COMPARE(seen.currentId(), shuffled.at(1));
        QTRY_VERIFY(seen.items.last()->duration.has_value());
        QCOMPARE(handler.queue.value()->at(1).id, shuffled.at(1));
        QVERIFY(seen.queueHadDuration(1, shuffled.at(1), *seen.items.last()->duration));

        QCOMPARE(failureOf(handler.setShuffleMode(ServiceShuffleMode::None)), QString());
        // Turning shuffle off brings the list order back, whichever entry is current.
        QTRY_COMPARE(seen.queues.last(), ids(list));
        // Group is no mode of its own for the player: it turns shuffle on just as All does.
        QCOMPARE(failureOf(handler.setShuffleMode(ServiceShuffleMode::Group)), QString());
        QTRY_VERIFY(handler.player().shuffleModeEnabled());

        // Group repeat becomes the loop mode All, and the published state then says All as well.
        QCOMPARE(failureOf(handler.setRepeatMode(ServiceRepeatMode::Group)), QString());
        QCOMPARE(handler.player().loopMode(), PlayerLoopMode::All);
        QTRY_COMPARE(seen.states.last().repeatMode, ServiceRepeatMode::All);
    }

    // A libmpv core costs threads and memory: none exists until something
    // is to be played, and an empty list lets the one that played go.
    void noLibmpvCoreUntilSomethingPlays()
    {
        MyAudioHandler handler(nullOutput());
        Recorder seen(handler);
        // Gives deferred work time to run, so a core started a little after construction would be
        // noticed.
        QTest::qWait(50);
        QVERIFY(!handler.player().hasMpvInstance());
        QCOMPARE(handler.playbackState.value().phase, AudioPhase::Idle);

        handler.setNewPlaylist(tracks({0}), 0);
        QTRY_COMPARE(seen.currentId(), QStringLiteral("m0"));
        QVERIFY(handler.player().hasMpvInstance());
        handler.setNewPlaylist({}, 0);
        // Checked with no wait in between: the core must be gone when the call returns. The empty
        // queue may arrive later, so the next line waits.
        QVERIFY(!handler.player().hasMpvInstance());
        QTRY_VERIFY(handler.queue.value()->isEmpty());
    }

    void stopKeepsTheQueueAndPublishesIdle()
    {
        MyAudioHandler handler(nullOutput());
        Recorder seen(handler);
        handler.setNewPlaylist(tracks({0, 1}), 0);
        QTRY_COMPARE(seen.currentId(), QStringLiteral("m0"));
        QCOMPARE(failureOf(handler.play()), QString());
        // Waits until the entry is ready, so that stop acts on a loaded player.
        QTRY_COMPARE(seen.states.last().phase, AudioPhase::Ready);

        QCOMPARE(failureOf(handler.stop()), QString());
        // The handler's own value is idle as soon as the command is done, while listeners get it
        // later. That is why the recorded state further down is awaited.
        QCOMPARE(handler.playbackState.value().phase, AudioPhase::Idle);
        QVERIFY(!handler.player().playing());
        QVERIFY(!handler.player().hasMpvInstance());
        QTRY_COMPARE(seen.states.last().phase, AudioPhase::Idle);
        // Stopping gives up the core but neither the published queue nor the handler's playlist.
        QCOMPARE(ids(*handler.queue.value()), (QStringList{"m0", "m1"}));
        QCOMPARE(handler.playlist().size(), 2);
    }

    void customActionLeavesEveryCommandInert()
    {
        MyAudioHandler handler(nullOutput());
        Recorder seen(handler);
        handler.setNewPlaylist(tracks({0, 1}), 0);
        QTRY_COMPARE(seen.currentId(), QStringLiteral("m0"));

        QCOMPARE(failureOf(handler.customAction(QStringLiteral("any name"))), QString());
        // Any action name disposes of the player. This cannot be undone on the same handler.
        QVERIFY(handler.player().isDisposed());
        QTRY_COMPARE(seen.states.last().phase, AudioPhase::Idle);
        // Taken after the idle state has been delivered, so that any later growth comes from the
        // commands below.
        const qsizetype statesBefore = seen.states.size();

        // Each command must still return a finished future, or a caller waiting for it would hang.
        const QList<QFuture<void>> commands{handler.play(), handler.skipToNext(), handler.seek(100ms),
                                            handler.setShuffleMode(ServiceShuffleMode::All)};
        for (const QFuture<void> &f : commands)
            QVERIFY(f.isFinished());
        // Gives a stray publication time to arrive before the states are counted again.
        QTest::qWait(50);
        QVERIFY(!handler.player().playing());
        QVERIFY(!handler.player().hasMpvInstance());
        // The list has a second entry, so a skip that still worked would have moved this to 1.
        QCOMPARE(handler.player().currentIndex(), 0);
        QCOMPARE(seen.states.size(), statesBefore);
    }

    void trackWithoutAnAddressFailsBeforeLoading_data()
    {
        QTest::addColumn<QVariant>("url");
        QTest::addRow("absent") << QVariant();
        // A QVariant holding 42 could be converted to text, so the address has to be judged by its
        // type and not by a conversion.
        QTest::addRow("not text") << QVariant(42);
    }

    void trackWithoutAnAddressFailsBeforeLoading()
    {
        QFETCH(QVariant, url);
        MyAudioHandler handler(nullOutput());
        // The start entry is good and the bad one comes after it. One bad address turns down the
        // whole list, not just its own entry.
        QList<TrackItem> list = tracks({0});
        list.append(track(QStringLiteral("bad"), url));
        // Must be set before the call that prints. QTest also fails the test if the announced
        // message never comes.
        QTest::ignoreMessage(QtWarningMsg, "Track bad has no text under \"url\"");
        QVERIFY(handler.setNewPlaylist(list, 0).isFinished());
        // The console has the technical line (above); the screens the listener's.
        QTRY_COMPARE(handler.playbackState.value().errorMessage, QStringLiteral("地址无效"));
        QVERIFY(handler.playlist().isEmpty());
        QVERIFY(handler.queue.value()->isEmpty());
        // Tests that there is no index at all. An index of 0 would count as present.
        QVERIFY(!handler.player().currentIndex());
    }

    // A libmpv core that cannot start fails the first load, printed once;
    // the handler stays usable.
    void coreThatCannotStartIsPrintedAndTheHandlerStaysUsable()
    {
        MyAudioHandler handler(PlaylistPlayer::Options{QStringLiteral("null:foo=bar")});
        // The warning is not announced yet. If building the handler already printed it, the
        // expectation set on the next line would stay unmet, so this shows that the core starts
        // with the first load.
        QTest::qWait(10);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^libmpv refused option ao=null:foo=bar")));
        // The future reports no failure although the load fails. The failure is found in the
        // published state.
        QCOMPARE(failureOf(handler.setNewPlaylist(tracks({0}), 0)), QString());
        QTRY_COMPARE(handler.playbackState.value().errorMessage, QStringLiteral("无法播放这个音频"));   // not libmpv's words
        QVERIFY(!handler.player().hasMpvInstance());
        // The loop mode is accepted and kept without a core.
        QCOMPARE(failureOf(handler.setRepeatMode(ServiceRepeatMode::One)), QString());
        QCOMPARE(handler.player().loopMode(), PlayerLoopMode::One);
        QCOMPARE(failureOf(handler.stop()), QString());
        QCOMPARE(handler.playbackState.value().phase, AudioPhase::Idle);
        // Stop clears the message of the failed load as well as the phase.
        QCOMPARE(handler.playbackState.value().errorMessage, QString());
    }

    // Runs the application's own set-up, then checks that the locator and the audio service hand
    // out the same handler object.
    void startUpRegistersTheOneHandlerFirst()
    {
        QCOMPARE(failureOf(setupServiceLocator()), QString());
        PlaybackHandler &registered = getIt().get<PlaybackHandler>();
        QVERIFY(dynamic_cast<MyAudioHandler *>(&registered));
        QCOMPARE(AudioService::handler(), &registered);
        QCOMPARE(AudioService::config().androidNotificationChannelId, QStringLiteral("ostrel.podcast.audio"));
        QCOMPARE(AudioService::config().androidNotificationChannelName, QStringLiteral("Ostrel播客"));
        QVERIFY(getIt().isRegistered<SqlManager>());
        // A second start must report a failure, where the other checks expect an empty text.
        QVERIFY(!failureOf(initAudioService()).isEmpty());   // the service starts once
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Must come after the application object, because QCoreApplication takes the locale from the
    // environment on Unix and would undo an earlier setting. It must also come before libmpv is
    // used.
    std::setlocale(LC_NUMERIC, "C");   // libmpv refuses other decimal separators
    initMpvLibrary();
    // Built after the application object, since its AudioServer member works with the event loop.
    TestAudioHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audio_handler.moc"
