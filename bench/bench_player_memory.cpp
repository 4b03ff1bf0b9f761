// Resident memory of a video view opened and closed again and again, as a
// user goes from the list to a player and back: a loopback video (and an
// HLS stream, as the live player plays) opened, played for a moment and
// closed, 50 times. Prints the resident memory after the first close and
// after the last; the last line carries their ratio for the video. Needs an X
// server (xvfb-run). The allocator is tuned as the app's start-up tunes it.
#include "bench_support.h"
#include "platform/allocator.h"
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

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}

MpvVideoItem *findPlayer(QQuickItem *item)
{
    if (auto *player = qobject_cast<MpvVideoItem *>(item))
        return player;
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        if (MpvVideoItem *found = findPlayer(child))
            return found;
    return nullptr;
}

// One visit: the view opens the url in a window, plays a moment, and the
// window goes as a popped screen does.
void visit(QQmlEngine &engine, const QUrl &url)
{
    QQmlComponent component(&engine);
    component.setData(QByteArrayLiteral("import QtQuick\nimport Ostrel.Ui\nWindow { width: 640; height: 360; visible: true\n"
                                        "VideoView { anchors.fill: parent } }"),
                      QUrl(QStringLiteral("qrc:/bench_player_memory/window.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window)
        qFatal("cannot make the view: %s", qPrintable(component.errorString()));
    MpvVideoItem *player = findPlayer(window->contentItem());
    if (!player || !spin([&] { return player->outputReady(); }))
        qFatal("the view's output never became ready");
    player->open(url);
    if (!spin([&] { return player->framesDrawn() > 0; }))
        qFatal("the view drew no frame of %s", qPrintable(url.toString()));
    spinFor(kPlayMs);
    window.reset();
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

Figures closes(QQmlEngine &engine, const QUrl &url, int count)
{
    Figures f;
    for (int i = 0; i < count; ++i) {
        visit(engine, url);
        if (i == 0)
            f.first = residentMiB();
    }
    f.last = residentMiB();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    tuneAllocatorForLongLists();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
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

    const double start = residentMiB();
    const Figures live = closes(engine, media.hlsUrl(QStringLiteral("http-segments.m3u8")), kCloses);
    const Figures video = closes(engine, media.videoUrl(), kCloses);
    auto mib = [](double v) { return QString::number(v, 'f', 1) + QStringLiteral(" MiB"); };
    out << "video 1280x720 25 fps over loopback http, played " << kPlayMs << " ms per visit; resident before any: "
        << mib(start) << "\n";
    out << "HLS stream (as the live player): after close 1 " << mib(live.first) << ", after close " << kCloses << " "
        << mib(live.last) << ", ratio " << QString::number(live.last / live.first, 'f', 3) << "\n";
    out << "resident memory after video close " << kCloses << " against after close 1: ours " << mib(video.last)
        << ", baseline " << mib(video.first) << ", ratio " << QString::number(video.last / video.first, 'f', 3) << "\n";
    return 0;
}
