// The baseline that bench_startup starts: a bare Qt Quick window (see
// BareWindow.qml), set up as the app sets up its own. With --preload-libmpv
// it loads libmpv and its libraries first, before anything else, as a program
// linked against libmpv has it loaded when it starts.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--preload-libmpv") == 0 && !dlopen("libmpv.so.2", RTLD_NOW | RTLD_LOCAL)) {
        std::fprintf(stderr, "cannot load libmpv: %s\n", dlerror());
        return 1;
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/Bench/Bare/BareWindow.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
