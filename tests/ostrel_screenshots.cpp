// Starts the app as it really starts, against a small catalogue served on
// loopback, and saves pictures of its main views at three window sizes, for
// checking the look by eye:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/tests/ostrel_screenshots shots/
// With OSTREL_CATALOGUE_URL set it uses that catalogue instead (for example
// build/ostrel-demo, with or without --rows 100000).
#include "platform/graphics_choice.h"
#include "common/catalogue_fetch.h"
#include "audio_fixture.h"
#include "audio_helpers/page_manager.h"
#include "audio_helpers/player_invoke.h"
#include "common/catalogue_events.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "startup.h"
#include "platform/image_cache.h"
#include "platform/sqlite_database.h"
#include "route/app_route.h"
#include "quick_support.h"
#include "test_support.h"

#include <QBuffer>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <functional>

Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

namespace {

void tap(QQuickWindow *window, const char *objectName)
{
    if (QQuickItem *item = findItem(window, QLatin1String(objectName)))
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(item));
    else
        qWarning() << "no item" << objectName;
}

// The shared screen parts side by side, with pictures served over loopback.
const char *const kGallery = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Ui
ApplicationWindow {
    property string base
    width: 800; height: 600; visible: true; color: Theme.surface
    font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize
    RowLayout {
        anchors.fill: parent; anchors.margins: 24; spacing: 32
        PullToRefresh {
            Layout.preferredWidth: 300; Layout.fillHeight: true
            ListView {
                objectName: "galleryList"
                model: 6
                delegate: ItemDelegate {
                    width: ListView.view.width
                    contentItem: RowLayout {
                        spacing: 12
                        CoverImage { Layout.preferredWidth: 40; Layout.preferredHeight: 40; radius: 20
                                     url: index % 2 ? base + "cover.jpg" : "" }
                        Label { Layout.fillWidth: true; text: "第 " + (index + 1) + " 讲 · 传道人"; elide: Text.ElideRight }
                        LevelMeter { visible: index === 1; active: true; Layout.preferredWidth: 16; Layout.preferredHeight: 16 }
                    }
                }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true; spacing: 18
            RowLayout {
                spacing: 16
                CoverImage { Layout.preferredWidth: 96; Layout.preferredHeight: 96; radius: 30; url: base + "cover.jpg" }
                CoverImage { Layout.preferredWidth: 96; Layout.preferredHeight: 96; radius: 30; url: "file:///etc/hostname" }
                NetworkImage { Layout.preferredWidth: 160; Layout.preferredHeight: 96; radius: 8; url: base + "missing.jpg" }
            }
            ScrollingText { Layout.fillWidth: true; font.pixelSize: Theme.bodySize * 1.5
                            text: "一段很长的讲道标题，在窄的地方会向左滚动 — A long title scrolls" }
            ScrollingText { Layout.fillWidth: true; text: "短标题 stands still" }
            SeekBar { Layout.fillWidth: true; current: 75000; buffered: 1200000; total: 3725000 }
            ThinSlider { Layout.fillWidth: true; from: 0; to: 100; value: 40; restColor: Theme.outline }
            Item { Layout.fillHeight: true }
        }
    }
})";

