#include "common/command_line.h"
#include "startup.h"
#include "platform/allocator.h"
#include "platform/graphics_choice.h"
#include "platform/mpv_library.h"
#include "platform/sqlite_database.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

int main(int argc, char *argv[])
{
    // Answered before any window, display or library: --help needs none.
    if (const std::optional<int> status = handleCommandLine(argc, argv))
        return *status;
    tuneAllocatorForLongLists();
    // Its libraries load one by one beside the toolkit's start.
    startLoadingMpvLibrary();
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    // The desktop entry's name, so the task bar groups the window under it.
    QGuiApplication::setDesktopFileName(QStringLiteral(OSTREL_APP_ID));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/" OSTREL_APP_ID ".svg")));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));

    DatabaseFactory databases;   // outlives the engine: queued writes finish before exit
    QQmlApplicationEngine engine;
    startUp(engine, databases).onFailed(&app, [](const std::exception &e) {
        qCCritical(lcStartup).noquote() << "Start-up failed:" << QString::fromUtf8(e.what());
        // Queued: a step that failed at once did so before the event loop ran,
        // and exit() outside a running loop does nothing.
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    });
    return app.exec();
}
