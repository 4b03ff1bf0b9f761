/*
 * Drives the video view end to end in real windows: the view's QML item with its libmpv player,
 * the controls' rules and the process-wide wake lock. A local HTTP server supplies the videos, and
 * a fake screen saver on a private D-Bus session bus records what the wake lock asks for. main()
 * has to set up the bus, the graphics path, the locale and libmpv, in that order, before the test
 * object runs. Most tests build a fresh window, wait until the player reaches a state, act through
 * mouse, keys or calls, and then check properties of the player and of named items. Pure rules,
 * such as key mapping and step counting, are checked without a window. The wake lock and the
 * screen saver outlive single tests, so a test must give back its holds.
 */
#include "../bench/figures.h"
#include "platform/graphics_choice.h"
#include "platform/mpv_library.h"
#include "platform/mpv_video_item.h"
#include "platform/playlist_player.h"
#include "platform/wake_lock.h"
#include "widget/video_controls.h"
#include "quick_support.h"
#include "test_support.h"
#include "tls_server.h"
#include "video_fixture.h"
#include "wav.h"

#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>

#include <clocale>
#include <malloc.h>
#include <cmath>
#include <memory>
#include <tuple>

// A statically linked QML module is only linked in and registered when something names its plugin
// class. Without this line the import of Ostrel.Ui in the test windows would fail.
Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

namespace {

// A window with a video view of 640x360 over a lighter ground, so that what
// the view does not cover can be told from the view's black.
const QByteArray kViewWindow = R"(
import QtQuick
import Ostrel.Ui
Window {
    width: 640
    height: 460
    visible: true
    color: "#336699"
    VideoView { objectName: "view"; width: 640; height: 360 }
}
)";

// Stands in for the desktop's screen saver on the test's private bus and
// records what it is asked.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Method names in the order they arrived, without arguments. Tests clear the list before the
    // part they want to check.
    QStringList calls;
    // Cookies handed out and not yet given back. Empty means the display may sleep.
    QSet<uint> held;
    // High-water mark of held. It catches two inhibits that overlapped for a moment, which a later
    // look at held would miss. It only goes back to 0 where a test resets it.
    int mostHeld = 0;
    // Cookies count up from 1, so each inhibit in a run gets its own number and a give-back can be
    // matched to its request.
    uint next = 1;

public Q_SLOTS:
    // The application name and the reason are ignored. The returned value travels back as the
    // D-Bus reply, so the caller knows its cookie only once that reply has arrived.
    uint Inhibit(const QString &, const QString &)
    {
        calls << QStringLiteral("Inhibit");
        held.insert(next);
        mostHeld = std::max(mostHeld, int(held.size()));
        return next++;
    }
    // A cookie that is not held still leaves an entry in calls but removes nothing, so a surplus
    // give-back shows up in the list of calls.
    void UnInhibit(uint cookie)
    {
        calls << QStringLiteral("UnInhibit");
        held.remove(cookie);
    }
};

// The window owns the whole item tree, while view and player are plain pointers into it that
// dangle once the window is reset. A null window is the sign that setting up failed, so callers
// check it before they touch the other two.
struct ViewWindow {
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *view = nullptr;
    MpvVideoItem *player = nullptr;

    [[nodiscard]] QQuickItem *find(const QString &name) const { return findItem(window.get(), name); }
};

// QTest::keyClick knows no media keys; a press and release as the window gets them.
void pressKey(QWindow *window, int key)
{
    // sendEvent delivers at once and returns after the handlers have run, which is why the events
    // can live on the stack and why callers may check results straight after pressKey.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &press);
    QGuiApplication::sendEvent(window, &release);
}

// The figure covers the whole process, so threads started by libmpv count as well as those of Qt.
// That is what the open and close cycles test needs.
int threadCount()
{
    return int(statusValue(QCoreApplication::applicationPid(), "Threads:"));
}

} // namespace

// Qt Test runs the private slots in the order they are declared; a slot ending in _data fills the
// rows for its namesake. The members live for the whole run, so routes added to the server and
// calls recorded by the screen saver carry over from one test to the next.
class TestVideoView : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> _home = useFreshHome();
    // Shared by all windows. Tests keep their windows in local variables, so those are gone before
    // the engine is destroyed.
    QQmlEngine _engine;
    TestHttpServer _server;
    // Built in initTestCase on top of the server. It is declared after the server and therefore
    // destroyed before it.
    std::unique_ptr<VideoFixture> _media;
    FakeScreenSaver _screenSaver;

    // Creates the window from the inline QML and returns once it is exposed, since an unexposed
    // window may not render at all. If creation or exposure fails, the returned window is null;
    // after a failed exposure the other two pointers are already stale.
    ViewWindow showView()
    {
        QQmlComponent component(&_engine);
        // The address serves as the base for relative references and as the name shown in error
        // messages. The QML text itself comes from the byte array.
        component.setData(kViewWindow, QUrl(QStringLiteral("qrc:/tst_video_view/window.qml")));
        ViewWindow out;
        out.window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (!out.window) {
            qWarning() << component.errors();
            return out;
        }
        out.view = out.find(QStringLiteral("view"));
        out.player = qobject_cast<MpvVideoItem *>(out.find(QStringLiteral("videoOutput")));
        if (!QTest::qWaitForWindowExposed(out.window.get()))
            out.window.reset();
        return out;
    }

    // A view that plays the test video, paused at `at` seconds.
    ViewWindow pausedViewAt(double at)
    {
        // Both failures end in a result without a window, so a caller needs only one check. The
        // position ends up within 0.1 s of the target, tighter than the 0.15 s the key test
        // allows.
        ViewWindow w = showView();
        if (!w.window)
            return w;
        w.player->open(_media->videoUrl());
        if (!QTest::qWaitFor([&] { return w.player->playing(); }, 10000))
            return {};
        // Pausing comes before the seek so that the position does not run on past the target while
        // the wait below polls for it.
        w.player->pause();
        w.player->seekTo(at);
        if (!QTest::qWaitFor([&] { return w.player->paused() && std::abs(w.player->position() - at) < 0.1; }, 10000))
            return {};
        return w;
    }

    // Turns fractions of the view into window coordinates, which mouse events need. In the 640x360
    // view at the window's origin, 0.5 and 0.3 give the point (320, 108).
    QPoint pointIn(const ViewWindow &w, double fx, double fy)
    {
        return w.view->mapToScene(QPointF(w.view->width() * fx, w.view->height() * fy)).toPoint();
    }

    // The pointer comes in from below the view, wherever it was before.
    void hoverInto(const ViewWindow &w, QPoint at)
    {
        // A y of 440 lies below the 360 high view but inside the 460 high window, so the second
        // move really enters the view, even if the pointer was on it already. The x differs by one
        // pixel so that the pointer does not just travel straight up.
        QTest::mouseMove(w.window.get(), QPoint(at.x() + 1, 440));
        QTest::mouseMove(w.window.get(), at);
    }

