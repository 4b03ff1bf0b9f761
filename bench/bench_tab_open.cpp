// Opening a tab of the video and audio section, as a user switches between
// "视频" and "音频": frames from the tap to the first frame that shows rows,
// with 100,000 rows in each table against 12 rows, in a real 1280x800 window.
// A first open reads and builds its table; every later one is a revisit; a
// last round of first opens has the store busy with other whole-table reads.
// The last two lines carry the ratios. Needs an X server:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/bench_tab_open
#include "audio_helpers/page_manager.h"
#include "bench_support.h"
#include "common/catalogue_events.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "platform/allocator.h"
#include "platform/graphics_choice.h"
#include "platform/image_cache.h"
#include "view/videos.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

namespace {

constexpr int kRounds = 8;

const char *const kWindow = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.Ui
ApplicationWindow {
    width: 1280; height: 800; visible: true
    font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize
    Videos { anchors.fill: parent }
})";

void fill(int rows)
{
    QList<QVariantList> values;
    values.reserve(rows);
    for (int i = 1; i <= rows; ++i)
        values.append({i, i % 7 ? QVariant(QStringLiteral("第%1篇").arg(i)) : QVariant(QString()), QString::number(2000 + i % 25),
                       QStringLiteral("讲道第%1篇：因信称义").arg(i), QStringLiteral("传道人%1").arg(i % 40),
                       QStringLiteral("恩典堂"), QStringLiteral("CC BY 4.0"),
                       QStringLiteral("http://127.0.0.1:1/media/%1.mp4").arg(i), QString()});
    const QStringList columns{"id", "number", "year", "title", "speaker", "attribution", "license", "url", "thumbnail"};
    SqlManager &sql = getIt().get<SqlManager>();
    for (const char *table : {"video", "video_audio"}) {
        QFuture<qint64> stored = sql.replaceAll(QString::fromLatin1(table), columns, values);
        waitFor([&] { return stored.isFinished(); });
        // As the start-up download says it: rows built before are not these.
        Q_EMIT CatalogueEvents::instance().tableReplaced(QString::fromLatin1(table));
    }
}

// Whether an item under `item` named `name` shows a text (the items the
// list builds are in the item tree, not the object tree).
bool showsText(QQuickItem *item, const QString &name)
{
    if (!item->isVisible())
        return false;
    if (item->objectName() == name && !item->property("text").toString().isEmpty())
        return true;
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        if (showsText(child, name))
            return true;
    return false;
}

// Whether the window's section shows a row with its title, on the tab.
bool showsRows(QQuickItem *root, int tab)
{
    return showsText(root, tab == 0 ? QStringLiteral("videoTitle") : QStringLiteral("rowTitle"));
}

struct Open {
    int frames = 0;   // swapped frames from the tap to the first with rows, that one counted
    double ms = 0;
};

Open openTab(QQuickWindow *window, Videos *section, int tab)
{
    Open open;
    bool shown = false;
    QElapsedTimer timer;
    auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (shown)
            return;
        ++open.frames;
        if (showsRows(window->contentItem(), tab)) {
            shown = true;
            open.ms = timer.nsecsElapsed() / 1e6;
        } else {
            window->update();   // a frame follows a frame, as while anything animates
        }
    });
    timer.start();
    section->selectTab(tab);
    window->update();
    if (!spin([&] { return shown; }, 20000))
        qFatal("tab %d showed no rows", tab);
    QObject::disconnect(connection);
    return open;
}

struct Figures {
    QList<double> firstFrames, firstMs, againFrames, againMs, busyFrames, busyMs;
};