// A catalogue to look at: audio messages with covers (some missing), several
// speakers and years, and WAV files to play.
class DemoCatalogue
{
public:
    DemoCatalogue()
    {
        QFile cover(QStringLiteral(":/Ostrel/Ui/assets/img/cover.jpg"));
        cover.open(QIODevice::ReadOnly);
        _cover = cover.readAll().toStdString();
        _wav = makeWav(90000);
        httplib::Server &http = _http.server();
        http.Get("/cover.jpg", [this](const httplib::Request &, httplib::Response &res) { res.set_content(_cover, "image/jpeg"); });
        http.Get(R"(/audio/(\d+)\.wav)", [this](const httplib::Request &, httplib::Response &res) { res.set_content(_wav, "audio/wav"); });

        static const char *const titles[] = {
            "因信称义", "登山宝训（一）：虚心的人有福了", "浪子回头", "好撒玛利亚人", "信心的功课",
            "在基督里的新造之人——从哥林多后书第五章看神的和好与我们的使命", "恩典够用", "等候神", "盐和光",
            "撒种的比喻", "你们要彼此相爱", "以马内利", "主祷文", "喜乐的心"};
        static const char *const speakers[] = {"王牧师", "李传道", "张长老", "Pastor Lee"};
        QJsonArray audio;
        for (int i = 0; i < 14; ++i) {
            const QString thumbnail = i % 3 == 2 ? _http.baseUrl() + QStringLiteral("missing.jpg")
                                                 : (i % 4 == 3 ? QString() : _http.baseUrl() + QStringLiteral("cover.jpg"));
            audio.append(QJsonObject{{"id", 100 + i},
                                     {"number", i % 5 == 4 ? QString() : QStringLiteral("第%1篇").arg(i + 1)},
                                     {"year", QString::number(2023 - i % 5)},
                                     {"title", QString::fromUtf8(titles[i])},
                                     {"speaker", QString::fromUtf8(speakers[i % 4])},
                                     {"attribution", QStringLiteral("恩典堂")},
                                     {"license", QStringLiteral("CC BY-NC 4.0")},
                                     {"url", _http.baseUrl() + QStringLiteral("audio/%1.wav").arg(i)},
                                     {"thumbnail", thumbnail}});
        }
        QJsonArray streams;
        static const char *const streamTitles[] = {"主日崇拜直播", "周三祷告会", "青年团契 · 诗歌与分享", "Sunday Service (English)"};
        for (int i = 0; i < 4; ++i)
            streams.append(QJsonObject{{"id", i + 1}, {"title", QString::fromUtf8(streamTitles[i])},
                                       {"url", _http.baseUrl() + QStringLiteral("live/%1.m3u8").arg(i + 1)}});

        // Video thumbnails: 16:9 pictures in several colours, one 4:3, one
        // missing and one that cannot be fetched.
        http.Get(R"(/video/(\d+)\.jpg)", [](const httplib::Request &req, httplib::Response &res) {
            const int i = std::stoi(req.matches[1]);
            res.set_content(videoPicture(i), "image/jpeg");
        });
        static const char *const videoTitles[] = {
            "登山宝训（一）：虚心的人有福了", "在基督里的新造之人——从哥林多后书第五章看神的和好与我们的使命", "浪子回头",
            "好撒玛利亚人", "信心的功课", "恩典够用", "以马内利", "主祷文"};
        QJsonArray videos;
        for (int i = 0; i < 8; ++i) {
            const QString thumbnail = i == 5 ? QString() : (i == 6 ? _http.baseUrl() + QStringLiteral("missing.jpg")
                                                                    : _http.baseUrl() + QStringLiteral("video/%1.jpg").arg(i));
            videos.append(QJsonObject{{"id", 200 + i},
                                      {"number", i % 3 == 2 ? QString() : QStringLiteral("第%1讲").arg(i + 1)},
                                      {"year", QString::number(2024 - i % 3)},
                                      {"title", QString::fromUtf8(videoTitles[i])},
                                      {"speaker", QString::fromUtf8(speakers[i % 4])},
                                      {"attribution", i == 4 ? QString() : QStringLiteral("恩典堂 · 主日证道")},
                                      {"license", QStringLiteral("CC BY-NC 4.0")},
                                      {"url", _http.baseUrl() + QStringLiteral("video/%1.mp4").arg(i)},
                                      {"thumbnail", thumbnail}});
        }
        answer("Message.Audio.List", audio);
        answer("Message.Livestream.List", streams);
        answer("Message.Video.List", videos);
    }

