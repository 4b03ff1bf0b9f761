/*
 * Runs the application's QML window over a FakeHandler and checks what the screens show and which
 * commands they send. A test publishes a queue, an item or a state through g_handler. PageManager
 * passes it on to the QML items, which the test finds by object name. Clicks and drags go the
 * other way and end up as text in g_handler->calls. The handler and the page manager live as long
 * as the process, so init resets them and builds a new window for each test. The tests at the end
 * check MiniPlayer's rules directly, without using that window.
 */
#include "platform/graphics_choice.h"
#include "audio_helpers/page_manager.h"
#include "audio_rows.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "fake_handler.h"
#include "quick_support.h"
#include "route/app_route.h"
#include "test_support.h"
#include "widget/min_player.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// In a static build nothing else refers to the plugin, so the linker could drop it and the QML
// module would not be found.
Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

using namespace std::chrono_literals;

namespace {

// Set in main before any test runs, and also registered as a service. PageManager and the tests
// therefore work on the same object.
FakeHandler *g_handler = nullptr;

// Looked up at each call, because the service is registered in main, later than the globals here
// are set up.
PageManager &pageManager() { return getIt().get<PageManager>(); }

// Publishes a playing queue of A, B, C with `current` as the current item.
void playQueue(const QString &current, std::optional<std::chrono::milliseconds> duration = std::nullopt)
{
    // Queue, item and state are three separate publications, so a test still has to wait for the
    // screen to have all of them. Without a duration the item has no known length.
    g_handler->publishQueue({"A", "B", "C"});
    g_handler->mediaItem.publish(FakeHandler::track(current, duration));
    g_handler->publishState(AudioPhase::Ready, true);
}

} // namespace

// The audio screens in the real window, over a handler whose published values
// the test sets: what only the screens show.
class TestAudioScreens : public QObject
{
    Q_OBJECT
    std::unique_ptr<QQmlApplicationEngine> _engine;
    // Belongs to what the engine loaded. It may be used only while _engine lives, so cleanup
    // clears it.
    QQuickWindow *_window = nullptr;

    // Searches the whole window and gives null when nothing has the name, which tests use to check
    // that something is absent. Where two parts share a name, onTop or a search below one item is
    // needed.
    QQuickItem *item(const QString &name) { return findItem(_window, name); }
    // QVERIFY leaves only the function it stands in. After a failure here the calling test runs
    // on, so it must not count on the click having happened.
    void click(QQuickItem *target)
    {
        QVERIFY(target);
        QTest::mouseClick(_window, Qt::LeftButton, {}, centreOf(target));
    }
    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        click(target);
    }
    // The stack hands its current page out as a property, which changes as soon as another page is
    // pushed or popped.
    QQuickItem *topPage() { return item(QStringLiteral("navigationStack"))->property("currentItem").value<QQuickItem *>(); }
    // An item of the page on top (the home shell's mini-player has the same controls).
    QQuickItem *onTop(const QString &name) { return findItem(topPage(), name); }
    // The stack takes no input while a page fades in or out.
    bool stackIdle() { return !item(QStringLiteral("navigationStack"))->property("busy").toBool(); }
    // Waits until the fade is over, since a click during it would be lost.
    void openNowPlaying()
    {
        QVERIFY(router()->push(QStringLiteral("/mainPlayerPlaying")));
        QTRY_COMPARE(topPage()->objectName(), QStringLiteral("mainPlayerPlaying"));
        QTRY_VERIFY(stackIdle());
    }
    QQuickItem *miniPlayer() { return item(QStringLiteral("miniPlayer")); }
    // Both are needed: the bar may still count as visible while it has no height.
    bool miniPlayerShown() { return miniPlayer()->isVisible() && miniPlayer()->height() > 0; }
    void showMiniPlayer()
    {
        playQueue("A", 100s);
        QTRY_VERIFY(miniPlayerShown());
        // 77 is the full height. Waiting for it means that drag positions worked out afterwards
        // are not taken from a bar still unfolding.
        QTRY_COMPARE(miniPlayer()->height(), 77.0);
        // Lets a test compare the whole list of calls with just what it caused itself.
        g_handler->calls.clear();
    }

    // Stores `count` rows with ids 1 to count and opens the audio tab on them.
    void showAudioCatalogue(qint64 count)
    {
        QList<AudioRow> rows;
        // Ids start at 1 and rows at 0, so id 2 is shown by audioRow_1.
        for (qint64 id = 1; id <= count; ++id) {
            AudioRow r;
            r.id = id;
            rows << r;
        }
        storeAudioRows(rows);
        click(QStringLiteral("nav_videos"));
        click(QStringLiteral("tab_1"));
        // Waits for the last row: with five rows stored that is audioRow_4.
        QTRY_VERIFY(item(QStringLiteral("audioRow_%1").arg(count - 1)));
    }
    // Gives null for a row that is not marked, so tests check for the mark by testing the pointer.
    QQuickItem *markOf(int row) { return findItem(item(QStringLiteral("audioRow_%1").arg(row)), QStringLiteral("playingMark")); }

