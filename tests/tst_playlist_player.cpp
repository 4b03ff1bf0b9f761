#include "audio_fixture.h"
#include "platform/mpv_library.h"
#include "platform/playlist_player.h"
#include "video_fixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>
#include <clocale>
#include <tuple>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Lets the enum be stored in a QVariant, which the data tables need for their loop column and
// QFETCH needs to read it back.
Q_DECLARE_METATYPE(PlayerLoopMode)

class TestPlaylistPlayer : public QObject
{
    Q_OBJECT
    AudioServer _server;

    // The tag holds the number of the served file, not the position in the list. With entries({0,
    // 1, 4}), index 2 carries tag 4 and its duration must be lengthOf(4). Tests with shuffled or
    // replaced lists read the tag to see which entry they got.
    QList<UriAudioSource> entries(std::initializer_list<int> which)
    {
        QList<UriAudioSource> out;
        for (int i : which)
            out.append(UriAudioSource{QUrl(_server.entry(i)), i});
        return out;
    }

    // No sound device is needed, yet the position still advances, so the tests that wait for an
    // entry to end work on a machine without audio.
    static PlaylistPlayer::Options nullOutput() { return {QStringLiteral("null")}; }

    // Loads and waits until libmpv has opened the initial entry.
    static void loadAndWait(PlaylistPlayer &player, const QList<UriAudioSource> &list, int index)
    {
        // The comparison returns from this helper only; after a failure the calling test carries
        // on to its own next line.
        QCOMPARE(failureOf(player.load(list, index)), QString());
        // The duration is known once libmpv has opened the file, so its presence marks the point
        // from which seeks and position checks make sense.
        QTRY_VERIFY(player.duration().has_value());
    }

private Q_SLOTS:
    void loadsAtInitialIndexThenPlaysThroughToTheEnd()
    {
        // The spies are attached before load() because the new sequence is signalled during that
        // call; a spy made afterwards would miss it.
        PlaylistPlayer player(nullOutput());
        QSignalSpy sequences(&player, &PlaylistPlayer::sequenceStateChanged);
        QSignalSpy durations(&player, &PlaylistPlayer::durationChanged);

        // Starting at index 1 rather than 0 shows that the index is honoured: a player that opened
        // the first entry would report lengthOf(0) below.
        QFuture<void> loading = player.load(entries({0, 1, 2}), 1);
        // The sequence is announced at once, while libmpv is still opening.
        QVERIFY(!sequences.isEmpty());
        const auto announced = sequences.last().at(0).value<SequenceState>();
        QCOMPARE(announced.sequence.size(), 3);
        QCOMPARE(announced.currentIndex, 1);
        QCOMPARE(player.phase(), PlayerPhase::Loading);

        QCOMPARE(failureOf(loading), QString());
        QCOMPARE(player.currentIndex(), 1);
        QCOMPARE(player.duration(), AudioServer::lengthOf(1));
        // The signal must carry the same value as the getter, so a listener that sees only
        // durationChanged is not left with an older length.
        QCOMPARE(durations.last().at(0).value<std::optional<milliseconds>>(), AudioServer::lengthOf(1));
        QCOMPARE(player.phase(), PlayerPhase::Ready);
        // Loading alone must not start playback; that takes the play() below.
        QVERIFY(!player.playing());

        QSignalSpy events(&player, &PlaylistPlayer::playbackEvent);
        QCOMPARE(failureOf(player.play()), QString());
        QVERIFY(player.playing());
        QVERIFY(!events.isEmpty());
        QTRY_VERIFY(player.position() > 100ms);
        // libmpv moves on by itself and stops at the end of the list.
        QTRY_COMPARE(player.currentIndex(), 2);
        QTRY_COMPARE(player.duration(), AudioServer::lengthOf(2));
        QTRY_COMPARE_WITH_TIMEOUT(player.phase(), PlayerPhase::Completed, 3000);
        // Reaching the end changes the phase but leaves playing() true. Code that wants to know
        // whether the list has ended has to look at the phase.
        QVERIFY(player.playing());
        QCOMPARE(player.currentIndex(), 2);
        // At completion the position equals the full length, even though libmpv lets go of an
        // entry before its last samples have sounded.
        QCOMPARE(player.position(), AudioServer::lengthOf(2));
    }