    [[nodiscard]] QString baseUrl() const { return _http.baseUrl(); }

private:
    // A soft two-colour gradient with a play mark; the fourth is 4:3.
    static std::string videoPicture(int i)
    {
        static const char *const hues[][2] = {{"#0EA5E9", "#1E3A8A"}, {"#F97316", "#9D174D"}, {"#22C55E", "#065F46"},
                                              {"#A855F7", "#312E81"}, {"#EAB308", "#9A3412"}, {"#14B8A6", "#1E40AF"}};
        QImage image(640, i == 3 ? 480 : 360, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, image.width(), image.height());
        g.setColorAt(0, QColor(hues[i % 6][0]));
        g.setColorAt(1, QColor(hues[i % 6][1]));
        p.fillRect(image.rect(), g);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(255, 255, 255, 200));
        p.setPen(Qt::NoPen);
        const QPointF c(image.width() / 2.0, image.height() / 2.0);
        p.drawPolygon(QPolygonF{c + QPointF(-28, -36), c + QPointF(-28, 36), c + QPointF(40, 0)});
        p.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 90);
        return bytes.toStdString();
    }

    void answer(const char *action, const QJsonArray &data)
    {
        _http.answer(action, 200, "application/json; charset=utf-8",
                     QJsonDocument(QJsonObject{{"data", data}}).toJson(QJsonDocument::Compact).toStdString());
    }

    TestHttpServer _http;
    std::string _cover;
    std::string _wav;
};

// The start-up download tells nobody when it is done: look at the table.
bool waitForAudioRows(int count)
{
    return QTest::qWaitFor([count] {
        try {
            return await(getIt().get<SqlManager>().queryList(QStringLiteral("video_audio"))).size() >= count;
        } catch (const std::exception &) {
            return false;
        }
    }, 10000);
}

QQuickItem *topPage(QQuickWindow *window)
{
    QQuickItem *stack = findItem(window, QStringLiteral("navigationStack"));
    return stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
}

// Whether anything under `item` is still loading a picture.
bool loadingImages(QQuickItem *item)
{
    if (item->isVisible() && item->inherits("QQuickImageBase") && item->property("status").toInt() == 2)   // Image.Loading
        return true;
    const auto children = item->childItems();
    return std::any_of(children.cbegin(), children.cend(), loadingImages);
}

// Waits for `done`, saying on the console what did not come: the pictures
// are still saved, to be judged by eye.
void waitFor(const char *what, const std::function<bool()> &done, int ms = 10000)
{
    if (!QTest::qWaitFor(done, ms))
        qWarning() << "not seen in time:" << what;
}

// The window at its size with the page laid out, no page moving and no
// picture loading.
void waitSettled(QQuickWindow *window, QQuickItem *root = nullptr)
{
    QQuickItem *under = root ? root : window->contentItem();
    waitFor("the window settled", [&] {
        QQuickItem *stack = findItem(window, QStringLiteral("navigationStack"));
        QQuickItem *page = topPage(window);
        const bool placed = !stack || (page && !stack->property("busy").toBool() && page->width() == window->width());
        return placed && !loadingImages(under);
    });
}

// The page at the top of the stack, no longer moving in.
void waitForPage(QQuickWindow *window, const QString &name)
{
    waitFor(qPrintable(name), [&] {
        QQuickItem *stack = findItem(window, QStringLiteral("navigationStack"));
        QQuickItem *page = topPage(window);
        return page && page->objectName() == name && !stack->property("busy").toBool();
    });
}

} // namespace

