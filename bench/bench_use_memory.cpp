// Resident memory after use at 100,000 rows: the app as it starts (its own
// start-up, the start-up download of the 100,000-row video and audio lists
// from a loopback catalogue server, the window), settled once the lists are in; then the
// video section opened, its audio tab opened, and a message played from the
// audio list until the whole list is the queue. Prints both figures and
// their ratio, in the same run, and the live heap at both. The app runs in this process so that the
// screens can be reached by their objects; the allocator is tuned and the
// start-up's memory trimmed as in the app. Needs an X server (xvfb-run); the
// audio plays to a PulseAudio server if there is one, else fails to open
// its output (the queue is built all the same).
#include "audio_helpers/page_manager.h"
#include "bench_support.h"
#include "catalogue_support.h"
#include "wav.h"
#include "common/catalogue_events.h"
#include "common/service_locator.h"
#include "startup.h"
#include "platform/allocator.h"
#include "platform/graphics_choice.h"
#include "platform/sqlite_database.h"
#include "view/audio_all.h"

#include <malloc.h>

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

namespace {

constexpr int kRows = 100000;
constexpr int kSettleMs = 3000;

// The heap the app's objects hold, apart from what malloc keeps free.
double liveHeapMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// A list as the catalogue server answers it; the audio messages play from
// `media`.
std::string messageList(const QString &kind, const QString &media)
{
    QJsonArray rows;
    for (int i = 1; i <= kRows; ++i) {
        rows.append(QJsonObject{{"id", i}, {"number", QStringLiteral("M%1").arg(i)}, {"year", QString::number(2000 + i % 25)},
                                {"title", QStringLiteral("%1讲道第%2篇").arg(kind).arg(i)},
                                {"speaker", QStringLiteral("传道人%1").arg(i % 40)}, {"attribution", QStringLiteral("恩典堂")},
                                {"license", QStringLiteral("CC BY 4.0")}, {"url", media + QString::number(i) + QStringLiteral(".wav")},
                                {"thumbnail", QString()}});
    }
    return QJsonDocument(QJsonObject{{"data", rows}}).toJson(QJsonDocument::Compact).toStdString();
}

QQuickItem *findNamed(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name && item->isVisible())
        return item;
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *found = findNamed(child, name))
            return found;
    return nullptr;
}

QQuickItem *waitFor(QQuickWindow *window, const QString &name)
{
    QQuickItem *item = nullptr;
    if (!spin([&] { return (item = findNamed(window->contentItem(), name)) != nullptr; }, 30000))
        qFatal("no %s on screen", qPrintable(name));
    return item;
}

void click(QQuickWindow *window, const QString &name)
{
    QQuickItem *item = waitFor(window, name);
    QTest::mouseClick(window, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// Waits for what the pool and the event loop still have to do, then a while.
void settle()
{
    spin([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 30000);
    spinFor(kSettleMs);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;   // a fresh home: every list is downloaded and stored whole
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + "/.cache"));

    httplib::Server server;
    std::string video, audio;
    const std::string live = R"({"data":[{"id":1,"title":"主日直播","url":"http://127.0.0.1:9/live.m3u8"}]})";
    const std::string wav = makeWav(60000);
    server.Get("/", [&](const httplib::Request &req, httplib::Response &res) {
        const std::string s = req.get_param_value("s");
        const std::string &body = s == "Message.Video.List" ? video : s == "Message.Audio.List" ? audio : live;
        res.set_content(body, "application/json; charset=utf-8");
    });
    server.Get(R"(/media/\d+\.wav)", [&](const httplib::Request &, httplib::Response &res) { res.set_content(wav, "audio/wav"); });
    auto [serving, port] = serveCatalogue(server);   // points the app at it
    const QString media = QStringLiteral("http://127.0.0.1:%1/media/").arg(port);
    video = messageList(QStringLiteral("视频"), media);
    audio = messageList(QStringLiteral("音频"), media);

    tuneAllocatorForLongLists();
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    DatabaseFactory databases;   // outlives the engine, as in the app
    QSet<QString> replaced;
    QObject::connect(&CatalogueEvents::instance(), &CatalogueEvents::tableReplaced, &app,
                     [&](const QString &table) { replaced.insert(table); });
    QQmlApplicationEngine engine;
    bool started = false;
    startUp(engine, databases).then(&app, [&] { started = true; });
    if (!spin([&] { return started && !engine.rootObjects().isEmpty() && replaced.size() == 3; }, 120000))
        qFatal("the app did not start, or the lists did not come in");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    // The answers are the server's, not the app's: gone before measuring.
    video = std::string();
    audio = std::string();
    settle();
    const double settled = residentMiB();
    const double settledHeap = liveHeapMiB();

    click(window, QStringLiteral("nav_videos"));
    waitFor(window, QStringLiteral("videoTile_1"));   // the video list's rows are drawn
    settle();
    const double videoTab = residentMiB();
    click(window, QStringLiteral("tab_1"));
    // A tap once the whole list is drawn, not its first rows alone.
    if (!spin([&] {
            const auto screens = window->findChildren<AudioAll *>();
            return !screens.isEmpty() && screens.first()->count() == kRows;
        }, 60000))
        qFatal("the audio list did not show its rows");
    settle();
    const double audioTab = residentMiB();
    click(window, QStringLiteral("audioRow_4"));
    PageManager &manager = getIt().get<PageManager>();
    if (!spin([&] { return manager.playlist()->size() == kRows; }, 60000))
        qFatal("the audio list did not become the queue (%lld entries)", qlonglong(manager.playlist()->size()));
    settle();
    const double used = residentMiB();
    const double usedHeap = liveHeapMiB();

    QTextStream out(stdout);
    out << "the app with " << kRows << "-row video and audio lists from a loopback server, in a fresh home\n";
    out << "resident memory: settled " << QString::number(settled, 'f', 1) << " MB, video tab opened "
        << QString::number(videoTab, 'f', 1) << " MB, audio tab opened " << QString::number(audioTab, 'f', 1)
        << " MB, playing from the audio list " << QString::number(used, 'f', 1) << " MB\n";
    out << "live heap (mallinfo2): settled " << QString::number(settledHeap, 'f', 1) << " MB, playing from the audio list "
        << QString::number(usedHeap, 'f', 1) << " MB\n";
    out << "resident memory after opening the video and audio tabs and playing from the audio list, against "
           "settled after the download: ours "
        << QString::number(used, 'f', 1) << " MB, settled " << QString::number(settled, 'f', 1) << " MB, ratio "
        << QString::number(used / settled, 'f', 2) << "\n";
    out.flush();
    server.stop();
    serving.join();
    std::_Exit(0);   // the app's objects go with the process, as when it is closed
}