    void skipsFollowLoopMode_data()
    {
        // The list has indexes 0 to 2. From start 2, next stays on 2 with loop off and wraps to 0
        // with loop all; with loop one, a skip from 1 stays on 1 in both directions.
        QTest::addColumn<PlayerLoopMode>("loop");
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("expected");
        QTest::addRow("off next") << PlayerLoopMode::Off << 1 << true << 2;
        QTest::addRow("off previous") << PlayerLoopMode::Off << 1 << false << 0;
        QTest::addRow("off next past the end") << PlayerLoopMode::Off << 2 << true << 2;
        QTest::addRow("off previous before the start") << PlayerLoopMode::Off << 0 << false << 0;
        QTest::addRow("all next wraps") << PlayerLoopMode::All << 2 << true << 0;
        QTest::addRow("all previous wraps") << PlayerLoopMode::All << 0 << false << 2;
        QTest::addRow("one next restarts") << PlayerLoopMode::One << 1 << true << 1;
        QTest::addRow("one previous restarts") << PlayerLoopMode::One << 1 << false << 1;
    }

    void skipsFollowLoopMode()
    {
        QFETCH(PlayerLoopMode, loop);
        QFETCH(int, start);
        QFETCH(bool, forward);
        QFETCH(int, expected);

        PlaylistPlayer player(nullOutput());
        loadAndWait(player, entries({0, 1, 2}), start);
        player.setLoopMode(loop);
        // Moving to 300 ms first separates outcomes that share an index: a restarted entry goes
        // back to 0 ms, while a skip with nowhere to go leaves 300 ms.
        QCOMPARE(failureOf(player.seek(300ms)), QString());
        QTRY_COMPARE(player.position(), 300ms);
        // Created after the initial entry has opened, so anything it records below means that a
        // file was opened by the skip.
        QSignalSpy durations(&player, &PlaylistPlayer::durationChanged);

        QFuture<void> skip = forward ? player.seekToNext() : player.seekToPrevious();
        QCOMPARE(failureOf(skip), QString());
        QCOMPARE(player.currentIndex(), expected);
        // Three outcomes follow: another entry was opened, the same entry was restarted, or
        // nothing happened. The loop mode decides between the last two when the index is
        // unchanged.
        if (expected != start) {
            // The length libmpv reports tells which file it really opened.
            QTRY_COMPARE(player.duration(), AudioServer::lengthOf(expected));
            QTRY_COMPARE(player.phase(), PlayerPhase::Ready);
            QCOMPARE(player.position(), 0ms);
        } else if (loop == PlayerLoopMode::One) {
            QTRY_COMPARE(player.position(), 0ms);
            QCOMPARE(player.duration(), AudioServer::lengthOf(start));
            QVERIFY(durations.isEmpty());   // restarted in place, not reopened
        } else {
            // A skip past either end still gives a finished future without a failure, so a caller
            // waiting on it is not held up.
            QVERIFY(skip.isFinished());
            QCOMPARE(player.position(), 300ms);
            QVERIFY(durations.isEmpty());
        }
    }

    void naturalEndFollowsLoopMode_data()
    {
        QTest::addColumn<PlayerLoopMode>("loop");
        QTest::addRow("off completes on the last entry") << PlayerLoopMode::Off;
        QTest::addRow("all wraps to the first") << PlayerLoopMode::All;
        QTest::addRow("one plays the entry again") << PlayerLoopMode::One;
    }

    void naturalEndFollowsLoopMode()
    {
        QFETCH(PlayerLoopMode, loop);
        const int start = 2;   // the 1000 ms file: the last entry of the list

        PlaylistPlayer player(nullOutput());
        // Index 2 of this list is file 4, which is why the checks below pair currentIndex() 2 with
        // lengthOf(4).
        loadAndWait(player, entries({0, 1, 4}), start);
        player.setLoopMode(loop);
        QCOMPARE(failureOf(player.play()), QString());
        // libmpv leaves an entry when the output has taken its last samples,
        // a few hundred milliseconds before they have sounded.
        QTRY_VERIFY(player.position() > 250ms);
        bool restarted = false;
        // The restart is noted inside the signal because the position stays under 150 ms only
        // briefly and a polling check could miss it. Connecting after the wait for 250 ms keeps
        // the events of the first start from setting the flag.
        connect(&player, &PlaylistPlayer::playbackEvent, this, [&] {
            if (player.position() < 150ms && player.currentIndex() == start)
                restarted = true;
        });

        // With loop off the index stays and the phase becomes Completed; with loop all the index
        // goes from 2 to 0; with loop one neither changes, so only the flag set above can show the
        // second round.
        switch (loop) {
        case PlayerLoopMode::Off:
            QTRY_COMPARE_WITH_TIMEOUT(player.phase(), PlayerPhase::Completed, 3000);
            QCOMPARE(player.currentIndex(), start);
            QVERIFY(player.playing());
            QCOMPARE(player.position(), AudioServer::lengthOf(4));
            break;
        case PlayerLoopMode::All:
            QTRY_COMPARE_WITH_TIMEOUT(player.currentIndex(), 0, 3000);
            QTRY_COMPARE(player.duration(), AudioServer::lengthOf(0));
            QCOMPARE(player.phase(), PlayerPhase::Ready);
            break;
        case PlayerLoopMode::One:
            QTRY_VERIFY_WITH_TIMEOUT(restarted, 3000);
            QCOMPARE(player.currentIndex(), start);
            QCOMPARE(player.phase(), PlayerPhase::Ready);
            break;
        }
    }