int main(int argc, char **argv)
{
    useRuntimeDir();
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("shots");
    QDir().mkpath(outDir);

    // A home of its own: the demo catalogue must not replace the user's
    // cached one. Its ALSA default device discards the sound, so a message
    // plays on a machine without a sound card (Xvfb).
    auto home = useFreshHome();
    {
        QFile asoundrc(home->path() + QStringLiteral("/.asoundrc"));
        if (asoundrc.open(QIODevice::WriteOnly))
            asoundrc.write("pcm.!default { type null }\n");
    }
    std::unique_ptr<DemoCatalogue> catalogue;
    const bool ownCatalogue = qEnvironmentVariableIsEmpty("OSTREL_CATALOGUE_URL");
    if (ownCatalogue) {
        catalogue = std::make_unique<DemoCatalogue>();
        qputenv("OSTREL_CATALOGUE_URL", catalogue->baseUrl().toUtf8());
    }
    setCatalogueBaseUrl(QUrl(qEnvironmentVariable("OSTREL_CATALOGUE_URL")));   // as the command line sets it
    DatabaseFactory databases;
    QQmlApplicationEngine engine;
    await(startUp(engine, databases));
    if (!waitForAudioRows(ownCatalogue ? 14 : 1))
        qWarning() << "the demo catalogue did not arrive";
    // Another catalogue may be long: wait until its audio list stops growing.
    for (int stored = -1; !ownCatalogue;) {
        const int now = int(await(getIt().get<SqlManager>().queryList(QStringLiteral("video_audio"))).size());
        if (now == stored)
            break;
        stored = now;
        QTest::qWait(1000);
    }
    // The lists built with the window read the tables before the download
    // stored them; tell them, as the download does once a table is replaced.
    for (const char *table : {"livestream", "video", "video_audio"})
        Q_EMIT CatalogueEvents::instance().tableReplaced(QLatin1String(table));
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window || !QTest::qWaitForWindowExposed(window))
        return 1;

    const QList<QSize> sizes{{480, 800}, {800, 600}, {1280, 800}};
    int saved = 0;
    auto shoot = [&](const QString &view) {
        for (const QSize &size : sizes) {
            window->resize(size);
            // The pointer rests on the title bar, so no tile shows its hover
            // (the X server's own pointer stands in the middle of its screen).
            QCursor::setPos(window->mapToGlobal(QPoint(size.width() / 2, 4)));
            QTest::mouseMove(window, QPoint(size.width() / 2, 4));
            waitSettled(window);
            const QString path = QStringLiteral("%1/%2-%3x%4.png").arg(outDir, view).arg(size.width()).arg(size.height());
            if (window->grabWindow().save(path))
                ++saved;
        }
    };

    const auto shown = [&](const char *name) {
        waitFor(name, [&] {
            QQuickItem *item = findItem(window, QLatin1String(name));
            return item && item->isVisible();
        });
    };
    shoot(QStringLiteral("live"));
    // A long catalogue takes a moment to load when its tab is built.
    tap(window, "nav_videos");
    shown("videoTile_0");
    shoot(QStringLiteral("videos"));
    tap(window, "tab_1");
    shown("audioRow_1");
    shoot(QStringLiteral("audio"));

    // The year selector open.
    window->resize(QSize(800, 600));
    waitSettled(window);
    tap(window, "yearSelector");
    QObject *years = findItem(window, QStringLiteral("yearSelector"))->property("popup").value<QObject *>();
    waitFor("the year choices", [&] { return years->property("opened").toBool(); });
    if (window->grabWindow().save(outDir + QStringLiteral("/audio-years-800x600.png")))
        ++saved;
    QTest::keyClick(window, Qt::Key_Escape);
    waitFor("the year choices closed", [&] { return !years->property("visible").toBool(); });

    // A message played: the now-playing screen, then the bar over the list.
    PageManager &player = getIt().get<PageManager>();
    window->resize(sizes.first());
    waitSettled(window);
    tap(window, "audioRow_1");
    waitForPage(window, QStringLiteral("mainPlayerPlaying"));
    // The play request waits 500 ms, then the file loads.
    waitFor("the message playing", [&] { return player.isPlaying(); });
    shoot(QStringLiteral("now-playing"));
    router()->pop();
    waitForPage(window, QStringLiteral("homePage"));
    shoot(QStringLiteral("mini-player"));

    // A message whose file the server does not have: the bar and the
    // now-playing screen say why.
    playerPlayProcessDebounce({QVariantMap{{"id", "missing"}, {"title", QStringLiteral("讲道（文件缺失）")},
                                           {"artist", QStringLiteral("王牧师")}, {"artUri", ""},
                                           {"url", qEnvironmentVariable("OSTREL_CATALOGUE_URL") + "media/missing.mp3"}}},
                              0);
    waitFor("the failure said", [&] { return !player.statusLine().isEmpty(); });
    shoot(QStringLiteral("mini-player-failed"));
    router()->push(QStringLiteral("/mainPlayerPlaying"));
    waitForPage(window, QStringLiteral("mainPlayerPlaying"));
    shoot(QStringLiteral("now-playing-failed"));
    router()->pop();
    waitForPage(window, QStringLiteral("homePage"));

    router()->push(QStringLiteral("/playVideo/201"));   // the long title
    waitForPage(window, QStringLiteral("playVideo"));
    shoot(QStringLiteral("play-video"));
    router()->pop();
    waitForPage(window, QStringLiteral("homePage"));

    // A live stream whose address the server does not know: said as such,
    // with when it is tried again.
    router()->push(QStringLiteral("/playStream/1"));
    waitForPage(window, QStringLiteral("playStream"));
    waitFor("the stream's failure said", [&] {
        QQuickItem *status = findItem(topPage(window), QStringLiteral("videoStatus"));
        return status && status->isVisible() && !status->property("text").toString().isEmpty();
    });
    shoot(QStringLiteral("play-stream-failed"));
    router()->pop();
    waitForPage(window, QStringLiteral("homePage"));

    // The shared parts, with the list pulled down and held.
    TestHttpServer server;
    QFile cover(QStringLiteral(":/Ostrel/Ui/assets/img/cover.jpg"));
    cover.open(QIODevice::ReadOnly);
    const std::string coverBytes = cover.readAll().toStdString();
    server.server().Get("/cover.jpg", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(coverBytes, "image/jpeg");
    });
    QQmlEngine galleryEngine;
    galleryEngine.addImportPath(QStringLiteral("qrc:/"));   // where the app's module lies
    installImageCache(galleryEngine);
    QQmlComponent gallery(&galleryEngine);
    gallery.setData(kGallery, QUrl(QStringLiteral("qrc:/screenshots/Gallery.qml")));
    if (!gallery.isReady()) {
        qWarning().noquote() << gallery.errorString();
        return 1;
    }
    std::unique_ptr<QObject> galleryRoot(gallery.createWithInitialProperties({{QStringLiteral("base"), server.baseUrl()}}));
    auto *galleryWindow = qobject_cast<QQuickWindow *>(galleryRoot.get());
    if (!galleryWindow || !QTest::qWaitForWindowExposed(galleryWindow)) {
        qWarning().noquote() << gallery.errorString();
        return 1;
    }
    waitSettled(galleryWindow);
    const QPoint from = centreOf(findItem(galleryWindow, QStringLiteral("galleryList"))) - QPoint(0, 150);
    QTest::mousePress(galleryWindow, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 20; ++i)
        QTest::mouseMove(galleryWindow, from + QPoint(0, 220 * i / 20), 16);
    waitFor("the list held down", [&] {
        QQuickItem *header = findItem(galleryWindow, QStringLiteral("refreshHeader"));
        return header && header->isVisible() && header->opacity() == 1;
    });
    if (galleryWindow->grabWindow().save(outDir + QStringLiteral("/components-800x600.png")))
        ++saved;
    QTest::mouseRelease(galleryWindow, Qt::LeftButton, {}, from + QPoint(0, 220), 16);

    qInfo().noquote() << "saved" << saved << "pictures in" << outDir;
    return saved == 9 * int(sizes.size()) + 2 ? 0 : 1;
}
