#include "fake_handler.h"
#include "platform/mpv_library.h"
#include "platform/mpv_video_item.h"
#include "platform/wake_lock.h"
#include "quick_support.h"
#include "route/app_route.h"
#include "test_support.h"
#include "video_fixture.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QSet>

#include <clocale>

namespace {

// Stands in for the desktop's screen saver on the test's private bus.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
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
    std::atomic<bool> _streamDown{false};
    QQmlApplicationEngine _engine;
    QQuickWindow *_window = nullptr;

    QQuickItem *top(const QString &name) { return findItem(_window, name); }
    MpvVideoItem *playerOn(const QString &page)
    {
        QQuickItem *p = top(page);
        return p ? qobject_cast<MpvVideoItem *>(findItem(p, QStringLiteral("videoOutput"))) : nullptr;
    }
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
        _server.server().set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
            if (!_streamDown || req.path.rfind("/hls/", 0) != 0)
                return httplib::Server::HandlerResponse::Unhandled;
            res.status = 503;
            return httplib::Server::HandlerResponse::Handled;
        });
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
        QTest::qWait(3000);
        QCOMPARE(player->framesDrawn(), quint64(0));
        _streamDown = false;
        QVERIFY2(drawsFrames(player), "the stream did not come back without a tap");

        // Down again while it plays; it ends, is retried, and returns.
        _streamDown = true;
        QTRY_VERIFY_WITH_TIMEOUT(player->ended() || player->buffering(), 15000);
        QTest::qWait(3000);
        const quint64 before = player->framesDrawn();
        _streamDown = false;
        QVERIFY2(drawsFrames(player, before), "the stream did not come back after the server's restart");
        QVERIFY(router()->pop());
        QTRY_VERIFY(!top(QStringLiteral("playStream")));
        QVERIFY(!WakeLock::instance().isOn());
    }
};

int main(int argc, char **argv)
{
    useRuntimeDir();
    PrivateSessionBus bus;   // before anything in the process looks for a bus
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    initMpvLibrary();
    MpvVideoItem::setDefaultAudioOutput(QStringLiteral("null"));
    if (!bus.ok()) {
        qCritical("cannot start a private dbus-daemon");
        return 1;
    }
    DatabaseFactory databases;
    FakeHandler handler;
    registerServices(&handler, databases);
    TestPlayerPages test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_player_pages.moc"
