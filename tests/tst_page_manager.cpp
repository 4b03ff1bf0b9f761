/*
 * Exercises PageManager from both sides: what it makes of the values a handler publishes, and
 * which calls it sends back. The first tests use a FakeHandler: they publish states, queues and
 * items, let the event loop deliver them with settle(), then read the manager's getters and the
 * handler's list of recorded calls. The later tests put the real MyAudioHandler and libmpv behind
 * the same manager, feed it from local test servers and poll with QTRY checks, since loading,
 * failing and playing take their own time. The numeric locale and the mpv library have to be set
 * up in main before a test starts a player.
 */
#include "audio_helpers/audio_handler.h"
#include "audio_helpers/page_manager.h"
#include "audio_fixture.h"
#include "fake_handler.h"
#include "tls_server.h"
#include "platform/mpv_library.h"
#include "widget/min_player.h"

#include <QSignalSpy>
#include <QTest>

#include <clocale>

using namespace std::chrono_literals;

namespace {

// Lets every delivery queued on the event loop run.
void settle()
{
    // What a handler publishes reaches the manager through the event loop, so a getter read
    // straight after publishing could still give the old value. The checks that nothing more was
    // signalled need this wait too.
    QTest::qWait(5);
}

// Builds a complete entry as loadPlaylistAndSet takes it, all nine values being text. Id "7" gives
// the title "讲道 7" and the number "N7". The cover address and the attribution are present but
// empty, which still makes a valid entry; tests for bad entries alter or remove single keys of
// this map.
QVariantMap playEntry(const QString &id, const QString &url)
{
    return {{"id", id},          {"title", QStringLiteral("讲道 ") + id}, {"album", "All"},
            {"artist", "王牧师"}, {"artUri", ""},                         {"attribution", ""},
            {"license", "CC"},   {"number", "N" + id},                     {"url", url}};
}

} // namespace

class TestPageManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the queue, the current id and the presses of repeat, then whether the current
    // item counts as first and as last. Without a repeat mode the place in the queue decides; in
    // the rows with one, neither flag is set, because there is always something to go on to.
    void skipButtonsFollowQueueCurrentAndRepeat_data()
    {
        QTest::addColumn<QStringList>("queue");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("repeatPresses");   // 0 off, 1 song, 2 playlist
        QTest::addColumn<bool>("first");
        QTest::addColumn<bool>("last");
        const QStringList abc{"A", "B", "C"};
        QTest::addRow("middle") << abc << "B" << 0 << false << false;
        QTest::addRow("first") << abc << "A" << 0 << true << false;
        QTest::addRow("last") << abc << "C" << 0 << false << true;
        QTest::addRow("one entry") << QStringList{"A"} << "A" << 0 << true << true;
        QTest::addRow("empty queue") << QStringList{} << "" << 0 << true << true;
        // A missing current item counts as both first and last, even with three entries queued,
        // just as an empty queue does.
        QTest::addRow("no current item") << abc << "" << 0 << true << true;
        // The same single entry is both first and last with repeat off; repeating the song clears
        // both flags.
        QTest::addRow("one entry, repeat song") << QStringList{"A"} << "A" << 1 << false << false;
        QTest::addRow("first, repeat playlist") << abc << "A" << 2 << false << false;
        // The order of the published queue counts, not that of the ids: in C, A, B the item C is
        // the first.
        QTest::addRow("shuffled order") << QStringList{"C", "A", "B"} << "C" << 0 << true << false;
    }
    void skipButtonsFollowQueueCurrentAndRepeat()
    {
        QFETCH(QStringList, queue);
        QFETCH(QString, current);
        QFETCH(int, repeatPresses);
        QFETCH(bool, first);
        QFETCH(bool, last);
        FakeHandler handler;
        PageManager manager(handler);
        manager.init();
        // A new manager starts with repeat off and each press moves one mode on, so the number of
        // presses picks the mode.
        for (int i = 0; i < repeatPresses; ++i)
            manager.repeat();
        // The current item is published ahead of the queue that holds it, so the flags have to be
        // right once both have arrived, not just after the first.
        handler.publishCurrent(current);
        handler.publishQueue(queue);
        settle();
        QCOMPARE(manager.isFirstSong(), first);
        QCOMPARE(manager.isLastSong(), last);
    }

    void playbackStateDrivesPlayButton_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("isPlaying");
        QTest::addColumn<QStringList>("sent");
        // each case starts from "ready and playing"
        QTest::addRow("ready, paused") << int(AudioPhase::Ready) << false << "ButtonState.paused" << false << QStringList{};
        QTest::addRow("buffering while playing") << int(AudioPhase::Buffering) << true << "ButtonState.loading" << true << QStringList{};
        // The handler says it is not playing, yet isPlaying() is expected to be true: in these
        // rows it is false only where the button shows paused.
        QTest::addRow("loading, not playing") << int(AudioPhase::Loading) << false << "ButtonState.loading" << true << QStringList{};
        // At the end of the queue the manager itself sends a rewind and then a pause. It does not
        // turn its own button for that: the button still shows playing after both calls.
        QTest::addRow("completed while playing") << int(AudioPhase::Completed) << true << "ButtonState.playing" << true
                                                 << QStringList{"seek 0", "pause"};
        // Already paused, so nothing is sent. A pause that follows the end of the queue therefore
        // does not set off another rewind.
        QTest::addRow("completed, paused") << int(AudioPhase::Completed) << false << "ButtonState.paused" << false << QStringList{};
    }
    void playbackStateDrivesPlayButton()
    {
        QFETCH(int, phase);
        QFETCH(bool, playing);
        QFETCH(QString, button);
        QFETCH(bool, isPlaying);
        QFETCH(QStringList, sent);
        FakeHandler handler;
        PageManager manager(handler);
        manager.init();
        // Starting from a playing state means that a row expecting paused has to see a real
        // change, not the value a new manager happens to hold.
        handler.publishState(AudioPhase::Ready, true);
        settle();
        QCOMPARE(toString(manager.playButton()), QStringLiteral("ButtonState.playing"));

        handler.publishState(AudioPhase(phase), playing);
        settle();
        QCOMPARE(toString(manager.playButton()), button);
        QCOMPARE(manager.isPlaying(), isPlaying);
        QCOMPARE(int(manager.processingState()), phase);
        // The whole list is compared, so init() and the starting state must not have sent a call
        // either.
        QCOMPARE(handler.calls, sent);
    }

    // The line is the attribution, one space and the license. A part that is empty, absent or null
    // counts as empty text while the space stays, hence " CC", "恩典堂 " and a lone " " when both are
    // gone.
    void currentSongLicenseLine_data()
    {
        QTest::addColumn<bool>("hasSong");
        QTest::addColumn<QVariantMap>("extras");
        QTest::addColumn<QString>("line");
        QTest::addRow("no current song") << false << QVariantMap{} << " ";
        QTest::addRow("both") << true << QVariantMap{{"attribution", "恩典堂"}, {"license", "CC BY 4.0"}} << "恩典堂 CC BY 4.0";
        QTest::addRow("attribution empty") << true << QVariantMap{{"attribution", ""}, {"license", "CC"}} << " CC";
        QTest::addRow("attribution absent") << true << QVariantMap{{"license", "CC"}} << " CC";
        QTest::addRow("attribution null") << true << QVariantMap{{"attribution", QVariant()}, {"license", "CC"}} << " CC";
        QTest::addRow("license absent") << true << QVariantMap{{"attribution", "恩典堂"}} << "恩典堂 ";
        QTest::addRow("neither") << true << QVariantMap{} << " ";
    }
    void currentSongLicenseLine()
    {
        QFETCH(bool, hasSong);
        QFETCH(QVariantMap, extras);
        QFETCH(QString, line);
        FakeHandler handler;
        PageManager manager(handler);
        manager.init();
        TrackItem t = FakeHandler::track("A");
        // Replaces all extras of the track, so that a row's absent key is really absent.
        t.extras = extras;
        handler.mediaItem.publish(hasSong ? std::optional(t) : std::nullopt);
        settle();
        QCOMPARE(manager.hasCurrentSong(), hasSong);
        QCOMPARE(manager.currentSongLicense(), line);
        // What QML reads.
        QCOMPARE(manager.property("currentSongLicense").toString(), line);
        QCOMPARE(manager.property("hasCurrentSong").toBool(), hasSong);
    }

    void playlistNotifiesOnlyForANewList()
    {
        FakeHandler handler;
        PageManager manager(handler);
        manager.init();
        settle();
        // The spy is made after init() and a settle, so a first delivery of the handler's starting
        // queue is not counted.
        QSignalSpy changed(&manager, &PageManager::playlistChanged);
        auto list = std::make_shared<TrackList>(QList<TrackItem>{FakeHandler::track("A")});
        handler.queue.publish(list);
        settle();
        QCOMPARE(changed.size(), 1);

        list->append(FakeHandler::track("B"));   // changed in place, published again
        handler.queue.publish(list);
        settle();
        // The pointer is the one already delivered, so no signal comes although the list has
        // grown.
        QCOMPARE(changed.size(), 1);
        // The manager shares the list instead of copying it, so the entry appended in place is
        // visible through playlist() without a signal.
        QCOMPARE(manager.playlist()->size(), 2);

        // The ids equal those already shown, yet this counts as a new list: the manager goes by
        // which list object it gets, not by its contents.
        handler.publishQueue({"A", "B"});
        settle();
        QCOMPARE(changed.size(), 2);
    }

    void emptyQueueClearsCurrentSong()
    {
        FakeHandler handler;
        PageManager manager(handler);
        manager.init();
        handler.publishQueue({"A", "B"});
        handler.publishCurrent("A");
        settle();
        QCOMPARE(manager.currentSong()->id, QStringLiteral("A"));

        QSignalSpy songChanged(&manager, &PageManager::currentSongChanged);
        // The id is unchanged, so currentSongChanged must stay silent, while the duration that is
        // now known has to reach the progress total.
        handler.mediaItem.publish(FakeHandler::track("A", 5000ms));   // the same item with its duration
        settle();
        QCOMPARE(songChanged.size(), 0);
        QCOMPARE(manager.progress().total, 5000ms);

        // Only the queue is published here, not a change of the current item: the manager drops
        // its song because the queue is empty, and signals that once.
        handler.publishQueue({});
        settle();
        QVERIFY(!manager.currentSong());
        QCOMPARE(songChanged.size(), 1);
    }

    // There is no init() and no settle(): repeat() changes its own state and calls the handler at
    // once, without waiting for an answer. The modes go out as 1 for the song, 2 for the playlist
    // and 0 for off, and the third press closes the circle.
    void repeatCyclesAndSendsModes()
    {
        FakeHandler handler;
        PageManager manager(handler);
        QStringList states;
        for (int i = 0; i < 3; ++i) {
            manager.repeat();
            states << toString(manager.repeatState());
        }
        QCOMPARE(states, (QStringList{"RepeatState.repeatSong", "RepeatState.repeatPlaylist", "RepeatState.off"}));
        QCOMPARE(handler.calls, (QStringList{"repeat 1", "repeat 2", "repeat 0"}));
    }

    // The flag is read straight after each call, with nothing published by the handler in between,
    // so the manager must set it itself. Two presses of shuffle() turn it on and off again;
    // setShuffleMode sets it to the given mode and sends the same "shuffle 1".
    void shuffleFlagLeadsTheHandler()
    {
        FakeHandler handler;
        PageManager manager(handler);
        manager.shuffle();
        QVERIFY(manager.isShuffleModeEnabled());
        manager.shuffle();
        QVERIFY(!manager.isShuffleModeEnabled());
        (void)manager.setShuffleMode(ServiceShuffleMode::All);
        QVERIFY(manager.isShuffleModeEnabled());
        QCOMPARE(handler.calls, (QStringList{"shuffle 1", "shuffle 0", "shuffle 1"}));
    }

    void stopRewindsThenClearsCurrentSong()
    {
        FakeHandler handler;
        PageManager manager(handler);
        manager.init();
        handler.publishQueue({"A"});
        handler.publishCurrent("A");
        settle();
        QVERIFY(manager.currentSong());
        // The future ends only when the whole sequence has run, which is why no settle() is needed
        // before the checks. The stop goes out before the rewind, and the song is cleared although
        // the handler's queue still holds "A".
        await(manager.stop());
        QCOMPARE(handler.calls, (QStringList{"stop", "seek 0"}));
        QVERIFY(!manager.currentSong());
        QCOMPARE(handler.playbackState.value().phase, AudioPhase::Idle);
    }

    void playEntriesBecomeTrackItems_data()
    {
        QTest::addColumn<QVariantMap>("entry");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("art");   // the cover's address as it is fetched
        // The rows below each change one key of this complete entry, so that a differing result
        // can come only from that key.
        QVariantMap full = playEntry("7", "http://h/a.mp3");
        QTest::addRow("complete") << full << true << "王牧师" << "讲道 7" << "";
        QVariantMap noArtist = full;
        noArtist.remove("artist");
        QTest::addRow("no artist: empty, not \"null\"") << noArtist << true << "" << "讲道 7" << "";
        QVariantMap noTitle = full;
        noTitle.remove("title");
        QTest::addRow("no title") << noTitle << true << "王牧师" << "" << "";
        QVariantMap numericId = full;
        // A number is refused rather than turned into the text "7".
        numericId["id"] = 7;
        QTest::addRow("id not text") << numericId << false << "" << "" << "";
        QVariantMap spacedArt = full;
        spacedArt["artUri"] = "http://h/封面 1|2.jpg";
        // Characters that do not belong in a path can be escaped: the space becomes %20, the bar
        // %7C and the Chinese letters their UTF-8 bytes.
        QTest::addRow("art URI with a space and a bar: mended")
            << spacedArt << true << "王牧师" << "讲道 7" << "http://h/%E5%B0%81%E9%9D%A2%201%7C2.jpg";
        QVariantMap badArt = full;
        // The space is in the server's name here, where escaping cannot mend it, so the whole
        // entry is refused.
        badArt["artUri"] = "http://exa mple.com/%zz";
        QTest::addRow("art URI with a broken server") << badArt << false << "" << "" << "";
        QVariantMap badPort = full;
        // Ports end at 65535, so 99999 makes the address invalid.
        badPort["artUri"] = "http://h:99999/a.jpg";
        QTest::addRow("art URI with a broken port") << badPort << false << "" << "" << "";
    }
    void playEntriesBecomeTrackItems()
    {
        QFETCH(QVariantMap, entry);
        QFETCH(bool, valid);
        QFETCH(QString, artist);
        QFETCH(QString, title);
        QFETCH(QString, art);
        FakeHandler handler;
        PageManager manager(handler);
        // A bad entry does not throw from this call. The exception is stored in the future and
        // comes out when that is waited for, so callers have to look at the future to learn of it.
        QFuture<void> load = manager.loadPlaylistAndSet({entry}, 0);
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, load.waitForFinished());
            QVERIFY(handler.calls.isEmpty());   // the handler never saw the list
            return;
        }
        await(load);
        // The fake records the ids and the starting index, here the single id 7 at index 0.
        QCOMPARE(handler.calls, QStringList{"setNewPlaylist 7 @0"});
        const TrackItem item = PageManager::toTrackItem(entry);
        // The "?" stands in for an unset artist, so a missing key must give empty text that is
        // set, not an empty optional.
        QCOMPARE(item.artist.value_or("?"), artist);
        QCOMPARE(item.title, title);
        // Fully encoded, because the default form would show some escapes as plain characters and
        // the row could not tell whether they were mended.
        QCOMPARE(item.artUri.value_or(QUrl(QStringLiteral("?"))).toString(QUrl::FullyEncoded), art);
        QVERIFY(!item.duration);
        // Only these four keys are carried over as extras; id, title, album, artist and artUri are
        // not repeated there. The map keeps its keys sorted, so the order is fixed.
        QCOMPARE(item.extras.keys(), (QStringList{"attribution", "license", "number", "url"}));
        QCOMPARE(item.extras.value("url").toString(), QStringLiteral("http://h/a.mp3"));
    }

    // A failure with no line for the listener (a malformed entry, a player
    // that cannot start) shows a plain line; its words go to the console.
    void aFailureWithoutAListenersLineShowsAPlainOne()
    {
        FakeHandler handler;
        PageManager manager(handler);
        manager.init();
        ConsoleMessages console("ostrel.audio");
        manager.reportFailure(failedWith(std::make_exception_ptr(std::invalid_argument("PlayEntry \"artUri\" is not a URI: h"))),
                              QStringLiteral("Cannot play the chosen message"));
        // The failure is reported through a future, so its line may come only after the event loop
        // has run.
        QTRY_COMPARE(manager.failure(), QStringLiteral("无法播放这个音频"));
        QVERIFY(console.lines().join('\n').contains(QStringLiteral("Cannot play the chosen message: PlayEntry")));
        manager.reportFailure(failedWith(PlayerError(QStringLiteral("libmpv could not start: x"))), QStringLiteral("Cannot play"));
        QTRY_VERIFY(console.lines().join('\n').contains(QStringLiteral("Cannot play: libmpv could not start: x")));
        // Both failures give the same line, so this could not show that the second had arrived;
        // the wait for its console line above does that.
        QCOMPARE(manager.failure(), QStringLiteral("无法播放这个音频"));
    }

    // With the real handler and libmpv: a list played from a chosen index.
    void realHandlerPlaysTheChosenEntry()
    {
        // The order of these locals matters: they are destroyed in reverse, so the manager goes
        // before the handler it was built on, and the server outlasts the player that reads from
        // it.
        AudioServer server;
        MyAudioHandler handler(PlaylistPlayer::Options{QStringLiteral("null")});
        PageManager manager(handler);
        manager.init();
        QList<ButtonState> buttons;
        // The queue moves on by itself: what the screens showed is noted as
        // it came, for the chosen entry (long, so that its length is read
        // before it ends however loaded the machine).
        struct Shown { QString id; bool first = true; bool last = true; };
        std::optional<Shown> whenPlaying;
        QList<std::chrono::milliseconds> totalsOfTheChosen;
        connect(&manager, &PageManager::playButtonChanged, this, [&] {
            buttons << manager.playButton();
            // Only the first moment of playing with a current song is noted. The song and both
            // flags are taken together, since by the time the test looks the queue may have moved
            // on.
            if (manager.playButton() == ButtonState::playing && !whenPlaying && manager.currentSong())
                whenPlaying = Shown{manager.currentSong()->id, manager.isFirstSong(), manager.isLastSong()};
        });
        connect(&manager, &PageManager::progressChanged, this, [&] {
            if (manager.currentSong() && manager.currentSong()->id == QStringLiteral("1"))
                totalsOfTheChosen << manager.progress().total;
        });

        await(manager.loadPlaylistAndSet({playEntry("0", server.entry(0)), playEntry("1", server.longEntry()),
                                          playEntry("2", server.entry(2))}, 1));
        await(manager.playAS());
        QTRY_VERIFY(whenPlaying);
        QVERIFY(buttons.indexOf(ButtonState::loading) >= 0);
        // The screens have to show loading before they first show playing; indexOf finds the first
        // occurrence of each.
        QVERIFY(buttons.indexOf(ButtonState::loading) < buttons.indexOf(ButtonState::playing));
        QCOMPARE(whenPlaying->id, QStringLiteral("1"));
        // The entry carries no duration, so this length can only have come from the player.
        QTRY_VERIFY(totalsOfTheChosen.contains(AudioServer::kLongLength));
        QVERIFY(!whenPlaying->first);
        QVERIFY(!whenPlaying->last);

        await(manager.stop());
        QVERIFY(!manager.currentSong());
        // The song is cleared when stop() ends, but the position returns to zero through the event
        // loop, hence the polling.
        QTRY_COMPARE(manager.progress().current, 0ms);
        QCOMPARE(toString(manager.playButton()), QStringLiteral("ButtonState.paused"));
    }

    // Each kind of failure of the tapped message is said on the screens in
    // the listener's words, and once on the console with the address.
    void failureKindsOfTheTappedMessage_data()
    {
        QTest::addColumn<QString>("where");   // a path on the test server, or a whole address
        QTest::addColumn<QString>("said");
        QTest::addRow("404") << "missing.wav" << "找不到音频（404）";
        QTest::addRow("403") << "status/403" << "没有收听这个音频的权限（403）";
        QTest::addRow("500") << "status/500" << "服务器出错，请稍后再试（500）";
        QTest::addRow("a refused port") << "http://127.0.0.1:1/a.wav" << "无法连接服务器";
        QTest::addRow("a self-signed certificate") << "tls" << "服务器证书无效";
        QTest::addRow("an HTML page") << "page.html" << "无法播放这种格式";
    }
    void failureKindsOfTheTappedMessage()
    {
        QFETCH(QString, where);
        QFETCH(QString, said);
        AudioServer server;
        SelfSignedServer tls;
        QVERIFY(tls.ok());
        // "tls" becomes an address on the self-signed server, a value starting with "http" is used
        // as it is, and the rest are paths on the plain server: "status/403" becomes
        // server.url("status/403").
        const QString address = where == u"tls" ? tls.baseUrl() + "a.wav"
            : where.startsWith(u"http") ? where : server.url(where);
        MyAudioHandler handler(PlaylistPlayer::Options{QStringLiteral("null")});
        PageManager manager(handler);
        manager.init();
        ConsoleMessages audioLines("ostrel.audio");

        // Nothing is played: loading the list is enough to open the tapped message and bring out
        // its failure.
        await(manager.loadPlaylistAndSet({playEntry("0", address), playEntry("1", server.entry(1))}, 0));
        QTRY_COMPARE_WITH_TIMEOUT(manager.failure(), said, 10000);
        QCOMPARE(manager.statusLine(), said);
        QTest::qWait(200);   // no second line comes
        const QStringList told = audioLines.lines().filter(QStringLiteral("Cannot play"));
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(address), qPrintable(told.first()));
        // The second entry could be played, yet the player stays on the first: a tapped message
        // that fails is not skipped, unlike one the queue reaches by itself.
        QCOMPARE(handler.player().currentIndex(), 0);
    }

    // A message whose address the player will not open is printed as it is
    // stored, not as parsing reads it.
    void aRefusedAudioAddressIsPrintedAsStored()
    {
        MyAudioHandler handler(PlaylistPlayer::Options{QStringLiteral("null")});
        PageManager manager(handler);
        manager.init();
        ConsoleMessages audioLines("ostrel.audio");
        (void)manager.loadPlaylistAndSet({playEntry("0", QStringLiteral("fd://0"))}, 0);
        QTRY_COMPARE(manager.failure(), QStringLiteral("地址无效"));
        const QStringList told = audioLines.lines();
        QCOMPARE(told.size(), 1);
        // The stored text has to close the line exactly, so an address rewritten by parsing would
        // not pass.
        QVERIFY2(told.first().endsWith(QStringLiteral(": fd://0")), qPrintable(told.first()));
    }

    // An entry the queue reaches and skips because it fails is named with
    // its reason for a few seconds; the console says it once.
    void aSkippedEntryIsSaidForAFewSeconds()
    {
        AudioServer server;
        MyAudioHandler handler(PlaylistPlayer::Options{QStringLiteral("null")});
        // Long enough for the polling to see the note, and short enough for it to vanish within
        // the 5 seconds allowed below.
        handler.setSkipNoteDuration(1500ms);
        PageManager manager(handler);
        manager.init();
        ConsoleMessages audioLines("ostrel.audio");
        await(manager.loadPlaylistAndSet({playEntry("0", server.entry(0)), playEntry("1", server.url("missing.wav")),
                                          playEntry("2", server.entry(2))}, 0));
        await(manager.playAS());
        // The note gives the title and the reason but leaves out the status code, which failure()
        // shows for a tapped message.
        QTRY_COMPARE_WITH_TIMEOUT(manager.statusLine(), QStringLiteral("已跳过：讲道 1（找不到音频）"), 5000);
        QCOMPARE(manager.failure(), QString());   // nothing is wrong with what plays now
        QTRY_COMPARE(manager.currentSong()->id, QStringLiteral("2"));
        QTRY_VERIFY(manager.isPlaying());
        QTRY_COMPARE_WITH_TIMEOUT(manager.statusLine(), QString(), 5000);
        QCOMPARE(audioLines.lines().filter(QStringLiteral("Cannot play")).size(), 1);
        await(manager.stop());
    }

    // ⏭ and ⏮ from a message that failed play the message they reach.
    void skipsFromAFailedEntryPlayWhatTheyReach()
    {
        AudioServer server;
        MyAudioHandler handler(PlaylistPlayer::Options{QStringLiteral("null")});
        PageManager manager(handler);
        manager.init();
        // Starts on the entry that cannot be loaded, with a playable one on either side.
        await(manager.loadPlaylistAndSet({playEntry("0", server.entry(0)), playEntry("1", server.url("missing.wav")),
                                          playEntry("2", server.entry(4))}, 1));
        QTRY_COMPARE_WITH_TIMEOUT(manager.failure(), QStringLiteral("找不到音频（404）"), 5000);
        QVERIFY(!manager.isPlaying());

        manager.nextFromUi();
        QTRY_COMPARE(manager.currentSong()->id, QStringLiteral("2"));
        QTRY_VERIFY_WITH_TIMEOUT(manager.isPlaying(), 5000);
        // A position that moves shows that sound is really being played, not merely that the flag
        // is set.
        QTRY_VERIFY_WITH_TIMEOUT(manager.progress().current > 0ms, 5000);
        QCOMPARE(manager.failure(), QString());

        // Back onto the failed one, which fails again; ⏮ from there plays the first.
        manager.previousFromUi();
        QTRY_COMPARE_WITH_TIMEOUT(manager.failure(), QStringLiteral("找不到音频（404）"), 5000);
        manager.previousFromUi();
        QTRY_COMPARE(manager.currentSong()->id, QStringLiteral("0"));
        QTRY_VERIFY_WITH_TIMEOUT(manager.isPlaying(), 5000);
        await(manager.stop());
    }

    // From the tap on, the now-playing screen shows the tapped message at its
    // start, never the position of the message that played before it.
    void theTappedMessageShowsFromItsStart()
    {
        AudioServer server;
        MyAudioHandler handler(PlaylistPlayer::Options{QStringLiteral("null")});
        PageManager manager(handler);
        manager.init();
        await(manager.loadPlaylistAndSet({playEntry("0", server.entry(4))}, 0));
        await(manager.playAS());
        // The old message must be well past its start, so that its position, if shown for the new
        // one, stands out from a position near zero.
        QTRY_VERIFY_WITH_TIMEOUT(manager.progress().current >= 300ms, 5000);

        QList<std::chrono::milliseconds> shown;
        connect(&manager, &PageManager::progressChanged, this, [&] {
            // Notes each position signalled while the tapped message is the one shown, including
            // those that come before the player has changed over.
            if (manager.shownSong() && manager.shownSong()->id == u"1")
                shown << manager.progress().current;
        });
        const QVariantMap tapped = playEntry("1", server.entry(3));
        manager.showRequested(tapped);
        // Read without running the event loop: showRequested must clear position and length before
        // it returns, ahead of the load.
        QCOMPARE(manager.progress().current, 0ms);
        QCOMPARE(manager.progress().total, 0ms);
        await(manager.loadPlaylistAndSet({tapped}, 0));
        // Once the total is the new message's own length, the change-over is done and the noted
        // positions cover it.
        QTRY_COMPARE_WITH_TIMEOUT(manager.progress().total, AudioServer::lengthOf(3), 5000);
        for (std::chrono::milliseconds at : shown)
            QVERIFY2(at < 300ms, qPrintable(QString::number(at.count())));
        await(manager.stop());
    }

    // A long list starts with its tapped entry alone and is placed around it
    // once a pool thread has converted it; a list asked for meanwhile wins,
    // and a malformed entry leaves the tapped entry playing alone, printed.
    void longListsStartWithTheTappedEntryAndTheLatestWins()
    {
        AudioServer server;
        MyAudioHandler handler(PlaylistPlayer::Options{QStringLiteral("null")});
        PageManager manager(handler);
        manager.init();
        ConsoleMessages console("ostrel");
        QVariantList entries;
        // The five recordings are used in turn, while the query makes each address different:
        // entry 4321 is recording 1 with "?n=4321".
        for (int i = 0; i < 5000; ++i)
            entries << playEntry(QString::number(i), server.entry(i % 5) + QStringLiteral("?n=%1").arg(i));
        // The second list is asked for before the first one's conversion can
        // have come back, so that the conversion ends superseded.
        QFuture<void> superseded = manager.loadPlaylistAndSet(entries, 4000);
        await(manager.loadPlaylistAndSet({playEntry("x", server.entry(1))}, 0));
        QTRY_VERIFY(manager.currentSong());
        QCOMPARE(manager.currentSong()->id, QStringLiteral("x"));
        // Waits until the first list's conversion has really ended. Only then does a queue of one
        // entry show that its late result was thrown away.
        QTRY_COMPARE_WITH_TIMEOUT(manager.conversionsEnded(), 1, 10000);   // the superseded list's
        QCOMPARE(manager.playlist()->size(), 1);

        await(manager.loadPlaylistAndSet(entries, 4000));
        QTRY_VERIFY(manager.currentSong() && manager.currentSong()->id == QStringLiteral("4000"));
        // The load is finished once the tapped entry is set; the other 4999 are placed around it
        // later, so the size has to be polled for.
        QTRY_COMPARE(manager.playlist()->size(), 5000);
        QCOMPARE(manager.playlist()->at(4001).id, QStringLiteral("4001"));
        // Index 4000 has neighbours on both sides. While the entry was alone in the queue it would
        // have been both first and last, so this holds only after the placing.
        QVERIFY(!manager.isFirstSong());
        QVERIFY(!manager.isLastSong());

        QVariantList bad = entries;
        // The id is a number, which makes this one entry malformed, far from the tapped entry 0.
        // The load therefore still succeeds, and the fault shows up only in the conversion of the
        // rest.
        bad[4321] = QVariantMap{{"id", 4321}};
        await(manager.loadPlaylistAndSet(bad, 0));
        QTRY_VERIFY(console.lines().join('\n').contains(QStringLiteral("not text")));
        QCOMPARE(manager.currentSong()->id, QStringLiteral("0"));
        QCOMPARE(manager.playlist()->size(), 1);
        // When the malformed entry is the tapped one there is nothing to start with, so the load
        // itself fails with the reason.
        QVERIFY(failureOf(manager.loadPlaylistAndSet(bad, 4321)).contains(QStringLiteral("not text")));
    }

    // No audio output can open: the tapped message stays current, paused and
    // ready, every value the screens show says so, and the failure is printed
    // once rather than for every message of the queue.
    void outputThatCannotOpenLeavesOneConsistentState()
    {
        // Set before the handler is made, so that the player finds it when it opens its output.
        qputenv("PULSE_SERVER", "unix:/nonexistent/ostrel-test");   // no sound server answers here
        AudioServer server;
        MyAudioHandler handler(PlaylistPlayer::Options{QStringLiteral("pulse")});
        PageManager manager(handler);
        manager.init();
        MiniPlayer bar(manager);
        ConsoleMessages audioLines("ostrel.audio");
        MessageCounter unhandled(QStringLiteral("Unhandled"));
        const QString why = QStringLiteral("the audio output could not be opened");
        // Counts the console lines that give this reason. Five entries are queued, so trying them
        // all in turn would print more than the one line expected per attempt.
        auto printed = [&] { return audioLines.lines().filter(why).size(); };

        QVariantList entries;
        for (int i = 0; i < 5; ++i)
            entries << playEntry(QString::number(i), server.entry(i));
        await(manager.loadPlaylistAndSet(entries, 1));
        await(manager.playAS());
        // The player stops at the first failed entry: it has stopped (or
        // moved on) before the failure is said, and moving on it would be
        // on the next entry now.
        QTRY_COMPARE_WITH_TIMEOUT(printed(), 1, 10000);
        QCOMPARE(handler.player().currentIndex(), 1);
        QVERIFY(!handler.player().playing());
        QVERIFY(!handler.player().currentEntryLoaded());

        QVERIFY(manager.currentSong());
        QCOMPARE(manager.currentSong()->id, QStringLiteral("1"));
        QVERIFY(!manager.isPlaying());
        QCOMPARE(toString(manager.playButton()), QStringLiteral("ButtonState.paused"));
        // The phase must not stay at loading, or the button would show loading in place of the
        // paused one that lets the listener try again.
        QVERIFY(manager.processingState() == AudioPhase::Ready);
        QCOMPARE(manager.progress().current, 0ms);
        QVERIFY(bar.shown());   // the mini-player offers to play it again
        // The console names the address; the screens give the reason alone.
        QCOMPARE(audioLines.lines().filter(QStringLiteral("Cannot play %1: %2").arg(server.entry(1), why)).size(), 1);
        QCOMPARE(manager.failure(), QStringLiteral("没有可用的声音输出"));

        // Play tries the message again: one more attempt, told once more.
        manager.playFromUi();
        QTRY_COMPARE_WITH_TIMEOUT(printed(), 2, 5000);
        // The failure may be printed before the player has come to rest, so its state is polled
        // for.
        QTRY_VERIFY(!handler.player().playing());
        QCOMPARE(handler.player().currentIndex(), 1);
        QCOMPARE(manager.failure(), QStringLiteral("没有可用的声音输出"));
        QCOMPARE(toString(manager.playButton()), QStringLiteral("ButtonState.paused"));
        // Both failed attempts have to be handled within the manager: no console message may speak
        // of an unhandled failure.
        QCOMPARE(unhandled.count(), 0);

        // Stopping ends the attempt, and with it what the screens say.
        await(manager.stop());
        QTRY_COMPARE(manager.failure(), QString());
        qunsetenv("PULSE_SERVER");
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Has to follow the application object, since on Unix its constructor takes the locale from
    // the environment and would undo this. libmpv needs the decimal point of the "C" locale.
    std::setlocale(LC_NUMERIC, "C");
    initMpvLibrary();
    TestPageManager test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_page_manager.moc"