    void laterLoadOrStopInterruptsALoad()
    {
        PlaylistPlayer player(nullOutput());
        QFuture<void> first = player.load(entries({0, 1}), 0);
        // The second load comes before the first one has been waited for. The first future must
        // then fail instead of staying pending, and the player must end up with the second list.
        QFuture<void> second = player.load(entries({2, 3}), 1);
        QCOMPARE(failureOf(first), QStringLiteral("Loading interrupted"));
        QCOMPARE(failureOf(second), QString());
        QCOMPARE(player.currentIndex(), 1);
        QCOMPARE(player.duration(), AudioServer::lengthOf(3));
        // Tag 2 at position 0 belongs to the second list; the first list would give tag 0 here.
        QCOMPARE(player.sequenceState().sequence.at(0).tag.toInt(), 2);

        QFuture<void> third = player.load(entries({4}), 0);
        // Stopping settles a pending load in the same way as a newer load does, but leaves the
        // phase at Idle because nothing takes its place.
        player.stop();
        QCOMPARE(failureOf(third), QStringLiteral("Loading interrupted"));
        QCOMPARE(player.phase(), PlayerPhase::Idle);
    }

    void refusesAddressesThatAreNotHttp_data()
    {
        QTest::addColumn<QString>("address");
        // The file exists, since main opens and fills it before the tests run. The refusal
        // therefore comes from the kind of address and not from a missing file.
        QTest::addRow("file URL of a real WAV") << QStringLiteral("file://%1").arg(_wavFile.fileName());
        QTest::addRow("bare path") << _wavFile.fileName();
        QTest::addRow("data URL") << QStringLiteral("data:audio/wav;base64,UklGRg==");
        QTest::addRow("ftp") << QStringLiteral("ftp://127.0.0.1/a0.wav");
        // The rest of this address is one the server really answers, so only the prefix in front
        // of it can be the reason for refusing it.
        QTest::addRow("libmpv lavf prefix") << QStringLiteral("lavf://") + _server.entry(0);
        QTest::addRow("libmpv lavfi device") << QStringLiteral("av://lavfi:sine");
        QTest::addRow("http without host") << QStringLiteral("http:///a0.wav");
    }

    void refusesAddressesThatAreNotHttp()
    {
        QFETCH(QString, address);
        PlaylistPlayer player(nullOutput());
        QSignalSpy sequences(&player, &PlaylistPlayer::sequenceStateChanged);

        // A refused entry refuses the whole list, before libmpv is involved.
        QList<UriAudioSource> list = entries({0});
        // The bad address is placed second, behind a good one, so a check that looked at the first
        // entry alone would let this list through.
        list.append(UriAudioSource{QUrl(address), 1});
        QVERIFY(failureOf(player.load(list, 1)).startsWith(QStringLiteral("Refused to play")));
        // Without an instance, a signal or a current index, the refused call has left the new
        // player as it was.
        QVERIFY(!player.hasMpvInstance());
        QVERIFY(sequences.isEmpty());
        QVERIFY(!player.currentIndex());
    }

    void brokenSourcesDoNotWedgeThePlayer_data()
    {
        QTest::addColumn<QString>("path");
        // The first row names a file the server does not have; the second gets an answer that
        // cannot be played as media.
        QTest::addRow("404") << QStringLiteral("missing.wav");
        QTest::addRow("not media") << QStringLiteral("page.html");
    }

