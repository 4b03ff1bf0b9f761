#include "platform/graphics_choice.h"
#include "audio_rows.h"
#include "common/catalogue_events.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "common/sys_init.h"
#include "platform/failure_kind.h"
#include "quick_support.h"
#include "route/app_route.h"
#include "test_support.h"
#include "view/video_all.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <utility>

Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

namespace {

// Replaces the rows of livestream: id and title (kNull for none).
void storeLiveRows(const QList<std::pair<qint64, QVariant>> &rows)
{
    SqlManager &sql = getIt().get<SqlManager>();
    await(sql.deleteAll(QStringLiteral("livestream")));
    QFuture<qint64> last = QtFuture::makeReadyFuture(qint64(0));
    for (const auto &[id, title] : rows)
        last = sql.insertMap(QStringLiteral("livestream"),
                             {{"id", id}, {"title", title}, {"url", QStringLiteral("http://h/live/%1.m3u8").arg(id)}});
    await(last);
}

int storedCount(const QString &table)
{
    return int(await(getIt().get<SqlManager>().queryList(table)).size());
}

// A JPEG of the given size, for a thumbnail of a known shape.
std::string jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor("#3B82F6"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes.toStdString();
}

// Seven video messages, five of them from 2020.
QList<AudioRow> sevenVideos()
{
    QList<AudioRow> rows;
    for (qint64 id = 1; id <= 7; ++id) {
        AudioRow r;
        r.id = id;
        r.year = id <= 5 ? "2020" : "2021";
        r.number = QStringLiteral("%1").arg(id);
        rows << r;
    }
    return rows;
}

} // namespace

// The video catalogue and the live stream list in the real window: layouts
// by width, the tiles, the tap routes, the live list's entries and a pull
// with the server down.
class TestCatalogueScreens : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> _home = useFreshHome();   // keeps caches out of the real home
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow *_window = nullptr;

    QQuickItem *item(const QString &name) { return findItem(_window, name); }
    void click(QQuickItem *target)
    {
        QVERIFY(target);
        QTest::mouseClick(_window, Qt::LeftButton, {}, centreOf(target));
    }
    QQuickItem *tile(int position) { return item(QStringLiteral("videoTile_%1").arg(position)); }
    QRectF sceneRect(QQuickItem *i) { return QRectF(i->mapToScene(QPointF(0, 0)), i->size()); }
    VideoAll *videoState() { return item(QStringLiteral("videoAllPage"))->findChild<VideoAll *>(); }
    // Resizes the window and waits until its layout has followed.
    void resizeTo(int width, int height)
    {
        _window->resize(width, height);
        QTRY_COMPARE(item(QStringLiteral("navigationBar"))->width(), qreal(width));
    }
    void openVideos()
    {
        click(item(QStringLiteral("nav_videos")));
        QTRY_VERIFY(item(QStringLiteral("videoAllPage")));
        QTRY_VERIFY(videoState() && videoState()->loadsShown() >= 1);
    }
    QString pullStatus(QQuickItem *page) { return findItem(page, QStringLiteral("refreshStatus"))->property("text").toString(); }
    // Pulls the list down past the trigger from `from` and lets go.
    void pullDown(QQuickItem *page, QPoint from)
    {
        QTest::mousePress(_window, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 30; ++i)
            QTest::mouseMove(_window, from + QPoint(0, 300 * i / 30), 16);
        QTRY_COMPARE(pullStatus(page), QStringLiteral("Release ready"));
        QTest::mouseRelease(_window, Qt::LeftButton, {}, from + QPoint(0, 300), 16);
    }
    // Columns counted from where the shown tiles of the first line stand.
    int columnsShown()
    {
        QList<qreal> xs;
        for (int i = 0; QQuickItem *t = tile(i); ++i) {
            if (!t->isVisible() || !qFuzzyIsNull(t->y()))
                continue;
            const QQuickItem *line = t->parentItem();
            if (line->objectName() != u"videoLine_0")
                continue;
            xs << sceneRect(t).x();
        }
        return int(xs.size());
    }

