/*
 * Drives the real app window with synthetic keys, clicks and accessibility actions, and checks the
 * focus, the focus marks, the accessible objects and the calls that reach a fake audio handler.
 * main sets up the services once, initTestCase fills the database and builds the video once, and
 * init and cleanup give every data row a fresh engine and window. A screen case usually runs
 * loadAudio, then show, which leaves the focus on the page and the call list empty, then key or an
 * accessible action, and reads the result through item, onTop or focusName. The handler and the
 * services outlive the windows, so choices such as the repeat mode or the speaker carry over
 * between cases, and cases that depend on one put it back first or count on an earlier case. A
 * first group checks the list, seek and audio key rules as plain functions.
 */
#include "platform/graphics_choice.h"
#include "audio_helpers/page_manager.h"
#include "audio_rows.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "fake_handler.h"
#include "platform/mpv_video_item.h"
#include "quick_support.h"
#include "route/app_route.h"
#include "test_support.h"
#include "video_fixture.h"
#include "view/video_all.h"
#include "widget/key_handling.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>
#include <memory>

// The plugin is linked statically, and nothing else here refers to its class; without this import
// its QML types would not be registered.
Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

using namespace std::chrono_literals;
using Action = AudioKeys::Action;

namespace {

// Set once in main before the services are registered. Tests publish playback state through it and
// compare its recorded calls, so whatever one test leaves in it is there for the next until init
// resets it.
FakeHandler *g_handler = nullptr;

// Asks the service locator anew at every call, so it works only after main has run
// registerServices.
PageManager &pageManager() { return getIt().get<PageManager>(); }

// Turns the enum value into its key, such as "PageTab", so that the data tables can hold roles as
// plain strings. A value without a key gives an empty string.
QString roleName(QAccessible::Role role)
{
    return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(role));
}

// The accessible tree as a screen reader sees it, one object a line.
void describe(QAccessibleInterface *iface, int depth, QString &out)
{
    // The depth limit ends the walk even if the accessible objects form a loop; a null child just
    // ends its branch.
    if (!iface || depth > 40)
        return;
    // Two spaces a level: an object at depth 3 starts after six spaces.
    out += QString(depth * 2, QLatin1Char(' ')) + roleName(iface->role()) + QLatin1String(" \"")
         + iface->text(QAccessible::Name) + QLatin1Char('"');
    if (const QString d = iface->text(QAccessible::Description); !d.isEmpty())
        out += QLatin1String(" (") + d + QLatin1Char(')');
    // Not every accessible object stands for a QQuickItem: the root is the window itself, for
    // which the cast gives null and no name is added.
    if (auto *item = qobject_cast<QQuickItem *>(iface->object()); item && !item->objectName().isEmpty())
        out += QLatin1String(" #") + item->objectName();
    // The state flags are one-bit fields of a wide integer, so each is cast to bool before it goes
    // into the table of pairs.
    const QAccessible::State st = iface->state();
    const std::pair<bool, const char *> states[] = {{bool(st.focusable), "focusable"}, {bool(st.focused), "focused"},
                                                    {bool(st.selected), "selected"}, {bool(st.checked), "checked"},
                                                    {bool(st.invisible), "invisible"}};
    for (const auto &[on, label] : states)
        if (on)
            out += QLatin1Char(' ') + QLatin1String(label);
    // The actions come last in the line, for example " [Press,Toggle]"; an object that offers none
    // gets no brackets.
    if (QAccessibleActionInterface *actions = iface->actionInterface(); actions && !actions->actionNames().isEmpty())
        out += QLatin1String(" [") + actions->actionNames().join(u',') + QLatin1Char(']');
    out += QLatin1Char('\n');
    for (int i = 0; i < iface->childCount(); ++i)
        describe(iface->child(i), depth + 1, out);
}

// Serves as the text of failed checks, where the leading line break sets the tree below the
// message. The walk also has an effect of its own: it makes Qt create an accessible object for
// everything it reaches, which selectorThenOtherTab relies on.
QString accessibleTree(QQuickWindow *window)
{
    QString out = QStringLiteral("\naccessible tree:\n");
    describe(QAccessible::queryAccessibleInterface(window), 0, out);
    return out;
}

// The keyboard focus mark inside an item (a control's own, or a list's
// current row's), when one is drawn.
QQuickItem *shownRing(QQuickItem *item)
{
    if (!item)
        return nullptr;
    // isVisible takes the parents into account, so a ring in a hidden control does not count. The
    // width is checked as well because an item of no width is still visible to Qt though nothing
    // is drawn.
    if (item->objectName() == u"focusRing" && item->isVisible() && item->width() > 0)
        return item;
    // The search goes depth first and returns the first ring that is drawn. Called on a list, it
    // therefore finds the ring of whichever row has one, and null means that no row is marked.
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *ring = shownRing(child))
            return ring;
    return nullptr;
}

// Makes rows with the ids 1 to count and puts the id into the title's %1. The ids start at 1 while
// the item names on screen start at 0, so audioRow_3 is the row with id 4, titled "讲道 4". A count
// of 0 gives an empty list.
QList<AudioRow> rows(int count, const QString &title)
{
    QList<AudioRow> list;
    for (qint64 id = 1; id <= count; ++id) {
        AudioRow r;
        r.id = id;
        r.title = title.arg(id);
        r.number = QString::number(id);
        list << r;
    }
    return list;
}

} // namespace

// Every screen with the keyboard alone: the Tab chain of each screen in
// reading order with a visible focus mark and an accessible name at each
// stop, the lists' keys, the seek bar's keys and the window-wide audio keys.
class TestKeyboard : public QObject
{
    Q_OBJECT
    TestHttpServer _server;
    // Declared after the server it is built with, so that it is destroyed before it.
    std::unique_ptr<VideoFixture> _media;   // a 20 s video, for the video seek bar
    std::unique_ptr<QQmlApplicationEngine> _engine;
    // Points into what the engine has loaded, so it is valid only between init and cleanup, which
    // sets it back to null.
    QQuickWindow *_window = nullptr;

    // Looks through the whole window, pages below the top one included; a null result means that
    // no such item exists yet, which the waits below use to see a screen filled.
    QQuickItem *item(const QString &name) { return findItem(_window, name); }
    // The stack has to be loaded already, since its item is used without a check. The page is read
    // anew at each call because pushes and pops change it.
    QQuickItem *topPage() { return item(QStringLiteral("navigationStack"))->property("currentItem").value<QQuickItem *>(); }
    // Limits the search to the page on top. A name like playPauseButton is used by the
    // mini-player, the now-playing screen and the video player, so a search of the whole window
    // could find one the user does not see.
    QQuickItem *onTop(const QString &name) { return findItem(topPage(), name); }
    // The stack is busy while a page slides in or out. Tests wait for the end of that before they
    // press anything, since both pages are on the stack during the change.
    bool stackIdle() { return !item(QStringLiteral("navigationStack"))->property("busy").toBool(); }
    // With the text given: QTest cannot work out one for the media keys.
    void key(int k)
    {
        const QString text = k == Qt::Key_Space ? QStringLiteral(" ") : QString();
        // Press and release go straight to the window without modifiers, and callers compare the
        // focus or the recorded calls right after key returns. Shift+Tab is therefore sent as
        // Key_Backtab and not as Tab with a modifier.
        QTest::sendKeyEvent(QTest::Press, _window, Qt::Key(k), text, {});
        QTest::sendKeyEvent(QTest::Release, _window, Qt::Key(k), text, {});
    }
    QString focusName()
    {
        QQuickItem *f = _window->activeFocusItem();
        return f ? f->objectName() : QStringLiteral("<none>");
    }

    // Puts the middle one of three tracks into the player, 100 s long and playing. Being in the
    // middle leaves both previous and next possible, and the length gives the seek bars the range
    // 0..100 that the tables expect. Call it while the home shell is on top, because it waits for
    // the mini-player to show.
    void loadAudio()
    {
        g_handler->publishQueue({"A", "B", "C"});
        g_handler->mediaItem.publish(FakeHandler::track("B", 100s));
        g_handler->publishState(AudioPhase::Ready, true);
        QTRY_VERIFY(item(QStringLiteral("miniPlayer"))->isVisible());
        // The page manager learns of the queue from what was published, perhaps a little later.
        // Until it knows that B is at neither end, a skip key or button would do nothing.
        QTRY_VERIFY(!pageManager().isFirstSong() && !pageManager().isLastSong());
    }
    // Goes through the router as the app does, then waits for the page's objectName and for the
    // end of the slide. The location carries the id, the page name does not: "/playVideo/7" shows
    // "playVideo".
    void push(const QString &location, const QString &page)
    {
        QVERIFY(router()->push(location));
        QTRY_COMPARE(topPage()->objectName(), page);
        QTRY_VERIFY(stackIdle());
    }
    // Shows a screen as a user reaches it: "live", "video", "audio",
    // "nowPlaying", "videoPlayer" (a video that does not open), "playingVideo"
    // or "livePlayer".
    void show(const QString &screen)
    {
        // The window opens on the live screen, so nothing is pressed here. Waiting for the last of
        // the three streams, index 2, makes sure that the list has been filled from the database.
        if (screen == u"live") {
            QTRY_VERIFY(item(QStringLiteral("liveEntry_2")));
        } else if (screen == u"video") {
            QTest::mouseClick(_window, Qt::LeftButton, {}, centreOf(item(QStringLiteral("nav_videos"))));
            QTRY_VERIFY(item(QStringLiteral("videoTile_1")));
        } else if (screen == u"audio") {
            // The audio list is the second tab of the videos section, so it takes two clicks, with
            // a wait between them for the tab to exist. Row 4 is the last of the five.
            QTest::mouseClick(_window, Qt::LeftButton, {}, centreOf(item(QStringLiteral("nav_videos"))));
            QTRY_VERIFY(item(QStringLiteral("tab_1")));
            QTest::mouseClick(_window, Qt::LeftButton, {}, centreOf(item(QStringLiteral("tab_1"))));
            QTRY_VERIFY(item(QStringLiteral("audioRow_4")));
        } else if (screen == u"nowPlaying") {
            push(QStringLiteral("/mainPlayerPlaying"), QStringLiteral("mainPlayerPlaying"));
        } else if (screen == u"videoPlayer") {
            // Message 1 was stored without a url, so the player screen shows but opens nothing and
            // has no seek bar among its Tab stops.
            push(QStringLiteral("/playVideo/1"), QStringLiteral("playVideo"));
        } else if (screen == u"playingVideo") {
            // Message 7 is the one that initTestCase gave a real url. A duration above 0 tells
            // that the file has been opened; this takes the player some time, hence the 10 s limit
            // in place of the usual one.
            push(QStringLiteral("/playVideo/7"), QStringLiteral("playVideo"));
            QTRY_VERIFY_WITH_TIMEOUT(findItem(topPage(), QStringLiteral("videoOutput"))->property("duration").toDouble() > 0,
                                     10000);
        } else if (screen == u"livePlayer") {
            push(QStringLiteral("/playStream/1"), QStringLiteral("playStream"));
        }
        // Clicks put the focus on what they pressed (and the home shell, a
        // focus scope, keeps it there): the walk starts from the page itself.
        if (QQuickItem *clicked = _window->activeFocusItem(); clicked && clicked != topPage())
            clicked->setFocus(false);
        // From here the first Tab lands on the first stop of the page, which the chains in
        // tabChain_data count on.
        topPage()->forceActiveFocus();
        // Whatever the handler recorded on the way to the screen is dropped, so a test compares
        // the calls of its own keys and actions alone. Anything a test needs from before show has
        // to be read before it.
        g_handler->calls.clear();
    }

private Q_SLOTS:
    // Runs once; its rows stay for all tests. The counts are part of the expectations: 5 audio
    // messages, 7 videos and 3 streams are what the list descriptions, such as "共 7 条", and the
    // grid cases are written for.
    void initTestCase()
    {
        storeAudioRows(rows(5, QStringLiteral("讲道 %1")));
        _media = std::make_unique<VideoFixture>(_server, QStringLiteral("320x240"), 20);
        QVERIFY2(_media->ok(), qPrintable(_media->error()));
        QList<AudioRow> videos = rows(7, QStringLiteral("视频 %1"));
        // Just the seventh video can be played. The others keep an empty url, on which the
        // "videoPlayer" screen relies.
        videos.last().url = _media->videoUrl().toString();
        storeMessageRows(QStringLiteral("video"), videos);
        // Streams have no helper like the two message stores, so they go in as plain column maps.
        // Each insert is awaited, so all three rows are there before the first window reads them.
        SqlManager &sql = getIt().get<SqlManager>();
        for (qint64 id = 1; id <= 3; ++id)
            await(sql.insertMap(QStringLiteral("livestream"),
                                {{"id", id}, {"title", QStringLiteral("直播 %1").arg(id)},
                                 {"url", QStringLiteral("http://127.0.0.1:1/live/%1.m3u8").arg(id)}}));
    }

