/*
 * Runs the interface's shared parts through Qt Test, first as plain C++ objects and then inside
 * real windows on an X server. The refresh header is driven directly with pull distances, releases
 * and results, then again by simulated mouse drags in a small QML scene. The level meter is put
 * out of sight in several ways and must stand still until it is seen again. Each case builds its
 * own objects, so cases share nothing but the fresh home directory held by the test object.
 * Functions ending in _data supply the rows for the test of the same name, which runs once per
 * row.
 */
#include "platform/graphics_choice.h"
#include "quick_support.h"
#include "test_support.h"
#include "widget/pull_to_refresh.h"
#include "widget/time_label.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>
#include <memory>

#include <xcb/xcb.h>

// The QML module is linked in statically, so nothing loads its plugin at run time. This reference
// makes the linker keep it and registers it for the scenes' "import Ostrel.Ui".
Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

namespace {

// Maps or unmaps a window in the X server without Qt asking, as a window
// manager does when it minimises one.
void setMappedBehindQt(QWindow *window, bool mapped)
{
    // A connection of its own, to the display named in the environment, so the request does not
    // pass through Qt. Qt learns of the change only from the events the X server sends it.
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    // On the X11 platform winId() is the server's window id, so this helper only makes sense
    // there. The check below yields null on success or an error allocated with malloc, and free()
    // accepts both.
    const auto id = xcb_window_t(window->winId());
    // Checked: the round trip makes sure the server did it before we go.
    free(xcb_request_check(c, mapped ? xcb_map_window_checked(c, id) : xcb_unmap_window_checked(c, id)));
    // Closing this connection leaves the window as it was just set, because the window belongs to
    // Qt's connection.
    xcb_disconnect(c);
}

// Either of the two minutes a step that began at `before` can fall into.
bool isLastUpdatedBetween(const QString &text, const QTime &before, const QTime &after)
{
    // A step that starts at 10:59:59 and ends at 11:00:00 may show either 10:59 or 11:00, so both
    // pass. This holds only while the step takes less than a minute.
    auto at = [](const QTime &t) { return QStringLiteral("Last updated at ") + t.toString(QStringLiteral("HH:mm")); };
    return text == at(before) || text == at(after);
}

} // namespace

// The shared screen parts: the pull-to-refresh header and the time labels.
class TestWidgets : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> _home = useFreshHome();   // keeps caches out of the real home