private Q_SLOTS:
    void init()
    {
        storeMessageRows(QStringLiteral("video"), {});
        storeMessageRows(QStringLiteral("video_audio"), {});
        storeLiveRows({});
        for (const char *table : {"livestream", "video", "video_audio"})
            CatalogueEvents::instance().setLastFailure(QLatin1String(table), {});
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = showAppWindow(*_engine);
        QVERIFY(_window);
    }

    void cleanup()
    {
        _engine.reset();
        _window = nullptr;
    }

    // ---- video catalogue ------------------------------------------------------

    void layoutFollowsTheWindowWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::addRow("599") << 599 << 1;
        QTest::addRow("600") << 600 << 2;
        QTest::addRow("979") << 979 << 2;
        QTest::addRow("980") << 980 << 3;
    }
    void layoutFollowsTheWindowWidth()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        storeMessageRows(QStringLiteral("video"), sevenVideos());
        openVideos();
        videoState()->chooseYear(int(videoState()->yearOptions().indexOf("2020")));
        QCOMPARE(videoState()->count(), 5);

        resizeTo(width, 700);
        QTRY_COMPARE(columnsShown(), columns);
        // The filter and the selector's choice came through the resize.
        QCOMPARE(videoState()->count(), 5);
        QCOMPARE(item(QStringLiteral("yearSelector"))->property("displayText").toString(), QStringLiteral("2020"));
        QCOMPARE(tile(0)->property("video").toMap().value("id").toString(), QStringLiteral("1"));

        QQuickItem *list = item(QStringLiteral("videoList"));
        const QRectF area = sceneRect(list);
        const QRectF first = sceneRect(tile(0));
        if (columns == 1) {
            QCOMPARE(first.width(), area.width());   // the card brings its own margins
            QCOMPARE(sceneRect(tile(1)).y(), first.bottom());
            return;
        }
        // 16 px margin, 16 px between columns and between lines.
        QCOMPARE(first.x() - area.x(), 16.0);
        QCOMPARE(first.y() - area.y(), 16.0);
        QCOMPARE(sceneRect(tile(1)).x() - first.right(), 16.0);
        QVERIFY(qAbs(area.right() - sceneRect(tile(columns - 1)).right() - 16.0) < 1);
        QQuickItem *line0 = item(QStringLiteral("videoLine_0"));
        QCOMPARE(sceneRect(item(QStringLiteral("videoLine_1"))).y() - sceneRect(line0).bottom(), 16.0);
    }

    // A choice that changes the number of records keeps the lines the view
    // has built: only their tiles read their records again.
    void aChoiceKeepsTheBuiltLines()
    {
        storeMessageRows(QStringLiteral("video"), sevenVideos());
        openVideos();
        QTRY_VERIFY(item(QStringLiteral("videoLine_1")));
        QPointer<QQuickItem> line0 = item(QStringLiteral("videoLine_0"));
        videoState()->chooseYear(int(videoState()->yearOptions().indexOf("2021")));
        QCOMPARE(videoState()->count(), 2);
        QCOMPARE(item(QStringLiteral("videoLine_0")), line0.data());
        QCOMPARE(tile(0)->property("video").toMap().value("id").toString(), QStringLiteral("6"));
        QCOMPARE(tile(1)->property("video").toMap().value("id").toString(), QStringLiteral("7"));
        QTRY_VERIFY(!item(QStringLiteral("videoLine_1")));   // 800 px: two tiles, one line
    }

    // A line of the grid is as tall as its tallest tile; its tiles share the top.
    void gridLinesAlignTheirTiles()
    {
        TestHttpServer server;
        const std::string wide = jpeg(400, 100);
        server.server().Get("/wide.jpg", [&](const httplib::Request &, httplib::Response &res) { res.set_content(wide, "image/jpeg"); });
        QList<AudioRow> rows = sevenVideos();
        rows[0].thumbnail = server.baseUrl() + "wide.jpg";
        rows[1].title = QStringLiteral("一个很长很长的标题，").repeated(8);
        rows[2].attribution = "";   // no attribution line
        storeMessageRows(QStringLiteral("video"), rows);
        resizeTo(1000, 700);
        openVideos();
        QTRY_COMPARE(columnsShown(), 3);

        // The loaded thumbnail takes its own shape (4:1); the others stay 16:9.
        QQuickItem *thumbnail0 = findItem(tile(0), QStringLiteral("videoThumbnail"));
        QTRY_VERIFY(thumbnail0->property("ready").toBool());
        QTRY_VERIFY(qAbs(thumbnail0->height() - thumbnail0->width() / 4) < 1);
        QQuickItem *thumbnail1 = findItem(tile(1), QStringLiteral("videoThumbnail"));
        QVERIFY(qAbs(thumbnail1->height() - thumbnail1->width() * 9 / 16) < 1);
        QVERIFY(findItem(tile(1), QStringLiteral("thumbnailError")));   // no thumbnail: the error icon

        // The line follows its tiles' heights on a later pass: waited for.
        QQuickItem *line = item(QStringLiteral("videoLine_0"));
        auto tallest = [&] {
            qreal most = 0;
            for (int i = 0; i < 3; ++i)
                most = std::max(most, tile(i)->height());
            return most;
        };
        QTRY_COMPARE(line->height(), tallest());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(tile(i)->y(), 0.0);
        QVERIFY(tile(0)->height() < tallest());
    }

    void tileLinesAndVariants_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("grid");
        QTest::addRow("list") << 480 << false;
        QTest::addRow("grid") << 800 << true;
    }
    void tileLinesAndVariants()
    {
        QFETCH(int, width);
        QFETCH(bool, grid);
        AudioRow r;
        r.id = 12;
        r.number = "第12篇";
        r.speaker = "张牧师";
        r.attribution = "";
        r.title = QStringLiteral("在基督里的新造之人——从哥林多后书第五章看神的和好与我们的使命，").repeated(4);
        storeMessageRows(QStringLiteral("video"), {r});
        resizeTo(width, 700);
        openVideos();
        QTRY_VERIFY(tile(0) && tile(0)->isVisible());

        QQuickItem *title = findItem(tile(0), QStringLiteral("videoTitle"));
        QTRY_COMPARE(title->property("lineCount").toInt(), 2);
        QVERIFY(title->property("truncated").toBool());
        QCOMPARE(findItem(tile(0), QStringLiteral("videoNumberSpeaker"))->property("text").toString(), QStringLiteral("第12篇  张牧师"));
        QVERIFY(!findItem(tile(0), QStringLiteral("videoAttribution"))->isVisible());

        QQuickItem *card = findItem(tile(0), QStringLiteral("videoCard"));
        QCOMPARE(card->x(), grid ? 0.0 : 16.0);
        QCOMPARE(card->y(), grid ? 0.0 : 8.0);
        QCOMPARE(card->property("layer").value<QObject *>()->property("enabled").toBool(), !grid);   // the shadow
        QCOMPARE(card->property("color").value<QColor>().alpha(), grid ? 0 : 255);
        QCOMPARE(card->property("radius").toReal(), 12.0);
        // The list card closes with 12 px under its text; the grid tile with
        // none (once the card has laid out the record it shows).
        auto underText = [&] {
            qreal textBottom = 0;
            for (const char *name : {"videoTitle", "videoNumberSpeaker"}) {
                QQuickItem *line = findItem(tile(0), QLatin1String(name));
                textBottom = std::max(textBottom, line->mapToItem(card, QPointF(0, line->height())).y());
            }
            return card->height() - textBottom;
        };
        QTRY_COMPARE(underText(), grid ? 0.0 : 12.0);
    }

    void tapsOpenTheirPlayers()
    {
        storeMessageRows(QStringLiteral("video"), sevenVideos());
        storeLiveRows({{1, "主日崇拜"}, {3, "祷告会"}});
        // As the start-up download tells the shown list once it stored the table.
        Q_EMIT CatalogueEvents::instance().tableReplaced(QStringLiteral("livestream"));
        QTRY_VERIFY(item(QStringLiteral("liveEntry_1")));
        click(item(QStringLiteral("liveEntry_1")));
        QCOMPARE(router()->location(), QStringLiteral("/playStream/3"));
        QVERIFY(router()->pop());
        QTRY_VERIFY(!item(QStringLiteral("navigationStack"))->property("busy").toBool());

        openVideos();
        QTRY_VERIFY(tile(1) && tile(1)->isVisible());
        click(tile(1));
        QCOMPARE(router()->location(), QStringLiteral("/playVideo/2"));
    }

    // Back from a player the list shows exactly what it showed, to the pixel,
    // in the grid and in the one-column list: the tiles keep their records
    // (and so their heights) while the list is hidden under the player.
    void backFromAPlayerKeepsTheScrollPosition_data()
    {
        QTest::addColumn<int>("width");
        QTest::addRow("grid") << 1000;
        QTest::addRow("one-column list") << 500;
    }
    void backFromAPlayerKeepsTheScrollPosition()
    {
        QFETCH(int, width);
        // Tiles of different heights: long titles wrap, some lines are empty.
        QList<AudioRow> rows;
        for (qint64 id = 1; id <= 60; ++id) {
            AudioRow r;
            r.id = id;
            r.title = id % 3 ? QStringLiteral("讲道 %1").arg(id)
                             : QStringLiteral("一篇标题很长的讲道，长到在瓦片里要折成两行才能放下，第 %1 篇").arg(id);
            r.attribution = id % 4 ? QVariant(QStringLiteral("恩典堂")) : QVariant(QString());
            r.number = id % 5 ? QVariant(QString::number(id)) : QVariant(QString());
            rows << r;
        }
        storeMessageRows(QStringLiteral("video"), rows);
        resizeTo(width, 700);
        openVideos();
        QQuickItem *list = item(QStringLiteral("videoList"));
        QVERIFY(list);
        list->setProperty("contentY", 1733.0);
        QTRY_VERIFY(!list->property("moving").toBool());
        const qreal contentY = list->property("contentY").toReal();
        // The first tile whose top is in view, and where every tile in view stands.
        auto shown = [&] {
            QMap<int, QRectF> at;
            const QRectF area = sceneRect(list);
            for (int i = 0; i < int(rows.size()); ++i)
                if (QQuickItem *t = tile(i); t && t->isVisible() && area.intersects(sceneRect(t)))
                    at.insert(i, sceneRect(t));
            return at;
        };
        // Laid out: the same for 50 ms.
        QMap<int, QRectF> before;
        auto laidOut = [&] {
            const QMap<int, QRectF> now = shown();
            return std::exchange(before, now) == now && now.size() >= 2;
        };
        QTRY_VERIFY(laidOut());
        int tapped = -1;
        for (auto it = before.begin(); it != before.end() && tapped < 0; ++it)
            if (sceneRect(list).contains(it.value().center()))
                tapped = it.key();
        QVERIFY(tapped >= 0);

        click(tile(tapped));
        QCOMPARE(router()->location(), QStringLiteral("/playVideo/%1").arg(tapped + 1));
        QQuickItem *stack = item(QStringLiteral("navigationStack"));
        QTRY_VERIFY(!stack->property("busy").toBool());
        QTRY_VERIFY(!list->isVisible());   // hidden under the player
        QVERIFY(router()->pop());
        QTRY_VERIFY(!stack->property("busy").toBool());
        QTRY_VERIFY(list->isVisible());
        QCoreApplication::processEvents();   // a polish pass of the shown list

        QCOMPARE(list->property("contentY").toReal(), contentY);
        QCOMPARE(shown(), before);
    }

    // ---- live stream list -----------------------------------------------------

    void liveEntriesAndDividers()
    {
        storeLiveRows({{1, "主日崇拜"}, {2, kNull}, {3, "祷告会"}});
        // The list built at start read the empty table: show the live section anew.
        click(item(QStringLiteral("nav_videos")));
        click(item(QStringLiteral("nav_live")));
        QTRY_VERIFY(item(QStringLiteral("liveEntry_2")));
        QCOMPARE(findItem(_window->contentItem(), QStringLiteral("titleText"))->property("text").toString(), QStringLiteral("直播"));
        QStringList titles;
        QList<bool> dividers;
        for (int i = 0; i < 3; ++i) {
            QQuickItem *entry = item(QStringLiteral("liveEntry_%1").arg(i));
            titles << findItem(entry, QStringLiteral("liveTitle"))->property("text").toString();
            QQuickItem *divider = findItem(entry, QStringLiteral("liveDivider"));
            dividers << divider->isVisible();
            QCOMPARE(divider->height(), 0.5);
        }
        QCOMPARE(titles, (QStringList{"主日崇拜", "error", "祷告会"}));
        QCOMPARE(dividers, (QList<bool>{true, true, false}));   // between entries only
        // The dividers take no room: entries follow each other directly.
        QCOMPARE(item(QStringLiteral("liveEntry_1"))->y(), item(QStringLiteral("liveEntry_0"))->height());
    }

    void pullWithTheServerDownKeepsTheRows_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addRow("live list") << "live";
        QTest::addRow("video grid") << "video";
    }
    // With the cached rows on screen a failed pull says "Failed" and why,
    // long enough to read, and the rows stay with no line over them.
    void pullWithTheServerDownKeepsTheRows()
    {
        QFETCH(QString, screen);
        const bool live = screen == u"live";
        storeLiveRows({{1, "主日崇拜"}, {2, "祷告会"}});
        storeMessageRows(QStringLiteral("video"), sevenVideos());
        click(item(QStringLiteral("nav_videos")));
        if (live)
            click(item(QStringLiteral("nav_live")));
        const QString first = live ? QStringLiteral("liveEntry_0") : QStringLiteral("videoTile_0");
        const QString second = live ? QStringLiteral("liveEntry_1") : QStringLiteral("videoTile_1");
        QTRY_VERIFY(item(second) && item(second)->isVisible());
        {
            TestHttpServer gone;
            setCatalogueBaseUrl(QUrl(gone.baseUrl()));
        }   // nothing listens there any more
        QQuickItem *page = item(live ? QStringLiteral("livestreamPage") : QStringLiteral("videoAllPage"));
        pullDown(page, centreOf(item(first)) - QPoint(0, item(first)->height() / 4));
        QTRY_COMPARE(pullStatus(page), QStringLiteral("Failed"));
        QElapsedTimer failed;
        failed.start();
        QQuickItem *reason = findItem(page, QStringLiteral("refreshReason"));
        QCOMPARE(reason->property("text").toString(), QStringLiteral("无法连接服务器"));
        QVERIFY(reason->isVisible());
        QVERIFY(!findItem(page, QStringLiteral("emptyListNote"))->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(pullStatus(page) != QStringLiteral("Failed"), 10000);
        QVERIFY2(failed.elapsed() >= 3000, qPrintable(QString::number(failed.elapsed())));
        setCatalogueBaseUrl(QUrl());
        QVERIFY(item(second) && item(second)->isVisible());
        if (live)
            QCOMPARE(findItem(item(second), QStringLiteral("liveTitle"))->property("text").toString(), QStringLiteral("祷告会"));
        else
            QCOMPARE(videoState()->count(), 7);
        QCOMPARE(storedCount(live ? QStringLiteral("livestream") : QStringLiteral("video")), live ? 2 : 7);
    }

    // A list with no rows whose download failed says why and where in its
    // empty area; once the server is back a pull fills it and the line goes.
    void emptyListSaysWhyUntilAPullFillsIt_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("tab");   // of the video section; empty: the live list
        QTest::addColumn<QString>("action");
        QTest::addRow("live list") << "livestreamPage" << "livestreamList" << "" << "Message.Livestream.List";
        QTest::addRow("video catalogue") << "videoAllPage" << "videoList" << "tab_0" << "Message.Video.List";
        QTest::addRow("audio catalogue") << "audioAllPage" << "audioList" << "tab_1" << "Message.Audio.List";
    }
    void emptyListSaysWhyUntilAPullFillsIt()
    {
        QFETCH(QString, page);
        QFETCH(QString, list);
        QFETCH(QString, tab);
        QFETCH(QString, action);
        const int port = TestHttpServer::closedPort();
        setCatalogueBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        click(item(QStringLiteral("nav_videos")));
        if (tab.isEmpty())
            click(item(QStringLiteral("nav_live")));
        else
            click(item(tab));
        QTRY_VERIFY(item(page) && item(page)->isVisible());
        QQuickItem *screen = item(page);
        auto *state = screen->findChild<CatalogueScreen *>();
        QVERIFY(state);
        QQuickItem *line = findItem(screen, QStringLiteral("emptyListLine"));
        QVERIFY(line);
        QVERIFY(!line->isVisible());   // nothing failed yet

        await(sysInit());   // as at start-up, with no server
        const QString expected = QStringLiteral("无法连接服务器 127.0.0.1:%1").arg(port);
        QCOMPARE(state->property("failureKind").toInt(), int(FailureKind::Unreachable));
        QCOMPARE(state->property("failureAddress").toString(), QStringLiteral("127.0.0.1:%1").arg(port));
        QTRY_COMPARE(line->property("text").toString(), expected);
        QTRY_VERIFY(line->isVisible());

        TestHttpServer back(port);
        QCOMPARE(back.port(), port);
        const std::string element = action == u"Message.Livestream.List"
                                        ? R"({"id":%1,"title":"直播 %1","url":"http://x/%1.m3u8"})"
                                        : R"({"id":%1,"title":"讲道 %1","speaker":"王牧师","year":"2020","url":"http://x/%1.mp3"})";
        auto withId = [&](int id) { return QString::fromStdString(element).arg(id).toStdString(); };
        back.answer(action.toStdString(), 200, "application/json", "{\"data\":[" + withId(1) + "," + withId(2) + "]}");
        QQuickItem *view = findItem(screen, list);
        pullDown(screen, view->mapToScene(QPointF(view->width() / 2, 40)).toPoint());
        QTRY_COMPARE(pullStatus(screen), QStringLiteral("Succeeded"));
        QTRY_COMPARE(state->property("count").toInt(), 2);
        QTRY_VERIFY(!line->isVisible());
        QCOMPARE(state->property("emptyListLine").toString(), QString());
        QCOMPARE(state->property("failureKind").toInt(), int(FailureKind::None));
        setCatalogueBaseUrl(QUrl());
    }
};

int main(int argc, char **argv)
{
    useRuntimeDir();
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    DatabaseFactory databases;
    registerServices(new PlaybackHandler, databases);
    TestCatalogueScreens test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_catalogue_screens.moc"
