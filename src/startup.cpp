#include "startup.h"

#include "audio_helpers/audio_handler.h"
#include "audio_helpers/page_manager.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "common/sys_init.h"
#include "platform/futures.h"
#include "platform/image_cache.h"
#include "platform/mpv_library.h"
#include "platform/screen_orientation.h"
#include "platform/sqlite_database.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>

#include <clocale>
#include <malloc.h>
#include <memory>

#include <sqlite3.h>

Q_LOGGING_CATEGORY(lcStartup, "ostrel.startup")

namespace {

void prepareSqlite()
{
    // Loads and initialises SQLite on the UI thread before any worker uses it.
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open(":memory:", &db);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw StoreError(QStringLiteral("SQLite cannot open an in-memory database"));
}

QUrl appUrl()
{
    return QUrl(QStringLiteral("qrc:/Ostrel/Ui/MyApp.qml"));
}

// Loads the plugins of the QML modules the window needs, before the window
// is built: the type loader thread would otherwise stop for each one while
// libmpv's libraries, loading one at a time beside it, hold the dynamic
// loader.
void importQmlModules(QQmlEngine &engine)
{
    QQmlComponent imports(&engine);
    imports.setData("import QtQuick\n"
                    "import QtQuick.Window\n"
                    "import QtQuick.Controls\n"   // with the style qtquickcontrols2.conf names
                    "import QtQuick.Controls.Material.impl\n"
                    "import QtQuick.Layouts\n"
                    "import Qt5Compat.GraphicalEffects\n"
                    "import Qt5Compat.GraphicalEffects.private\n"
                    "QtObject {}\n",
                    QUrl());
}

// Builds the window and everything on it, hidden: needs the registry but
// not libmpv, so it runs while libmpv loads.
QQuickWindow *buildApp(QQmlApplicationEngine &engine)
{
    engine.setInitialProperties({{QStringLiteral("visible"), false}});
    engine.load(appUrl());
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        throw std::runtime_error("the main window could not be loaded");
    return window;
}

} // namespace

QFuture<void> startUp(QQmlApplicationEngine &engine, DatabaseFactory &databases)
{
    installImageCache(engine);
    importQmlModules(engine);
    // Likewise the first pictures' format plugins.
    QImageReader::supportedImageFormats();
    startLoadingMpvLibrary();   // when main() has not started it already
    try {
        // libmpv refuses to start under a locale whose decimal point is not '.'.
        std::setlocale(LC_NUMERIC, "C");

        static constexpr ScreenOrientation all[] = {ScreenOrientation::PortraitUp, ScreenOrientation::PortraitDown,
                                                    ScreenOrientation::LandscapeLeft,
                                                    ScreenOrientation::LandscapeRight};
        requestScreenOrientations(std::begin(all), std::end(all));

        prepareSqlite();
        DatabaseFactory::setDefault(&databases);
    } catch (const std::exception &e) {
        return failedWith(std::make_exception_ptr(std::runtime_error(e.what())));
    }

    return setupServiceLocator().then(&engine, [&engine] {
        QQuickWindow *window = buildApp(engine);
        initMpvLibrary();   // waits for the load; without libmpv the window is never shown
        // Not waited for: the window shows while the catalogue loads. Once it
        // is in, the memory that start-up and the download's parsing freed
        // goes back to the system instead of staying with the process.
        sysInit().then(qApp, [] { malloc_trim(0); });
        window->setVisible(true);
    });
}

QFuture<void> setupServiceLocator()
{
    return initAudioService().then(QCoreApplication::instance(), [](MyAudioHandler *handler) {
        ServiceLocator &locator = getIt();
        locator.registerSingleton<PlaybackHandler>(handler);
        locator.registerLazySingleton<PageManager>([] { return new PageManager; });
        locator.registerLazySingleton<SqlManager>([] { return new SqlManager; });
    });
}