private Q_SLOTS:
    void init()
    {
        // The façade outlives each window: bring it back to "nothing loaded".
        g_handler->publishQueue({});
        g_handler->publishCurrent(QString());
        g_handler->publishState(AudioPhase::Idle, false);
        // publishState sets only the phase and the playing flag, so a message left by an earlier
        // failure has to be cleared on its own.
        g_handler->playbackState.publish(g_handler->playbackState.value().copyWith([](ServicePlaybackState &s) {
            s.errorMessage.clear();
        }));
        // The mode can only be stepped, from off to one to list and back to off, so at most two
        // steps are needed here.
        while (pageManager().repeatState() != RepeatState::off)
            pageManager().repeat();
        (void)pageManager().setShuffleMode(ServiceShuffleMode::None);
        // Lets the values published above reach the page manager. The calls are cleared after
        // that, because the repeat steps record calls as well.
        QTest::qWait(20);
        g_handler->calls.clear();

        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = showAppWindow(*_engine);
        // When a check in init fails, QTest skips the test itself, so no test runs without a
        // window.
        QVERIFY(_window);
    }

    void cleanup()
    {
        // Destroys the whole QML scene before the next init publishes its reset values.
        _engine.reset();
        _window = nullptr;
    }

    // ---- audio catalogue ----------------------------------------------------


    void playingMarkMovesWithTheCurrentItem()
    {
        showAudioCatalogue(5);
        QVERIFY(!markOf(1));

        g_handler->publishQueue({"1", "2", "3", "4", "5"});
        // Item id "2" belongs to the second row, index 1.
        g_handler->publishCurrent("2");
        g_handler->publishState(AudioPhase::Ready, true);
        QTRY_VERIFY(markOf(1));
        QTRY_VERIFY(markOf(1)->property("active").toBool());
        // These can be checked at once, because the mark on row 1 has already been awaited.
        for (int other : {0, 2, 3, 4})
            QVERIFY(!markOf(other));

        g_handler->publishCurrent("4");
        QTRY_VERIFY(markOf(3));
        // The old mark must be gone by the time the new one is there, so two rows are never marked
        // together.
        QVERIFY(!markOf(1));
        QVERIFY(markOf(3)->property("active").toBool());

        g_handler->publishState(AudioPhase::Ready, false);   // paused: the bars stand still
        QTRY_VERIFY(!markOf(3)->property("active").toBool());
    }

    // A message that cannot play says why in one line, on the now-playing
    // screen and in the mini-player; the catalogue does not mark it, and
    // play asks the handler to try again.
    void failureShowsInOneLineAndUnmarksTheRow()
    {
        showAudioCatalogue(3);
        g_handler->publishQueue({"1", "2", "3"});
        g_handler->publishCurrent("2");
        // Starts from a loaded, paused item, so that the mark is there first and its removal can
        // be seen.
        g_handler->publishState(AudioPhase::Ready, false);
        QTRY_VERIFY(markOf(1));
        QTRY_VERIFY(miniPlayerShown());

        // A line wider than any window here (a long address in it).
        const QString url = QStringLiteral("http://127.0.0.1:8640/media/2024/主日信息/讲道二-第一部分-完整录音.mp3");
        const QString why = QStringLiteral("Cannot play %1: loading failed (HTTP error 404 Not Found; Failed to open %1.; "
                                           "Failed to recognize file format.; Opening failed or was aborted: %1)").arg(url);
        g_handler->publishFailure(why, why);
        // Item 2 is still the current one. The failure alone takes its mark away.
        QTRY_VERIFY(!markOf(1));
        QQuickItem *barLine = item(QStringLiteral("miniFailure"));
        QTRY_VERIFY(barLine->isVisible());
        QCOMPARE(barLine->property("text").toString(), why);
        // The full text stays in the item and only the drawing is cut, so the line count and the
        // truncated flag are checked besides the text.
        QCOMPARE(barLine->property("lineCount").toInt(), 1);
        // Cut at the buttons, once laid out: the bar is narrower than the reason.
        QQuickItem *stop = item(QStringLiteral("stopButton"));
        QTRY_VERIFY(barLine->property("truncated").toBool());
        // Compares the right edge of the line with the left edge of the stop button, both in scene
        // coordinates because the two may have different parents.
        QVERIFY(barLine->mapToScene(QPointF(barLine->width(), 0)).x() <= stop->mapToScene(QPointF()).x());
        // The reason takes the place of the subtitle, which is how the bar keeps its height of 77.
        QVERIFY(!item(QStringLiteral("miniSubtitle"))->isVisible());
        QCOMPARE(miniPlayer()->height(), 77.0);

        g_handler->calls.clear();
        // Looked up below the mini-player, because the now-playing page has a button of the same
        // name.
        click(findItem(miniPlayer(), QStringLiteral("playPauseButton")));
        QCOMPARE(g_handler->calls, QStringList{"play"});

        openNowPlaying();
        QQuickItem *line = onTop(QStringLiteral("failureLine"));
        QVERIFY(line);
        QVERIFY(line->isVisible());
        QCOMPARE(line->property("text").toString(), why);
        QCOMPARE(line->property("lineCount").toInt(), 1);
        QQuickItem *bar = onTop(QStringLiteral("audioProgressBar"));
        QVERIFY(bar);
        // Remembered so that the end of the test can show that the bar did not move when the line
        // went away.
        const qreal barY = bar->mapToScene(QPointF()).y();
        g_handler->calls.clear();
        click(onTop(QStringLiteral("playPauseButton")));
        QCOMPARE(g_handler->calls, QStringList{"play"});

        // The entry opens: the line goes, nothing below it moves, the row is marked again.
        g_handler->playbackState.publish(g_handler->playbackState.value().copyWith([](ServicePlaybackState &s) {
            s.errorMessage.clear();
            s.playing = true;
        }));
        // The pointer is still good, as the page stays on top. The line is hidden, not destroyed.
        QTRY_VERIFY(!line->isVisible());
        QCOMPARE(bar->mapToScene(QPointF()).y(), barY);
        QTRY_VERIFY(markOf(1));
    }

    void selectorsShowHintsThenChoices()
    {
        QList<AudioRow> rows;
        for (qint64 id = 1; id <= 4; ++id) {
            AudioRow r;
            r.id = id;
            // Two rows for each year, so that a filter by year leaves two of the four.
            r.year = id <= 2 ? "2020" : "2021";
            rows << r;
        }
        storeAudioRows(rows);
        click(QStringLiteral("nav_videos"));
        click(QStringLiteral("tab_1"));
        QTRY_VERIFY(item(QStringLiteral("audioRow_3")));
        QQuickItem *years = item(QStringLiteral("yearSelector"));
        // Before a choice is made the selector shows its hint, the name of the field.
        QCOMPARE(years->property("displayText").toString(), QStringLiteral("年份"));
        QCOMPARE(item(QStringLiteral("speakerSelector"))->property("displayText").toString(), QStringLiteral("传道人"));

        // Open the year menu and pick its second entry, "2021".
        click(years);
        QObject *popup = years->property("popup").value<QObject *>();
        // The popup opens with a transition, and its entries can be clicked reliably only when it
        // has finished.
        QTRY_VERIFY(popup->property("opened").toBool());
        QQuickItem *entry = nullptr;
        // Called by name because the C++ class of the QML list view is not public. Index 1 is the
        // second entry.
        QMetaObject::invokeMethod(popup->property("contentItem").value<QQuickItem *>(), "itemAtIndex",
                                  Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, 1));
        QVERIFY(entry);
        QCOMPARE(entry->property("modelData").toString(), QStringLiteral("2021"));
        click(entry);
        QTRY_COMPARE(years->property("displayText").toString(), QStringLiteral("2021"));
        // Two rows are left after filtering, indices 0 and 1, so the row at index 2 must go.
        QTRY_VERIFY(!item(QStringLiteral("audioRow_2")));
        // The ids left are 3 and 4, so the first row now shows id 3.
        QCOMPARE(findItem(item(QStringLiteral("audioRow_0")), QStringLiteral("rowTitle"))->property("text").toString(),
                 QStringLiteral("讲道 3"));
    }

    // ---- now-playing screen -------------------------------------------------

    void nowPlayingWithNothingEverPlayed()
    {
        // The page is opened with no item published, so each label must cope with a missing item.
        openNowPlaying();
        QCOMPARE(onTop(QStringLiteral("currentSongArtUri"))->width(), 0.0);
        QVERIFY(!onTop(QStringLiteral("currentSongCover"))->isVisible());
        QCOMPARE(onTop(QStringLiteral("currentSongTitle"))->property("text").toString(), QString());
        QCOMPARE(onTop(QStringLiteral("currentSongNumber"))->property("text").toString(), QString());
        QCOMPARE(onTop(QStringLiteral("currentSongArtist"))->property("text").toString(), QString());
        // The line is attribution, a space and license. With both empty the space remains.
        QCOMPARE(onTop(QStringLiteral("currentSongLicense"))->property("text").toString(), QStringLiteral(" "));
        QCOMPARE(onTop(QStringLiteral("elapsedLabel"))->property("text").toString(), QStringLiteral("0:00"));
        QCOMPARE(onTop(QStringLiteral("totalLabel"))->property("text").toString(), QStringLiteral("0:00"));
        // With no queue there is nowhere to skip to, so both buttons are off.
        QVERIFY(!onTop(QStringLiteral("previousButton"))->isEnabled());
        QVERIFY(!onTop(QStringLiteral("nextButton"))->isEnabled());
        QCOMPARE(onTop(QStringLiteral("playPauseIcon"))->property("name").toString(), QStringLiteral("play_arrow"));
    }

    void nowPlayingShowsTheCurrentItem()
    {
        openNowPlaying();
        // 3725 seconds are 1 hour, 2 minutes and 5 seconds, which the total label must show as
        // 1:02:05.
        TrackItem t = FakeHandler::track("A", 3725s);
        t.title = QStringLiteral("因信称义");
        t.artist = QStringLiteral("张牧师");
        t.extras = {{"number", "第12篇"}, {"attribution", "恩典堂"}, {"license", "CC BY 4.0"}, {"url", "http://h/a.mp3"}};
        g_handler->publishQueue({"A"});
        // No state is published, so the phase is still idle. The labels follow the item alone.
        g_handler->mediaItem.publish(t);
        // Only the title is awaited. The labels below come from the same item and are read right
        // after it.
        QTRY_COMPARE(onTop(QStringLiteral("currentSongTitle"))->property("text").toString(), QStringLiteral("因信称义"));
        QCOMPARE(onTop(QStringLiteral("currentSongNumber"))->property("text").toString(), QStringLiteral("第12篇"));
        QCOMPARE(onTop(QStringLiteral("currentSongArtist"))->property("text").toString(), QStringLiteral("张牧师"));
        QCOMPARE(onTop(QStringLiteral("currentSongLicense"))->property("text").toString(), QStringLiteral("恩典堂 CC BY 4.0"));
        QCOMPARE(onTop(QStringLiteral("totalLabel"))->property("text").toString(), QStringLiteral("1:02:05"));
        // A fifth of the window's width.
        QCOMPARE(onTop(QStringLiteral("currentSongArtUri"))->width(), 160.0);
    }

    // The number of presses stands for the mode: 0 is off, 1 is one, 2 is list, and 3 is off
    // again.
    void skipButtonsFollowFirstLastAndRepeat_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("repeatPresses");
        QTest::addColumn<bool>("previousEnabled");
        QTest::addColumn<bool>("nextEnabled");
        QTest::addColumn<QString>("repeatIcon");
        QTest::addColumn<bool>("repeatLit");
        QTest::addRow("first, repeat off") << "A" << 0 << false << true << "repeat" << false;
        QTest::addRow("middle, repeat off") << "B" << 0 << true << true << "repeat" << false;
        QTest::addRow("last, repeat off") << "C" << 0 << true << false << "repeat" << false;
        // With repeat on, the ends of the list no longer limit skipping, so Previous is enabled
        // even on the first item.
        QTest::addRow("first, repeat one") << "A" << 1 << true << true << "repeat_one" << true;
        QTest::addRow("last, repeat list") << "C" << 2 << true << true << "repeat" << true;
        QTest::addRow("last, repeat off again") << "C" << 3 << true << false << "repeat" << false;
    }
    void skipButtonsFollowFirstLastAndRepeat()
    {
        QFETCH(QString, current);
        QFETCH(int, repeatPresses);
        QFETCH(bool, previousEnabled);
        QFETCH(bool, nextEnabled);
        QFETCH(QString, repeatIcon);
        QFETCH(bool, repeatLit);
        openNowPlaying();
        playQueue(current);
        for (int i = 0; i < repeatPresses; ++i)
            click(onTop(QStringLiteral("repeatButton")));
        // The handler publishes its queue again when the loop mode changes.
        g_handler->publishQueue({"A", "B", "C"});
        // Awaited, as the queue published above reaches the buttons on a later turn of the loop.
        QTRY_COMPARE(onTop(QStringLiteral("previousButton"))->isEnabled(), previousEnabled);
        QTRY_COMPARE(onTop(QStringLiteral("nextButton"))->isEnabled(), nextEnabled);
        QQuickItem *icon = onTop(QStringLiteral("repeatButton"))->property("contentItem").value<QQuickItem *>();
        QCOMPARE(icon->property("name").toString(), repeatIcon);
        // Any colour other than this grey counts as lit, so the test does not depend on the exact
        // accent colour.
        QCOMPARE(icon->property("color").value<QColor>() != QColor("#A1A1AA"), repeatLit);
        // Each press must reach the handler exactly once. The steps made in init do not count, as
        // its calls were cleared.
        QCOMPARE(g_handler->calls.filter("repeat").size(), repeatPresses);
    }

    void playPauseFollowsTheButtonState()
    {
        openNowPlaying();
        QQuickItem *ring = onTop(QStringLiteral("loadingRing"));
        QQuickItem *button = onTop(QStringLiteral("playPauseButton"));
        QVERIFY(!ring->isVisible());

        // Loading while not playing shows the ring together with the play icon, and the button
        // still works.
        g_handler->publishState(AudioPhase::Loading, false);
        QTRY_VERIFY(ring->isVisible());
        QCOMPARE(onTop(QStringLiteral("playPauseIcon"))->property("name").toString(), QStringLiteral("play_arrow"));
        QVERIFY(button->isEnabled());
        click(button);
        QCOMPARE(g_handler->calls, QStringList{"play"});

        g_handler->publishState(AudioPhase::Ready, true);
        QTRY_COMPARE(onTop(QStringLiteral("playPauseIcon"))->property("name").toString(), QStringLiteral("pause"));
        QVERIFY(!ring->isVisible());
        click(button);
        // The calls were not cleared in between, so the list holds both clicks in order.
        QCOMPARE(g_handler->calls, (QStringList{"play", "pause"}));
    }

    void progressBarSeeksOnceWhenLetGo()
    {
        openNowPlaying();
        playQueue("A", 100s);
        // The bar turns a position into a time by the length, so the length must have arrived
        // before the drag starts.
        QTRY_COMPARE(onTop(QStringLiteral("totalLabel"))->property("text").toString(), QStringLiteral("1:40"));
        g_handler->calls.clear();
        QQuickItem *bar = onTop(QStringLiteral("audioProgressBar"));
        // Start and end are at 10 and 50 percent of the width, 12 pixels below the top of the bar,
        // turned into window coordinates for the mouse events.
        const QPoint start = bar->mapToScene(QPointF(bar->width() * 0.1, 12)).toPoint();
        const QPoint end = bar->mapToScene(QPointF(bar->width() * 0.5, 12)).toPoint();
        // Ten moves of 16 milliseconds each, about one per frame, make this a drag and not a jump.
        QTest::mousePress(_window, Qt::LeftButton, {}, start);
        for (int i = 1; i <= 10; ++i)
            QTest::mouseMove(_window, start + (end - start) * i / 10, 16);
        QVERIFY(g_handler->calls.isEmpty());   // dragging does not seek
        // Half of 100 seconds: the label follows the finger although no seek has been sent.
        QCOMPARE(onTop(QStringLiteral("elapsedLabel"))->property("text").toString(), QStringLiteral("0:50"));
        QTest::mouseRelease(_window, Qt::LeftButton, {}, end, 16);
        QCOMPARE(g_handler->calls.size(), 1);
        // A recorded call reads "seek 50000", so the part after the space is the position in
        // milliseconds.
        const qint64 at = g_handler->calls.first().section(u' ', 1).toLongLong();
        // Mouse positions are whole pixels, so the result may be a little off 50000.
        QVERIFY2(qAbs(at - 50000) < 1500, qPrintable(g_handler->calls.first()));
    }

    void lowWindowScrollsTheBody()
    {
        // At 360 pixels high the body no longer fits, which is what makes it scroll.
        _window->resize(800, 360);
        openNowPlaying();
        playQueue("A", 100s);
        QQuickItem *body = onTop(QStringLiteral("playerBody"));
        QTRY_VERIFY(body->property("contentHeight").toDouble() > body->height());
        const QPoint centre = centreOf(body);
        dragBy(_window, centre, QPoint(0, -150));
        // Less than the 150 pixels dragged, because part of the way is used up before a press
        // counts as a drag.
        QTRY_VERIFY(body->property("contentY").toDouble() > 50);
        // The title bar stays where it was.
        QQuickItem *collapse = onTop(QStringLiteral("collapseButton"));
        // The button lies outside the scrolled part and must still be within the top 56 pixels.
        QVERIFY(collapse->mapToScene(QPointF(0, 0)).y() < 56);
        click(collapse);
        QCOMPARE(router()->depth(), 1);
    }

    void collapseButtonReturnsHome()
    {
        openNowPlaying();
        click(onTop(QStringLiteral("collapseButton")));
        // The router's depth changes at once, while the page on top is awaited.
        QCOMPARE(router()->depth(), 1);
        QTRY_COMPARE(topPage()->objectName(), QStringLiteral("homePage"));
    }

    // ---- mini-player ----------------------------------------------------------

    void miniPlayerShowsWhileAnItemIsLoaded()
    {
        QVERIFY(!miniPlayerShown());   // at start: nothing loaded, no room taken
        QCOMPARE(item(QStringLiteral("miniPlayerSlot"))->height(), 0.0);

        g_handler->publishQueue({"A"});
        // An item alone does not bring up the bar: the phase must leave idle as well.
        g_handler->publishCurrent("A");   // still idle
        // A wait for something that must not happen has to be a fixed one, as a QTRY check would
        // pass at once.
        QTest::qWait(50);
        QVERIFY(!miniPlayerShown());
        g_handler->publishState(AudioPhase::Loading, false);
        QTRY_VERIFY(miniPlayerShown());
        QCOMPARE(item(QStringLiteral("miniTitle"))->property("text").toString(), QStringLiteral("title A"));

        click(QStringLiteral("stopButton"));
        QTRY_VERIFY(!miniPlayerShown());
        // Closing the bar stops first and then goes back to the start, in this order.
        QCOMPARE(g_handler->calls, (QStringList{"stop", "seek 0"}));
        // The slot folds with the bar and gives its room back to the page.
        QCOMPARE(item(QStringLiteral("miniPlayerSlot"))->height(), 0.0);

        playQueue("B");   // the next list brings it back
        QTRY_VERIFY(miniPlayerShown());
    }

    void miniPlayerSwipes_data()
    {
        QTest::addColumn<QPoint>("by");   // in tenths of the bar's width, or pixels down
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("staysShown");
        // Six tenths of the bar's width is beyond the 40 percent that dismisses, and one tenth is
        // well short of it.
        QTest::addRow("far left: next") << QPoint(-6, 0) << QStringList{"next"} << true;
        QTest::addRow("short left: nothing") << QPoint(-1, 0) << QStringList{} << true;
        QTest::addRow("far right: previous") << QPoint(6, 0) << QStringList{"previous"} << true;
        // 60 pixels is beyond 40 percent of the 77 pixel height, about 31, and the 15 in the next
        // row is below it.
        QTest::addRow("down: stop") << QPoint(0, 60) << QStringList{"stop", "seek 0"} << false;
        QTest::addRow("a little down: nothing") << QPoint(0, 15) << QStringList{} << true;
    }
    void miniPlayerSwipes()
    {
        QFETCH(QPoint, by);
        QFETCH(QStringList, calls);
        QFETCH(bool, staysShown);
        showMiniPlayer();
        // The card is what slides, while the slot around it stays. Its x and y therefore show
        // whether it came back.
        QQuickItem *card = item(QStringLiteral("miniPlayerCard"));
        // Start where the drag stays inside the window.
        const QPoint from = card->mapToScene(QPointF(card->width() * (by.x() > 0 ? 0.2 : 0.8), 50)).toPoint();
        // Multiplied before it is divided, to keep whole pixels: for a card 800 wide, -6 gives
        // -480.
        dragBy(_window, from, QPoint(by.x() * int(card->width()) / 10, by.y()));
        // A swipe sideways changes the item and the card slides back, but a swipe down closes the
        // bar. The two cases wait for different things.
        if (staysShown) {
            QTRY_COMPARE(g_handler->calls, calls);
            QTRY_COMPARE(card->x(), 0.0);   // slid back
            QTRY_COMPARE(card->y(), 0.0);
            // An empty list of calls matches at once, so only this pause and the check after it
            // show that a short swipe sends nothing.
            QTest::qWait(100);
            QCOMPARE(g_handler->calls, calls);   // once
            QVERIFY(miniPlayerShown());
        } else {
            QTRY_VERIFY(!miniPlayerShown());
            // The bar folds away before the stop has run its steps: each
            // waits for the handler's answer on a later turn of the loop.
            QTRY_COMPARE(g_handler->calls, calls);
        }
        QCOMPARE(router()->depth(), 1);   // a swipe is no tap
    }

    void miniProgressSeeksToWholeSecondsWhileDragged()
    {
        showMiniPlayer();
        QQuickItem *line = item(QStringLiteral("miniProgress"));
        QVERIFY(line->isVisible());
        // Starts at 20 percent. The drag adds 30 percent of the width, so it ends near 50 seconds
        // of 100.
        const QPoint start = line->mapToScene(QPointF(line->width() * 0.2, line->height() / 2)).toPoint();
        dragBy(_window, start, QPoint(int(line->width() * 0.3), 0), 10);
        const QStringList seeks = g_handler->calls.filter(QStringLiteral("seek"));
        // Unlike the bar on the now-playing page, this line seeks during the drag, so several
        // calls are expected.
        QVERIFY2(seeks.size() >= 5, qPrintable(g_handler->calls.join(", ")));
        QCOMPARE(seeks.size(), g_handler->calls.size());   // no skip: the drag belongs to the line
        qint64 last = -1;
        for (const QString &s : seeks) {
            const qint64 ms = s.section(u' ', 1).toLongLong();
            QCOMPARE(ms % 1000, 0);
            // The drag goes only to the right, so the positions may repeat but never go back.
            QVERIFY(ms >= last);
            last = ms;
        }
        // Allows two seconds for rounding to whole pixels and whole seconds.
        QVERIFY2(qAbs(last - 50000) <= 2000, qPrintable(seeks.last()));

        // Let go, the line follows the player again.
        g_handler->playbackState.publish(g_handler->playbackState.value().copyWith([](ServicePlaybackState &s) {
            // Not playing, so the position stays at exactly 90 seconds and can be compared.
            s.playing = false;
            s.updatePosition = 90s;
        }));
        QTRY_COMPARE(line->property("value").toDouble(), 90.0);
    }

    // Tapping the bar opens the now-playing screen; the cover flies from the
    // bar to its place there, and back when the screen is collapsed.
    void coverFliesBetweenBarAndNowPlaying()
    {
        showMiniPlayer();
        QQuickItem *miniCover = item(QStringLiteral("miniCover"));
        // In scene coordinates, because it is compared with the flying cover, which has another
        // place in the scene. It is used again at the end for the return flight.
        const QRectF barCover = miniCover->mapRectToScene(QRectF(0, 0, miniCover->width(), miniCover->height()));
        click(QStringLiteral("miniTitle"));
        QCOMPARE(router()->location(), QStringLiteral("/mainPlayerPlaying"));

        // Looked up right after the click, with no wait, so the flight must start within it. The
        // QPointer becomes null when the flying item is destroyed, which is how the test sees it
        // land.
        QPointer<QQuickItem> flight = item(QStringLiteral("coverFlight"));
        QVERIFY(flight);
        const QRectF start = flight->mapRectToScene(QRectF(0, 0, flight->width(), flight->height()));
        // Allows eight pixels, since the flight may already have moved by a frame.
        QVERIFY2(qAbs(start.x() - barCover.x()) < 8 && qAbs(start.width() - barCover.width()) < 8,
                 qPrintable(QStringLiteral("%1,%2 %3").arg(start.x()).arg(start.y()).arg(start.width())));
        QTRY_VERIFY(!flight);   // landed
        QQuickItem *cover = onTop(QStringLiteral("currentSongCover"));
        // While it flies, the real cover is flagged. The flag must be off again after landing,
        // here and on the bar.
        QVERIFY(!cover->property("flying").toBool());
        QCOMPARE(cover->width(), 160.0);

        // The stack takes no input during its fade, so the click on collapse has to wait.
        QTRY_VERIFY(stackIdle());
        click(onTop(QStringLiteral("collapseButton")));
        // The lookup is repeated at each try until the return flight exists. The assignment inside
        // the condition fills the same QPointer.
        QTRY_VERIFY((flight = item(QStringLiteral("coverFlight"))));
        QTRY_VERIFY(!flight);
        const QRectF end = miniCover->mapRectToScene(QRectF(0, 0, miniCover->width(), miniCover->height()));
        QCOMPARE(end, barCover);
        QVERIFY(!miniCover->property("flying").toBool());
    }

    // ---- the bar's rules, without a window -----------------------------------

    void swipeOutcomes_data()
    {
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("velocity");
        QTest::addColumn<double>("crossVelocity");
        QTest::addColumn<bool>("rightToLeft");
        QTest::addColumn<int>("outcome");
        using S = MiniPlayer::Swipe;
        // The bar is 800 wide and 77 high; 40 percent of it dismisses.
        QTest::addRow("left past the threshold") << true << -330.0 << -100.0 << 0.0 << false << int(S::Next);
        // The threshold is 0.4 x 800 = 320, so 330 is enough and 310 is not.
        QTest::addRow("left short of the threshold") << true << -310.0 << -100.0 << 0.0 << false << int(S::None);
        QTest::addRow("right past the threshold") << true << 330.0 << 100.0 << 0.0 << false << int(S::Previous);
        // The same movement as the row above, but in a right-to-left layout the sides change
        // meaning.
        QTest::addRow("right, right-to-left") << true << 330.0 << 100.0 << 0.0 << true << int(S::Next);
        // 60 pixels is far below the threshold. The speed alone decides here.
        QTest::addRow("short quick flick left") << true << -60.0 << -900.0 << 0.0 << false << int(S::Next);
        // The same flick with much speed across it counts as nothing, as its direction is unclear.
        QTest::addRow("quick but diagonal") << true << -60.0 << -900.0 << 600.0 << false << int(S::None);
        QTest::addRow("down past the threshold") << false << 31.0 << 50.0 << 0.0 << false << int(S::Collapse);
        // The threshold is 0.4 x 77 = 30.8, so 31 in the row above folds the bar and 30 does not.
        QTest::addRow("down short") << false << 30.0 << 50.0 << 0.0 << false << int(S::None);
        // Only a movement down folds the bar, so a quick one upwards has no effect.
        QTest::addRow("up quickly") << false << 0.0 << -900.0 << 0.0 << false << int(S::None);
    }
    void swipeOutcomes()
    {
        QFETCH(bool, horizontal);
        QFETCH(double, offset);
        QFETCH(double, velocity);
        QFETCH(double, crossVelocity);
        QFETCH(bool, rightToLeft);
        QFETCH(int, outcome);
        // The extent passed is the one along the swipe, the width of 800 or the height of 77,
        // because the threshold is a share of it.
        const auto got = MiniPlayer::swipeOutcome(horizontal ? Qt::Horizontal : Qt::Vertical, offset, velocity,
                                                  crossVelocity, horizontal ? 800 : 77, rightToLeft);
        QCOMPARE(int(got), outcome);
    }

    // The card leaves by its full width, 800, and only the sign has to be decided.
    void slideOutDirections_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("velocity");
        QTest::addColumn<double>("to");
        QTest::addRow("dragged right") << 330.0 << 100.0 << 800.0;
        QTest::addRow("dragged left") << -330.0 << -100.0 << -800.0;
        QTest::addRow("dragged left, flung back right") << -60.0 << 900.0 << -800.0;   // the offset decides
        // Without an offset the direction of the speed decides.
        QTest::addRow("not dragged, flung right") << 0.0 << 900.0 << 800.0;
        QTest::addRow("not dragged, flung left") << 0.0 << -900.0 << -800.0;
    }
    void slideOutDirections()
    {
        QFETCH(double, offset);
        QFETCH(double, velocity);
        QFETCH(double, to);
        QCOMPARE(MiniPlayer::slideOutTo(offset, velocity, 800), to);
    }

    // An 800 x 600 backdrop, a card 77 high, a margin of 24.
    void blurSources_data()
    {
        QTest::addColumn<QRectF>("place");
        QTest::addColumn<QSizeF>("backdrop");
        QTest::addColumn<QRectF>("copied");
        // The card grown by 24 on each side is (-24, 499, 848, 125). Cut to the backdrop it begins
        // at x 0 and is 800 wide, and from 499 down to 600 leaves a height of 101.
        QTest::addRow("at the bottom: cut below and at the sides")
            << QRectF(0, 523, 800, 77) << QSizeF(800, 600) << QRectF(0, 499, 800, 101);
        // The left edge is 100 - 24 = 76, still inside, and from there to 800 leaves a width of
        // 724.
        QTest::addRow("swiped right: cut at the right only")
            << QRectF(100, 523, 800, 77) << QSizeF(800, 600) << QRectF(76, 499, 724, 101);
        // The top is 590 - 24 = 566, so 34 of the 600 remain.
        QTest::addRow("folding below the backdrop")
            << QRectF(0, 590, 800, 77) << QSizeF(800, 600) << QRectF(0, 566, 800, 34);
        // The left edge, 900 - 24 = 876, is already past the backdrop. The width must become 0 and
        // not negative.
        QTest::addRow("slid out entirely") << QRectF(900, 523, 800, 77) << QSizeF(800, 600) << QRectF(876, 499, 0, 101);
        // A default QSizeF has no valid size, and the result is then an empty rectangle.
        QTest::addRow("no backdrop") << QRectF(0, 523, 800, 77) << QSizeF() << QRectF();
    }
    void blurSources()
    {
        QFETCH(QRectF, place);
        QFETCH(QSizeF, backdrop);
        QFETCH(QRectF, copied);
        QCOMPARE(MiniPlayer::blurSource(place, backdrop, 24), copied);
    }

    void progressLineRules_data()
    {
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<qint64>("totalMs");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("total");
        QTest::addRow("both zero: at its start") << qint64(0) << qint64(0) << true << 0 << 0;
        // A position past zero with no known length cannot be drawn on a line, so it is hidden.
        QTest::addRow("length unknown, position past zero") << qint64(5000) << qint64(0) << false << 5 << 0;
        // Times are cut to whole seconds first, so 999 milliseconds count as 0 and the line is
        // shown at its start.
        QTest::addRow("under a second is zero") << qint64(999) << qint64(0) << true << 0 << 0;
        QTest::addRow("seconds are cut") << qint64(59900) << qint64(125999) << true << 59 << 125;
        // The position is 999 milliseconds past the length, but in whole seconds both are 125, so
        // the line stays within its range.
        QTest::addRow("at the end") << qint64(125999) << qint64(125000) << true << 125 << 125;
    }
    void progressLineRules()
    {
        QFETCH(qint64, positionMs);
        QFETCH(qint64, totalMs);
        QFETCH(bool, shown);
        QFETCH(int, position);
        QFETCH(int, total);
        // A handler and a manager of its own, apart from the shared ones. They are destroyed in
        // reverse order, so the bar goes before the manager and the manager before the handler.
        FakeHandler handler;
        PageManager manager(handler);
        manager.init();
        MiniPlayer bar(manager);
        // A total of 0 in the table stands for an item without a length, so it is published with
        // no duration at all.
        handler.mediaItem.publish(FakeHandler::track("A", totalMs > 0 ? std::optional(std::chrono::milliseconds(totalMs)) : std::nullopt));
        handler.playbackState.publish(handler.playbackState.value().copyWith([&](ServicePlaybackState &s) {
            s.phase = AudioPhase::Ready;
            s.updatePosition = std::chrono::milliseconds(positionMs);
        }));
        // The bar reads its values from the manager, so both have to arrive there before the bar
        // is checked.
        QTRY_COMPARE(manager.progress().current.count(), positionMs);
        QTRY_COMPARE(manager.progress().total.count(), totalMs);
        QCOMPARE(bar.progressShown(), shown);
        QCOMPARE(bar.progressPosition(), position);
        QCOMPARE(bar.progressTotal(), total);

        bar.seekTo(2.5);   // halves away from zero
        bar.seekTo(2.49);
        // Seconds are rounded and then sent as milliseconds: 2.5 becomes 3000 and 2.49 becomes
        // 2000.
        QCOMPARE(handler.calls, (QStringList{"seek 3000", "seek 2000"}));
    }
};

int main(int argc, char **argv)
{
    // Comes before the application object, whose platform start-up may already use the runtime
    // directory.
    useRuntimeDir();
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    // Held in a variable until main returns, so the fresh home lasts through all the tests.
    auto home = useFreshHome();
    DatabaseFactory databases;
    g_handler = new FakeHandler;
    // Must come before qExec, since init already uses both g_handler and the registered
    // PageManager.
    registerServices(g_handler, databases);
    TestAudioScreens test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_audio_screens.moc"
