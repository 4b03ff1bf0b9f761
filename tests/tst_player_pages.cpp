#include "platform/graphics_choice.h"
#include "audio_helpers/audio_handler.h"
#include "platform/mpv_client.h"
#include "platform/mpv_library.h"
#include "platform/mpv_video_item.h"
#include "platform/wake_lock.h"
#include "quick_support.h"
#include "route/app_route.h"
#include "test_support.h"
#include "video_fixture.h"
#include "wav.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QPointer>
#include <QSet>
#include <QThreadPool>

#include <clocale>

namespace {

// Stands in for the desktop's screen saver on the test's private bus.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Cookies handed out and not yet returned. An empty set means nobody is asking for the display
    // to stay awake.
    QSet<uint> held;
    uint next = 1;

public Q_SLOTS:
    uint Inhibit(const QString &, const QString &)
    {
        held.insert(next);
        return next++;
    }
    void UnInhibit(uint cookie) { held.remove(cookie); }
};

// Empties the table first, so the row given is the only one a lookup can find and cases may reuse
// an id, as 8 is here. Both steps are awaited, so the row is in place before a page is pushed.
void storeRow(const QString &table, const ColumnValues &row)
{
    SqlManager &sql = getIt().get<SqlManager>();
    await(sql.deleteAll(table));
    await(sql.insertMap(table, row));
}

} // namespace