Figures measure(QQuickWindow *window, Videos *section, int rows)
{
    fill(rows);
    spinFor(3000);   // the shown tab reads the replaced table again meanwhile
    Figures f;
    // Away from both tabs' lists' kept rows: each tab's first open reads its table.
    for (int tab : {1, 0}) {
        const Open o = openTab(window, section, tab);
        f.firstFrames << o.frames;
        f.firstMs << o.ms;
        spinFor(300);
    }
    for (int round = 0; round < kRounds; ++round) {
        for (int tab : {1, 0}) {
            const Open o = openTab(window, section, tab);
            f.againFrames << o.frames;
            f.againMs << o.ms;
            spinFor(300);   // the revisit's own load ends meanwhile
        }
    }
    // First opens with the store busy: both tables said replaced (so no rows
    // are kept and the shown tab reads its table anew), and another whole
    // table read queued behind that, as the start-up download or a second
    // screen leaves it.
    SqlManager &sql = getIt().get<SqlManager>();
    for (int round = 0; round < kRounds; ++round) {
        for (int tab : {1, 0}) {
            for (const char *table : {"video", "video_audio"})
                Q_EMIT CatalogueEvents::instance().tableReplaced(QString::fromLatin1(table));
            QFuture<SqlRows> busy = sql.queryList(QString::fromLatin1(tab == 0 ? "video_audio" : "video"));
            const Open o = openTab(window, section, tab);
            f.busyFrames << o.frames;
            f.busyMs << o.ms;
            spin([&] { return busy.isFinished(); }, 20000);
            spinFor(300);
        }
    }
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    // Frames on this thread and unthrottled, so a frame's time is its work.
    tuneAllocatorForLongLists();   // as the app does: its frames pay for the shared arena
    qputenv("QSG_RENDER_LOOP", "basic");
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + "/.cache"));

    DatabaseFactory databases;
    DatabaseFactory::setDefault(&databases);
    getIt().registerSingleton<PlaybackHandler>(new PlaybackHandler);   // plays nothing
    getIt().registerLazySingleton<PageManager>([] { return new PageManager; });
    getIt().registerLazySingleton<SqlManager>([] { return new SqlManager; });
    getIt().get<PageManager>().init();

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    installImageCache(engine);
    QQmlComponent component(&engine);
    component.setData(kWindow, QUrl(QStringLiteral("qrc:/bench/Window.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window)
        qFatal("%s", qPrintable(component.errorString()));
    auto *section = root->findChild<Videos *>();
    if (!section)
        qFatal("no section state in the window");
    spinFor(500);

    const Figures small = measure(window, section, 12);
    const Figures large = measure(window, section, 100000);

    QTextStream out(stdout);
    auto line = [&](const char *what, const QList<double> &frames, const QList<double> &ms) {
        out << what << ": " << QString::number(median(frames), 'f', 0) << " frames (max "
            << QString::number(maximum(frames), 'f', 0) << "), " << ::ms(median(ms)) << " (max " << ::ms(maximum(ms))
            << ")\n";
    };
    out << "window 1280x800, tabs 视频 (3-column grid) and 音频; " << kRounds
        << " revisits and as many busy first opens of each tab (medians, max); frames counted to the first showing rows, that one included\n";
    line("12 rows, first open of each tab", small.firstFrames, small.firstMs);
    line("12 rows, tab opened again", small.againFrames, small.againMs);
    line("100000 rows, first open of each tab", large.firstFrames, large.firstMs);
    line("100000 rows, tab opened again", large.againFrames, large.againMs);
    line("12 rows, first open with the store busy", small.busyFrames, small.busyMs);
    line("100000 rows, first open with the store busy", large.busyFrames, large.busyMs);
    // The slowest of the 100,000-row opens against the slowest at 12 rows.
    auto ratio = [&](const char *what, const QList<double> &ours, const QList<double> &baseline) {
        out << what << ", frames to its first rows at 100000 rows (slowest): ours "
            << QString::number(maximum(ours), 'f', 0) << ", baseline at 12 rows "
            << QString::number(maximum(baseline), 'f', 0) << ", "
            << QString::number(maximum(ours) - maximum(baseline), 'f', 0) << " frames later, ratio "
            << QString::number(maximum(ours) / maximum(baseline), 'f', 2) << "\n";
    };
    ratio("first open with the store busy", large.busyFrames, small.busyFrames);
    ratio("tab opened again", large.againFrames, small.againFrames);
    return 0;
}
