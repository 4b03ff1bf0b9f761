#include "platform/graphics_choice.h"
#include "audio_helpers/page_manager.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "quick_support.h"
#include "route/app_route.h"
#include "test_support.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

// The window as the app shows it: frame, routes, home shell, sections and tabs,
// driven through the real QML with mouse input.
class TestShell : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> _home = useFreshHome();   // keeps caches out of the real home
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow *_window = nullptr;

    QQuickItem *item(const QString &name) { return findItem(_window, name); }
    bool isSelected(const QString &navKey) { return item(QStringLiteral("nav_") + navKey)->property("selected").toBool(); }
    void tap(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        QTest::mouseClick(_window, Qt::LeftButton, {}, centreOf(target));
    }
    QQuickItem *topPage() { return item(QStringLiteral("navigationStack"))->property("currentItem").value<QQuickItem *>(); }
    int stackDepth() { return item(QStringLiteral("navigationStack"))->property("depth").toInt(); }
    // Shown means drawn: the item and all its parents visible, at the left edge of the section area.
    bool shownInSection(QQuickItem *page)
    {
        return page && page->isVisible() && qFuzzyIsNull(page->mapToItem(item(QStringLiteral("sectionArea")), QPointF(0, 0)).x());
    }

private Q_SLOTS:
    // The player pages pushed here let their libmpv handles go on pool
    // threads; the process must not end while those still tear down.
    void cleanupTestCase() { QThreadPool::globalInstance()->waitForDone(10000); }

    void init()
    {
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = showAppWindow(*_engine);
        QVERIFY(_window);
    }

    void cleanup()
    {
        _engine.reset();
        _window = nullptr;
    }

    void windowTitle() { QCOMPARE(_window->title(), QStringLiteral("Ostrel直播")); }

    void opensOnLiveSection()
    {
        QVERIFY(isSelected(QStringLiteral("live")));
        QVERIFY(!isSelected(QStringLiteral("videos")));
        QVERIFY(shownInSection(item(QStringLiteral("livestreamPage"))));
        QVERIFY(!item(QStringLiteral("videosPage")));   // built only when first shown
        QCOMPARE(router()->depth(), 1);
    }

    void tappingVideosShowsItAtOnce()
    {
        tap(QStringLiteral("nav_videos"));
        // No waiting: the section is there with the click, not after a slide.
        QVERIFY(isSelected(QStringLiteral("videos")));
        QVERIFY(!isSelected(QStringLiteral("live")));
        QVERIFY(shownInSection(item(QStringLiteral("videosPage"))));
        // Its first tab is "视频".
        QVERIFY(item(QStringLiteral("tab_0"))->property("selected").toBool());
        QVERIFY(shownInSection(item(QStringLiteral("videoAllPage"))));
    }

    void tappingTheSelectedItemChangesNothing()
    {
        QPointer<QQuickItem> live = item(QStringLiteral("livestreamPage"));
        tap(QStringLiteral("nav_live"));
        QTest::qWait(50);   // lets a wrongly dropped page be deleted
        QVERIFY(isSelected(QStringLiteral("live")));
        QVERIFY(live);
        QCOMPARE(item(QStringLiteral("livestreamPage")), live.data());

        tap(QStringLiteral("nav_videos"));
        QPointer<QQuickItem> videos = item(QStringLiteral("videosPage"));
        QPointer<QQuickItem> videoAll = item(QStringLiteral("videoAllPage"));
        tap(QStringLiteral("nav_videos"));
        QTest::qWait(50);
        QVERIFY(isSelected(QStringLiteral("videos")));
        QVERIFY(videos && videoAll);
        QVERIFY(shownInSection(videoAll));
    }

    void horizontalDragChangesNothing()
    {
        QPointer<QQuickItem> live = item(QStringLiteral("livestreamPage"));
        const QPoint centre = centreOf(item(QStringLiteral("sectionArea")));
        dragBy(_window, centre, QPoint(-300, 0));
        dragBy(_window, centre, QPoint(300, 0));
        QTest::qWait(50);
        QVERIFY(isSelected(QStringLiteral("live")));
        QVERIFY(live);
        QVERIFY(shownInSection(live));

        // Nor does a drag on the tab view switch the tab.
        tap(QStringLiteral("nav_videos"));
        QPointer<QQuickItem> videoAll = item(QStringLiteral("videoAllPage"));
        dragBy(_window, centreOf(videoAll), QPoint(-300, 0));
        QTest::qWait(50);
        QVERIFY(isSelected(QStringLiteral("videos")));
        QVERIFY(item(QStringLiteral("tab_0"))->property("selected").toBool());
        QVERIFY(shownInSection(videoAll));
        QVERIFY(!item(QStringLiteral("audioAllPage")));
    }

    // Both catalogues live on behind their tabs once built, and a tab chosen
    // again reads its table again.
    void tabCataloguesAreKeptWhileLiveIsRebuilt()
    {
        QPointer<QQuickItem> firstLive = item(QStringLiteral("livestreamPage"));
        tap(QStringLiteral("nav_videos"));
        QPointer<QQuickItem> videoAll = item(QStringLiteral("videoAllPage"));
        QQuickItem *videoList = findItem(videoAll, QStringLiteral("videoList"));
        const int videos = videoList->property("itemCount").toInt();
        tap(QStringLiteral("tab_1"));
        QPointer<QQuickItem> audio = item(QStringLiteral("audioAllPage"));
        QVERIFY(shownInSection(audio));
        QVERIFY(videoAll && !videoAll->isVisible());
        audio->setProperty("testMark", 42);
        videoAll->setProperty("testMark", 43);
        await(getIt().get<SqlManager>().insertMap(
            QStringLiteral("video"), {{"id", 9001}, {"title", QStringLiteral("新的视频")}, {"url", "http://127.0.0.1:1/v.mp4"}}));

        tap(QStringLiteral("nav_live"));
        QVERIFY(isSelected(QStringLiteral("live")));
        QPointer<QQuickItem> secondLive = item(QStringLiteral("livestreamPage"));
        QVERIFY(shownInSection(secondLive));
        QTRY_VERIFY(!firstLive);   // a new live list, the first one is gone

        tap(QStringLiteral("nav_videos"));
        QTRY_VERIFY(!secondLive);
        QCOMPARE(item(QStringLiteral("audioAllPage")), audio.data());
        QCOMPARE(audio->property("testMark").toInt(), 42);
        QVERIFY(shownInSection(audio));
        QVERIFY(item(QStringLiteral("tab_1"))->property("selected").toBool());

        tap(QStringLiteral("tab_0"));
        QVERIFY(shownInSection(videoAll));
        QCOMPARE(videoAll->property("testMark").toInt(), 43);
        QTRY_COMPARE(videoList->property("itemCount").toInt(), videos + 1);
        QCOMPARE(item(QStringLiteral("audioAllPage")), audio.data());

        tap(QStringLiteral("nav_live"));
        QVERIFY(shownInSection(item(QStringLiteral("livestreamPage"))));
    }

    void pushesStackAndPopsReturnHome_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("id");
        QTest::newRow("video 12") << "/playVideo/12" << "PlayVideo" << "12";
        QTest::newRow("stream 3") << "/playStream/3" << "PlayStream" << "3";
    }

    void pushesStackAndPopsReturnHome()
    {
        QFETCH(QString, location);
        QFETCH(QString, screen);
        QFETCH(QString, id);
        QQuickItem *home = item(QStringLiteral("homePage"));
        tap(QStringLiteral("nav_videos"));

        QVERIFY(router()->push(location));
        QPointer<QQuickItem> first = topPage();
        QVERIFY(first && first != home);
        QCOMPARE(first->property("screenName").toString(), screen);
        QCOMPARE(first->property("routeId").toString(), id);

        QVERIFY(router()->push(location));
        QPointer<QQuickItem> second = topPage();
        QVERIFY(second && second != first);
        QCOMPARE(stackDepth(), 3);
        QTRY_COMPARE(second->opacity(), 1.0);

        QTest::mouseClick(_window, Qt::LeftButton, {}, centreOf(findItem(second, QStringLiteral("backButton"))));
        QCOMPARE(router()->depth(), 2);
        QCOMPARE(topPage(), first.data());
        QVERIFY(router()->pop());
        QCOMPARE(stackDepth(), 1);
        QCOMPARE(topPage(), home);
        QTRY_VERIFY(!first && !second);   // popped pages are disposed
        QVERIFY(!router()->pop());        // the home shell stays
        // The home shell kept its state under the pages.
        QVERIFY(isSelected(QStringLiteral("videos")));
        QVERIFY(item(QStringLiteral("videosPage"))->isVisible());
    }
};

int main(int argc, char **argv)
{
    useRuntimeDir();
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    // A handler that plays nothing is enough for the shell itself; the audio
    // catalogue reads its (empty) table when its tab is first shown.
    DatabaseFactory databases;
    registerServices(new PlaybackHandler, databases);
    TestShell test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_shell.moc"