// The video and live player screens in the app's window: pushed by their
// routes, playing without a tap, showing the details, holding the display
// awake while a video plays, and a live stream coming back by itself.
class TestPlayerPages : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> _home = useFreshHome();
    TestHttpServer _server;
    std::unique_ptr<VideoFixture> _media;
    FakeScreenSaver _screenSaver;
    // Atomic because the server's handlers read it on their own threads while the test's thread
    // switches it.
    std::atomic<bool> _streamDown{false};
    QQmlApplicationEngine _engine;
    QQuickWindow *_window = nullptr;

    std::string _wav = makeWav(30000);   // long enough not to end during the test

    QQuickItem *top(const QString &name) { return findItem(_window, name); }
    QQuickItem *stackTop() { return top(QStringLiteral("navigationStack"))->property("currentItem").value<QQuickItem *>(); }
    static MpvVideoItem *playerIn(QQuickItem *page)
    {
        return page ? qobject_cast<MpvVideoItem *>(findItem(page, QStringLiteral("videoOutput"))) : nullptr;
    }
    // Pushes the video page and waits for a new page on top that plays.
    QQuickItem *pushVideo(qint64 id)
    {
        // Remembered because a second page for the same route has the same object name. Only
        // comparing the items tells the new page from the one beneath it. A null result means the
        // push was refused, no new page with a player came up, or it drew too few frames.
        QQuickItem *below = stackTop();
        if (!router()->push(QStringLiteral("/playVideo/%1").arg(id)))
            return nullptr;
        if (!QTest::qWaitFor([&] { return stackTop() != below && playerIn(stackTop()); }))
            return nullptr;
        return drawsFrames(playerIn(stackTop())) ? stackTop() : nullptr;
    }
    // Null while the page or its player does not exist yet, so it can be polled right after a
    // push.
    MpvVideoItem *playerOn(const QString &page)
    {
        QQuickItem *p = top(page);
        return p ? qobject_cast<MpvVideoItem *>(findItem(p, QStringLiteral("videoOutput"))) : nullptr;
    }
    // Needs more than five frames past the given count: the default asks for at least 6, and a
    // count of 120 asks for 126. Several frames show that playback is running, where a single one
    // could be a still picture. The 15 s also leave room for the stream's longest reconnect pause,
    // 10 s.
    bool drawsFrames(MpvVideoItem *player, quint64 beyond = 0)
    {
        return QTest::qWaitFor([&] { return player->framesDrawn() > beyond + 5; }, 15000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _media = std::make_unique<VideoFixture>(_server);
        QVERIFY2(_media->ok(), qPrintable(_media->error()));
        // While "down", the stream's server answers nothing useful, as one
        // that is restarting.
        _server.server().Get("/sermon.wav", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content(_wav, "audio/wav");
        });
        _server.server().set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
            // rfind with position 0 is a "starts with" test. Only paths under /hls/ go down, so
            // the audio file and the other routes are served as usual, and Unhandled passes the
            // request on to them.
            if (!_streamDown || req.path.rfind("/hls/", 0) != 0)
                return httplib::Server::HandlerResponse::Unhandled;
            res.status = 503;
            return httplib::Server::HandlerResponse::Handled;
        });
        // A connection of its own, apart from the default session connection, so the fake is
        // reached over the bus as a real service would be. The object is registered before the
        // name is claimed, so whoever sees the name also finds the object.
        QDBusConnection fakeBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake"));
        QVERIFY(fakeBus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &_screenSaver,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(fakeBus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        _window = showAppWindow(_engine);
        QVERIFY(_window);
    }

    void videoPlaysWithItsDetailsAndHoldsTheDisplayAwake()
    {
        storeRow(QStringLiteral("video"), {{"id", 7}, {"number", "第3篇"}, {"year", "2021"}, {"title", "恩典够用"},
                                           {"speaker", "张长老"}, {"attribution", "恩典堂"}, {"license", "CC BY 4.0"},
                                           {"url", _media->videoUrl().toString()}, {"thumbnail", ""}});
        QVERIFY(router()->push(QStringLiteral("/playVideo/7")));
        QTRY_VERIFY(playerOn(QStringLiteral("playVideo")));
        MpvVideoItem *player = playerOn(QStringLiteral("playVideo"));
        QVERIFY2(drawsFrames(player), "the video did not start by itself");
        QQuickItem *page = top(QStringLiteral("playVideo"));
        QCOMPARE(findItem(page, QStringLiteral("titleText"))->property("text").toString(), QStringLiteral("视频播放"));
        QCOMPARE(findItem(page, QStringLiteral("videoTitle"))->property("text").toString(), QStringLiteral("恩典够用"));
        QCOMPARE(findItem(page, QStringLiteral("videoSpeaker"))->property("text").toString(), QStringLiteral("张长老"));
        QCOMPARE(findItem(page, QStringLiteral("videoNumber"))->property("text").toString(), QStringLiteral("第3篇"));
        QCOMPARE(findItem(page, QStringLiteral("videoLicense"))->property("text").toString(), QStringLiteral("恩典堂  CC BY 4.0"));
        QTRY_COMPARE(_screenSaver.held.size(), 1);

        // A pause lets the display sleep: neither the page nor its player
        // keeps a hold; playing again takes one.
        player->pause();
        QTRY_COMPARE(WakeLock::instance().holderCount(), 0);
        QTRY_VERIFY(_screenSaver.held.isEmpty());
        player->play();
        QTRY_COMPARE(_screenSaver.held.size(), 1);

        // Escape leaves full screen; it does not also close the screen.
        QPointer<QQuickItem> view = findItem(page, QStringLiteral("videoView"));
        QTRY_VERIFY2(_window->activeFocusItem() && _window->activeFocusItem()->objectName() == QStringLiteral("videoStage"),
                     qPrintable(QDebug::toString(_window->activeFocusItem())));
        QTest::keyClick(_window, Qt::Key_F);
        QTRY_VERIFY(view->property("fullScreen").toBool());
        QTest::keyClick(_window, Qt::Key_Escape);
        QTRY_VERIFY(view && !view->property("fullScreen").toBool());
        QTest::qWait(400);
        QVERIFY(top(QStringLiteral("playVideo")));

        QPointer<MpvVideoItem> first(player);
        QVERIFY(router()->pop());
        QTRY_VERIFY(!top(QStringLiteral("playVideo")));
        QTRY_VERIFY(!first);   // its player went with the page
        QTRY_VERIFY(_screenSaver.held.isEmpty());
        QVERIFY(!WakeLock::instance().isOn());
    }

    // The screen keeps the display awake while the video opens; a video
    // that cannot be opened says why and lets it sleep.
    void aVideoThatCannotOpenLetsTheDisplaySleep()
    {
        // The server has no such file, so opening fails with an HTTP error and not with a broken
        // video.
        storeRow(QStringLiteral("video"), {{"id", 8}, {"title", "不存在"}, {"url", _server.baseUrl() + "missing.mp4"}});
        QVERIFY(router()->push(QStringLiteral("/playVideo/8")));
        QTRY_VERIFY(playerOn(QStringLiteral("playVideo")));
        MpvVideoItem *player = playerOn(QStringLiteral("playVideo"));
        QTRY_VERIFY_WITH_TIMEOUT(!player->errorText().isEmpty(), 10000);
        // Either the status or the file name is enough, so the check does not hang on the exact
        // wording.
        QVERIFY2(player->errorText().contains(QLatin1String("404")) || player->errorText().contains(QLatin1String("missing.mp4")),
                 qPrintable(player->errorText()));
        QTRY_VERIFY(_screenSaver.held.isEmpty());
        QVERIFY(!WakeLock::instance().isOn());
        QVERIFY(router()->pop());
        QTRY_VERIFY(!top(QStringLiteral("playVideo")));
    }

    void liveStreamComesBackByItself()
    {
        storeRow(QStringLiteral("livestream"), {{"id", 2}, {"title", "主日直播"},
                                                {"url", _media->hlsUrl(QStringLiteral("http-segments.m3u8")).toString()}});
        _streamDown = true;   // down before the screen even opens
        QVERIFY(router()->push(QStringLiteral("/playStream/2")));
        QTRY_VERIFY(playerOn(QStringLiteral("playStream")));
        QCOMPARE(findItem(top(QStringLiteral("playStream")), QStringLiteral("titleText"))->property("text").toString(),
                 QStringLiteral("直播"));
        MpvVideoItem *player = playerOn(QStringLiteral("playStream"));
        // Long enough for the first attempt to fail and a retry to follow, with pauses that start
        // at 1 s. No frame may have been drawn by then.
        QTest::qWait(3000);
        QCOMPARE(player->framesDrawn(), quint64(0));
        _streamDown = false;
        QVERIFY2(drawsFrames(player), "the stream did not come back without a tap");

        // Down again while it plays; it ends, is retried, and returns.
        _streamDown = true;
        // Segments already fetched play on for a while after the server goes down, so either sign
        // of running dry is accepted.
        QTRY_VERIFY_WITH_TIMEOUT(player->ended() || player->buffering(), 15000);
        QTest::qWait(3000);
        // Taken after the wait, so frames drawn from what was still buffered do not count as the
        // stream's return.
        const quint64 before = player->framesDrawn();
        _streamDown = false;
        QVERIFY2(drawsFrames(player, before), "the stream did not come back after the server's restart");
        QVERIFY(router()->pop());
        QTRY_VERIFY(!top(QStringLiteral("playStream")));
        QVERIFY(!WakeLock::instance().isOn());
    }

    // Every push makes a page and a player of its own, even for the same
    // video, and a pop takes both away with the player's libmpv handle.
    void eachPushMakesItsOwnPlayer()
    {
        storeRow(QStringLiteral("video"), {{"id", 8}, {"title", "同一篇"}, {"license", "CC BY 4.0"},
                                           {"url", _media->videoUrl().toString()}});
        // The counts of 1 and 2 below are exact, so they have to start from none.
        QTRY_COMPARE(MpvVideoItem::liveCount(), 0);   // the earlier screens' players are gone
        // QPointer watches the client without owning it. Holding the shared pointer here would
        // keep the handle alive and spoil the check that it goes with its page.
        auto handleOf = [](MpvVideoItem *player) { return QPointer<MpvClient>(player->clientForRenderer().get()); };
        auto wentWithItsPage = [](QPointer<QQuickItem> &page, QPointer<MpvVideoItem> &player, QPointer<MpvClient> &handle) {
            // The three may go at different moments, so it polls until all of them are null.
            return QTest::qWaitFor([&] { return !page && !player && !handle; }, 10000);
        };

        // Push, pop, push again.
        QPointer<QQuickItem> first = pushVideo(8);
        QVERIFY(first);
        QPointer<MpvVideoItem> firstPlayer = playerIn(first);
        QPointer<MpvClient> firstHandle = handleOf(firstPlayer);
        QVERIFY(firstHandle);
        QCOMPARE(MpvVideoItem::liveCount(), 1);
        QVERIFY(router()->pop());
        QVERIFY2(wentWithItsPage(first, firstPlayer, firstHandle), "the popped page kept its player");
        // No retry needed: the player has just been seen to be gone.
        QCOMPARE(MpvVideoItem::liveCount(), 0);
        // The handle is destroyed off the UI thread; its destruction ends.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));

        QPointer<QQuickItem> second = pushVideo(8);
        QVERIFY2(second, "the same video did not play again");
        QPointer<MpvVideoItem> secondPlayer = playerIn(second);
        QPointer<MpvClient> secondHandle = handleOf(secondPlayer);

        // Stacked on itself: a third page and player over the second, both playing.
        QPointer<QQuickItem> third = pushVideo(8);
        QVERIFY(third);
        QPointer<MpvVideoItem> thirdPlayer = playerIn(third);
        QPointer<MpvClient> thirdHandle = handleOf(thirdPlayer);
        QVERIFY(third != second);
        QVERIFY(thirdPlayer != secondPlayer);
        QVERIFY(thirdHandle && thirdHandle != secondHandle);
        // The second page's player stays alive while covered, so two exist now.
        QCOMPARE(MpvVideoItem::liveCount(), 2);
        QCOMPARE(findItem(third, QStringLiteral("videoTitle"))->property("text").toString(), QStringLiteral("同一篇"));

        QVERIFY(router()->pop());
        QVERIFY2(wentWithItsPage(third, thirdPlayer, thirdHandle), "the popped page kept its player");
        QVERIFY(secondPlayer && secondHandle);   // the page beneath keeps its own
        // The pop must uncover the very item that was there before, not a rebuilt page for the
        // same video.
        QCOMPARE(stackTop(), second.data());
        QVERIFY(router()->pop());
        QVERIFY2(wentWithItsPage(second, secondPlayer, secondHandle), "the popped page kept its player");
        QCOMPARE(MpvVideoItem::liveCount(), 0);
        QTRY_VERIFY(_screenSaver.held.isEmpty());
    }

    // A message started in the audio player plays on while a video plays
    // over it and after the video's page is gone.
    void audioPlaysOnUnderAVideo()
    {
        PageManager &audio = getIt().get<PageManager>();
        const QVariantMap entry{{"id", "1"}, {"title", "讲道 1"}, {"album", "All"}, {"artist", "王牧师"},
                                {"artUri", ""}, {"attribution", ""}, {"license", "CC"}, {"number", ""},
                                {"url", _server.baseUrl() + QStringLiteral("sermon.wav")}};
        await(audio.loadPlaylistAndSet({entry}, 0));
        audio.playFromUi();
        // The position must have moved as well, since isPlaying() alone does not show that any
        // sound has been played.
        QTRY_VERIFY_WITH_TIMEOUT(audio.isPlaying() && audio.progress().current > std::chrono::milliseconds(0), 10000);
        auto advancesFor = [&](int ms) {
            const std::chrono::milliseconds from = audio.progress().current;
            QTest::qWait(ms);
            // Asks for half the time waited, so 1500 ms must bring at least 750 ms of progress.
            // That tolerates a slow machine but not a pause or a jump back to the start.
            return audio.isPlaying() && audio.progress().current >= from + std::chrono::milliseconds(ms / 2);
        };

        storeRow(QStringLiteral("video"), {{"id", 9}, {"title", "视频"}, {"url", _media->videoUrl().toString()}});
        QPointer<QQuickItem> page = pushVideo(9);
        QVERIFY(page);
        MpvVideoItem *video = playerIn(page);
        const quint64 framesBefore = video->framesDrawn();
        QVERIFY2(advancesFor(1500), "the audio stopped under the video");
        QVERIFY2(video->framesDrawn() > framesBefore + 10, "the video stood still");   // both play at once
        QVERIFY(video->playing());

        QVERIFY(router()->pop());
        QTRY_VERIFY(!page);
        QVERIFY2(advancesFor(1500), "the audio stopped after the video's page went");
        // The audio outlives the pages, so it is stopped here and not left running into the
        // teardown.
        await(audio.stop());
    }
};

int main(int argc, char **argv)
{
    useRuntimeDir();
    PrivateSessionBus bus;   // before anything in the process looks for a bus
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    // After the application object, which may set the user's locale; libmpv needs "C" for numbers.
    std::setlocale(LC_NUMERIC, "C");
    initMpvLibrary();
    // Set before the first page is pushed, so the players made by the pages pick it up.
    MpvVideoItem::setDefaultAudioOutput(QStringLiteral("null"));
    if (!bus.ok()) {
        qCritical("cannot start a private dbus-daemon");
        return 1;
    }
    // Declared in main() so that it lives until the tests have run.
    DatabaseFactory databases;
    registerServices(new MyAudioHandler(PlaylistPlayer::Options{QStringLiteral("null")}), databases);
    TestPlayerPages test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_player_pages.moc"
