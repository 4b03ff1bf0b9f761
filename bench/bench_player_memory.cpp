// Resident memory of a video view opened and closed again and again in one
// window, as a user goes from the list to a player and back: a loopback video
// (then an HLS stream, as the live player plays) opened, played for a moment
// and closed, 50 times each. Prints the resident memory after the first close and
// after the last; the last line carries their ratio for the video. Needs an X
// server (xvfb-run). The allocator is tuned as the app's start-up tunes it.
#include "bench_support.h"
#include "platform/allocator.h"
#include "platform/graphics_choice.h"
#include "platform/mpv_video_item.h"
#include "video_fixture.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextStream>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>

#include <clocale>

Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

namespace {

constexpr int kCloses = 50;
constexpr int kPlayMs = 1500;

// One visit: a view made in the window opens the url, plays a moment, and
// goes as a popped screen's view does; the window stays, as the app's does.
void visit(QQmlComponent &component, QQuickWindow *window, const QUrl &url)
{
    std::unique_ptr<QObject> made(component.create());
    auto *view = qobject_cast<QQuickItem *>(made.get());
    if (!view)
        qFatal("cannot make the view: %s", qPrintable(component.errorString()));
    view->setParentItem(window->contentItem());
    MpvVideoItem *player = findItemOf<MpvVideoItem>(view);
    if (!player || !spin([&] { return player->outputReady(); }))
        qFatal("the view's output never became ready");
    player->open(url);
    if (!spin([&] { return player->framesDrawn() > 0; }))
        qFatal("the view drew no frame of %s", qPrintable(url.toString()));
    spinFor(kPlayMs);
    made.reset();
    // Closed: deferred deletes run and libmpv's handle is destroyed on a pool thread.
    spin([] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return MpvVideoItem::liveCount() == 0 && QThreadPool::globalInstance()->activeThreadCount() == 0;
    });
    spinFor(200);
}

struct Figures {
    double first = 0;
    double last = 0;
};

Figures closes(QQmlComponent &component, QQuickWindow *window, const QUrl &url, int count)
{
    Figures f;
    for (int i = 0; i < count; ++i) {
        visit(component, window, url);
        if (i == 0)
            f.first = residentMiB();
        qInfo("%s close %d: %.1f MiB", qPrintable(url.fileName()), i + 1, residentMiB());
    }
    f.last = residentMiB();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    tuneAllocatorForLongLists();
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    std::setlocale(LC_NUMERIC, "C");
    initMpvLibrary();
    MpvVideoItem::setDefaultAudioOutput(QStringLiteral("null"));
    QTextStream out(stdout);

    TestHttpServer server;
    VideoFixture media(server, QStringLiteral("1280x720"), 20);
    if (!media.ok())
        qFatal("%s", qPrintable(media.error()));
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));   // where the app's module lies

    QQuickWindow window;
    window.resize(640, 360);
    window.show();
    const double start = residentMiB();
    // Made once, as the app's screens are.
    QQmlComponent component(&engine);
    component.setData(QByteArrayLiteral("import QtQuick\nimport Ostrel.Ui\nVideoView { width: 640; height: 360 }"),
                      QUrl(QStringLiteral("qrc:/bench_player_memory/view.qml")));
    const Figures video = closes(component, &window, media.videoUrl(), kCloses);
    const Figures live = closes(component, &window, media.hlsUrl(QStringLiteral("http-segments.m3u8")), kCloses);
    auto mib = [](double v) { return QString::number(v, 'f', 1) + QStringLiteral(" MiB"); };
    out << "video 1280x720 25 fps over loopback http, played " << kPlayMs << " ms per visit; resident before any: "
        << mib(start) << "\n";
    out << "HLS stream (as the live player), after the videos: after close 1 " << mib(live.first) << ", after close "
        << kCloses << " " << mib(live.last) << ", ratio " << QString::number(live.last / live.first, 'f', 3) << "\n";
    out << "resident memory after video close " << kCloses << " against after close 1: ours " << mib(video.last)
        << ", baseline " << mib(video.first) << ", ratio " << QString::number(video.last / video.first, 'f', 3) << "\n";
    return 0;
}