    void brokenSourcesDoNotWedgeThePlayer()
    {
        QFETCH(QString, path);
        const UriAudioSource broken{QUrl(_server.url(path)), -1};
        PlaylistPlayer player(nullOutput());

        // The entry a load waits for fails the load.
        const QString failure = failureOf(player.load({broken, entries({1}).first()}, 0));
        QVERIFY2(failure.contains(path), qPrintable(failure));

        // Reached while playing, it is reported as skipped and playback goes on.
        QSignalSpy errors(&player, &PlaylistPlayer::entrySkipped);
        loadAndWait(player, {entries({0}).first(), broken, entries({2}).first()}, 0);
        QCOMPARE(player.duration(), AudioServer::lengthOf(0));
        QCOMPARE(failureOf(player.play()), QString());
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 3000);
        QVERIFY(errors.first().at(0).toString().contains(path));
        QCOMPARE(errors.first().at(1).toInt(), 1);
        QTRY_COMPARE(player.currentIndex(), 2);
        QTRY_COMPARE(player.duration(), AudioServer::lengthOf(2));
        QVERIFY(player.playing());
    }

    // A player that goes while it asks a failed address why still fails the
    // load that waited for that entry: a cancelled load reads as nothing wrong.
    void aPlayerGoneDuringTheAddressCheckFailsItsLoad()
    {
        // Before the server: its handler thread reads them until it stops.
        std::atomic<bool> asked{false};
        std::atomic<bool> answer{false};
        TestHttpServer http;   // keeps nothing open for its stop to wait out
        http.server().Get("/held.wav", [&](const httplib::Request &req, httplib::Response &res) {
            if (req.get_header_value("Range") == "bytes=0-1023") {   // the player's own question
                asked = true;
                // Bounded: a player whose teardown waited for this answer
                // fails the case below instead of hanging it.
                for (int i = 0; i < 2000 && !answer; ++i)
                    std::this_thread::sleep_for(5ms);
            }
            res.status = 404;
        });
        auto player = std::make_unique<PlaylistPlayer>(nullOutput());
        QFuture<void> load = player->load({UriAudioSource{QUrl(http.baseUrl() + "held.wav"), -1}}, 0);
        QTRY_VERIFY_WITH_TIMEOUT(asked, 10000);
        player.reset();
        answer = true;
        // A cancel has no failure text.
        const QString failure = failureOf(load);
        QVERIFY2(failure.contains(QStringLiteral("held.wav")), qPrintable(failure));
    }

    void disposeMakesEveryCommandInert()
    {
        PlaylistPlayer player(nullOutput());
        loadAndWait(player, entries({0, 1, 2}), 0);
        // Disposing while playing is the harder case: libmpv is running and may still have events
        // on the way.
        QCOMPARE(failureOf(player.play()), QString());
        QCOMPARE(failureOf(player.dispose()), QString());
        QVERIFY(!player.hasMpvInstance());

        // These spies start empty after dispose(), so a single signal from any command below is
        // enough to fail the test.
        QSignalSpy events(&player, &PlaylistPlayer::playbackEvent);
        QSignalSpy sequences(&player, &PlaylistPlayer::sequenceStateChanged);
        QSignalSpy durations(&player, &PlaylistPlayer::durationChanged);
        // After disposal a command gives back a future that is already finished and carries no
        // failure. Callers can still wait on it during shutdown without hanging or handling an
        // error.
        const QList<QFuture<void>> commands{
            player.play(), player.seek(200ms), player.seekToNext(), player.seekToPrevious(),
            player.load(entries({2}), 0), player.shuffle(), player.setShuffleModeEnabled(true),
            player.pause(), player.stop(),
        };
        // setLoopMode() is kept out of the list of futures; that it was ignored shows in
        // loopMode() still being Off at the end.
        player.setLoopMode(PlayerLoopMode::All);
        for (const QFuture<void> &f : commands) {
            QVERIFY(f.isFinished());
            QCOMPARE(failureOf(f), QString());
        }
        QTest::qWait(50);   // let any stray libmpv wakeup run
        QVERIFY(events.isEmpty());
        QVERIFY(sequences.isEmpty());
        QVERIFY(durations.isEmpty());
        QVERIFY(!player.hasMpvInstance());
        QVERIFY(!player.playing());
        QCOMPARE(player.loopMode(), PlayerLoopMode::Off);
    }

    void shuffleOrderStartsAtTheCurrentEntry()
    {
        PlaylistPlayer player(nullOutput());
        loadAndWait(player, entries({0, 1, 2, 3, 4}), 2);
        QSignalSpy sequences(&player, &PlaylistPlayer::sequenceStateChanged);

        QCOMPARE(failureOf(player.shuffle()), QString());
        const QList<int> order = player.shuffleIndices();
        QCOMPARE(order.first(), 2);
        QList<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sorted, (QList<int>{0, 1, 2, 3, 4}));
        QCOMPARE(sequences.count(), 1);

        QCOMPARE(failureOf(player.setShuffleModeEnabled(true)), QString());
        const auto state = sequences.last().at(0).value<SequenceState>();
        QVERIFY(state.shuffleModeEnabled);
        QList<int> effective;
        for (const UriAudioSource &s : state.effectiveSequence())
            effective.append(s.tag.toInt());
        QCOMPARE(effective, order);

        // libmpv's own playlist follows the order: it moves on to order[1] by itself...
        QCOMPARE(failureOf(player.play()), QString());
        QTRY_COMPARE_WITH_TIMEOUT(player.currentIndex(), order.at(1), 3000);
        // Paused from here: an entry lasts under a second, and on a loaded
        // machine one could end (and libmpv move on) before a check looks.
        QCOMPARE(failureOf(player.pause()), QString());
        QTRY_COMPARE(player.duration(), AudioServer::lengthOf(order.at(1)));
        // ...and skips go through the same order.
        QCOMPARE(failureOf(player.seekToNext()), QString());
        QCOMPARE(player.currentIndex(), order.at(2));
        QTRY_COMPARE(player.duration(), AudioServer::lengthOf(order.at(2)));

        // Shuffle off: list order again, from the same entry.
        QCOMPARE(failureOf(player.setShuffleModeEnabled(false)), QString());
        const int current = order.at(2);
        QCOMPARE(failureOf(player.seekToPrevious()), QString());
        if (current == 0) {
            QCOMPARE(player.currentIndex(), 0);
        } else {
            QCOMPARE(player.currentIndex(), current - 1);
            QTRY_COMPARE(player.duration(), AudioServer::lengthOf(current - 1));
        }
    }

    void stopKeepsTheListAndPlayResumes()
    {
        PlaylistPlayer player(nullOutput());
        // The longest entry in the middle: a loaded machine can lag its events
        // by a few hundred ms, and the resumed entry must not end meanwhile.
        loadAndWait(player, entries({0, 4, 2}), 1);
        QCOMPARE(failureOf(player.seek(250ms)), QString());
        QTRY_COMPARE(player.position(), 250ms);

        QCOMPARE(failureOf(player.stop()), QString());
        QVERIFY(!player.hasMpvInstance());
        QVERIFY(!player.playing());
        QCOMPARE(player.phase(), PlayerPhase::Idle);
        QCOMPARE(player.currentIndex(), 1);
        QCOMPARE(player.sequenceState().sequence.size(), 3);

        // The first moment the new instance is ready shows where it resumed.
        std::optional<std::tuple<int, milliseconds, milliseconds>> resumed;
        connect(&player, &PlaylistPlayer::playbackEvent, this, [&] {
            if (!resumed && player.phase() == PlayerPhase::Ready)
                resumed = {player.currentIndex().value_or(-1), player.position(), player.duration().value_or(0ms)};
        });
        QCOMPARE(failureOf(player.play()), QString());
        QVERIFY(player.hasMpvInstance());
        QTRY_VERIFY(resumed.has_value());
        QCOMPARE(std::get<0>(*resumed), 1);
        QVERIFY(std::get<1>(*resumed) >= 250ms);
        QCOMPARE(std::get<2>(*resumed), AudioServer::lengthOf(4));
        QVERIFY(player.playing());
        QTRY_COMPARE_WITH_TIMEOUT(player.currentIndex(), 2, 3000);
    }

    // However long the list, libmpv holds the current entry and the one that
    // follows it, refreshed as playback, skips, shuffle and loop mode change.
    void libmpvHoldsOnlyTheCurrentAndTheNextEntry()
    {
        QList<UriAudioSource> list;
        // Five files serve the whole list, and the query makes the addresses distinct: entry 1001
        // is file 1 with ?n=1001. Without it, entries 1001 and 1006 could not be told apart in
        // libmpv's playlist.
        for (int i = 0; i < 2000; ++i)
            list.append(UriAudioSource{QUrl(_server.entry(i % 5) + QStringLiteral("?n=%1").arg(i)), i});
        auto at = [&](std::initializer_list<int> which) {
            QStringList out;
            for (int i : which)
                out << list.at(i).uri.toString(QUrl::FullyEncoded);
            return out;
        };
        PlaylistPlayer player(nullOutput());
        loadAndWait(player, list, 1000);
        QTRY_COMPARE(player.mpvPlaylist(), at({1000, 1001}));

        // libmpv plays on by itself; what follows is appended behind it.
        QCOMPARE(failureOf(player.play()), QString());
        QTRY_COMPARE_WITH_TIMEOUT(player.currentIndex(), 1001, 3000);
        // The entry that has been played is dropped from the front as the next one is added at the
        // back, so the playlist stays at two.
        QTRY_COMPARE(player.mpvPlaylist(), at({1001, 1002}));
        QCOMPARE(failureOf(player.pause()), QString());

        QCOMPARE(failureOf(player.seekToPrevious()), QString());
        QTRY_COMPARE(player.mpvPlaylist(), at({1000, 1001}));

        QCOMPARE(failureOf(player.shuffle()), QString());
        QCOMPARE(failureOf(player.setShuffleModeEnabled(true)), QString());
        const int following = player.shuffleIndices().at(1);
        QCOMPARE(player.shuffleIndices().at(0), 1000);
        // Switching the shuffle mode replaces only the second place. The current entry stays
        // first, both when shuffle goes on and when it goes off again.
        QTRY_COMPARE(player.mpvPlaylist(), at({1000, following}));
        QCOMPARE(failureOf(player.setShuffleModeEnabled(false)), QString());
        QTRY_COMPARE(player.mpvPlaylist(), at({1000, 1001}));

        // The last entry: nothing follows with loop off, the first with loop all.
        loadAndWait(player, list, 1999);
        QTRY_COMPARE(player.mpvPlaylist(), at({1999}));
        player.setLoopMode(PlayerLoopMode::All);
        // Changing the loop mode is enough to refresh what follows; no skip or reload is needed
        // for entry 0 to appear behind 1999.
        QTRY_COMPARE(player.mpvPlaylist(), at({1999, 0}));
    }

    // A long list starts with its tapped entry alone: the whole list is then
    // placed around that entry, which plays on undisturbed, and what follows
    // it comes from the whole list, in list or shuffle order.
    void wholeListIsPlacedAroundThePlayingEntry()
    {
        QList<UriAudioSource> list;
        for (int i = 0; i < 3000; ++i)
            list.append(UriAudioSource{QUrl(_server.entry(i % 5) + QStringLiteral("?n=%1").arg(i)), i});
        const QString tapped = list.at(1500).uri.toString(QUrl::FullyEncoded);
        PlaylistPlayer player(nullOutput());
        loadAndWait(player, {list.at(1500)}, 0);
        // Paused where a reopened entry could not be: at 300 ms, not the start.
        QCOMPARE(failureOf(player.seek(300ms)), QString());
        QCOMPARE(player.mpvPlaylist(), QStringList{tapped});

        // Refused, changing nothing: the list does not hold the current entry there.
        QVERIFY(failureOf(player.replaceAroundCurrent(list, 1499)).contains(QStringLiteral("not the entry now current")));
        QCOMPARE(player.sequenceState().sequence.size(), 1);

        QSignalSpy events(&player, &PlaylistPlayer::playbackEvent);
        QCOMPARE(failureOf(player.replaceAroundCurrent(list, 1500)), QString());
        QCOMPARE(player.currentIndex(), 1500);
        QCOMPARE(player.sequenceState().sequence.size(), 3000);
        // The entry itself has not changed, but its index went from 0 to 1500, so listeners must
        // be told.
        QVERIFY(!events.isEmpty());
        QTRY_COMPARE(player.mpvPlaylist(), (QStringList{tapped, list.at(1501).uri.toString(QUrl::FullyEncoded)}));
        // Gives a wrongly reopened entry time to show itself, as its position would then no longer
        // be 300 ms.
        QTest::qWait(100);
        QCOMPARE(player.position(), 300ms);
        QCOMPARE(player.phase(), PlayerPhase::Ready);

        QCOMPARE(failureOf(player.setShuffleModeEnabled(true)), QString());
        // With shuffle on, replacing the list must also produce an order for all 3000 entries,
        // with the current one in front so that nothing before it is skipped.
        QCOMPARE(failureOf(player.replaceAroundCurrent(list, 1500)), QString());
        QCOMPARE(player.shuffleIndices().size(), 3000);
        QCOMPARE(player.shuffleIndices().at(0), 1500);
        QCOMPARE(failureOf(player.seekToNext()), QString());
        QCOMPARE(player.currentIndex(), player.shuffleIndices().at(1));
    }

    // libmpv counts a negative absolute time from the end of the file.
    void negativeSeekGoesToTheStart()
    {
        PlaylistPlayer player(nullOutput());
        loadAndWait(player, entries({4}), 0);   // 1000 ms
        QCOMPARE(failureOf(player.seek(500ms)), QString());
        QTRY_COMPARE(player.position(), 500ms);

        QSignalSpy events(&player, &PlaylistPlayer::playbackEvent);
        // Passed on as it is, -200 ms in this 1000 ms file would land at 800 ms. The player has to
        // turn it into 0 before libmpv sees it.
        QCOMPARE(failureOf(player.seek(-200ms)), QString());
        QCOMPARE(player.position(), 0ms);
        // Where libmpv says it landed (the seek's restart) is the start too.
        QTRY_VERIFY(events.count() >= 2);
        QCOMPARE(player.position(), 0ms);
    }

    // An entry that cannot play is told once; playback moves past it only
    // when it was met by playing on from an entry that played.
    void failuresNeverRunThroughTheQueue_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<PlayerLoopMode>("loop");
        QTest::addColumn<int>("endsAt");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<int>("errors");   // told by playbackError or entrySkipped, besides the load's failure
        const QString ok = QStringLiteral("a%1.wav"), bad = QStringLiteral("missing.wav");
        QTest::addRow("tapped entry fails: stays on it")
            << QStringList{bad, ok.arg(1), ok.arg(2)} << PlayerLoopMode::Off << 0 << false << 0;
        QTest::addRow("one bad entry while playing through is passed")
            << QStringList{ok.arg(0), bad, ok.arg(2)} << PlayerLoopMode::Off << 2 << true << 1;
        QTest::addRow("two bad entries in a row: stops on the second")
            << QStringList{ok.arg(0), bad, bad, ok.arg(3)} << PlayerLoopMode::Off << 2 << false << 2;
        QTest::addRow("loop all over bad entries: stops")
            << QStringList{ok.arg(0), bad, bad} << PlayerLoopMode::All << 2 << false << 2;
    }

    void failuresNeverRunThroughTheQueue()
    {
        QFETCH(QStringList, paths);
        QFETCH(PlayerLoopMode, loop);
        QFETCH(int, endsAt);
        QFETCH(bool, playing);
        QFETCH(int, errors);
        QList<UriAudioSource> list;
        for (int i = 0; i < paths.size(); ++i)
            list.append(UriAudioSource{QUrl(_server.url(paths.at(i))), i});
        PlaylistPlayer player(nullOutput());
        player.setLoopMode(loop);
        QSignalSpy failedThere(&player, &PlaylistPlayer::playbackError);
        QSignalSpy skipped(&player, &PlaylistPlayer::entrySkipped);
        auto told = [&] { return failedThere.count() + skipped.count(); };

        QFuture<void> loading = player.load(list, 0);
        (void)player.play();
        const QString failure = failureOf(loading);
        QCOMPARE(failure.contains(QStringLiteral("missing.wav")), paths.first() == QStringLiteral("missing.wav"));
        QTRY_COMPARE_WITH_TIMEOUT(told(), errors, 4000);
        QTRY_COMPARE_WITH_TIMEOUT(player.currentIndex(), endsAt, 4000);
        QTRY_COMPARE(player.playing(), playing);
        QTest::qWait(300);   // nothing more happens
        QCOMPARE(told(), errors);
        // Skipped only where playback went on past it.
        QCOMPARE(skipped.count(), playing ? errors : std::max(errors - 1, 0));
        QCOMPARE(player.currentIndex(), endsAt);
        if (!playing) {
            // Paused on the failed entry: ready to try it again.
            QCOMPARE(player.phase(), PlayerPhase::Ready);
            QCOMPARE(player.position(), 0ms);
            QVERIFY(!player.duration());
        }
    }

    // An HLS stream plays; a segment or key it names as a file: URL is
    // refused (FFmpeg's protocol whitelist), so nothing of it is heard.
    void hlsPlaysAndItsReferencesStayOnTheNetwork_data()
    {
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<bool>("plays");
        QTest::addColumn<QString>("refusal");   // FFmpeg's words for it
        QTest::addRow("http segments") << "http-segments.m3u8" << true << "";
        QTest::addRow("a file: segment") << "file-segment.m3u8" << false << "Protocol 'file' not on whitelist";
        QTest::addRow("encrypted, key over http") << "http-key.m3u8" << true << "";
        QTest::addRow("encrypted, file: key") << "file-key.m3u8" << false << "Unable to open key file file:";
    }

    void hlsPlaysAndItsReferencesStayOnTheNetwork()
    {
        QFETCH(QString, playlist);
        QFETCH(bool, plays);
        QFETCH(QString, refusal);
        // The fixture is built once and shared by the rows. Its server has to exist first because
        // the fixture is constructed on it.
        if (!_hls) {
            _hlsServer = std::make_unique<TestHttpServer>();
            _hls = std::make_unique<VideoFixture>(*_hlsServer, QStringLiteral("64x48"), 6);
        }
        QVERIFY2(_hls->ok(), qPrintable(_hls->error()));
        PlaylistPlayer player(nullOutput());
        QSignalSpy told(&player, &PlaylistPlayer::playbackError);
        QFuture<void> loading = player.load({UriAudioSource{_hls->hlsUrl(playlist), 0}}, 0);
        (void)player.play();
        if (plays) {
            QCOMPARE(failureOf(loading), QString());
            QTRY_VERIFY_WITH_TIMEOUT(player.position() > 2500ms, 10000);   // past the first segment
            QVERIFY(player.playing());
            QCOMPARE(told.count(), 0);
        } else {
            // FFmpeg refuses the reference; libmpv then reads the playlist
            // as a plain list of addresses, which is not followed either.
            const QString failure = failureOf(loading);
            QVERIFY2(failure.startsWith(QStringLiteral("Cannot play ") + _hls->hlsUrl(playlist).toString()), qPrintable(failure));
            // FFmpeg's own words come with it unless libmpv delivers them
            // only after the load has already failed on the fallback.
            QVERIFY2(failure.contains(refusal) || failure.contains(QLatin1String("which are not followed")),
                     qPrintable(failure));
            QTest::qWait(300);
            QCOMPARE(player.position(), 0ms);
            QVERIFY(!player.playing());
            QCOMPARE(player.phase(), PlayerPhase::Ready);   // paused on it, play tries again
            QCOMPARE(told.count(), 0);   // told once, by the load
        }
    }

    // Media over https are checked against the system's certificates.
    void untrustedCertificateIsRefused()
    {
        QTemporaryDir dir;
        const QString cert = dir.filePath(QStringLiteral("cert.pem")), key = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);

        httplib::SSLServer server(cert.toUtf8().constData(), key.toUtf8().constData());
        QVERIFY(server.is_valid());
        // Atomic because the handler counts on a server thread while the test reads the value on
        // its own.
        std::atomic<int> served{0};
        server.Get("/a.wav", [&](const httplib::Request &, httplib::Response &res) {
            ++served;
            res.set_content(_server.wav(0), "audio/wav");
        });
        // Binding before the thread starts makes the port known here, where the address is built
        // from it.
        const int port = server.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { server.listen_after_bind(); });
        // Connecting before the server listens could fail for a reason that has nothing to do with
        // the certificate.
        while (!server.is_running())
            std::this_thread::sleep_for(1ms);

        PlaylistPlayer player(nullOutput());
        const QUrl address(QStringLiteral("https://127.0.0.1:%1/a.wav").arg(port));
        // A core that has started takes the open at once; a busy UI thread then
        // reads libmpv's events only after it gave up, and its queued events
        // come out before the log lines that say why.
        QCOMPARE(failureOf(player.load(entries({1}), 0)), QString());
        QFuture<void> loading = player.load({UriAudioSource{address, 0}}, 0);
        // Sleeping blocks this thread without running its event loop, so libmpv's events pile up
        // until failureOf waits for the future.
        std::this_thread::sleep_for(1s);
        const QString failure = failureOf(loading);
        // stop() makes listen_after_bind() return, which lets join() finish. Both come before the
        // checks below, since a failed check leaves the function and destroying a joinable
        // std::thread ends the process.
        server.stop();
        serving.join();
        QVERIFY2(failure.startsWith(QStringLiteral("Cannot play ") + address.toString()), qPrintable(failure));
        QVERIFY2(failure.contains(QStringLiteral("certificate")), qPrintable(failure));
        // The connection breaks off during the TLS handshake, so no request reaches the handler.
        QCOMPARE(served.load(), 0);
    }

public:
    // Declared before the fixture that is built on it: members are destroyed in reverse order, so
    // the server outlives the fixture.
    std::unique_ptr<TestHttpServer> _hlsServer;
    std::unique_ptr<VideoFixture> _hls;   // made by the first case that needs it
    // Public so that main can open and fill it. The X characters are replaced when the file is
    // opened, and the file is removed when the object goes.
    QTemporaryFile _wavFile{QDir::tempPath() + QStringLiteral("/ostrel-XXXXXX.wav")};
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Has to follow the application object, whose constructor sets the locale from the environment
    // on Unix and would undo this call.
    std::setlocale(LC_NUMERIC, "C");   // libmpv refuses other decimal separators
    initMpvLibrary();
    TestPlaylistPlayer test;
    if (!test._wavFile.open())
        return 1;
    const std::string wav = makeWav(500);
    test._wavFile.write(wav.data(), qint64(wav.size()));
    // The file stays open for the whole run, so its bytes must be flushed for anyone who opens it
    // by name.
    test._wavFile.flush();
    return QTest::qExec(&test, argc, argv);
}

#include "tst_playlist_player.moc"