    // The video player's libmpv handle goes on a pool thread.
    void cleanupTestCase() { QThreadPool::globalInstance()->waitForDone(10000); }

    // Runs before each data row. The shared handler is emptied while no window exists, because a
    // track left from the row before would show the mini-player and add three stops to the Tab
    // chain of the home screens.
    void init()
    {
        g_handler->publishQueue({});
        g_handler->publishCurrent(QString());
        g_handler->publishState(AudioPhase::Idle, false);
        // Lets what was just published reach its listeners before the call list is cleared, so
        // that late calls are not counted in the next test.
        QTest::qWait(20);
        g_handler->calls.clear();
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = showAppWindow(*_engine);
        // Without a window the test ends here, before the null pointer is used below.
        QVERIFY(_window);
        // As a desktop gives it the keyboard (Xvfb has no window manager to).
        _window->requestActivate();
        // Activation takes effect only after the event loop has run, and the focus checks need the
        // window to be the active one, so every test waits for it here.
        QVERIFY(QTest::qWaitForWindowActive(_window));
    }

    // The window goes with its engine, so the plain pointer is cleared right after. The handler,
    // the database and the services stay as they are.
    void cleanup()
    {
        _engine.reset();
        _window = nullptr;
    }

    // ---- the rules, without a window ---------------------------------------

    void listMoves_data()
    {
        // The last column is the row to go to, where -1 means that the key moves nothing in this
        // list and is left for others. This differs from staying put: Up on row 0 gives 0, Left in
        // a single column gives -1.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("to");
        // A list of 20 rows, 5 in view.
        QTest::addRow("down") << int(Qt::Key_Down) << 3 << 20 << 1 << 4;
        QTest::addRow("down at the end stays") << int(Qt::Key_Down) << 19 << 20 << 1 << 19;
        QTest::addRow("up at the top stays") << int(Qt::Key_Up) << 0 << 20 << 1 << 0;
        QTest::addRow("page down") << int(Qt::Key_PageDown) << 3 << 20 << 1 << 8;
        // A page is 5 rows: from 3 it leads to 8 as above, while from 17 it would be 22 and is
        // held at the last row, 19.
        QTest::addRow("page down near the end") << int(Qt::Key_PageDown) << 17 << 20 << 1 << 19;
        QTest::addRow("page up near the top") << int(Qt::Key_PageUp) << 3 << 20 << 1 << 0;
        QTest::addRow("home") << int(Qt::Key_Home) << 7 << 20 << 1 << 0;
        QTest::addRow("end") << int(Qt::Key_End) << 7 << 20 << 1 << 19;
        QTest::addRow("left is not a list's") << int(Qt::Key_Left) << 7 << 20 << 1 << -1;
        QTest::addRow("other key") << int(Qt::Key_A) << 7 << 20 << 1 << -1;
        // With no rows there is no row to name, so even a key that belongs to lists gives -1.
        QTest::addRow("empty list") << int(Qt::Key_Down) << 0 << 0 << 1 << -1;
        // A current row of -1 means that none is chosen yet; the first key then goes to row 0, not
        // one step on from somewhere.
        QTest::addRow("nothing current: down to the first") << int(Qt::Key_Down) << -1 << 20 << 1 << 0;
        // A current row beyond the end counts as none at all: from 30 in a list of 20, Up gives 0
        // and not 19.
        QTest::addRow("current past a shrunk list") << int(Qt::Key_Up) << 30 << 20 << 1 << 0;
        // A grid of 3 columns and 7 tiles: lines 0-2, 3-5, 6.
        QTest::addRow("grid right wraps to the next line") << int(Qt::Key_Right) << 2 << 7 << 3 << 3;
        QTest::addRow("grid left at the first stays") << int(Qt::Key_Left) << 0 << 7 << 3 << 0;
        QTest::addRow("grid down a line") << int(Qt::Key_Down) << 1 << 7 << 3 << 4;
        // Straight down from tile 5 would be 5 + 3 = 8, which does not exist. There is still a
        // line below, so the move ends on its last tile, 6.
        QTest::addRow("grid down onto a short last line") << int(Qt::Key_Down) << 5 << 7 << 3 << 6;
        // Tile 6 is on the last line already, so Down has no line to go to and the tile stays
        // current.
        QTest::addRow("grid down on the last line stays") << int(Qt::Key_Down) << 6 << 7 << 3 << 6;
        QTest::addRow("grid up a line") << int(Qt::Key_Up) << 4 << 7 << 3 << 1;
        // Five lines are more than this grid of three has, so a page down from tile 2 ends on the
        // last tile.
        QTest::addRow("grid page down past the end") << int(Qt::Key_PageDown) << 2 << 7 << 3 << 6;
        // Going up stops at the top line in the same column: tile 5 is in column 5 % 3 = 2, hence
        // tile 2 and not tile 0.
        QTest::addRow("grid page up keeps the column") << int(Qt::Key_PageUp) << 5 << 7 << 3 << 2;
    }
    void listMoves()
    {
        QFETCH(int, key);
        QFETCH(int, current);
        QFETCH(int, count);
        QFETCH(int, columns);
        QFETCH(int, to);
        // The last argument is the number of lines in view, which sets how far Page Up and Page
        // Down go. It is 5 for all rows of the table, the grid included.
        QCOMPARE(ListKeys::moveTo(key, current, count, columns, 5), to);
    }