private Q_SLOTS:
    // Runs once before the other tests, and a failure here keeps them from running. Data functions
    // may therefore use the fixture, as refusedAddressesOpenNothing_data does.
    void initTestCase()
    {
        _engine.addImportPath(QStringLiteral("qrc:/"));   // where the app's module lies
        _media = std::make_unique<VideoFixture>(_server);
        QVERIFY2(_media->ok(), qPrintable(_media->error()));
        // The fake service gets a connection of its own. Its name lets
        // wakeLockSaysAMissingServiceOnce fetch the same connection again and take the service off
        // the bus.
        QDBusConnection fakeBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake"));
        QVERIFY(fakeBus.isConnected());
        // The object is registered before the service name, so whoever sees the name on the bus
        // also finds the object behind it. Exporting the slots alone makes Inhibit and UnInhibit
        // callable and keeps the recorded data out of the interface.
        QVERIFY(fakeBus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &_screenSaver,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(fakeBus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    }

    void drawingPathFollowsTheRenderer_data()
    {
        QTest::addColumn<QByteArray>("renderer");
        QTest::addColumn<bool>("software");
        // The known software renderer names have to be found inside a longer string and in any
        // case: this row has a version after the name, and the swrast row has text before it and
        // capitals.
        QTest::addRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
        QTest::addRow("softpipe") << QByteArray("softpipe") << true;
        QTest::addRow("swrast, other case") << QByteArray("Mesa SWRast") << true;
        // An empty renderer name means that no OpenGL context could tell one, and it must choose
        // software rather than count as an unknown chip.
        QTest::addRow("no OpenGL") << QByteArray() << true;
        QTest::addRow("a graphics chip") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
        QTest::addRow("another chip") << QByteArray("NVIDIA GeForce GTX 1060/PCIe/SSE2") << false;
    }

    void drawingPathFollowsTheRenderer()
    {
        QFETCH(QByteArray, renderer);
        QFETCH(bool, software);
        QCOMPARE(pathForRenderer(renderer), software ? GraphicsPath::Software : GraphicsPath::OpenGl);
    }

    void drawingPathFromTheDisplay_data()
    {
        // GLX is present here, but no DRI2, DRI3 or vendor extension. The undecided rows below add
        // just one such hint to this list, so the hint alone accounts for the different result.
        const QList<QByteArray> xvfb{"BIG-REQUESTS", "Composite", "GLX", "MIT-SHM", "Present", "RANDR", "RENDER",
                                     "XFIXES", "XInputExtension"};
        QTest::addColumn<QList<QByteArray>>("extensions");
        QTest::addColumn<int>("path");   // -1: only the renderer can tell
        QTest::addRow("GLX without direct rendering") << xvfb << int(GraphicsPath::Software);
        QTest::addRow("no GLX") << QList<QByteArray>{"RENDER", "XFIXES"} << int(GraphicsPath::Software);
        QTest::addRow("DRI3") << (xvfb + QList<QByteArray>{"DRI3"}) << -1;
        QTest::addRow("DRI2 only") << (xvfb + QList<QByteArray>{"DRI2"}) << -1;
        QTest::addRow("a vendor's GLX") << (xvfb + QList<QByteArray>{"NV-GLX", "NV-CONTROL"}) << -1;
        // An empty list must stay undecided, unlike a filled list without GLX, which settles on
        // software. One says nothing about the display, the other says that it cannot do OpenGL.
        QTest::addRow("no X server") << QList<QByteArray>() << -1;
    }

    void drawingPathFromTheDisplay()
    {
        QFETCH(QList<QByteArray>, extensions);
        QFETCH(int, path);
        const std::optional<GraphicsPath> chosen = pathForDisplayExtensions(extensions);
        // An empty optional is mapped to -1 so that both outcomes fit one integer column. This
        // relies on no path having the value -1.
        QCOMPARE(chosen ? int(*chosen) : -1, path);
    }

    void graphicsPathSetting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("path");   // -1: not a setting
        QTest::addRow("opengl") << QStringLiteral("opengl") << int(GraphicsPath::OpenGl);
        // Blanks around the word and capital letters are tolerated; an empty or unknown word gives
        // no setting at all instead of a default.
        QTest::addRow("software, any case and blanks") << QStringLiteral(" Software ") << int(GraphicsPath::Software);
        QTest::addRow("empty") << QString() << -1;
        QTest::addRow("other") << QStringLiteral("vulkan") << -1;
    }

    void graphicsPathSetting()
    {
        QFETCH(QString, text);
        QFETCH(int, path);
        const std::optional<GraphicsPath> parsed = parseGraphicsPath(text);
        QCOMPARE(parsed ? int(*parsed) : -1, path);
    }

    // The 320x240 (4:3) test picture, fitted into the view with black bars
    // where it does not reach.
    void playsAndDrawsThePictureFittedOnBlack_data()
    {
        QTest::addColumn<QSize>("viewSize");
        QTest::addColumn<QRect>("picture");
        // The height is the limit here: 360 * 4 / 3 gives a width of 480, and (640 - 480) / 2
        // leaves 80 on each side. In the portrait row the width is the limit: 270 * 3 / 4 is 202.5
        // high, and (440 - 202.5) / 2 puts the top at 118.75, rounded to 119.
        QTest::addRow("landscape, bars left and right") << QSize(640, 360) << QRect(80, 0, 480, 360);
        QTest::addRow("portrait, bars above and below") << QSize(270, 440) << QRect(0, 119, 270, 202);
    }

    void playsAndDrawsThePictureFittedOnBlack()
    {
        QFETCH(QSize, viewSize);
        QFETCH(QRect, picture);
        ViewWindow w = showView();
        QVERIFY(w.window && w.player);
        // The path this run was asked for is the one drawing.
        QCOMPARE(w.window->rendererInterface()->graphicsApi(),
                 graphicsPath() == GraphicsPath::Software ? QSGRendererInterface::Software
                                                          : QSGRendererInterface::OpenGL);
        w.view->setSize(viewSize);
        // Nothing of a video may have been drawn yet, or the frame count checked further down
        // would not prove that this video was drawn.
        QVERIFY(!w.player->outputReady() || w.player->framesDrawn() == 0);
        // Opened before the output exists is fine: it waits for the output.
        w.player->open(_media->videoUrl());
        QTRY_VERIFY_WITH_TIMEOUT(w.player->playing(), 10000);
        QVERIFY(w.player->outputReady());
        QTRY_VERIFY_WITH_TIMEOUT(w.player->position() > 1.0, 10000);
        // The position could advance on the clock alone. The count of drawn frames shows that
        // pictures really reached the view.
        QVERIFY(w.player->framesDrawn() > 10);

        // Converted video black need not be exactly zero, so up to 15 in each channel still passes
        // as black.
        auto isBlack = [](QRgb c) { return qRed(c) < 16 && qGreen(c) < 16 && qBlue(c) < 16; };
        // Scaling and rounding may blur the picture's edge, so a band around it is left out of the
        // count. In the landscape row the picture starts at x = 80: samples from 86 on count as
        // picture, those left of 76 as bar, and the sample at 82 is skipped.
        const QRect inside = picture.adjusted(6, 6, -6, -6);
        const QRect withEdge = picture.adjusted(-4, -4, 4, 4);
        // Samples a grid of every eighth pixel and returns three counts: points inside the
        // picture, how many of those are not black, and points on the bars that are not black. It
        // reads only within the view, so the lighter window ground does not disturb it.
        auto check = [&](const QImage &shot) {
            int samples = 0, coloured = 0, litBars = 0;
            for (int y = 2; y < viewSize.height(); y += 8) {
                for (int x = 2; x < viewSize.width(); x += 8) {
                    const bool black = isBlack(shot.pixel(x, y));
                    if (inside.contains(x, y)) {
                        ++samples;
                        coloured += !black;
                    } else if (!withEdge.contains(x, y)) {
                        litBars += !black;
                    }
                }
            }
            return std::tuple{samples, coloured, litBars};
        };
        const QImage first = w.window->grabWindow();
        const auto [samples, coloured, litBars] = check(first);
        // Four fifths are enough because the picture may have dark places of its own. A view that
        // stayed black would score near zero.
        QVERIFY2(coloured > samples * 8 / 10, qPrintable(QStringLiteral("%1 of %2").arg(coloured).arg(samples)));
        QCOMPARE(litBars, 0);
        // Beyond the view the window's own ground shows.
        QCOMPARE(first.pixelColor(630, 450), QColor("#336699"));

        // Later frames show something else: the picture moves.
        const double at = w.player->position();
        // Waiting for half a second of playing time, not of real time, makes sure that a slow
        // machine has moved on to later frames too.
        QTRY_VERIFY_WITH_TIMEOUT(w.player->position() > at + 0.5, 10000);
        const QImage later = w.window->grabWindow();
        int changed = 0;
        // Compares exact pixel values on a grid of every fourth pixel inside the picture. The
        // landscape row gives 87 * 117 = 10179 points, of which more than 20 must differ.
        for (int y = inside.top(); y < inside.bottom(); y += 4)
            for (int x = inside.left(); x < inside.right(); x += 4)
                changed += later.pixel(x, y) != first.pixel(x, y);
        QVERIFY2(changed > 20, qPrintable(QString::number(changed)));
        // The third count is the lit bar points. The bars must still be black after many frames,
        // not just in the first shot.
        QCOMPARE(std::get<2>(check(later)), 0);
    }

    // Being paused at 5 s keeps the played part short while the buffered part grows far ahead, so
    // the two widths cannot be mistaken for each other.
    void seekBarShowsTheBufferedPartAndSeeksOnClick()
    {
        ViewWindow w = pausedViewAt(5.0);
        QVERIFY(w.window);
        // Over loopback the demuxer cache soon holds the whole file.
        QTRY_VERIFY_WITH_TIMEOUT(w.player->bufferedPosition() > 20.0, 10000);
        // The seek bar belongs to the controls, which are hidden until the pointer moves over the
        // view. They must be up before the bar is clicked.
        hoverInto(w, pointIn(w, 0.5, 0.3));
        QTRY_VERIFY(w.view->property("controlsShown").toBool());
        QQuickItem *bar = w.find(QStringLiteral("seekBar"));
        QQuickItem *buffered = w.find(QStringLiteral("bufferedPart"));
        QQuickItem *played = w.find(QStringLiteral("playedPart"));
        QVERIFY(bar && buffered && played);
        QVERIFY(buffered->width() > bar->width() * 0.6);
        QVERIFY(played->width() < bar->width() * 0.3);

        // Mouse events take window coordinates, so the middle of the bar is mapped out of the
        // bar's own coordinate system first.
        const QPointF half = bar->mapToScene(QPointF(bar->width() / 2, bar->height() / 2));
        QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, half.toPoint());
        QTRY_VERIFY2(std::abs(w.player->position() - w.player->duration() / 2) < 0.3,
                     qPrintable(QString::number(w.player->position())));
        // The bar follows the position the player reports, which arrives after the seek, so the
        // width is polled and may be off by under 3 pixels.
        QTRY_VERIFY(std::abs(played->width() - bar->width() / 2) < 3);

        // A drag moves the position along and lands where it is let go.
        const QPointF quarter = bar->mapToScene(QPointF(bar->width() / 4, bar->height() / 2));
        // Starts on the current position at the middle and moves left by a quarter of the bar, so
        // that the result can only come from the drag and not from the earlier click.
        dragBy(w.window.get(), half.toPoint(), (quarter - half).toPoint());
        QTRY_VERIFY2(std::abs(w.player->position() - w.player->duration() / 4) < 0.3,
                     qPrintable(QString::number(w.player->position())));
    }

    void ringShowsWhileBuffering()
    {
        // The server holds the answer back, so the open stays in flight.
        QFile file(_media->videoPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The handler gets its own copy of the bytes because it runs on a thread of the server and
        // its route stays registered after this test has returned.
        const std::string body = file.readAll().toStdString();
        _server.server().Get("/slow/video.mp4", [body](const httplib::Request &, httplib::Response &res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content(body, "video/mp4");
        });
        ViewWindow w = showView();
        QVERIFY(w.window);
        QQuickItem *ring = w.find(QStringLiteral("bufferingRing"));
        QVERIFY(ring);
        // Checked before the open, so that the ring seen later is known to come from the
        // buffering.
        QVERIFY(!ring->isVisible());
        w.player->open(QUrl(_server.baseUrl() + "slow/video.mp4"));
        QTRY_VERIFY(w.player->buffering());
        QVERIFY(ring->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(w.player->playing(), 10000);
        QTRY_VERIFY(!ring->isVisible());
    }

    void keys_data()
    {
        // Each row starts from a paused video at 15 s. The volume and full screen columns give the
        // state before and after one key, and the seek column gives the distance moved.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("volumeBefore");
        QTest::addColumn<int>("volumeAfter");
        QTest::addColumn<double>("seek");       // expected move of the position, seconds
        QTest::addColumn<bool>("pauseToggles");
        QTest::addColumn<bool>("fullScreenBefore");
        QTest::addColumn<bool>("fullScreenAfter");

        QTest::addRow("Right: +2 s") << int(Qt::Key_Right) << 50 << 50 << 2.0 << false << false << false;
        QTest::addRow("Left: -2 s") << int(Qt::Key_Left) << 50 << 50 << -2.0 << false << false << false;
        QTest::addRow("I: +10 s") << int(Qt::Key_I) << 50 << 50 << 10.0 << false << false << false;
        QTest::addRow("J: -10 s") << int(Qt::Key_J) << 50 << 50 << -10.0 << false << false << false;
        QTest::addRow("Up: +5") << int(Qt::Key_Up) << 50 << 55 << 0.0 << false << false << false;
        QTest::addRow("Down: -5") << int(Qt::Key_Down) << 50 << 45 << 0.0 << false << false << false;
        // A volume step is 5, so 98 would become 103 and must be cut to 100. The row at 3 checks
        // the same at the lower end, where -2 must become 0.
        QTest::addRow("Up at 98 stops at 100") << int(Qt::Key_Up) << 98 << 100 << 0.0 << false << false << false;
        QTest::addRow("Up at 100 stays") << int(Qt::Key_Up) << 100 << 100 << 0.0 << false << false << false;
        QTest::addRow("Down at 3 stops at 0") << int(Qt::Key_Down) << 3 << 0 << 0.0 << false << false << false;
        QTest::addRow("Down at 0 stays") << int(Qt::Key_Down) << 0 << 0 << 0.0 << false << false << false;
        QTest::addRow("Space toggles") << int(Qt::Key_Space) << 50 << 50 << 0.0 << true << false << false;
        QTest::addRow("media play/pause toggles") << int(Qt::Key_MediaTogglePlayPause) << 50 << 50 << 0.0 << true << false << false;
        // The key only ever starts playing. It counts as a toggle here because the test begins
        // with a paused video.
        QTest::addRow("media play plays") << int(Qt::Key_MediaPlay) << 50 << 50 << 0.0 << true << false << false;
        QTest::addRow("F enters full screen") << int(Qt::Key_F) << 50 << 50 << 0.0 << false << false << true;
        QTest::addRow("F leaves full screen") << int(Qt::Key_F) << 50 << 50 << 0.0 << false << true << false;
        QTest::addRow("Escape leaves full screen") << int(Qt::Key_Escape) << 50 << 50 << 0.0 << false << true << false;
        QTest::addRow("Escape in a window does nothing") << int(Qt::Key_Escape) << 50 << 50 << 0.0 << false << false << false;
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, volumeBefore);
        QFETCH(int, volumeAfter);
        QFETCH(double, seek);
        QFETCH(bool, pauseToggles);
        QFETCH(bool, fullScreenBefore);
        QFETCH(bool, fullScreenAfter);

        const double at = 15.0;
        ViewWindow w = pausedViewAt(at);
        QVERIFY(w.window);
        w.player->setVolume(volumeBefore);
        if (fullScreenBefore) {
            QMetaObject::invokeMethod(w.view, "enterFullScreen");
            QTRY_COMPARE(w.window->visibility(), QWindow::FullScreen);
        }
        // No click first: the view has the keyboard from the start.
        pressKey(w.window.get(), key);

        // Volume and the view's full screen property are compared without waiting, so the key
        // handler has to change them before it returns. Seeking, resuming and the window's
        // visibility take effect later and are polled.
        QCOMPARE(w.player->volume(), volumeAfter);
        QCOMPARE(w.view->property("fullScreen").toBool(), fullScreenAfter);
        if (pauseToggles)
            QTRY_VERIFY(!w.player->paused());
        if (seek != 0)
            QTRY_VERIFY2(std::abs(w.player->position() - (at + seek)) < 0.15, qPrintable(QString::number(w.player->position())));
        // Gives a wrong resume time to show itself. Checked at once, a video that should have
        // stayed paused might still look paused.
        QTest::qWait(100);
        if (!pauseToggles)
            QVERIFY(w.player->paused());
        // Without a seek the position must stay put, except where the key started the video, which
        // then plays on from 15 s.
        if (seek == 0)
            QVERIFY(std::abs(w.player->position() - at) < 0.15 || pauseToggles);
        if (fullScreenAfter)
            QTRY_COMPARE(w.window->visibility(), QWindow::FullScreen);
    }

    void fullScreenShowsTheViewAloneAndRestores_data()
    {
        QTest::addColumn<bool>("resizedInFullScreen");
        QTest::addRow("window keeps its size") << false;
        // As a window manager does: leaving must put the old size back.
        QTest::addRow("window made screen-sized") << true;
    }
    void fullScreenShowsTheViewAloneAndRestores()
    {
        QFETCH(bool, resizedInFullScreen);
        ViewWindow w = showView();
        QVERIFY(w.window);
        // Differs from the 640x460 in the QML, so the check after leaving full screen proves that
        // the size before it came back and not the declared one.
        w.window->resize(700, 500);
        QTRY_COMPARE(w.window->size(), QSize(700, 500));
        QQuickItem *stage = w.find(QStringLiteral("videoStage"));
        QVERIFY(stage);

        QTest::keyClick(w.window.get(), Qt::Key_F);
        QTRY_COMPARE(w.window->visibility(), QWindow::FullScreen);
        if (resizedInFullScreen) {
            w.window->resize(1280, 800);
            QTRY_COMPARE(w.window->size(), QSize(1280, 800));
        }
        // In full screen the stage is taken out of the view and put directly under the window's
        // content item, at the window's size. This is how the view covers whatever else the window
        // holds.
        QTRY_COMPARE(stage->size(), QSizeF(w.window->size()));
        QCOMPARE(stage->parentItem(), w.window->contentItem());
        // The keys still reach the view there.
        QTest::keyClick(w.window.get(), Qt::Key_Up);
        // A new player starts at 100, so Up has nothing to add. The step down to 95 is what proves
        // that the keys arrive, and the 90 further down proves the same after full screen is left.
        QCOMPARE(w.player->volume(), 100);
        QTest::keyClick(w.window.get(), Qt::Key_Down);
        QCOMPARE(w.player->volume(), 95);

        QTest::keyClick(w.window.get(), Qt::Key_Escape);
        QTRY_COMPARE(w.window->visibility(), QWindow::Windowed);
        QTRY_COMPARE(w.window->size(), QSize(700, 500));
        // The stage must return to the view itself and take its fixed 640x360 again, whatever size
        // the window has been given.
        QCOMPARE(stage->parentItem(), w.view);
        QCOMPARE(stage->size(), QSizeF(640, 360));
        QTest::keyClick(w.window.get(), Qt::Key_Down);
        QCOMPARE(w.player->volume(), 90);
    }

    void doubleClickTogglesFullScreen_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("toggles");
        QTest::addRow("100 ms apart") << 100 << true;
        QTest::addRow("600 ms apart") << 600 << false;
    }

    void doubleClickTogglesFullScreen()
    {
        QFETCH(int, gapMs);
        QFETCH(bool, toggles);
        ViewWindow w = showView();
        QVERIFY(w.window);
        const QPoint at = pointIn(w, 0.5, 0.3);
        // The same window point is used for all clicks. It lies over the video in the window and
        // in full screen alike, since the stage then covers the window from its origin.
        auto clickTwice = [&] {
            QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, at);
            QTest::qWait(gapMs);
            QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, at);
        };
        clickTwice();
        QCOMPARE(w.view->property("fullScreen").toBool(), toggles);
        if (toggles) {
            // Waits longer than the 400 ms double click limit, so that the next click starts a new
            // pair and does not join up with the last one.
            QTest::qWait(500);
            clickTwice();
            QVERIFY(!w.view->property("fullScreen").toBool());
        }
    }

    // A wheel notch changes the volume by 5, and so do 10 pixels of dragging: 30 pixels up from 50
    // are three steps, which gives 65. The rows near 0 and 100 check that the result is cut to
    // that range.
    void wheelAndDragChangeVolume_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("wheelSteps");   // +: away from the user (louder)
        QTest::addColumn<int>("dragUp");       // pixels dragged up
        QTest::addColumn<int>("after");
        QTest::addRow("wheel up one step") << 50 << 1 << 0 << 55;
        QTest::addRow("wheel down two steps") << 50 << -2 << 0 << 40;
        QTest::addRow("wheel up at 100") << 100 << 1 << 0 << 100;
        QTest::addRow("wheel down at 2") << 2 << -1 << 0 << 0;
        QTest::addRow("drag up 30 px") << 50 << 0 << 30 << 65;
        QTest::addRow("drag down 20 px") << 50 << 0 << -20 << 40;
        QTest::addRow("drag down past 0") << 10 << 0 << -60 << 0;
    }

    void wheelAndDragChangeVolume()
    {
        QFETCH(int, before);
        QFETCH(int, wheelSteps);
        QFETCH(int, dragUp);
        QFETCH(int, after);
        ViewWindow w = showView();
        QVERIFY(w.window);
        w.player->setVolume(before);
        const QPoint at = pointIn(w, 0.5, 0.4);
        // One event for each notch, as a real wheel sends them. An angle delta of 120 is Qt's
        // value for one notch of a common mouse wheel, positive when turned away from the user.
        for (int i = 0; i < std::abs(wheelSteps); ++i) {
            QWheelEvent wheel(at, w.window->mapToGlobal(at), QPoint(), QPoint(0, wheelSteps > 0 ? 120 : -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QGuiApplication::sendEvent(w.window.get(), &wheel);
        }
        // Window coordinates grow downwards, so a drag up needs a negative y.
        if (dragUp != 0)
            dragBy(w.window.get(), at, QPoint(0, -dragUp));
        QCOMPARE(w.player->volume(), after);
        QVERIFY(!w.view->property("fullScreen").toBool());   // a drag is no click
    }

    void volumeButton_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<QString>("levelBefore");
        QTest::addColumn<int>("volumeAfterClick");
        QTest::addColumn<bool>("mutedAfterClick");
        QTest::addColumn<QString>("levelAfterClick");
        QTest::addColumn<int>("volumeAfterSecondClick");
        QTest::addColumn<QString>("levelAfterSecondClick");
        // Muting leaves the stored volume alone and only turns the level to off, so the second
        // click brings back the old level. The boundary between low and high lies between 49 and
        // 50.
        QTest::addRow("60 mutes, then restores") << 60 << "high" << 60 << true << "off" << 60 << "high";
        QTest::addRow("49 is low") << 49 << "low" << 49 << true << "off" << 49 << "low";
        QTest::addRow("50 is high") << 50 << "high" << 50 << true << "off" << 50 << "high";
        // At 0 the level is off although nothing is muted, and unmuting would have no effect. The
        // click therefore goes to 100, and the second click then mutes: the volume stays 100 while
        // the level is off again.
        QTest::addRow("0 not muted goes to 100") << 0 << "off" << 100 << false << "high" << 100 << "off";
    }

    void volumeButton()
    {
        QFETCH(int, volume);
        QFETCH(QString, levelBefore);
        QFETCH(int, volumeAfterClick);
        QFETCH(bool, mutedAfterClick);
        QFETCH(QString, levelAfterClick);
        QFETCH(int, volumeAfterSecondClick);
        QFETCH(QString, levelAfterSecondClick);
        ViewWindow w = showView();
        QVERIFY(w.window);
        w.player->setVolume(volume);
        QCOMPARE(w.player->volumeLevel(), levelBefore);
        QQuickItem *button = w.find(QStringLiteral("volumeButton"));
        QVERIFY(button);

        // The pointer enters over the picture first to bring up the controls, and only then goes
        // to the button, as a user would have to.
        hoverInto(w, pointIn(w, 0.5, 0.5));
        QTRY_VERIFY(w.view->property("controlsShown").toBool());
        QTest::mouseMove(w.window.get(), centreOf(button));
        QTest::qWait(300);
        QVERIFY(w.view->property("controlsShown").toBool());   // the bar is part of the view
        QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(button));
        QCOMPARE(w.player->volume(), volumeAfterClick);
        QCOMPARE(w.player->muted(), mutedAfterClick);
        QCOMPARE(w.player->volumeLevel(), levelAfterClick);
        QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(button));
        QCOMPARE(w.player->volume(), volumeAfterSecondClick);
        QCOMPARE(w.player->volumeLevel(), levelAfterSecondClick);
        // Hovering the button opens the slider beside it.
        QQuickItem *slider = w.find(QStringLiteral("volumeSlider"));
        QVERIFY(slider);
        // The slider's parent is what widens when the slider opens, so its width tells open from
        // closed. It is polled because it need not have its full width at once.
        QTRY_VERIFY(slider->parentItem()->width() > 40);
    }

    // ---- the controls' rules, without a window ----------------------------

    void controlsShowWhen_data()
    {
        // The rows add up to one rule: the controls show when the pointer rests on the bar or the
        // bar is in use. Otherwise the pointer must be on the view, and must have moved lately or
        // the video must be stopped.
        QTest::addColumn<bool>("onView");
        QTest::addColumn<bool>("onBar");
        QTest::addColumn<bool>("barInUse");
        QTest::addColumn<bool>("movedLately");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("shown");
        QTest::addRow("playing, pointer still on the picture") << true << false << false << false << false << false;
        QTest::addRow("playing, pointer just moved") << true << false << false << true << false << true;
        QTest::addRow("pointer resting on the bar") << true << true << false << false << false << true;
        QTest::addRow("paused, pointer still on the picture") << true << false << false << false << true << true;
        QTest::addRow("keyboard in the bar, pointer away") << false << false << true << false << false << true;
        QTest::addRow("paused, pointer away") << false << false << false << false << true << false;
        QTest::addRow("playing, pointer away") << false << false << false << true << false << false;
    }
    void controlsShowWhen()
    {
        QFETCH(bool, onView);
        QFETCH(bool, onBar);
        QFETCH(bool, barInUse);
        QFETCH(bool, movedLately);
        QFETCH(bool, stopped);
        QFETCH(bool, shown);
        // The braces fill the fields by position. Since all five are bool, a changed field order
        // would compile and silently test something else.
        QCOMPARE(VideoControls::controlsWanted({onView, onBar, barInUse, movedLately, stopped}), shown);
    }

    // Resting on the bar outlasts the delay; back on the picture, the
    // controls stay for a whole delay more, as after a move there.
    void leavingTheBarForThePictureRestartsTheDelay()
    {
        VideoControls rules;
        rules.setHideDelay(100);
        rules.setPointerOnView(true);
        rules.setPointerOnBar(true);
        QTest::qWait(300);   // the delay runs out on the bar
        QVERIFY(rules.shown());
        // Started before the pointer leaves the bar, so the time measured cannot come out shorter
        // than the real delay. The check accepts 90 ms for a delay of 100 because timers may fire
        // slightly early.
        QElapsedTimer left;
        left.start();
        rules.setPointerOnBar(false);
        QVERIFY(rules.shown());
        QTRY_VERIFY_WITH_TIMEOUT(!rules.shown(), 3000);
        QVERIFY2(left.elapsed() >= 90, qPrintable(QString::number(left.elapsed())));
    }

    // Ctrl, Alt and Meta hand the key over to shortcuts, while Shift and the keypad flag are
    // ignored. The amount depends on the action: seconds for a seek, but whole steps for the
    // volume, so 1.0 there means one step and not one percent.
    void inputRules_data()
    {
        using A = VideoControls::Action;
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("fullScreen");
        QTest::addColumn<bool>("live");
        QTest::addColumn<int>("action");
        QTest::addColumn<double>("amount");
        QTest::addRow("space") << int(Qt::Key_Space) << 0 << false << false << int(A::TogglePause) << 0.0;
        QTest::addRow("ctrl+space is a shortcut's") << int(Qt::Key_Space) << int(Qt::ControlModifier) << false << false << int(A::None) << 0.0;
        QTest::addRow("alt+J is a shortcut's") << int(Qt::Key_J) << int(Qt::AltModifier) << false << false << int(A::None) << 0.0;
        QTest::addRow("alt+F is a shortcut's") << int(Qt::Key_F) << int(Qt::AltModifier) << false << false << int(A::None) << 0.0;
        QTest::addRow("meta+right is a shortcut's") << int(Qt::Key_Right) << int(Qt::MetaModifier) << false << false << int(A::None) << 0.0;
        QTest::addRow("shift+I still seeks") << int(Qt::Key_I) << int(Qt::ShiftModifier) << false << false << int(A::Seek) << 10.0;
        QTest::addRow("keypad up still steps the volume") << int(Qt::Key_Up) << int(Qt::KeypadModifier) << false << false << int(A::Volume) << 1.0;
        QTest::addRow("J") << int(Qt::Key_J) << 0 << false << false << int(A::Seek) << -10.0;
        QTest::addRow("I") << int(Qt::Key_I) << 0 << false << false << int(A::Seek) << 10.0;
        QTest::addRow("left") << int(Qt::Key_Left) << 0 << false << false << int(A::Seek) << -2.0;
        QTest::addRow("up") << int(Qt::Key_Up) << 0 << false << false << int(A::Volume) << 1.0;
        QTest::addRow("down") << int(Qt::Key_Down) << 0 << false << false << int(A::Volume) << -1.0;
        QTest::addRow("escape, windowed, goes back a page") << int(Qt::Key_Escape) << 0 << false << false << int(A::None) << 0.0;
        QTest::addRow("escape in full screen") << int(Qt::Key_Escape) << 0 << true << false << int(A::LeaveFullScreen) << 0.0;
        // The End key acts only in a live stream. In a clip the command has to be None so that the
        // key remains for the seek bar to use.
        QTest::addRow("end in a clip is the seek bar's") << int(Qt::Key_End) << 0 << false << false << int(A::None) << 0.0;
        QTest::addRow("end in a live stream") << int(Qt::Key_End) << 0 << false << true << int(A::GoLive) << 0.0;
        QTest::addRow("media next") << int(Qt::Key_MediaNext) << 0 << false << false << int(A::Next) << 0.0;
    }
    void inputRules()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, fullScreen);
        QFETCH(bool, live);
        QFETCH(int, action);
        QFETCH(double, amount);
        const VideoControls::Command command = VideoControls::commandFor(key, modifiers, fullScreen, live);
        QCOMPARE(int(command.action), action);
        QCOMPARE(command.amount, amount);
    }

    void clickAndStepRules_data()
    {
        QTest::addColumn<qint64>("previous");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<bool>("doubleClick");
        // A previous time of -1 means that there was no earlier click. It has to be treated apart,
        // because the plain difference of 101 ms would pass as a double click.
        QTest::addRow("first click") << qint64(-1) << qint64(100) << false;
        // The limit itself still counts: 400 ms is a double click, 401 ms is not.
        QTest::addRow("within 400 ms") << qint64(1000) << qint64(1400) << true;
        QTest::addRow("401 ms later") << qint64(1000) << qint64(1401) << false;
    }
    void clickAndStepRules()
    {
        QFETCH(qint64, previous);
        QFETCH(qint64, now);
        QFETCH(bool, doubleClick);
        QCOMPARE(VideoControls::isDoubleClick(previous, now), doubleClick);
        // Wheel notches and drags: whole steps out, the rest carried over.
        double rest = 0;
        QCOMPARE(VideoControls::takeSteps(rest, 60, 120), 0);
        QCOMPARE(VideoControls::takeSteps(rest, 60, 120), 1);
        QCOMPARE(VideoControls::takeSteps(rest, -250, 120), -2);
        QCOMPARE(rest, -10.0);
    }

    // ---- the controls in a window -------------------------------------------

    void controlsStayWhileUsed_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("stays");
        QTest::addRow("pointer resting on the bar, playing") << "bar" << true;
        QTest::addRow("paused, pointer on the picture") << "paused" << true;
        QTest::addRow("at the end, pointer on the picture") << "ended" << true;
        QTest::addRow("playing, pointer on the picture") << "picture" << false;
    }
    void controlsStayWhileUsed()
    {
        QFETCH(QString, situation);
        QFETCH(bool, stays);
        ViewWindow w = showView();
        QVERIFY(w.window);
        auto *rules = w.view->findChild<VideoControls *>();
        QVERIFY(rules);
        // Shortens the delay so that waiting 600 ms covers it three times over.
        rules->setHideDelay(200);
        w.player->open(_media->videoUrl());
        QTRY_VERIFY_WITH_TIMEOUT(w.player->playing(), 10000);
        if (situation == u"paused") {
            w.player->pause();
        } else if (situation == u"ended") {
            // Jumps close to the end and lets the video run out by itself, so the ended state is
            // reached the ordinary way.
            w.player->seekTo(w.player->duration() - 0.5);
            // Generous: under the sanitizers on a loaded machine the last
            // half second took 30 s once.
            QTRY_VERIFY_WITH_TIMEOUT(w.player->ended(), 60000);
        }
        QQuickItem *bar = w.find(QStringLiteral("buttonBar"));
        const QPoint at = situation == u"bar" ? bar->mapToScene(QPointF(bar->width() - 4, bar->height() / 2)).toPoint()
                                               : pointIn(w, 0.5, 0.3);
        // The pointer comes in only after the video has reached its state, so the delay starts
        // with the pointer's last move and not while the video is still loading.
        hoverInto(w, at);
        QTRY_VERIFY(w.view->property("controlsShown").toBool());
        if (stays) {
            QTest::qWait(600);   // absence: three times the delay, without a move
            QVERIFY(w.view->property("controlsShown").toBool());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!w.view->property("controlsShown").toBool(), 5000);
        }
    }

    // While the controls are hidden a key leaves a short note on the
    // picture; with them shown they say it themselves.
    void keysLeaveANoteWhileTheControlsAreHidden()
    {
        ViewWindow w = showView();
        QVERIFY(w.window);
        auto *rules = w.view->findChild<VideoControls *>();
        QQuickItem *note = w.find(QStringLiteral("videoNote"));
        w.player->open(_media->videoUrl());
        QTRY_VERIFY_WITH_TIMEOUT(w.player->playing(), 10000);
        // No pointer has entered this window yet, so the controls are hidden and the keys below
        // have to leave notes.
        QVERIFY(!rules->shown());
        QTest::keyClick(w.window.get(), Qt::Key_Down);
        QTRY_VERIFY(note->isVisible());
        // One step down from the initial 100. The text is what the user reads: volume 95%, and in
        // the next check plus 10 seconds.
        QCOMPARE(rules->noteText(), QStringLiteral("音量 95%"));
        QTest::keyClick(w.window.get(), Qt::Key_I);
        QCOMPARE(rules->noteIcon(), QStringLiteral("fast_forward"));
        QCOMPARE(rules->noteText(), QStringLiteral("+10 秒"));
        QTest::keyClick(w.window.get(), Qt::Key_Space);
        QCOMPARE(rules->noteIcon(), QStringLiteral("pause"));
        QTRY_VERIFY_WITH_TIMEOUT(!note->isVisible(), 3000);   // fades by itself
        hoverInto(w, pointIn(w, 0.5, 0.3));
        QTRY_VERIFY(rules->shown());   // paused, pointer on the picture: they stay
        QTest::keyClick(w.window.get(), Qt::Key_Up);
        // Checked straight after the key, when a note would be at its newest. Waiting first could
        // mistake a faded note for one that was not shown.
        QVERIFY(!rules->noteShown());
    }

    // The end replays from the start, as desktop players do; the note says
    // so (the controls are hidden, the pointer being away).
    void playAtTheEndReplays()
    {
        ViewWindow w = showView();
        QVERIFY(w.window);
        auto *rules = w.view->findChild<VideoControls *>();
        QVERIFY(rules);
        w.player->open(_media->videoUrl());
        QTRY_VERIFY_WITH_TIMEOUT(w.player->playing(), 10000);
        w.player->seekTo(w.player->duration() - 0.5);
        // Generous, as in controlsStayWhileUsed: a loaded sanitized run once took 29 s.
        QTRY_VERIFY_WITH_TIMEOUT(w.player->ended() && !w.player->playing(), 60000);
        QCOMPARE(w.find(QStringLiteral("playPauseButton"))->property("icon").toString(), QStringLiteral("replay"));
        QVERIFY(!rules->shown());
        QTest::keyClick(w.window.get(), Qt::Key_Space);
        QVERIFY(rules->noteShown());
        QCOMPARE(rules->noteIcon(), QStringLiteral("play_arrow"));
        QTRY_VERIFY_WITH_TIMEOUT(w.player->playing() && !w.player->ended(), 10000);
        QTRY_VERIFY(w.player->position() > 0.2);
        // Together with the wait above, this places the position between 0.2 and 5 s: the video
        // runs, and it runs from the start and not from where it ended.
        QVERIFY2(w.player->position() < 5, qPrintable(QString::number(w.player->position())));
    }

    // A video that cannot be opened says why on the view, lets the display
    // sleep, and ▶ tries it again.
    // Each kind of failure is said on the view in the listener's words and
    // on the console once, whichever libmpv player of the process receives
    // FFmpeg's lines (an audio player that played before is the first one).
    void failureShowsOnTheView_data()
    {
        QTest::addColumn<QString>("where");   // a path on the test server, or a whole address
        QTest::addColumn<bool>("afterAudio");
        QTest::addColumn<QString>("said");
        // The same address is tried with and without an earlier audio player. The message must be
        // identical, so the reason has to reach the video whichever player receives the log lines.
        QTest::addRow("404") << "missing.mp4" << false << "找不到这个视频（404）";
        QTest::addRow("404 after an audio message played") << "missing.mp4" << true << "找不到这个视频（404）";
        QTest::addRow("403") << "status/403" << false << "没有观看这个视频的权限（403）";
        QTest::addRow("500") << "status/500" << true << "服务器出错，请稍后再试（500）";
        QTest::addRow("a refused port") << "http://127.0.0.1:1/video.mp4" << false << "无法连接服务器";
        QTest::addRow("a self-signed certificate") << "tls" << true << "服务器证书无效";
        // The server delivers this page without an error, so the failure comes from the content
        // and not from the connection. That makes it a different message from the ones with a
        // status code.
        QTest::addRow("an HTML page") << "page.html" << false << "无法播放这种格式";
    }
    void failureShowsOnTheView()
    {
        QFETCH(QString, where);
        QFETCH(bool, afterAudio);
        QFETCH(QString, said);
        _server.server().Get("/page.html", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("<html><body>not a video</body></html>", "text/html");
        });
        // The number in the path becomes the status of the answer, so status/403 yields a 403. One
        // route serves all such rows.
        _server.server().Get(R"(/status/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("no", "text/plain");
        });
        SelfSignedServer tls;
        QVERIFY(tls.ok());
        // The word tls is tested first, then whole addresses that begin with http. What is left is
        // a path appended to the test server's address.
        const QUrl address = where == u"tls" ? QUrl(tls.baseUrl() + "video.mp4")
            : where.startsWith(u"http") ? QUrl(where) : QUrl(_server.baseUrl() + where);

        // An audio player made first and still alive takes FFmpeg's lines.
        std::unique_ptr<PlaylistPlayer> audio;
        if (afterAudio) {
            _server.server().Get("/a.wav", [](const httplib::Request &, httplib::Response &res) {
                res.set_content(makeWav(3000), "audio/wav");
            });
            // Waiting for the load to finish makes sure that the audio player is up before the
            // video's player is created. It is declared before the window, so it also outlives it.
            audio = std::make_unique<PlaylistPlayer>(PlaylistPlayer::Options{QStringLiteral("null")});
            QFuture<void> loaded = audio->load({UriAudioSource{QUrl(_server.baseUrl() + "a.wav"), 0}}, 0);
            QTRY_VERIFY_WITH_TIMEOUT(loaded.isFinished(), 10000);
            QVERIFY(audio->currentEntryLoaded());
        }

        _screenSaver.calls.clear();
        ViewWindow w = showView();
        QVERIFY(w.window);
        QQuickItem *status = w.find(QStringLiteral("videoStatus"));
        // Listens from before the open, so that no line is missed and exactly one can be demanded.
        ConsoleMessages console("ostrel.video");
        w.player->open(address);
        QTRY_VERIFY_WITH_TIMEOUT(!w.player->errorText().isEmpty(), 10000);
        QCOMPARE(w.player->errorText(), said);
        QTRY_VERIFY(status->isVisible());
        QCOMPARE(status->property("text").toString(), said);
        const QStringList told = console.lines().filter(QStringLiteral("Cannot play"));
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(address.toString()), qPrintable(told.first()));
        QVERIFY(!w.find(QStringLiteral("bufferingRing"))->isVisible());
        QCOMPARE(w.find(QStringLiteral("playPauseButton"))->property("icon").toString(), QStringLiteral("refresh"));
        // Asks for this very player, since other holders could keep the lock on. The next check
        // then asks whether the desktop has been released as well.
        QVERIFY(!WakeLock::instance().holds(w.player));
        QVERIFY(_screenSaver.held.isEmpty());

        // Created after the first failure, so a count of 1 belongs to the retry alone. An
        // unchanged error text could not tell whether a second attempt took place.
        QSignalSpy failed(w.player, &MpvVideoItem::failed);
        w.player->togglePause();   // ▶: one more try, which fails again
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        QCOMPARE(w.player->errorText(), said);
    }

    // A list's entries that fail are each said with their own address, as
    // libmpv moves on from one to the next.
    void eachFailedEntryNamesItsOwnAddress()
    {
        ViewWindow w = showView();
        QVERIFY(w.window);
        ConsoleMessages console("ostrel.video");
        const QUrl first(_server.baseUrl() + "missing-first.mp4");
        const QUrl second(_server.baseUrl() + "missing-second.mp4");
        w.player->openPlaylist({first, second});
        QTRY_COMPARE_WITH_TIMEOUT(console.lines().filter(QStringLiteral("Cannot play")).size(), 2, 10000);
        QStringList named;   // the address each line is about, which it names first
        // The address is the third word of a line that begins with "Cannot play", and one closing
        // character after it is cut off.
        for (const QString &line : console.lines().filter(QStringLiteral("Cannot play")))
            named << line.section(u' ', 2, 2).chopped(1);
        // Sorting makes the check independent of the order in which the lines appear. The expected
        // list is already in sorted order, first before second.
        named.sort();
        QCOMPARE(named, (QStringList{first.toString(), second.toString()}));
    }

    void wakeLockHoldsAreEachHoldersOwn()
    {
        WakeLock &lock = WakeLock::instance();
        // Only the addresses of these variables matter. They identify the two holders, and their
        // values are not used.
        int a = 0, b = 0;
        lock.hold(&a);
        lock.hold(&b);
        lock.hold(&a);   // twice is once
        QTRY_COMPARE(_screenSaver.held.size(), 1);
        lock.release(&a);
        // Gives a wrong UnInhibit time to cross the bus. An immediate check would pass even if one
        // were on its way.
        QTest::qWait(200);
        QCOMPARE(_screenSaver.held.size(), 1);   // b still holds it
        lock.release(&a);   // a second give-back takes nothing from b
        QVERIFY(lock.isOn());
        lock.release(&b);
        QTRY_VERIFY(_screenSaver.held.isEmpty());
        QCOMPARE(lock.holderCount(), 0);
    }

    void controlsFadeThreeSecondsAfterTheLastMove()
    {
        ViewWindow w = showView();
        QVERIFY(w.window);
        auto *rules = w.view->findChild<VideoControls *>();
        QVERIFY(rules);
        QCOMPARE(rules->hideDelay(), 3000);
        rules->setHideDelay(1000);   // the same rule in a third of the time
        QVERIFY(!w.view->property("controlsShown").toBool());
        hoverInto(w, pointIn(w, 0.5, 0.5));
        QTRY_VERIFY(w.view->property("controlsShown").toBool());

        // Two waits of 600 ms make 1200, more than the delay of 1000. If the move between them did
        // not restart the delay, the controls would be gone by the check that follows.
        QTest::qWait(600);
        QTest::mouseMove(w.window.get(), pointIn(w, 0.6, 0.5));   // a move starts the delay again
        QTest::qWait(600);
        QVERIFY(w.view->property("controlsShown").toBool());
        QElapsedTimer still;
        still.start();
        QTRY_VERIFY_WITH_TIMEOUT(!w.view->property("controlsShown").toBool(), 3000);
        // About 400 ms of the delay are left after the second wait. Asking for 300 leaves room for
        // waits that ran a little long.
        QVERIFY2(still.elapsed() >= 300, qPrintable(QString::number(still.elapsed())));

        // Leaving the view hides them at once (after the 150 ms fade).
        hoverInto(w, pointIn(w, 0.5, 0.5));
        QTRY_VERIFY(w.view->property("controlsShown").toBool());
        QTest::mouseMove(w.window.get(), QPoint(320, 430));
        QTRY_VERIFY_WITH_TIMEOUT(!w.view->property("controlsShown").toBool(), 1000);
    }

    void previousAndNextOnlyWithTwoItems_data()
    {
        QTest::addColumn<int>("items");
        QTest::addRow("one item") << 1;
        QTest::addRow("two items") << 2;
    }

    void previousAndNextOnlyWithTwoItems()
    {
        QFETCH(int, items);
        ViewWindow w = showView();
        QVERIFY(w.window);
        // The same video is entered once or twice, so the number of entries is the only difference
        // between the rows.
        w.player->openPlaylist(QList<QUrl>(items, _media->videoUrl()));
        QTRY_VERIFY_WITH_TIMEOUT(w.player->playing(), 10000);
        QTRY_COMPARE(w.player->playlistCount(), items);
        hoverInto(w, pointIn(w, 0.5, 0.5));
        QTRY_VERIFY(w.view->property("controlsShown").toBool());
        QCOMPARE(w.find(QStringLiteral("previousButton"))->isVisible(), items >= 2);
        QCOMPARE(w.find(QStringLiteral("nextButton"))->isVisible(), items >= 2);
        QVERIFY(w.find(QStringLiteral("playPauseButton"))->isVisible());
        QVERIFY(w.find(QStringLiteral("fullScreenButton"))->isVisible());
    }

    void refusedAddressesOpenNothing_data()
    {
        QTest::addColumn<QUrl>("url");
        // Points to a file that exists and would play, so only a refusal can keep it from opening.
        // A missing file would fail for the wrong reason.
        QTest::addRow("file URL of a real video") << QUrl::fromLocalFile(_media->videoPath());
        QTest::addRow("bare path") << QUrl(_media->videoPath());
        QTest::addRow("ftp") << QUrl(QStringLiteral("ftp://127.0.0.1/video.mp4"));
        QTest::addRow("http without host") << QUrl(QStringLiteral("http:///video.mp4"));
    }

    void refusedAddressesOpenNothing()
    {
        QFETCH(QUrl, url);
        ViewWindow w = showView();
        QVERIFY(w.window);
        // Before the output exists an open is merely put off, and nothing would happen for allowed
        // addresses either. Waiting here makes the silence that follows mean a refusal.
        QTRY_VERIFY(w.player->outputReady());
        QSignalSpy buffering(w.player, &MpvVideoItem::bufferingChanged);
        w.player->open(url);
        QTest::qWait(500);
        QCOMPARE(buffering.count(), 0);
        QVERIFY(!w.player->playing());
        QCOMPARE(w.player->framesDrawn(), quint64(0));
    }

    // The playlists themselves all come over http. What differs is the address inside them, of a
    // segment or of a key, and one that names a local file must not be followed.
    void streamReferencesStayOnTheNetwork_data()
    {
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<bool>("plays");
        QTest::addRow("http segments") << "http-segments.m3u8" << true;
        QTest::addRow("a file: segment") << "file-segment.m3u8" << false;
        QTest::addRow("encrypted, key over http") << "http-key.m3u8" << true;
        QTest::addRow("encrypted, file: key") << "file-key.m3u8" << false;
    }

    void streamReferencesStayOnTheNetwork()
    {
        QFETCH(QString, playlist);
        QFETCH(bool, plays);
        ViewWindow w = showView();
        QVERIFY(w.window);
        w.player->open(_media->hlsUrl(playlist));
        if (plays) {
            QTRY_VERIFY_WITH_TIMEOUT(w.player->position() > 1.0, 10000);
        } else {
            // Nothing playable is left once the reference is refused, so the stream comes to its
            // end without playing. The position check rules out that some of it played before.
            QTRY_VERIFY_WITH_TIMEOUT(w.player->ended(), 10000);
            QVERIFY(w.player->position() < 0.5);
            QVERIFY(!w.player->playing());
        }
    }

    // Two views share one inhibit: it is taken when the first begins to play and given back when
    // the last one stops, whether by a pause or by its window being destroyed.
    void wakeLockHeldOnlyWhilePlaying()
    {
        _screenSaver.calls.clear();
        ViewWindow first = showView();
        ViewWindow second = showView();
        QVERIFY(first.window && second.window);
        QVERIFY(_screenSaver.held.isEmpty());

        first.player->open(_media->videoUrl());
        QTRY_VERIFY_WITH_TIMEOUT(first.player->playing(), 10000);
        QTRY_COMPARE(_screenSaver.held.size(), 1);

        second.player->open(_media->videoUrl());
        QTRY_VERIFY_WITH_TIMEOUT(second.player->playing(), 10000);
        first.player->pause();
        QTRY_VERIFY(!first.player->playing());
        QTest::qWait(200);
        QCOMPARE(_screenSaver.held.size(), 1);   // the second still plays

        second.player->pause();
        QTRY_VERIFY(_screenSaver.held.isEmpty());
        second.player->play();
        QTRY_COMPARE(_screenSaver.held.size(), 1);

        // Destroys the view and its player along with the window, so second.player must not be
        // used from here on.
        second.window.reset();   // the view goes away while playing
        QTRY_VERIFY(_screenSaver.held.isEmpty());
        // The mark is not reset in this test, so it also speaks for the ones before it: at no time
        // were two inhibits held together.
        QCOMPARE(_screenSaver.mostHeld, 1);
        // The first pair covers both views playing until both are paused. The second pair is the
        // resume and the closing of the window. The second view's start adds no call of its own.
        QCOMPARE(_screenSaver.calls,
                 QStringList({"Inhibit", "UnInhibit", "Inhibit", "UnInhibit"}));
    }

    void wakeLockSwitchesNeverStackInhibits_data()
    {
        QTest::addColumn<QString>("ops");   // n: hold, f: release (one holder), in this order, at once
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("held");
        QTest::addRow("on") << "n" << QStringList{"Inhibit"} << true;
        QTest::addRow("on, on") << "nn" << QStringList{"Inhibit"} << true;
        // The cookie needed for the give-back is only known once the answer has come, so the
        // release has to be remembered until then. In the next row the second hold cancels that
        // release, and the one request already sent is enough.
        QTest::addRow("on, off before the answer") << "nf" << QStringList{"Inhibit", "UnInhibit"} << false;
        QTest::addRow("on, off, on") << "nfn" << QStringList{"Inhibit"} << true;
        QTest::addRow("off") << "f" << QStringList{} << false;
    }

    void wakeLockSwitchesNeverStackInhibits()
    {
        QFETCH(QString, ops);
        QFETCH(QStringList, calls);
        QFETCH(bool, held);
        WakeLock &lock = WakeLock::instance();
        // The lock is shared by the whole process, so a hold left behind by an earlier test would
        // upset the calls counted here.
        QCOMPARE(lock.holderCount(), 0);
        QTRY_VERIFY(_screenSaver.held.isEmpty());
        _screenSaver.calls.clear();
        _screenSaver.mostHeld = 0;
        const int holder = 0;
        // The event loop does not run between these operations, so no answer from the bus can be
        // handled before the last one is done.
        for (QChar op : ops)
            op == u'n' ? lock.hold(&holder) : lock.release(&holder);
        QTest::qWait(300);
        QCOMPARE(_screenSaver.calls, calls);
        QCOMPARE(!_screenSaver.held.isEmpty(), held);
        QVERIFY(_screenSaver.mostHeld <= 1);
        // Ends the rows that finish with a hold. For the others it is one release too many, which
        // the row with a lone f shows to cause no call.
        lock.release(&holder);
        QTRY_VERIFY(_screenSaver.held.isEmpty());
    }

    void wakeLockSaysAMissingServiceOnce()
    {
        QDBusConnection fakeBus(QStringLiteral("fake"));
        QVERIFY(fakeBus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver")));
        // A failed check returns from the test early. The guard puts the service back even then,
        // as other tests need it.
        auto restore = qScopeGuard([&] { fakeBus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")); });
        // A message handler is a plain function pointer, so its lambda cannot capture anything and
        // has to work with static variables. The count is set again on the next line because a
        // static is initialised only once.
        static int said = 0;
        said = 0;
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (text.contains(QStringLiteral("display may sleep")))
                ++said;
            // Hands each message on to the handler that was there before, so the test output stays
            // complete.
            previous(type, context, text);
        });
        auto uninstall = qScopeGuard([] { qInstallMessageHandler(previous); });
        _screenSaver.calls.clear();

        WakeLock &lock = WakeLock::instance();
        const int holder = 0;
        // Three separate attempts that all find no service, of which only one may be reported.
        for (int i = 0; i < 3; ++i) {
            lock.hold(&holder);
            QTest::qWait(200);
            lock.release(&holder);
        }
        QCOMPARE(said, 1);
        QVERIFY(_screenSaver.calls.isEmpty());
        QVERIFY(!lock.isHeld());
    }

    void pausesWhenTheApplicationGoesToTheBackground_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("pauses");
        QTest::addRow("hidden") << int(Qt::ApplicationHidden) << true;
        QTest::addRow("suspended") << int(Qt::ApplicationSuspended) << true;
        QTest::addRow("focus lost") << int(Qt::ApplicationInactive) << false;
    }

    void pausesWhenTheApplicationGoesToTheBackground()
    {
        QFETCH(int, state);
        QFETCH(bool, pauses);
        ViewWindow w = showView();
        QVERIFY(w.window);
        w.player->open(_media->videoUrl());
        QTRY_VERIFY_WITH_TIMEOUT(w.player->playing(), 10000);
        // Emits the signal by hand, as the test cannot make the desktop hide the application. The
        // application's real state stays as it was, so only code that listens to the signal
        // reacts.
        emit qGuiApp->applicationStateChanged(Qt::ApplicationState(state));
        QTest::qWait(300);
        QCOMPARE(w.player->paused(), pauses);
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);   // no resume on return
        QTest::qWait(300);
        QCOMPARE(w.player->paused(), pauses);
    }

    void disposedPlayerOpensNothing()
    {
        ViewWindow w = showView();
        QVERIFY(w.window);
        // With the output ready an open would start right away, so the silence below can only be
        // due to the dispose.
        QTRY_VERIFY(w.player->outputReady());
        w.player->dispose();
        QSignalSpy buffering(w.player, &MpvVideoItem::bufferingChanged);
        w.player->open(_media->videoUrl());   // a lookup that answers late
        QTest::qWait(500);
        QCOMPARE(buffering.count(), 0);
        QVERIFY(!w.player->playing());
    }

    void fiftyOpenCloseCyclesLeaveNoThreads()
    {
        QQmlComponent component(&_engine);
        component.setData("import QtQuick\nimport Ostrel.Ui\nVideoView { width: 320; height: 180 }",
                          QUrl(QStringLiteral("qrc:/tst_video_view/view.qml")));
        ViewWindow host = showView();
        QVERIFY(host.window);
        // One full life of a view: created, shown in the host window, played until a frame is
        // drawn, and destroyed while still playing. Waiting for the frame makes sure that the
        // decoder and the drawing resources exist and have to be freed.
        auto cycle = [&] {
            std::unique_ptr<QObject> made(component.create());
            auto *view = qobject_cast<QQuickItem *>(made.get());
            if (!view)
                return false;
            // This sets only the visual parent. The unique_ptr still owns the view and deletes it
            // when the cycle ends.
            view->setParentItem(host.window->contentItem());
            auto *player = qobject_cast<MpvVideoItem *>(findItem(view, QStringLiteral("videoOutput")));
            player->open(_media->videoUrl());
            return QTest::qWaitFor([&] { return player->playing() && player->framesDrawn() > 0; }, 10000);
        };
        // Runs the event loop briefly so that deferred deletes happen, then asks whether the
        // global pool is idle. Counting before that would include work that is still finishing.
        auto settled = [] {
            QTest::qWait(50);   // deferred deletes
            return QThreadPool::globalInstance()->activeThreadCount() == 0;
        };
        // One cycle goes first, so that threads started once and kept for good are already part of
        // the count taken next.
        QVERIFY(cycle());
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        const int before = threadCount();
        QVERIFY(before > 0);

        // The first cycles fill the allocator's arenas and libmpv's one-time
        // state; from then on a leaked player would show as steady growth.
        double rssWarm = 0;
        for (int i = 0; i < 50; ++i) {
            QVERIFY2(cycle(), qPrintable(QStringLiteral("cycle %1").arg(i)));
            // The index 19 is the twentieth cycle, which leaves 30 to measure. The limit of 16 MB
            // then allows about half a megabyte for each, far less than a leaked player would
            // hold.
            if (i == 19)
                rssWarm = residentMiB();
        }
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 20000);
        QCOMPARE(MpvVideoItem::liveCount(), 1);   // the host window's own view
        // Idle pool threads linger for a while; beyond those, nothing stays.
        // A leaked player (decoder, cache, frames, GL textures) holds MBs.
        const double grown = residentMiB() - rssWarm;
        qInfo() << "resident memory, cycles 20 to 50:" << grown << "MB more";
        QVERIFY2(grown < 16, qPrintable(QStringLiteral("%1 MB").arg(grown)));
        // The pool may keep up to this many idle threads. With a maximum of 8, for example, 8 more
        // than before are accepted, while one leaked thread in each of the 50 cycles would go well
        // past that.
        const int slack = QThreadPool::globalInstance()->maxThreadCount();
        QTRY_VERIFY2_WITH_TIMEOUT(threadCount() <= before + slack,
                                  qPrintable(QStringLiteral("threads %1, before %2").arg(threadCount()).arg(before)),
                                  10000);
    }
};

int main(int argc, char **argv)
{
    // Few malloc arenas, so that memory freed by libmpv's many short-lived
    // threads is reused and the cycles test sees real growth only.
    mallopt(M_ARENA_MAX, 2);
    useRuntimeDir();
    // Also declared before the application, so the bus is shut down only after the application is
    // gone.
    PrivateSessionBus bus;   // before anything in the process looks for a bus
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    // Has to follow the application object, because QGuiApplication sets the locale from the
    // environment on Unix and would undo an earlier call.
    std::setlocale(LC_NUMERIC, "C");   // libmpv refuses other decimal separators
    initMpvLibrary();
    // Lets the tests run without a sound device and in silence. It has to be set before the first
    // player is created by a test.
    MpvVideoItem::setDefaultAudioOutput(QStringLiteral("null"));
    if (!bus.ok()) {
        qCritical("cannot start a private dbus-daemon");
        return 1;
    }
    // Created last and so destroyed first, while the application and the bus that its engine and
    // connections rely on still exist.
    TestVideoView test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_video_view.moc"
