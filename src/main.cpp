#include "common/startup.h"
#include "platform/sqlite_database.h"

#include <QDebug>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

int main(int argc, char *argv[])
{
    // The video view renders libmpv frames through OpenGL.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);

    DatabaseFactory databases;   // outlives the engine: queued writes finish before exit
    QQmlApplicationEngine engine;
    startUp(engine, databases).onFailed(&app, [](const std::exception &e) {
        qCritical().noquote() << "Start-up failed:" << QString::fromUtf8(e.what());
        // Queued: a step that failed at once did so before the event loop ran,
        // and exit() outside a running loop does nothing.
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    });
    return app.exec();
}