    void activationKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("activates");
        QTest::addRow("Return") << int(Qt::Key_Return) << 0 << true;
        // The Enter key of the keypad comes with KeypadModifier set, so a rule that refused every
        // modifier would make that key dead.
        QTest::addRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
        QTest::addRow("Space") << int(Qt::Key_Space) << 0 << true;
        QTest::addRow("Ctrl+Return is a shortcut's") << int(Qt::Key_Return) << int(Qt::ControlModifier) << false;
        QTest::addRow("Alt+Return is a shortcut's") << int(Qt::Key_Return) << int(Qt::AltModifier) << false;
        // Tab has to stay unhandled by the rows, or the focus could not leave a list.
        QTest::addRow("Tab") << int(Qt::Key_Tab) << 0 << false;
    }
    void activationKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, activates);
        QCOMPARE(ListKeys::activates(key, modifiers), activates);
    }

    // Positions in seconds with a step of 5. A target of -1 means that the bar does not use the
    // key, or cannot seek yet, and it must not be taken for a position.
    void seekTargets_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<double>("current");
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("target");
        QTest::addRow("right") << int(Qt::Key_Right) << 50.0 << 100.0 << 55.0;
        QTest::addRow("left") << int(Qt::Key_Left) << 50.0 << 100.0 << 45.0;
        // 3 - 5 would be -2 and is held at 0; in the next row 98 + 5 = 103 is held at the length,
        // 100.
        QTest::addRow("left near the start") << int(Qt::Key_Left) << 3.0 << 100.0 << 0.0;
        QTest::addRow("right near the end") << int(Qt::Key_Right) << 98.0 << 100.0 << 100.0;
        QTest::addRow("home") << int(Qt::Key_Home) << 50.0 << 100.0 << 0.0;
        QTest::addRow("end") << int(Qt::Key_End) << 50.0 << 100.0 << 100.0;
        // While the length is unknown it is 0, and a key gives no target. Holding the result
        // between 0 and 0 instead would send the player back to the start.
        QTest::addRow("no length yet") << int(Qt::Key_Right) << 0.0 << 0.0 << -1.0;
        QTest::addRow("up is not the bar's") << int(Qt::Key_Up) << 50.0 << 100.0 << -1.0;
    }
    void seekTargets()
    {
        QFETCH(int, key);
        QFETCH(double, current);
        QFETCH(double, total);
        QFETCH(double, target);
        // The doubles are compared with a relative tolerance, which leaves no room around zero:
        // the rows that expect 0.0 need exactly 0.
        QCOMPARE(SeekRules::seekTarget(key, current, total, 5), target);
    }

    // A track from x 5 to 205 on a bar 100 long.
    void pointerTargets_data()
    {
        // Here x is measured from the bar's own edge and the track begins 5 further in, so that
        // much is taken off before the share of the width is worked out.
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("trackWidth");
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("target");
        QTest::addRow("left of the track") << -20.0 << 200.0 << 100.0 << 0.0;
        QTest::addRow("at the start") << 5.0 << 200.0 << 100.0 << 0.0;
        // (55 - 5) / 200 is a quarter of the track, and a quarter of 100 is 25.
        QTest::addRow("a quarter in") << 55.0 << 200.0 << 100.0 << 25.0;
        QTest::addRow("at the end") << 205.0 << 200.0 << 100.0 << 100.0;
        // (400 - 5) / 200 is almost 2, but a pointer dragged beyond the track holds the end, 100.
        // In the same way -20 holds the start.
        QTest::addRow("right of the track") << 400.0 << 200.0 << 100.0 << 100.0;
        QTest::addRow("no length") << 105.0 << 200.0 << 0.0 << 0.0;
        // A bar may be asked before it has a width. The answer is then 0, not the result of a
        // division by zero.
        QTest::addRow("track not laid out") << 105.0 << 0.0 << 100.0 << 0.0;
    }
    void pointerTargets()
    {
        QFETCH(double, x);
        QFETCH(double, trackWidth);
        QFETCH(double, total);
        QFETCH(double, target);
        QCOMPARE(SeekRules::pointerTarget(x, 5, trackWidth, total), target);
    }

    // The share of the track to fill, held between 0 and 1 so that the filled part is never drawn
    // beyond the track: 130 of 100 gives 1 and not 1.3.
    void trackFractions_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("fraction");
        QTest::addRow("start") << 0.0 << 100.0 << 0.0;
        QTest::addRow("middle") << 50.0 << 100.0 << 0.5;
        QTest::addRow("end") << 100.0 << 100.0 << 1.0;
        QTest::addRow("past the end") << 130.0 << 100.0 << 1.0;   // buffered beyond a stale length
        QTest::addRow("before the start") << -5.0 << 100.0 << 0.0;
        // Without a length nothing is filled, whatever the position says; dividing by it would not
        // give a usable number.
        QTest::addRow("no length") << 50.0 << 0.0 << 0.0;
    }
    void trackFractions()
    {
        QFETCH(double, position);
        QFETCH(double, total);
        QFETCH(double, fraction);
        QCOMPARE(SeekRules::fraction(position, total), fraction);
    }

    void audioKeyActions_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("atAnEnd");   // first and last of the queue
        QTest::addColumn<bool>("busy");
        QTest::addColumn<Action>("action");
        // Test data checks the type of each value against its column, so keys and modifiers are
        // handed over as int and not as their Qt enums.
        const int space = Qt::Key_Space;
        QTest::addRow("space while playing") << space << 0 << true << true << false << false << Action::Pause;
        // Space is a toggle, so the same key gives Pause or Play depending on whether the player
        // is playing.
        QTest::addRow("space while paused") << space << 0 << true << false << false << false << Action::Play;
        QTest::addRow("space with nothing loaded") << space << 0 << false << false << false << false << Action::None;
        QTest::addRow("ctrl+space") << space << int(Qt::ControlModifier) << true << true << false << false << Action::None;
        QTest::addRow("alt+space") << space << int(Qt::AltModifier) << true << true << false << false << Action::None;
        // Busy stands for a popup or a text field that has the keys. It wins over everything else:
        // the same state without it gives Pause in the first row.
        QTest::addRow("space in a popup or text field") << space << 0 << true << true << false << true << Action::None;
        QTest::addRow("toggle key while paused") << int(Qt::Key_MediaTogglePlayPause) << 0 << true << false << false << false << Action::Play;
        // The play key is no toggle: it asks for Play even while playing, where Space and the
        // toggle key ask for Pause.
        QTest::addRow("play key while playing") << int(Qt::Key_MediaPlay) << 0 << true << true << false << false << Action::Play;
        QTest::addRow("pause key") << int(Qt::Key_MediaPause) << 0 << true << true << false << false << Action::Pause;
        QTest::addRow("next") << int(Qt::Key_MediaNext) << 0 << true << true << false << false << Action::Next;
        QTest::addRow("previous") << int(Qt::Key_MediaPrevious) << 0 << true << true << false << false << Action::Previous;
        // At the end of the queue there is nothing to skip to, so the key gives None and no call
        // is made.
        QTest::addRow("next with nothing after") << int(Qt::Key_MediaNext) << 0 << true << true << true << false << Action::None;
        QTest::addRow("next in a popup") << int(Qt::Key_MediaNext) << 0 << true << true << false << true << Action::None;
        QTest::addRow("a letter") << int(Qt::Key_K) << 0 << true << true << false << false << Action::None;
    }
    void audioKeyActions()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, loaded);
        QFETCH(bool, playing);
        QFETCH(bool, atAnEnd);
        QFETCH(bool, busy);
        QFETCH(Action, action);
        // The one flag fills two fields, first and last of the queue, as with a queue of a single
        // track. The table therefore tests both ends together and does not tell them apart.
        AudioKeys::State state{loaded, playing, atAnEnd, atAnEnd, busy};
        QCOMPARE(AudioKeys::actionFor(key, Qt::KeyboardModifiers(modifiers), state), action);
    }

    // ---- the screens -------------------------------------------------------

    // Tab from the page visits each stop once, in reading order, and comes
    // round again; each stop shows the focus mark and has a name and a role.
    void tabChain_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("audioLoaded");
        QTest::addColumn<QStringList>("stops");   // objectName/accessible role
        // Every stop is written as objectName/role, the form in which tabChain notes what it sees.
        // The shared pieces are joined in reading order: the selectors, then the list, then the
        // mini-player, then the navigation.
        const QStringList nav{"nav_live/PageTab", "nav_videos/PageTab"};
        const QStringList mini{"miniPlayerTap/Button", "playPauseButton/CheckBox", "stopButton/Button"};
        // A list is a single stop however many rows it has. Tab enters it at its current row,
        // index 0 in a fresh window, and the arrow keys do the rest.
        QTest::addRow("live") << "live" << false << QStringList{"liveEntry_0/ListItem"} + nav;
        QTest::addRow("live with the mini-player") << "live" << true << QStringList{"liveEntry_0/ListItem"} + mini + nav;
        const QStringList selectors{"tab_0/PageTab", "tab_1/PageTab", "speakerSelector/ComboBox", "yearSelector/ComboBox"};
        QTest::addRow("video") << "video" << false << selectors + QStringList{"videoTile_0/ListItem"} + nav;
        QTest::addRow("audio") << "audio" << true << selectors + QStringList{"audioRow_0/ListItem"} + mini + nav;
        QTest::addRow("now playing") << "nowPlaying" << true
                                     << QStringList{"collapseButton/Button", "audioProgressBar/Slider", "previousButton/Button",
                                                    "playPauseButton/CheckBox", "nextButton/Button", "repeatButton/CheckBox",
                                                    "shuffleButton/CheckBox"};
        // Shared by both video cases. The seek bar is a stop only once a video is open, and it
        // then comes before these controls, so each case puts it in or leaves it out.
        const QStringList playerControls{"playPauseButton/CheckBox", "volumeButton/Button", "volumeSlider/Slider",
                                         "fullScreenButton/Button"};
        QTest::addRow("video player, nothing opened")
            << "videoPlayer" << false
            << QStringList{"backButton/Button", "videoStage/Pane"} + playerControls + QStringList{"videoDetails/StaticText"};
        QTest::addRow("video player, playing")
            << "playingVideo" << false
            << QStringList{"backButton/Button", "videoStage/Pane", "seekBar/Slider"} + playerControls
                   + QStringList{"videoDetails/StaticText"};
        // A live stream shows its badge, a stop of its own, even before it plays.
        QTest::addRow("live player") << "livePlayer" << false
                                     << QStringList{"backButton/Button", "videoStage/Pane", "playPauseButton/CheckBox",
                                                    "volumeButton/Button", "liveBadge/Button", "volumeSlider/Slider",
                                                    "fullScreenButton/Button"};
    }
    void tabChain()
    {
        QFETCH(QString, screen);
        QFETCH(bool, audioLoaded);
        QFETCH(QStringList, stops);
        if (audioLoaded)
            loadAudio();
        // The audio is loaded before this because loadAudio waits for the mini-player of the home
        // shell, which show may cover with another page.
        show(screen);

        QStringList seen;
        // One Tab more than there are stops, so that the way round is seen too. The live screen
        // without audio has 3 stops: the fourth Tab must land on the first again.
        for (int i = 0; i < stops.size() + 1; ++i) {
            key(Qt::Key_Tab);
            QQuickItem *focused = _window->activeFocusItem();
            QVERIFY(focused);
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(focused);
            const QString where = QStringLiteral("stop %1 (%2) ").arg(i).arg(focused->objectName());
            // The position and the name go in front of each message, since the loop runs the same
            // checks on every stop and a failure would otherwise not tell which one it was.
            QVERIFY2(iface, qPrintable(where + "has no accessible object" + accessibleTree(_window)));
            QVERIFY2(!iface->text(QAccessible::Name).isEmpty(), qPrintable(where + "has no accessible name" + accessibleTree(_window)));
            // The ring is looked for below the focused item only, so a mark left on the stop
            // before does not count.
            QVERIFY2(shownRing(focused), qPrintable(where + "shows no focus mark"));
            seen << focused->objectName() + QLatin1Char('/') + roleName(iface->role());
        }
        // Round again to the first.
        const QString first = seen.takeLast();
        // takeLast has already removed the extra stop, so both lists have the same length here.
        QCOMPARE(seen, stops);
        QCOMPARE(first, stops.first());
        // Shift+Tab goes the same way back, out of a list's row included.
        QStringList back;
        // The focus is on the first stop now, so the first step back reaches the last one. Each
        // name is put in front: nav_videos, nav_live, liveEntry_0 come in and read liveEntry_0,
        // nav_live, nav_videos in the end.
        for (int i = 0; i < stops.size(); ++i) {
            key(Qt::Key_Backtab);
            back.prepend(focusName());
        }
        QStringList names;
        // Only names are noted on the way back, so the role after the slash is cut off:
        // "nav_live/PageTab" becomes "nav_live".
        for (const QString &stop : stops)
            names << stop.section(u'/', 0, 0);
        QCOMPARE(back, names);
    }

    // The focus mark follows the keyboard, not the pointer.
    void focusMarkOnlyFromTheKeyboard()
    {
        QQuickItem *videos = item(QStringLiteral("nav_videos"));
        QTest::mouseClick(_window, Qt::LeftButton, {}, centreOf(videos));
        QTRY_VERIFY(videos->hasActiveFocus());
        // The click did give the item the focus, as the line above waits for, so a missing ring
        // here means that the mark depends on how the focus came and not just on having it.
        QVERIFY(!shownRing(videos));
        key(Qt::Key_Backtab);
        QCOMPARE(focusName(), QStringLiteral("nav_live"));
        QVERIFY(shownRing(item(QStringLiteral("nav_live"))));
        QVERIFY(!shownRing(videos));
        // Nor does a click into a list mark a row.
        QTest::mouseClick(_window, Qt::LeftButton, {}, centreOf(item(QStringLiteral("tab_1"))));
        QTRY_VERIFY(item(QStringLiteral("audioRow_2")));
        QQuickItem *list = item(QStringLiteral("audioList"));
        // Null is also what a list without any marked row gives, so this covers all its rows at
        // once.
        QVERIFY(!shownRing(list));
        // A click on a row of a list the keyboard is in takes the mark away;
        // the keys go on from the clicked row.
        while (!list->hasActiveFocus() && focusName() != u"nav_videos")
            key(Qt::Key_Tab);
        // The Tabs before this stop at nav_videos, the last stop of the home shell. If the list
        // cannot be reached, the test fails here and does not run on for ever.
        QVERIFY(shownRing(item(QStringLiteral("audioRow_0"))));
        // The click also opens the row as a tap does, so the now-playing page comes up. The test
        // goes back before it looks at the list again.
        QTest::mouseClick(_window, Qt::LeftButton, {}, centreOf(item(QStringLiteral("audioRow_2"))));
        QTRY_COMPARE(topPage()->objectName(), QStringLiteral("mainPlayerPlaying"));
        QVERIFY(router()->pop());
        QTRY_VERIFY(stackIdle());
        // The list has the focus again after the way back, yet no mark, since it was last used by
        // the pointer.
        QTRY_VERIFY(list->hasActiveFocus());
        QVERIFY(!shownRing(list));
        // The next key brings the mark back and counts from the clicked row: from 2 down to 3. Had
        // the click not moved the current row, it would be row 1.
        key(Qt::Key_Down);
        QVERIFY(shownRing(item(QStringLiteral("audioRow_3"))));
    }

    // Enter does what Space does on the focused control: Qt Quick's buttons,
    // tabs and selectors take only Space by themselves.
    void enterPressesTheFocusedControl_data()
    {
        // The rows take turns between Return and the Enter of the keypad, so both keys are tried
        // on real controls.
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("enter");
        QTest::addRow("navigation item") << "live" << "nav_videos" << int(Qt::Key_Return);
        QTest::addRow("tab") << "video" << "tab_1" << int(Qt::Key_Enter);
        QTest::addRow("selector") << "video" << "speakerSelector" << int(Qt::Key_Return);
        QTest::addRow("back arrow") << "videoPlayer" << "backButton" << int(Qt::Key_Return);
        QTest::addRow("video mute button") << "videoPlayer" << "volumeButton" << int(Qt::Key_Enter);
    }
    void enterPressesTheFocusedControl()
    {
        QFETCH(QString, screen);
        QFETCH(QString, control);
        QFETCH(int, enter);
        show(screen);
        // Noted before the key, since the back arrow is judged by the page on top being another
        // one afterwards.
        const QString page = topPage()->objectName();
        // The longest chain in tabChain_data has 10 stops, so 12 Tabs pass every control at least
        // once. The comparison after the loop reports a control that was not reached.
        for (int i = 0; i < 12 && focusName() != control; ++i)
            key(Qt::Key_Tab);
        QCOMPARE(focusName(), control);
        // Kept from before the key, because opening the selector's choices moves the focus away
        // from it.
        QQuickItem *focused = _window->activeFocusItem();
        // This is null on the screens without a player. It is used only in the last branch, which
        // the mute button on the video player screen reaches.
        QQuickItem *player = findItem(topPage(), QStringLiteral("videoOutput"));
        key(enter);
        if (control == u"nav_videos") {
            QTRY_VERIFY(item(QStringLiteral("tab_1")));
        } else if (control == u"tab_1") {
            QTRY_VERIFY(item(QStringLiteral("audioRow_0")));
        } else if (control == u"speakerSelector") {
            QTRY_VERIFY(focused->property("popup").value<QObject *>()->property("visible").toBool());
            key(Qt::Key_Escape);
        } else if (control == u"backButton") {
            QTRY_VERIFY(topPage()->objectName() != page);
            QTRY_VERIFY(stackIdle());
        } else {
            // Pressed twice, on and off again: a control that handled one Enter twice would end
            // where it began and fail the first wait.
            QTRY_VERIFY(player->property("muted").toBool());
            key(enter);
            QTRY_VERIFY(!player->property("muted").toBool());
        }
    }

    // In each list the keys move a current row that is marked and kept in
    // view, and Enter or Space opens it as a tap does.
    void listKeys_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("row");          // the row marked afterwards
        QTest::addColumn<QString>("name");         // its accessible name
        QTest::addColumn<int>("activation");
        QTest::addColumn<QString>("opened");       // the page on top afterwards
        // The lists of keys hold plain ints, which the Qt enum values are turned into here to keep
        // the rows below short.
        const int down = Qt::Key_Down, up = Qt::Key_Up, right = Qt::Key_Right, end = Qt::Key_End;
        QTest::addRow("live: down, Enter") << "live" << 800 << "livestreamList" << QList<int>{down} << "liveEntry_1"
                                           << "直播 2" << int(Qt::Key_Return) << "playStream";
        // End goes to index 4, the last of five, and Up to index 3. Ids start at 1, so that row is
        // named "讲道 4".
        QTest::addRow("audio: end, up, Space") << "audio" << 800 << "audioList" << QList<int>{end, up} << "audioRow_3"
                                               << "讲道 4" << int(Qt::Key_Space) << "mainPlayerPlaying";
        // At a width of 800 the grid has two columns: Right goes from tile 0 to 1, and Down adds a
        // line of two, which gives tile 3.
        QTest::addRow("grid: right, down") << "video" << 800 << "videoList" << QList<int>{right, down} << "videoTile_3"
                                           << "视频 4" << int(Qt::Key_Return) << "playVideo";
        // At 480 there is one column, so Down moves by one: 0, 1, 2, then Home back to 0 and Down
        // to 1.
        QTest::addRow("one column: down twice, Home, down") << "video" << 480 << "videoList"
                                                             << QList<int>{down, down, int(Qt::Key_Home), down}
                                                             << "videoTile_1" << "视频 2" << int(Qt::Key_Enter) << "playVideo";
        // In a single column Right is not the list's key, so the row that Tab entered stays
        // current and is the one Enter opens.
        QTest::addRow("one column: right moves nothing") << "video" << 480 << "videoList" << QList<int>{right}
                                                          << "videoTile_0" << "视频 1" << int(Qt::Key_Return) << "playVideo";
    }
    void listKeys()
    {
        QFETCH(QString, screen);
        QFETCH(int, width);
        QFETCH(QString, list);
        QFETCH(QList<int>, keys);
        QFETCH(QString, row);
        QFETCH(QString, name);
        QFETCH(int, activation);
        QFETCH(QString, opened);
        _window->resize(width, 600);
        // The width decides the number of columns, so the layout has to have taken it before the
        // screen is shown and the keys are counted.
        QTRY_COMPARE(item(QStringLiteral("navigationBar"))->width(), qreal(width));
        show(screen);
        QQuickItem *view = item(list);
        while (!view->hasActiveFocus() && focusName() != u"nav_videos")
            key(Qt::Key_Tab);
        // The Tabs end at the list or at nav_videos, the last stop. In the second case this fails
        // and names the item that has the focus.
        QVERIFY2(view->hasActiveFocus(), qPrintable(focusName()));
        for (int k : keys)
            key(k);

        // Looked up only after the keys, as a list may not have made the item of a far row before
        // it was scrolled to.
        QQuickItem *current = item(row);
        QVERIFY(current);
        QVERIFY2(shownRing(current), "the current row shows no mark");
        int marked = 0;   // and no other row does
        // The rows are children of the view's content item, not of the view itself, so the count
        // of marks is taken there.
        for (QQuickItem *child : view->property("contentItem").value<QQuickItem *>()->childItems())
            marked += shownRing(child) ? 1 : 0;
        QCOMPARE(marked, 1);
        // The view's rectangle and the middle of the row are both brought to scene coordinates.
        // The keys must have scrolled the row at least half into the view, which End tests on the
        // audio list.
        const QRectF shown(view->mapToScene(QPointF(0, 0)), view->size());
        QVERIFY(shown.contains(current->mapToScene(QPointF(current->width() / 2, current->height() / 2))));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(current);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::ListItem);
        QVERIFY2(iface->text(QAccessible::Name) == name, qPrintable(accessibleTree(_window)));
        QVERIFY(iface->state().selected);
        // The row itself holds the focus: a screen reader hears each move.
        QVERIFY(current->hasActiveFocus());
        QVERIFY(iface->state().focused);
        // Asks the window for its focused object, the way from the top that a screen reader takes.
        // It has to end at the row and not at the list around it.
        QAccessibleInterface *focus = QAccessible::queryAccessibleInterface(_window)->focusChild();
        QVERIFY(focus);
        QCOMPARE(focus->object(), current);

        key(activation);
        QTRY_COMPARE(topPage()->objectName(), opened);
        // The call carries the ids of the whole list and the place of the chosen row counted from
        // 0, so audioRow_3 is "@3" though its id is 4.
        if (screen == u"audio") {
            // The tap's own call: the shown list from the chosen message.
            QTRY_VERIFY(g_handler->calls.contains(QStringLiteral("setNewPlaylist 1,2,3,4,5 @3")));
        }
    }

    // A screen reader walks every object it is told of, the choice list's
    // included; the catalogue of the tab left must outlive that (it crashed
    // in its deletion after its selector had been open).
    void selectorThenOtherTab()
    {
        // No audio is loaded here: the test is about the catalogue pages and their selectors.
        show(QStringLiteral("video"));
        for (int i = 0; i < 12 && focusName() != u"speakerSelector"; ++i)
            key(Qt::Key_Tab);
        QQuickItem *selector = item(QStringLiteral("speakerSelector"));
        QCOMPARE(focusName(), QStringLiteral("speakerSelector"));
        QObject *popup = selector->property("popup").value<QObject *>();
        key(Qt::Key_Return);
        QTRY_VERIFY(popup->property("opened").toBool());
        // Walking the tree while the choices are open makes Qt create accessible objects for them
        // too. Without these walks the later deletion of the page would have nothing of that kind
        // to deal with.
        QString tree = accessibleTree(_window);
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        tree += accessibleTree(_window);
        // Makes the marked choice and closes the popup. The index it leaves, 1, is checked again
        // after all the tab changes.
        key(Qt::Key_Return);
        QTRY_VERIFY(!popup->property("visible").toBool());
        tree += accessibleTree(_window);
        // Two rounds, so that each page is left and shown again more than once, with a walk over
        // the tree after every change.
        for (int round = 0; round < 2; ++round) {
            QQuickItem *tab = item(QStringLiteral("tab_1"));
            tab->forceActiveFocus(Qt::TabFocusReason);
            key(Qt::Key_Return);
            QTRY_VERIFY(item(QStringLiteral("audioRow_0")));
            // Objects given to deleteLater are deleted now and not at some later turn of the event
            // loop, so the walk that follows meets the tree as it is after the deletion.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            tree += accessibleTree(_window);
            item(QStringLiteral("tab_0"))->forceActiveFocus(Qt::TabFocusReason);
            key(Qt::Key_Return);
            // The item is checked for null first and then for being visible, since a page that is
            // kept while another tab shows still has its items.
            QTRY_VERIFY(item(QStringLiteral("videoTile_0")) && item(QStringLiteral("videoTile_0"))->isVisible());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            tree += accessibleTree(_window);
        }
        // The choice made before the switches still holds.
        QCOMPARE(findItem(item(QStringLiteral("videoAllPage")), QStringLiteral("speakerSelector"))
                     ->property("selectedIndex").toInt(), 1);
        // The text is compared with nothing. What counts is that the walks went through.
        QVERIFY(!tree.isEmpty());
    }

    // Every control as a screen reader finds it: its role, its name, its
    // states and range, and its action doing what a click does.
    void accessibleControls_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("states");   // "selected", "!checked", "description=..."
        QTest::addColumn<QString>("range");        // "min..max" for a slider
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("effect");       // see effectSeen
        // An empty column means that this part is not checked: no states, no range, and with no
        // action the test ends after reading the control.
        const QStringList none;
        // "description=" with nothing after it is a check of its own: the description has to be
        // empty. A tab that is not the current one must not say "当前".
        QTest::addRow("live: navigation to videos") << "live" << "nav_videos" << "PageTab" << "视频"
                                                    << QStringList{"!selected", "description="} << "" << "Press"
                                                    << "shown:tab_1";
        QTest::addRow("live: its navigation item") << "live" << "nav_live" << "PageTab" << "直播"
                                                   << QStringList{"selected", "description=当前"} << "" << "" << "";
        QTest::addRow("live: the list") << "live" << "livestreamList" << "List" << "直播列表"
                                        << QStringList{"description=共 3 条"} << "" << "" << "";
        QTest::addRow("live: a stream") << "live" << "liveEntry_1" << "ListItem" << "直播 2" << none << "" << "Press"
                                        << "page:playStream";
        QTest::addRow("mini-player bar") << "live" << "miniPlayerTap" << "Button" << "正在播放：title B" << none << ""
                                         << "Press" << "page:mainPlayerPlaying";
        QTest::addRow("mini-player play/pause") << "live" << "playPauseButton" << "CheckBox" << "播放"
                                                << QStringList{"checked"} << "" << "Press" << "call:pause";
        QTest::addRow("mini-player stop") << "live" << "stopButton" << "Button" << "停止" << none << "" << "Press" << "call:stop";
        // The range comes from the 100 s track of loadAudio, in seconds. The calls to the player
        // are in milliseconds, as in "seek 30000".
        QTest::addRow("mini-player progress") << "live" << "miniProgress" << "Slider" << "播放进度" << none << "0..100" << ""
                                              << "";
        QTest::addRow("video: audio tab") << "video" << "tab_1" << "PageTab" << "音频"
                                          << QStringList{"!selected", "description="} << "" << "Press"
                                          << "shown:audioRow_0";
        QTest::addRow("video: its tab") << "video" << "tab_0" << "PageTab" << "视频"
                                        << QStringList{"selected", "description=当前"} << "" << "" << "";
        QTest::addRow("video: speaker selector") << "video" << "speakerSelector" << "ComboBox" << "传道人" << none << ""
                                                 << "Press" << "popup";
        QTest::addRow("video: the grid") << "video" << "videoList" << "List" << "视频列表"
                                         << QStringList{"description=共 7 条"} << "" << "" << "";
        QTest::addRow("video: a tile") << "video" << "videoTile_1" << "ListItem" << "视频 2" << none << "" << "Press"
                                       << "page:playVideo";
        QTest::addRow("audio: the list") << "audio" << "audioList" << "List" << "音频列表"
                                         << QStringList{"description=共 5 条"} << "" << "" << "";
        QTest::addRow("audio: a row") << "audio" << "audioRow_2" << "ListItem" << "讲道 3" << none << "" << "Press"
                                      << "page:mainPlayerPlaying";
        QTest::addRow("now playing: collapse") << "nowPlaying" << "collapseButton" << "Button" << "收起" << none << ""
                                               << "Press" << "page:homePage";
        QTest::addRow("now playing: previous") << "nowPlaying" << "previousButton" << "Button" << "上一首"
                                               << QStringList{"description="} << "" << "Press" << "call:previous";
        QTest::addRow("now playing: play/pause by Press") << "nowPlaying" << "playPauseButton" << "CheckBox" << "播放"
                                                          << QStringList{"checked"} << "" << "Press" << "call:pause";
        QTest::addRow("now playing: play/pause by Toggle") << "nowPlaying" << "playPauseButton" << "CheckBox" << "播放"
                                                           << QStringList{"checked"} << "" << "Toggle" << "call:pause";
        QTest::addRow("now playing: next") << "nowPlaying" << "nextButton" << "Button" << "下一首" << none << "" << "Press"
                                           << "call:next";
        // The effect ends in a space and gives no mode, because the repeat mode is kept from
        // earlier cases and the next one is not known here.
        QTest::addRow("now playing: repeat by Press") << "nowPlaying" << "repeatButton" << "CheckBox" << "循环"
                                                      << none << "" << "Press" << "call:repeat ";
        QTest::addRow("now playing: repeat by Toggle") << "nowPlaying" << "repeatButton" << "CheckBox" << "循环"
                                                       << none << "" << "Toggle" << "call:repeat ";
        QTest::addRow("now playing: shuffle by Toggle") << "nowPlaying" << "shuffleButton" << "CheckBox" << "随机播放"
                                                        << none << "" << "Toggle" << "call:shuffle ";
        // Only the start of the call is given, as the track is playing and the target depends on
        // where it is when the action comes.
        QTest::addRow("now playing: seek bar") << "nowPlaying" << "audioProgressBar" << "Slider" << "播放进度" << none
                                               << "0..100" << "Increase" << "call:seek ";
        QTest::addRow("video player: back") << "playingVideo" << "backButton" << "Button" << "返回" << none << "" << "Press"
                                            << "page:homePage";
        QTest::addRow("video player: the picture names the message")
            << "playingVideo" << "videoStage" << "Pane" << "视频 7" << none << "" << "" << "";
        QTest::addRow("video player: play/pause") << "playingVideo" << "playPauseButton" << "CheckBox" << "播放"
                                                  << QStringList{"checked"} << "" << "Toggle" << "paused";
        QTest::addRow("video player: mute") << "playingVideo" << "volumeButton" << "Button" << "静音" << none << "" << "Press"
                                            << "muted";
        QTest::addRow("video player: volume") << "playingVideo" << "volumeSlider" << "Slider" << "音量" << none << "0..100"
                                              << "" << "";
        // The upper end is the length of the fixture's 20 s video, so it is right only after the
        // file has been opened.
        QTest::addRow("video player: seek bar") << "playingVideo" << "seekBar" << "Slider" << "播放进度" << none << "0..20"
                                                << "" << "";
        QTest::addRow("video player: details") << "playingVideo" << "videoDetails" << "StaticText" << "视频 7" << none << ""
                                               << "" << "";
        QTest::addRow("live player: the picture names the stream")
            << "livePlayer" << "videoStage" << "Pane" << "直播 1" << none << "" << "" << "";
        QTest::addRow("live player: back") << "livePlayer" << "backButton" << "Button" << "返回" << none << "" << "Press"
                                           << "page:homePage";
    }
    void accessibleControls()
    {
        QFETCH(QString, screen);
        QFETCH(QString, control);
        QFETCH(QString, role);
        QFETCH(QString, name);
        QFETCH(QStringList, states);
        QFETCH(QString, range);
        QFETCH(QString, action);
        QFETCH(QString, effect);
        // Loaded for every row, the video and live player ones too, so the table needs no column
        // for it.
        loadAudio();
        show(screen);
        QQuickItem *target = item(control);
        QVERIFY2(target, qPrintable(control));
        // The name may settle a little after the screen shows. The accessible object is asked for
        // anew at each try and kept only once the name is right.
        QTRY_VERIFY(QAccessible::queryAccessibleInterface(target)->text(QAccessible::Name) == name);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(target);
        QCOMPARE(roleName(iface->role()), role);
        const QAccessible::State state = iface->state();
        for (const QString &s : states) {
            if (s.startsWith(u"description=")) {
                // Everything after the first equals sign is the wanted text: "description=共 3 条"
                // gives "共 3 条".
                QCOMPARE(iface->text(QAccessible::Description), s.section(u'=', 1));
                continue;
            }
            // A leading "!" turns the check round: "!selected" is split into "selected" and the
            // wish for false. Any word other than "selected" is read as the checked state.
            const bool wanted = !s.startsWith(u'!');
            const QString which = wanted ? s : s.mid(1);
            const bool is = which == u"selected" ? bool(state.selected) : bool(state.checked);
            QVERIFY2(is == wanted, qPrintable(s + accessibleTree(_window)));
        }
        if (!range.isEmpty()) {
            QAccessibleValueInterface *value = iface->valueInterface();
            QVERIFY(value);
            // Written as one text in the form of the table, "0..100", and tried again for a while
            // because the length can arrive after the page.
            QTRY_COMPARE(QStringLiteral("%1..%2").arg(value->minimumValue().toDouble()).arg(value->maximumValue().toDouble()),
                         range);
        }
        if (action.isEmpty())
            return;
        // An action missing from the object's list fails here with the whole tree printed, instead
        // of as a timeout further down.
        QVERIFY2(iface->actionInterface() && iface->actionInterface()->actionNames().contains(action),
                 qPrintable(accessibleTree(_window)));
        // Taken before the action. Afterwards both the name and the page object itself must have
        // changed.
        QQuickItem *page = topPage();
        iface->actionInterface()->doAction(action);
        if (effect.startsWith(u"page:")) {
            QTRY_COMPARE(topPage()->objectName(), effect.mid(5));
            QVERIFY(topPage() != page);
            QTRY_VERIFY(stackIdle());
        } else if (effect.startsWith(u"shown:")) {
            // The name follows the prefix of six characters. The item has to be visible and not
            // just exist, since a page in the background counts for nothing.
            QTRY_VERIFY(item(effect.mid(6)) && item(effect.mid(6))->isVisible());
        } else if (effect.startsWith(u"call:")) {
            // The start of the call: a seek goes from where the playing message is.
            const QString call = effect.mid(5);
            // Any recorded call that starts with the text will do, wherever it is in the list; on
            // failure the whole list is printed.
            QTRY_VERIFY2(std::any_of(g_handler->calls.cbegin(), g_handler->calls.cend(),
                                     [&](const QString &c) { return c.startsWith(call); }),
                         qPrintable(g_handler->calls.join(u',')));
        } else if (effect == u"popup") {
            QTRY_VERIFY(target->property("popup").value<QObject *>()->property("opened").toBool());
        } else if (effect == u"paused") {
            QTRY_VERIFY(onTop(QStringLiteral("videoOutput"))->property("paused").toBool());
            // The player's own state and what the control tells are checked one after the other: a
            // paused video must also show as not checked.
            QTRY_VERIFY(!iface->state().checked);
        } else if (effect == u"muted") {
            QTRY_VERIFY(onTop(QStringLiteral("videoOutput"))->property("muted").toBool());
        } else {
            // A misspelt effect in the table fails here and does not pass as a row without a
            // check.
            QFAIL(qPrintable("unknown effect " + effect));
        }
    }

    // A skip that reaches the queue's end turns its button off: the focus
    // goes on to play/pause, not to nothing (Orca then said nothing at all).
    void skipToTheEndKeepsTheFocus_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("reached");
        // loadAudio puts B in the middle of A, B, C, so one step either way reaches an end.
        QTest::addRow("previous to the first") << "previousButton" << "A";
        QTest::addRow("next to the last") << "nextButton" << "C";
    }
    void skipToTheEndKeepsTheFocus()
    {
        QFETCH(QString, button);
        QFETCH(QString, reached);
        loadAudio();
        show(QStringLiteral("nowPlaying"));
        // Only with repeat off has the queue an end: earlier cases may leave it on.
        QAccessibleInterface *repeat = QAccessible::queryAccessibleInterface(onTop(QStringLiteral("repeatButton")));
        QVERIFY(repeat);
        // The modes go round in three steps, so at most two presses lead to off; the check after
        // the loop makes sure of it.
        for (int i = 0; i < 3 && repeat->text(QAccessible::Description) != u"不循环"; ++i)
            repeat->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(repeat->text(QAccessible::Description), QStringLiteral("不循环"));
        // The now-playing chain has seven stops, so eight Tabs are enough to reach either skip
        // button.
        for (int i = 0; i < 8 && focusName() != button; ++i)
            key(Qt::Key_Tab);
        QCOMPARE(focusName(), button);
        // The new track is published directly in place of a press on the button, so the test sees
        // just what the change of track does to a button that has the focus.
        g_handler->publishCurrent(reached);
        QTRY_VERIFY(!onTop(button)->isEnabled());
        // Qt 6.4 does not report the item as disabled: its description does.
        QCOMPARE(QAccessible::queryAccessibleInterface(onTop(button))->text(QAccessible::Description),
                 button == u"nextButton" ? QStringLiteral("已是最后一首") : QStringLiteral("已是第一首"));
        // By now the button is off. An item that is turned off loses the active focus in Qt Quick,
        // so without the hand-over focusName would not give the name of a control here.
        QCOMPARE(focusName(), QStringLiteral("playPauseButton"));
        QVERIFY(shownRing(_window->activeFocusItem()));
    }

    // Repeat and shuffle are check boxes that tell their state, repeat its
    // mode as well, through a round of presses and toggles.
    void togglesTellTheirState()
    {
        loadAudio();
        show(QStringLiteral("nowPlaying"));
        // Looked up through onTop, so these are the buttons of the page that is shown. The same
        // two objects are then read after each change, which shows that their state is live.
        QAccessibleInterface *repeat = QAccessible::queryAccessibleInterface(onTop(QStringLiteral("repeatButton")));
        QAccessibleInterface *shuffle = QAccessible::queryAccessibleInterface(onTop(QStringLiteral("shuffleButton")));
        QVERIFY(repeat && shuffle);
        const QString press = QAccessibleActionInterface::pressAction();
        const QString toggle = QAccessibleActionInterface::toggleAction();
        // The mode is the app's own from earlier cases: go round to off first.
        for (int i = 0; i < 3 && repeat->text(QAccessible::Description) != u"不循环"; ++i)
            repeat->actionInterface()->doAction(press);
        QCOMPARE(repeat->text(QAccessible::Description), QStringLiteral("不循环"));
        QVERIFY(!repeat->state().checked);
        QVERIFY(repeat->state().checkable);
        // The order of the modes, starting from off. Both repeating modes count as checked, so the
        // description is what tells them apart.
        const std::pair<const char *, bool> round[] = {{"单曲循环", true}, {"列表循环", true}, {"不循环", false}};
        int i = 0;
        for (const auto &[mode, checked] : round) {
            // Press and toggle take turns: press, toggle, press. Both have to move the mode on by
            // exactly one step.
            repeat->actionInterface()->doAction(i++ % 2 ? toggle : press);
            QTRY_COMPARE(repeat->text(QAccessible::Description), QString::fromUtf8(mode));
            QCOMPARE(bool(repeat->state().checked), checked);
        }

        // The shuffle state too may be left over from an earlier case, so it is turned off before
        // the calls are counted.
        if (shuffle->state().checked)
            shuffle->actionInterface()->doAction(press);
        QTRY_VERIFY(!shuffle->state().checked);
        QVERIFY(shuffle->state().checkable);
        g_handler->calls.clear();
        shuffle->actionInterface()->doAction(toggle);
        QTRY_VERIFY(shuffle->state().checked);
        shuffle->actionInterface()->doAction(press);
        QTRY_VERIFY(!shuffle->state().checked);
        // The whole list is compared, not its start: one action must make exactly one call, so a
        // button that answered twice to an action would fail here.
        QCOMPARE(g_handler->calls, (QStringList{"shuffle 1", "shuffle 0"}));
    }

    // A value written as a screen reader writes it moves the player as the
    // keys do, and the slider reads it back.
    void writtenValues_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("slider");
        QTest::addColumn<double>("written");
        QTest::addColumn<QString>("effect");   // a call, or "volume" / "position" of the video player
        // The slider counts in seconds and the handler in milliseconds: 30 written gives "seek
        // 30000".
        QTest::addRow("audio seek bar") << "nowPlaying" << "audioProgressBar" << 30.0 << "seek 30000";
        // 500 is beyond the track, so it is held at its length of 100 s before it reaches the
        // player.
        QTest::addRow("audio seek bar past the end") << "nowPlaying" << "audioProgressBar" << 500.0 << "seek 100000";
        QTest::addRow("mini-player progress") << "live" << "miniProgress" << 30.0 << "seek 30000";
        QTest::addRow("video seek bar") << "playingVideo" << "seekBar" << 12.0 << "position";
        QTest::addRow("video volume") << "playingVideo" << "volumeSlider" << 40.0 << "volume";
    }
    void writtenValues()
    {
        QFETCH(QString, screen);
        QFETCH(QString, slider);
        QFETCH(double, written);
        QFETCH(QString, effect);
        loadAudio();
        show(screen);
        // Null on the now-playing and home screens. There the effect is a call to the handler, and
        // nothing has to be paused.
        QQuickItem *player = onTop(QStringLiteral("videoOutput"));
        if (player) {
            // A playing video would move on between the write and the comparison, so it is paused
            // first.
            QMetaObject::invokeMethod(player, "pause");
            QTRY_VERIFY(player->property("paused").toBool());
        }
        QAccessibleValueInterface *value = QAccessible::queryAccessibleInterface(item(slider))->valueInterface();
        QVERIFY(value);
        g_handler->calls.clear();
        value->setCurrentValue(written);
        if (effect == u"position") {
            // The player may come to rest slightly beside the wanted time, so a small difference
            // is accepted.
            QTRY_VERIFY(std::abs(player->property("position").toDouble() - written) < 0.15);
        } else if (effect == u"volume") {
            QTRY_COMPARE(player->property("volume").toDouble(), written);
        } else {
            QTRY_COMPARE(g_handler->calls, QStringList{effect});
        }
        // The value read back is the written one, or the upper end if that was smaller: 500 reads
        // as 100.
        QCOMPARE(value->currentValue().toDouble(), std::min(written, value->maximumValue().toDouble()));
    }

    // The seek bar tells a screen reader of the user's moves only: while it
    // plays, its value reads the position as it is without a change signal
    // each second.
    void seekBarTellsOnlyMoves()
    {
        loadAudio();
        show(QStringLiteral("nowPlaying"));
        QQuickItem *bar = onTop(QStringLiteral("audioProgressBar"));
        // Tabs until the bar has the focus, but no further than shuffleButton, the last stop of
        // this screen, so the loop ends even if the bar is left out of the chain.
        while (!bar->hasActiveFocus() && focusName() != u"shuffleButton")
            key(Qt::Key_Tab);
        QVERIFY(bar->hasActiveFocus());
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(bar);
        // The signal is named by its text because the bar is known here just as a QQuickItem,
        // which has no such signal to point to.
        QSignalSpy valueChanges(bar, SIGNAL(valueChanged()));
        const QString description = iface->text(QAccessible::Description);
        for (int at = 11; at <= 14; ++at) {
            // Each step publishes a copy of the current state with a new position. It is marked as
            // not playing so that the position stands exactly where it is put and does not run on
            // with the clock.
            g_handler->playbackState.publish(g_handler->playbackState.value().copyWith([&](ServicePlaybackState &s) {
                s.playing = false;
                s.updatePosition = std::chrono::seconds(at);
            }));
            QTRY_COMPARE(iface->valueInterface()->currentValue().toDouble(), double(at));
        }
        // Four positions were read correctly by now without one change signal: the value is worked
        // out when asked for, not announced.
        QCOMPARE(valueChanges.count(), 0);
        QCOMPARE(iface->text(QAccessible::Description), description);
        key(Qt::Key_Right);
        // One key is one signal. The last position was 14 and the step is 5, hence the 19 read
        // below.
        QCOMPARE(valueChanges.count(), 1);
        // Read at once, the value is where the key sent it, not where the player still is.
        QCOMPARE(iface->valueInterface()->currentValue().toDouble(), 19.0);
        // The player did not go there: once the key is old, the value reads
        // the player again, and says so.
        QVERIFY(valueChanges.wait(5000));
        // The second signal belongs to the way back from 19 to 14, the position last published, as
        // nothing has moved the fake player since.
        QCOMPARE(valueChanges.count(), 2);
        QCOMPARE(iface->valueInterface()->currentValue().toDouble(), 14.0);
    }

    // A screen reader counts the rows of a list: a grid's short last line
    // and the lines put aside for reuse add none.
    void listsTellOnlyRealRows_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        // Seven tiles in two columns fill four lines of eight places, one of them empty. In three
        // columns there are nine places and two stay empty, and those must not be told as rows.
        QTest::addRow("two columns, 7 tiles") << 800 << 2;
        QTest::addRow("three columns, 7 tiles") << 1280 << 3;
    }
    void listsTellOnlyRealRows()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        _window->resize(width, 800);
        QTRY_COMPARE(item(QStringLiteral("navigationBar"))->width(), qreal(width));
        show(QStringLiteral("video"));
        QQuickItem *list = item(QStringLiteral("videoList"));
        // Makes sure that the width gave the grid this row is about; with other columns the short
        // last line would be another one.
        QCOMPARE(list->property("columns").toInt(), columns);
        // Down and back up, for lines to be put aside and taken again.
        while (!list->hasActiveFocus() && focusName() != u"nav_videos")
            key(Qt::Key_Tab);
        key(Qt::Key_End);
        key(Qt::Key_Home);
        key(Qt::Key_End);
        // The last of seven tiles, on the short line. Reaching it twice with Home between makes
        // the lines leave the view and come back.
        QCOMPARE(focusName(), QStringLiteral("videoTile_6"));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(list);
        QStringList names;
        for (int i = 0; i < iface->childCount(); ++i) {
            QAccessibleInterface *row = iface->child(i);
            QVERIFY2(row->role() == QAccessible::ListItem && !row->state().invisible, qPrintable(accessibleTree(_window)));
            names << row->text(QAccessible::Name);
        }
        // The list may hold fewer than 7 rows, since those far out of view need not exist, but
        // never more.
        QVERIFY2(!names.isEmpty() && names.size() <= 7, qPrintable(names.join(u',')));
        // An empty place would show up as a row without a name, and a line that was put aside as a
        // second row of the same name. removeDuplicates gives the number it removed.
        QVERIFY2(!names.contains(QString()) && names.removeDuplicates() == 0, qPrintable(accessibleTree(_window)));
        QVERIFY(names.contains(QStringLiteral("视频 7")));
    }

    // The selectors by a screen reader's actions alone: Press opens the
    // choices, the marked choice holds the focus under its name as the keys
    // move it, and Press on a choice makes it.
    void selectorByActions()
    {
        show(QStringLiteral("video"));
        // The choice outlives the screen: start from "All".
        item(QStringLiteral("videoAllPage"))->findChild<VideoAll *>()->chooseSpeaker(0);
        QQuickItem *selector = item(QStringLiteral("speakerSelector"));
        // Waits until the selector has followed the reset. If index 1 were still chosen, the
        // checks on the first marked choice and on the change below would prove nothing.
        QTRY_VERIFY(selector->property("selectedIndex").toInt() != 1);
        QObject *popup = selector->property("popup").value<QObject *>();
        QAccessibleInterface *box = QAccessible::queryAccessibleInterface(selector);
        box->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(popup->property("opened").toBool());
        // The focus moves from the selector into the open list a little later, to the item of the
        // marked choice.
        QTRY_VERIFY(_window->activeFocusItem() && _window->activeFocusItem()->inherits("QQuickItemDelegate"));
        QAccessibleInterface *choice = QAccessible::queryAccessibleInterface(_window->activeFocusItem());
        QCOMPARE(choice->role(), QAccessible::ListItem);
        QCOMPARE(choice->text(QAccessible::Name), QStringLiteral("All"));
        key(Qt::Key_Down);
        QTRY_COMPARE(QAccessible::queryAccessibleInterface(_window->activeFocusItem())->text(QAccessible::Name),
                     QStringLiteral("王牧师"));
        // Asked for again, because the focus is now on another item with an accessible object of
        // its own.
        choice = QAccessible::queryAccessibleInterface(_window->activeFocusItem());
        // Being marked and being chosen are two things: the focus has moved to this choice, but
        // until it is pressed the chosen one is still "All".
        QVERIFY(!choice->state().selected);
        choice->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(!popup->property("visible").toBool());
        // The selector tells its choice in its name: "传道人" alone while nothing is picked, and the
        // speaker added after it from now on.
        QTRY_COMPARE(box->text(QAccessible::Name), QStringLiteral("传道人：王牧师"));
        QCOMPARE(selector->property("selectedIndex").toInt(), 1);
        // Opened again from the keyboard, the chosen one is marked as
        // chosen, and Escape gives the focus back to the selector.
        selector->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Return);
        QTRY_VERIFY(popup->property("opened").toBool());
        // The popup opens on the choice made before, so the focused item is now selected, which it
        // was not when the keys had just reached it.
        QTRY_VERIFY(QAccessible::queryAccessibleInterface(_window->activeFocusItem())->state().selected);
        key(Qt::Key_Escape);
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(_window->activeFocusItem(), selector);
    }

    // The audio rows read their subtitle as the description.
    void audioRowDescription()
    {
        show(QStringLiteral("audio"));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item(QStringLiteral("audioRow_0")));
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Description),
                 findItem(item(QStringLiteral("audioRow_0")), QStringLiteral("rowSubtitle"))->property("text").toString());
        // Two empty texts would be equal too, so the line above needs this one to mean anything.
        QVERIFY(!iface->text(QAccessible::Description).isEmpty());
    }

    void seekBarKeys_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QStringList>("calls");
        // Each case starts from 40 s on a track of 100 s: one step of 5 to the right is 45 s, sent
        // as 45000 ms.
        QTest::addRow("right") << QList<int>{Qt::Key_Right} << QStringList{"seek 45000"};
        // The second key counts from where the first one sent the player, 35, and not from the 40
        // that the player still reports. Otherwise both calls would be "seek 35000".
        QTest::addRow("left twice at once") << QList<int>{Qt::Key_Left, Qt::Key_Left} << QStringList{"seek 35000", "seek 30000"};
        QTest::addRow("home") << QList<int>{Qt::Key_Home} << QStringList{"seek 0"};
        QTest::addRow("end") << QList<int>{Qt::Key_End} << QStringList{"seek 100000"};
    }
    void seekBarKeys()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, calls);
        loadAudio();
        // Paused, so that the position stands still.
        g_handler->playbackState.publish(g_handler->playbackState.value().copyWith([](ServicePlaybackState &s) {
            s.playing = false;
            // Written into a copy of the published state, so the other fields stay as loadAudio
            // left them.
            s.updatePosition = 40s;
        }));
        show(QStringLiteral("nowPlaying"));
        QQuickItem *bar = onTop(QStringLiteral("audioProgressBar"));
        // The bar has to show the position before a key is pressed, because the key counts from
        // it.
        QTRY_COMPARE(bar->property("value").toDouble(), 40.0);
        while (!bar->hasActiveFocus() && focusName() != u"shuffleButton")
            key(Qt::Key_Tab);
        QVERIFY(bar->hasActiveFocus());
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(bar);
        QVERIFY(iface && iface->valueInterface());
        QCOMPARE(iface->valueInterface()->currentValue().toDouble(), 40.0);

        for (int k : keys)
            key(k);
        // Compared at once, without waiting, and with the order: one call for each key.
        QCOMPARE(g_handler->calls, calls);
    }

    // The video player: Tab goes from the picture (with its own keys) to the
    // seek bar, shown with the controls, which seeks 5 s a key.
    void videoSeekBarKeys()
    {
        // The video is opened by push and not by show("playingVideo"), which would move the focus
        // to the page. In this way the focus the screen takes by itself can be checked below.
        show(QStringLiteral("live"));
        push(QStringLiteral("/playVideo/7"), QStringLiteral("playVideo"));
        QQuickItem *player = onTop(QStringLiteral("videoOutput"));
        // The length reported for the 20 s file may differ a little from 20, so anything above 19
        // is accepted.
        QTRY_VERIFY_WITH_TIMEOUT(player->property("duration").toDouble() > 19, 10000);
        QMetaObject::invokeMethod(player, "pause");
        QMetaObject::invokeMethod(player, "seekTo", Q_ARG(double, 10.0), Q_ARG(bool, true));
        // Both requests go to the player by name and take effect later, so the test waits until it
        // is paused and has reached 10 s before it presses keys.
        QTRY_VERIFY(player->property("paused").toBool() && std::abs(player->property("position").toDouble() - 10) < 0.1);
        // The picture takes the focus when the screen opens; nothing in this test has put it
        // there.
        QCOMPARE(focusName(), QStringLiteral("videoStage"));

        key(Qt::Key_Tab);
        QQuickItem *bar = onTop(QStringLiteral("seekBar"));
        QCOMPARE(focusName(), QStringLiteral("seekBar"));
        QVERIFY(onTop(QStringLiteral("videoControls"))->isVisible());
        QVERIFY(shownRing(bar));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(bar);
        QVERIFY(iface && iface->valueInterface());
        QCOMPARE(iface->role(), QAccessible::Slider);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("播放进度"));
        // The slider tells seconds, equal to the position asked for above.
        QCOMPARE(iface->valueInterface()->currentValue().toDouble(), 10.0);

        // Leaves room for a player that stops slightly beside the target, yet stays far below the
        // 5 s of a step.
        const auto positionNear = [&](double at) { return std::abs(player->property("position").toDouble() - at) < 0.15; };
        key(Qt::Key_Right);
        QTRY_VERIFY(positionNear(15));
        key(Qt::Key_Left);
        QTRY_VERIFY(positionNear(10));
        // From 10 to 0 directly, where two more Left keys would be needed.
        key(Qt::Key_Home);
        QTRY_VERIFY(positionNear(0));
        // What the bar does not use still reaches the view: Space plays.
        key(Qt::Key_Space);
        QTRY_VERIFY(!player->property("paused").toBool());
        QCOMPARE(focusName(), QStringLiteral("seekBar"));
    }

    // Space and the media keys reach the audio from anywhere on the home
    // shell and the now-playing screen, unless the focused item uses them.
    void windowKeys_data()
    {
        // The calls are compared as whole lists. The case on the repeat button expects the step
        // from off, the mode that togglesTellTheirState, which runs earlier, leaves behind.
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("focus");   // what has the focus first: "page", a Tab count, or "popup"
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("calls");
        const int space = Qt::Key_Space;
        QTest::addRow("home: space pauses") << "live" << "page" << space << QStringList{"pause"};
        QTest::addRow("home: next") << "live" << "page" << int(Qt::Key_MediaNext) << QStringList{"next"};
        QTest::addRow("home: previous") << "live" << "page" << int(Qt::Key_MediaPrevious) << QStringList{"previous"};
        QTest::addRow("home: media pause") << "audio" << "page" << int(Qt::Key_MediaPause) << QStringList{"pause"};
        // With the choices open the media key must cause no call at all, so the expected list is
        // empty.
        QTest::addRow("home: a choice list open") << "audio" << "popup" << int(Qt::Key_MediaTogglePlayPause) << QStringList{};
        QTest::addRow("now playing: space") << "nowPlaying" << "page" << space << QStringList{"pause"};
        QTest::addRow("now playing: media toggle") << "nowPlaying" << "page" << int(Qt::Key_MediaTogglePlayPause) << QStringList{"pause"};
        // Tab 6 reaches repeat: Space is the button's.
        QTest::addRow("now playing: space on repeat") << "nowPlaying" << "6" << space << QStringList{"repeat 1"};
    }
    void windowKeys()
    {
        QFETCH(QString, screen);
        QFETCH(QString, focus);
        // This local has the same name as the helper key and hides it, hence this->key below.
        QFETCH(int, key);
        QFETCH(QStringList, calls);
        loadAudio();
        show(screen);
        if (focus == u"popup") {
            QQuickItem *selector = item(QStringLiteral("speakerSelector"));
            QTest::mouseClick(_window, Qt::LeftButton, {}, centreOf(selector));
            QTRY_VERIFY(selector->property("popup").value<QObject *>()->property("opened").toBool());
        } else if (focus != u"page") {
            // The number in the column is how many times Tab is pressed from the page.
            for (int i = focus.toInt(); i > 0; --i)
                this->key(Qt::Key_Tab);
        }
        // Drops what the click or the Tabs may have caused, so that the one key below answers for
        // everything in the list.
        g_handler->calls.clear();
        this->key(key);
        // When no call is expected there is nothing to wait for, so a short time is given in which
        // a wrong one could still come in.
        QTest::qWait(20);
        // The failure text names the calls, the focused item and the class of the focus object,
        // since what has the focus decides where the key goes.
        QVERIFY2(g_handler->calls == calls, qPrintable(g_handler->calls.join(u',') + " focus " + focusName() + " "
                                                          + (qGuiApp->focusObject() ? qGuiApp->focusObject()->metaObject()->className() : "-")));
    }

    // Play/pause keeps its name and tells playing as its checked state:
    // Qt 6.4 sends a name change without the new name, which Orca cannot
    // say, and a change of the accessible checked state with the state.
    // The change event comes from the item's Accessible attached object; Qt
    // Quick Controls' buttons pass their checked state to it only while a
    // screen reader is attached, which a test without an accessibility bus
    // does not have, so the event is checked on our own video button only.
    void playStateIsTold_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("eventSeen");
        QTest::addRow("mini-player") << "live" << false;
        QTest::addRow("now playing") << "nowPlaying" << false;
        QTest::addRow("video player") << "playingVideo" << true;
    }
    void playStateIsTold()
    {
        QFETCH(QString, screen);
        QFETCH(bool, eventSeen);
        loadAudio();
        show(screen);
        QQuickItem *button = onTop(QStringLiteral("playPauseButton"));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
        // All three screens start with something playing, so the button begins checked and the
        // pause below is a real change.
        QTRY_VERIFY(iface->state().checked);
        QObject *attached = nullptr;
        // The attached object is a child of the button. Its class is private to Qt Quick, so it is
        // recognised by the class name.
        for (QObject *child : button->children())
            if (child->inherits("QQuickAccessibleAttached"))
                attached = child;
        QVERIFY(attached);
        QSignalSpy told(attached, SIGNAL(checkedChanged(bool)));
        QQuickItem *video = onTop(QStringLiteral("videoOutput"));
        // Paused first, then playing again: from the checked start both steps change the state,
        // and each may cause one event.
        for (bool playing : {false, true}) {
            // The video screen is driven through its own player, found by name, while the audio
            // buttons follow what the handler publishes.
            if (video)
                QMetaObject::invokeMethod(video, playing ? "play" : "pause");
            else
                g_handler->publishState(AudioPhase::Ready, playing);
            QTRY_COMPARE(bool(iface->state().checked), playing);
            if (eventSeen) {
                // One event after the pause and two after playing again: a change must be told
                // once, neither skipped nor repeated.
                QCOMPARE(told.count(), playing ? 2 : 1);
                QCOMPARE(told.last().first().toBool(), playing);
            }
            // The name is the same in both states, "播放"; the checked state alone tells them apart.
            QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("播放"));
        }
    }

    // Another message on the now-playing screen (a skip, the queue going on)
    // is said by a notification shown anew with its title, the focus staying
    // on the skip button; none when the screen opens on what already plays.
    void nowPlayingSaysTheNextTitle()
    {
        loadAudio();
        show(QStringLiteral("nowPlaying"));
        QQuickItem *notice = onTop(QStringLiteral("announcer"));
        QVERIFY(notice);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(notice);
        QCOMPARE(iface->role(), QAccessible::Notification);
        // The screen has opened on B, which was playing already, and that is not announced.
        QVERIFY(!notice->isVisible());
        // Counts every change between shown and hidden, from which the later part can tell that
        // the notice was hidden and shown again.
        QSignalSpy shown(notice, &QQuickItem::visibleChanged);
        QQuickItem *next = onTop(QStringLiteral("nextButton"));
        next->forceActiveFocus(Qt::TabFocusReason);
        QAccessible::queryAccessibleInterface(next)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(g_handler->calls, QStringList{"next"});
        // (Not the last one: the focus would go on from a turned-off button.)
        g_handler->publishCurrent(QStringLiteral("A"));
        QTRY_VERIFY(notice->isVisible());
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("正在播放：title A"));
        // The notice is shown without taking the focus, so the next press of the same button
        // works.
        QCOMPARE(_window->activeFocusItem(), next);
        // The next one is shown anew (hidden, then shown), to be said again.
        shown.clear();
        g_handler->publishCurrent(QStringLiteral("B"));
        QTRY_COMPARE(iface->text(QAccessible::Name), QStringLiteral("正在播放：title B"));
        // The notice is still visible from the title before, so a change of text alone would give
        // no signal. Two signals mean hidden once and shown once.
        QCOMPARE(shown.count(), 2);
        QVERIFY(notice->isVisible());
        // Hidden again once said: a page shown again must not say it again.
        QTRY_VERIFY_WITH_TIMEOUT(!notice->isVisible(), 10000);
        // Another message with the same title is said too.
        TrackItem sameTitle = FakeHandler::track(QStringLiteral("B2"));
        // The track is another one than B, and just its title is made the same. The notice thus
        // has to go by the track and not by a change of the text.
        sameTitle.title = QStringLiteral("title B");
        g_handler->mediaItem.publish(sameTitle);
        QTRY_VERIFY(notice->isVisible());
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("正在播放：title B"));
    }

    // A section or tab chosen from the keyboard says that it is now the
    // current one: Orca says no change of a page tab's state or description.
    void chosenTabSaysSo_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("said");
        QTest::addRow("a section") << "live" << "nav_videos" << "视频，当前";
        QTest::addRow("a tab") << "video" << "tab_1" << "音频，当前";
    }
    void chosenTabSaysSo()
    {
        QFETCH(QString, screen);
        QFETCH(QString, tab);
        QFETCH(QString, said);
        show(screen);
        // Twelve Tabs are more than any home screen has stops; the tab must be reached by keys, as
        // a choice by click is not what is tested.
        for (int i = 0; i < 12 && focusName() != tab; ++i)
            key(Qt::Key_Tab);
        QCOMPARE(focusName(), tab);
        // The name announcer is also used on the now-playing page, so the search starts two levels
        // above the tab and finds the one that belongs to its own bar.
        QQuickItem *notice = findItem(item(tab)->parentItem()->parentItem(), QStringLiteral("announcer"));
        QVERIFY(notice);
        // Arriving at the tab by Tab says nothing yet; the notice belongs to the choice made with
        // Return.
        QVERIFY(!notice->isVisible());
        key(Qt::Key_Return);
        QTRY_VERIFY(notice->isVisible());
        QCOMPARE(QAccessible::queryAccessibleInterface(notice)->text(QAccessible::Name), said);
        // The notice comes in addition to the description, which has to say "当前" for a reader that
        // asks for it.
        QCOMPARE(QAccessible::queryAccessibleInterface(item(tab))->text(QAccessible::Description), QStringLiteral("当前"));
    }

    // Opened from the keyboard, the now-playing screen gives play/pause the
    // focus (with its mark), and back on the home shell the keyboard is where
    // it was; opened by a click, the focus is not moved.
    void nowPlayingOpensOnPlayPause_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<bool>("byKeyboard");
        QTest::addRow("an audio row by Enter") << "audioRow_1" << true;
        QTest::addRow("the mini-player bar by Enter") << "miniPlayerTap" << true;
        QTest::addRow("an audio row by a click") << "audioRow_1" << false;
    }
    void nowPlayingOpensOnPlayPause()
    {
        QFETCH(QString, opener);
        QFETCH(bool, byKeyboard);
        loadAudio();
        show(QStringLiteral("audio"));
        if (byKeyboard) {
            // Stops at the list for both openers, since it comes before the mini-player in the
            // chain. It enters at audioRow_0, so the list's own focus has to be checked as well as
            // the name.
            for (int i = 0; i < 12 && focusName() != opener && !item(QStringLiteral("audioList"))->hasActiveFocus(); ++i)
                key(Qt::Key_Tab);
            // Within the list the arrow key goes on from row 0 to row 1; Tab would leave the list.
            if (opener == u"audioRow_1")
                key(Qt::Key_Down);
            // Goes on from the list to the mini-player bar. For the audio row the focus is in
            // place already, and the loop does nothing.
            for (int i = 0; i < 12 && focusName() != opener; ++i)
                key(Qt::Key_Tab);
            QCOMPARE(focusName(), opener);
            key(Qt::Key_Return);
        } else {
            QTest::mouseClick(_window, Qt::LeftButton, {}, centreOf(item(opener)));
        }
        QTRY_COMPARE(topPage()->objectName(), QStringLiteral("mainPlayerPlaying"));
        QTRY_VERIFY(stackIdle());
        if (!byKeyboard) {
            // The row was opened by the pointer, so play/pause must not have taken the focus.
            // There is nothing more to check for this case.
            QVERIFY(focusName() != u"playPauseButton");
            return;
        }
        QTRY_COMPARE(focusName(), QStringLiteral("playPauseButton"));
        QVERIFY(shownRing(_window->activeFocusItem()));
        // Escape leaves the now-playing screen, and the wait below is for the home page to have
        // the keyboard where it was: on the row or on the mini-player bar.
        key(Qt::Key_Escape);
        QTRY_COMPARE(topPage()->objectName(), QStringLiteral("homePage"));
        QTRY_VERIFY(stackIdle());
        QTRY_COMPARE(focusName(), opener);
    }

    // Texts that repeat what a control says, pointer hints, and empty lines
    // are left out of the accessible tree; the informative ones stay in it.
    void labelsInTheTree_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("told");
        QTest::addRow("the mini-player's title, said by its bar") << "live" << "miniTitle" << false;
        QTest::addRow("the mini-player's subtitle") << "live" << "miniSubtitle" << false;
        QTest::addRow("the pull hint") << "live" << "refreshStatus" << false;
        QTest::addRow("now playing: the title") << "nowPlaying" << "scrollingTextLabel" << true;
        QTest::addRow("now playing: an empty license") << "nowPlaying" << "currentSongLicense" << false;
        QTest::addRow("now playing: no failure") << "nowPlaying" << "failureLine" << false;
        QTest::addRow("video player: the time, said by the seek bar") << "playingVideo" << "timeLabel" << false;
        QTest::addRow("video player: the details") << "playingVideo" << "videoDetails" << true;
    }
    void labelsInTheTree()
    {
        QFETCH(QString, screen);
        QFETCH(QString, label);
        QFETCH(bool, told);
        loadAudio();
        show(screen);
        // The label has to exist on the page. Otherwise a misspelt name would pass every case that
        // expects it not to be told.
        QVERIFY(onTop(label));
        // The objects a screen reader reaches from the window, by name.
        QStringList reached;
        // The lambda calls itself, for which it needs a name with a known type, hence
        // std::function. It has the same depth limit as describe.
        std::function<void(QAccessibleInterface *, int)> walk = [&](QAccessibleInterface *iface, int depth) {
            if (!iface || depth > 40)
                return;
            if (auto *it = qobject_cast<QQuickItem *>(iface->object()))
                reached << it->objectName();
            for (int i = 0; i < iface->childCount(); ++i)
                walk(iface->child(i), depth + 1);
        };
        walk(QAccessible::queryAccessibleInterface(_window), 0);
        // One comparison serves both kinds of rows: the label is found when it should be told and
        // missing when it should not.
        QVERIFY2(reached.contains(label) == told, qPrintable(accessibleTree(_window)));
    }

    // A drag on the video seek bar given up goes back to where the player
    // was; let go, it stays where it was let go.
    void videoSeekDragGivenUp_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<double>("after");
        // The pointer ends in the middle of the bar, which is 10 s of the 20 s video. In the other
        // two cases the player goes back to 5 s, where it stood before the press.
        QTest::addRow("let go") << "release" << 10.0;
        QTest::addRow("Escape") << "escape" << 5.0;
        QTest::addRow("the window loses the focus") << "focusOut" << 5.0;
    }
    void videoSeekDragGivenUp()
    {
        QFETCH(QString, end);
        QFETCH(double, after);
        show(QStringLiteral("playingVideo"));
        QQuickItem *player = onTop(QStringLiteral("videoOutput"));
        QMetaObject::invokeMethod(player, "pause");
        QMetaObject::invokeMethod(player, "seekTo", Q_ARG(double, 5.0), Q_ARG(bool, true));
        const auto positionNear = [&](double at) { return std::abs(player->property("position").toDouble() - at) < 0.3; };
        // The place to go back to has to be reached before the drag begins, or the bar would take
        // another one as its start.
        QTRY_VERIFY(player->property("paused").toBool() && positionNear(5));
        QQuickItem *bar = onTop(QStringLiteral("seekBar"));
        // The bar's own total is in milliseconds, above 19000 for the 20 s file, while its
        // accessible range is in seconds.
        QTRY_VERIFY(bar->isVisible() && bar->property("total").toDouble() > 19000);
        // Turns a share of the bar's width into a point of the window, at half the bar's height:
        // 0.5 is its middle.
        const auto at = [&](double fraction) {
            return bar->mapToScene(QPointF(bar->width() * fraction, bar->height() / 2)).toPoint();
        };
        QTest::mousePress(_window, Qt::LeftButton, {}, at(0.75));
        // The pointer moves in two steps from 0.75 to the middle, so the bar sees a press followed
        // by movement, not just a click.
        QTest::mouseMove(_window, at(0.6));
        QTest::mouseMove(_window, at(0.5));
        QTRY_VERIFY(bar->property("dragging").toBool());
        QTRY_VERIFY(!positionNear(5));   // the quick seeks while held
        if (end == u"release") {
            QTest::mouseRelease(_window, Qt::LeftButton, {}, at(0.5));
        } else if (end == u"escape") {
            key(Qt::Key_Escape);
            // The same key closes pages elsewhere, so the video page still being there shows that
            // the bar used it up.
            QCOMPARE(topPage()->objectName(), QStringLiteral("playVideo"));   // Escape was the drag's
        } else {
            // The event is sent to the window by hand, with the reason Qt gives when another
            // window becomes active, so no second window is needed.
            QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
            QCoreApplication::sendEvent(_window, &out);
        }
        QTRY_VERIFY(!bar->property("dragging").toBool());
        QTRY_VERIFY2(positionNear(after), qPrintable(QString::number(player->property("position").toDouble())));
        // In two of the cases the button is still down although the drag is over. Letting it go in
        // the middle of the bar must not count as a seek to 10 s after all.
        QTest::mouseRelease(_window, Qt::LeftButton, {}, at(0.5));
        QTRY_VERIFY(positionNear(after));
    }

    // The window opens with the keys already working: Space plays from the start.
    void keysWorkFromTheStart()
    {
        // show is not called here on purpose of the check: it would move the focus, and the test
        // is about the focus the window has when it opens.
        loadAudio();
        // Loaded but paused, so Space has to ask for "play"; a playing track would give "pause".
        g_handler->publishState(AudioPhase::Ready, false);
        // The key rule looks at the app's own idea of playing, which follows the published state a
        // little later.
        QTRY_VERIFY(!pageManager().isPlaying());
        g_handler->calls.clear();
        key(Qt::Key_Space);
        QCOMPARE(g_handler->calls, QStringList{"play"});
        key(Qt::Key_Tab);
        // The first Tab after that goes to the first stop of the live screen, so the start focus
        // is at the head of the chain.
        QCOMPARE(focusName(), QStringLiteral("liveEntry_0"));
    }
};

int main(int argc, char **argv)
{
    useRuntimeDir();
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    // As a screen reader turns it on: the controls give their roles and names.
    QAccessible::setActive(true);
    // The video player screen's libmpv plays into no sound device.
    MpvVideoItem::setDefaultAudioOutput(QStringLiteral("null"));
    // Held in a variable for the whole of main. It is declared before the databases and the test
    // object, so those are destroyed before it.
    auto home = useFreshHome();
    DatabaseFactory databases;
    // Made once for the whole run and handed to the services, which must be registered before the
    // first window or pageManager is used.
    g_handler = new FakeHandler;
    registerServices(g_handler, databases);
    TestKeyboard test;
    // Runs every case on the one test object; the number of failed tests becomes the exit code, so
    // 0 means that all passed.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_keyboard.moc"