private Q_SLOTS:
    void headerTextsFollowEachStage()
    {
        // The order of calls is the point here: pull, release, finish, settle. Each call starts
        // from the stage the one before it left, so moving one changes what the later checks mean.
        PullToRefresh pull;
        QSignalSpy refreshes(&pull, &PullToRefresh::refreshRequested);
        QCOMPARE(pull.statusText(), QStringLiteral("Pull to refresh"));

        pull.setPullDistance(30);
        QCOMPARE(pull.statusText(), QStringLiteral("Pull to refresh"));
        pull.setPullDistance(90);
        QCOMPARE(pull.statusText(), QStringLiteral("Release ready"));
        pull.setPullDistance(40);   // pulled back under the trigger
        QCOMPARE(pull.statusText(), QStringLiteral("Pull to refresh"));
        pull.setPullDistance(120);

        // Taken before the release, so that this time and the one read in the check below enclose
        // the moment finishRefresh() stamps.
        const QTime before = QTime::currentTime();
        pull.release();
        QCOMPARE(refreshes.count(), 1);
        QCOMPARE(pull.statusText(), QStringLiteral("Refreshing..."));
        pull.setPullDistance(0);   // the list springs back; the header holds
        pull.setPullDistance(80);  // and pulling again starts nothing meanwhile
        QCOMPARE(pull.statusText(), QStringLiteral("Refreshing..."));

        QTest::qWait(50);   // the header waits for the action's end, however long
        QCOMPARE(pull.statusText(), QStringLiteral("Refreshing..."));
        pull.finishRefresh(true);
        QCOMPARE(pull.statusText(), QStringLiteral("Succeeded"));
        QVERIFY2(isLastUpdatedBetween(pull.lastUpdatedText(), before, QTime::currentTime()), qPrintable(pull.lastUpdatedText()));
        // The distance is still 80, past the trigger, yet a release while the result is showing
        // must not ask for a second refresh. The count therefore stays at 1.
        pull.release();
        QCOMPARE(refreshes.count(), 1);

        // The pull goes back to 0 before settle() ends the result stage, so the header is left as
        // a new one would be, ready for the next pull.
        pull.setPullDistance(0);
        pull.settle();
        QCOMPARE(pull.phase(), PullToRefresh::Phase::Idle);
        QCOMPARE(pull.statusText(), QStringLiteral("Pull to refresh"));
    }

    void lastUpdatedSaysTheTimeItIsGiven()
    {
        PullToRefresh pull;
        QCOMPARE(pull.lastUpdatedText(), QStringLiteral("Not updated yet"));
        QSignalSpy timeChanges(&pull, &PullToRefresh::lastUpdatedChanged);
        pull.setLastUpdated(QDateTime(QDate(2026, 3, 1), QTime(7, 5)));
        QCOMPARE(pull.lastUpdatedText(), QStringLiteral("Last updated at 07:05"));
        // Setting the same time again must not signal, so the spy counts one change for two calls.
        pull.setLastUpdated(QDateTime(QDate(2026, 3, 1), QTime(7, 5)));
        QCOMPARE(timeChanges.count(), 1);
    }

    void failedRefreshKeepsTheOldTime()
    {
        PullToRefresh pull;
        QSignalSpy timeChanges(&pull, &PullToRefresh::lastUpdatedChanged);
        pull.setPullDistance(90);
        pull.release();
        pull.finishRefresh(false);
        QCOMPARE(pull.statusText(), QStringLiteral("Failed"));
        // A failure leaves the last good time standing, so the header does not claim an update
        // that never happened.
        QCOMPARE(timeChanges.count(), 0);
        pull.finishRefresh(true);   // a late second answer changes nothing
        QCOMPARE(pull.statusText(), QStringLiteral("Failed"));
        pull.setPullDistance(0);
        pull.settle();
        QCOMPARE(pull.statusText(), QStringLiteral("Pull to refresh"));
    }

    void releaseRefreshesFrom70Pixels_data()
    {
        // Streamed values must have exactly the column's type, hence 0.0 and not 0. The trigger
        // includes 70 itself, and 69.9 shows that the distance is not rounded first: rounded, it
        // would be 70 and refresh.
        QTest::addColumn<qreal>("distance");
        QTest::addColumn<bool>("refreshes");
        QTest::newRow("not pulled") << 0.0 << false;
        QTest::newRow("69") << 69.0 << false;
        QTest::newRow("69.9") << 69.9 << false;
        QTest::newRow("70") << 70.0 << true;
        QTest::newRow("200") << 200.0 << true;
    }

    void releaseRefreshesFrom70Pixels()
    {
        QFETCH(qreal, distance);
        QFETCH(bool, refreshes);
        PullToRefresh pull;
        QSignalSpy spy(&pull, &PullToRefresh::refreshRequested);
        pull.setPullDistance(distance);
        // Text and release must agree on the threshold: "Release ready" may show only where
        // letting go really refreshes.
        QCOMPARE(pull.statusText(), refreshes ? QStringLiteral("Release ready") : QStringLiteral("Pull to refresh"));
        pull.release();
        QCOMPARE(spy.count(), refreshes ? 1 : 0);
    }

    // Released at 90 px: the header holds at its full 64 px while the list
    // springs back, and the content stays below it.
    void headerHoldsWhileRefreshing_data()
    {
        // In every row the shift is the larger of pull and held height, and the content shift is
        // what the pull does not cover. Springing back: max(30, 64) = 64, and 64 - 30 = 34. Pulled
        // while folding: max(50, 20) = 50, and 50 - 50 = 0.
        QTest::addColumn<qreal>("pullAfter");
        QTest::addColumn<qreal>("heldAfter");   // as the fold animation brings it down
        QTest::addColumn<qreal>("shift");
        QTest::addColumn<qreal>("contentShift");
        QTest::newRow("still pulled past the header") << 90.0 << 64.0 << 90.0 << 0.0;
        QTest::newRow("springing back") << 30.0 << 64.0 << 64.0 << 34.0;
        QTest::newRow("sprung back") << 0.0 << 64.0 << 64.0 << 64.0;
        QTest::newRow("folding") << 0.0 << 20.0 << 20.0 << 20.0;
        QTest::newRow("folded") << 0.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("pulled while folding") << 50.0 << 20.0 << 50.0 << 0.0;
    }
    void headerHoldsWhileRefreshing()
    {
        QFETCH(qreal, pullAfter);
        QFETCH(qreal, heldAfter);
        QFETCH(qreal, shift);
        QFETCH(qreal, contentShift);
        PullToRefresh pull;
        pull.setPullDistance(40);
        QCOMPARE(pull.shift(), 40.0);   // a pull alone holds nothing
        QCOMPARE(pull.contentShift(), 0.0);
        pull.setPullDistance(90);
        pull.release();
        // The release sets the held height by itself; setHeld() below then plays the part of the
        // fold animation.
        QCOMPARE(pull.held(), PullToRefresh::kHeaderHeight);

        // Created after the release so that it sees only the two calls below. The first row
        // repeats the values already set, 90 and 64, and so must stay silent; the others end in a
        // different shift and must signal.
        QSignalSpy moved(&pull, &PullToRefresh::shiftChanged);
        pull.setPullDistance(pullAfter);
        pull.setHeld(heldAfter);
        QCOMPARE(pull.shift(), shift);
        QCOMPARE(pull.contentShift(), contentShift);
        QCOMPARE(moved.isEmpty(), pullAfter == 90 && heldAfter == 64);
    }

    void draggingAShortListRefreshes()
    {
        // Declared before the scene so that it is destroyed after it, since QML objects must not
        // outlive their engine.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));   // where the app's module lies
        QQmlComponent component(&engine);
        // The scene uses the QML type, with its refresh signal and finish(), where the tests above
        // use the C++ class. Three rows do not fill the 500 px window, so the list can only
        // overshoot, not scroll. The handler finishes at once, so "Refreshing..." is not waited
        // for below.
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls
            import Ostrel.Ui
            ApplicationWindow {
                width: 400; height: 500; visible: true
                property int refreshes: 0
                PullToRefresh {
                    anchors.fill: parent
                    id: pull
                    onRefresh: { refreshes++; pull.finish(true) }
                    ListView {
                        objectName: "list"
                        model: 3
                        delegate: ItemDelegate { width: ListView.view.width; text: "row " + index }
                    }
                }
            })",
                          QUrl(QStringLiteral("qrc:/tst_widgets/scene.qml")));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *window = qobject_cast<QQuickWindow *>(root.get());
        // Simulated mouse events need a window that is really on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto status = [&] { return findItem(window, QStringLiteral("refreshStatus"))->property("text").toString(); };
        QQuickItem *header = findItem(window, QStringLiteral("refreshHeader"));
        const QPoint start(200, 60);

        // Not far enough: the overshoot is half the drag, short of 70 px.
        dragBy(window, start, QPoint(0, 120));
        // Half of 120 is 60, under the trigger. Waiting for the header to vanish also lets the
        // list come to rest before the next drag starts.
        QTRY_VERIFY(!header->isVisible());
        QCOMPARE(root->property("refreshes").toInt(), 0);

        // Far enough, held before letting go, then released.
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        // Small steps of 3 px, 16 ms apart, so the list sees a drag and not one jump. They end at
        // 60 px, an overshoot of about 30, where the header shows but is not ready.
        for (int i = 1; i <= 20; ++i) {
            QTest::mouseMove(window, start + QPoint(0, 60 * i / 20), 16);
        }
        QTRY_COMPARE(status(), QStringLiteral("Pull to refresh"));
        QVERIFY(header->isVisible());
        // Goes on from 60 to 260 px without letting go, which brings the overshoot to about 130,
        // well past 70.
        for (int i = 1; i <= 20; ++i)
            QTest::mouseMove(window, start + QPoint(0, 60 + 200 * i / 20), 16);
        QTRY_COMPARE(status(), QStringLiteral("Release ready"));
        // Being ready is not enough: nothing may start while the button is still down.
        QCOMPARE(root->property("refreshes").toInt(), 0);
        // Released where the last move ended, so the release itself adds no distance.
        QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(0, 260), 16);

        QTRY_COMPARE(root->property("refreshes").toInt(), 1);
        QTRY_COMPARE(status(), QStringLiteral("Succeeded"));
        QVERIFY(header->isVisible());
        QTRY_VERIFY(!header->isVisible());   // folds away afterwards
        // Checked again after the fold, which must not set off another refresh.
        QCOMPARE(root->property("refreshes").toInt(), 1);
    }

    // The level meter of the playing row moves with its clock only where it is seen:
    // not hidden, not on a page under another, not in a window that is
    // hidden, minimised or unmapped; it comes back when it is seen again.
    void meterMovesOnlyWhereSeen_data()
    {
        // The row's name is also its data, and the test picks its action by comparing that text. A
        // name it does not compare falls into the last branch, the unmapped window, so a new row
        // needs a branch of its own.
        QTest::addColumn<QString>("unseen");
        for (const char *row : {"meter hidden", "page covered", "window hidden", "window minimised", "window unmapped"})
            QTest::newRow(row) << QString::fromLatin1(row);
    }

    void meterMovesOnlyWhereSeen()
    {
        QFETCH(QString, unseen);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        // cover() and uncover() sit on the root object so that the test can call them by name.
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls
            import Ostrel.Ui
            ApplicationWindow {
                width: 300; height: 200; visible: true
                function cover() { stack.push(coverPage) }
                function uncover() { stack.pop() }
                Component { id: coverPage; Rectangle { color: "white" } }
                StackView {
                    id: stack
                    anchors.fill: parent
                    initialItem: Item {
                        objectName: "page"
                        LevelMeter { objectName: "meter"; active: true; width: 18; height: 18 }
                    }
                }
            })",
                          QUrl(QStringLiteral("qrc:/tst_widgets/meter.qml")));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *window = qobject_cast<QQuickWindow *>(root.get());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem *meter = findItem(window, QStringLiteral("meter"));
        QQuickItem *page = findItem(window, QStringLiteral("page"));
        QVERIFY(meter && page);
        // The bars are a Repeater's: walk the item tree, not the object tree.
        QList<QQuickItem *> bars;
        // A std::function because the lambda calls itself, which a plain auto variable cannot do
        // here.
        std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            if (item->objectName() == QLatin1String("levelBar"))
                bars << item;
            for (QQuickItem *child : item->childItems())
                collect(child);
        };
        collect(meter);
        // Guards the checks below: with no bars found, two empty lists would compare equal and the
        // meter would seem to stand still.
        QCOMPARE(bars.size(), 3);
        auto heights = [&] {
            QList<qreal> h;
            // Read as const so that looping does not make the shared list detach and copy itself.
            for (QQuickItem *bar : std::as_const(bars))
                h << bar->height();
            return h;
        };
        // Whether the bars move when the clock does.
        qreal clock = 0;
        // Heights are read right before and after the write, with no event loop between, so only
        // this clock step can account for a difference. The clock runs 170, 340, 510 and so on,
        // never repeating a value, so every call is a real change.
        auto moves = [&] {
            const QList<qreal> before = heights();
            clock += 170;   // no bar's period divides it
            meter->setProperty("clock", clock);
            return heights() != before;
        };
        // Shows first that the bars do move when seen; without this, standing still later would
        // prove nothing.
        QVERIFY(moves());
        QVERIFY(moves());

        // Each branch sets a matching pair, so the steps after the branches are the same for every
        // row.
        std::function<void()> hide, show;
        if (unseen == QLatin1String("meter hidden")) {
            hide = [&] { meter->setVisible(false); };
            show = [&] { meter->setVisible(true); };
        } else if (unseen == QLatin1String("page covered")) {
            hide = [&] { QMetaObject::invokeMethod(root.get(), "cover"); };
            show = [&] { QMetaObject::invokeMethod(root.get(), "uncover"); };
        } else if (unseen == QLatin1String("window hidden")) {
            hide = [&] { window->hide(); };
            show = [&] { window->show(); };
        } else if (unseen == QLatin1String("window minimised")) {
            hide = [&] { window->showMinimized(); };
            show = [&] { window->showNormal(); };
        } else {
            // Unlike the branches above, Qt is not told here and has to notice from the server's
            // events.
            hide = [&] { setMappedBehindQt(window, false); };
            show = [&] { setMappedBehindQt(window, true); };
        }
        hide();
        // Window changes reach the meter through events, so this waits for it to stop before the
        // clock is tried.
        QTRY_VERIFY(!meter->property("animating").toBool());
        QVERIFY(!moves());
        QVERIFY(!moves());
        if (unseen == QLatin1String("page covered"))
            QVERIFY(!page->isVisible());   // the stack hid the page beneath
        show();
        // The meter must start again by itself, with nothing but its visibility restored.
        QTRY_VERIFY(meter->property("animating").toBool());
        QVERIFY(moves());
    }

    void timeLabels_data()
    {
        // 750000 ms is 750 s, or 12 x 60 + 30, giving "12:30". 3723 s is 3600 + 2 x 60 + 3, giving
        // "1:02:03": minutes get a leading zero only behind an hour. Part seconds are dropped, so
        // 59.9 s does not become "1:00".
        QTest::addColumn<double>("milliseconds");
        QTest::addColumn<QString>("label");
        QTest::newRow("zero") << 0.0 << "0:00";
        QTest::newRow("5 s") << 5000.0 << "0:05";
        QTest::newRow("12 min 30 s") << 750000.0 << "12:30";
        QTest::newRow("59.9 s, cut") << 59900.0 << "0:59";
        QTest::newRow("3723 s") << 3723000.0 << "1:02:03";
        QTest::newRow("3725 s") << 3725000.0 << "1:02:05";
    }

    void timeLabels()
    {
        QFETCH(double, milliseconds);
        QFETCH(QString, label);
        QCOMPARE(TimeLabel().format(milliseconds), label);
    }
};

int main(int argc, char **argv)
{
    // Written out in place of Qt's ready-made test main so that setup can run before the
    // application object connects to the display.
    useRuntimeDir();
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    // Created once the application exists, because the tests open windows. Its fresh home
    // directory is made here too and lasts until main returns.
    TestWidgets test;
    // Runs the private slots and returns nonzero if a test failed, which becomes the exit code.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_widgets.moc"
