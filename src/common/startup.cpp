#include "common/startup.h"

#include "common/service_locator.h"
#include "common/sys_init.h"
#include "platform/image_cache.h"
#include "platform/mpv_library.h"
#include "platform/screen_orientation.h"
#include "platform/sqlite_database.h"

#include <QPromise>
#include <QQmlApplicationEngine>

#include <clocale>

#include <sqlite3.h>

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

void showApp(QQmlApplicationEngine &engine)
{
    installImageCache(engine);
    engine.load(QUrl(QStringLiteral("qrc:/Ostrel/Ui/MyApp.qml")));
    if (engine.rootObjects().isEmpty())
        throw std::runtime_error("the main window could not be loaded");
}

} // namespace

QFuture<void> startUp(QQmlApplicationEngine &engine, DatabaseFactory &databases)
{
    try {
        initMpvLibrary();
        // libmpv refuses to start under a locale whose decimal point is not '.'.
        std::setlocale(LC_NUMERIC, "C");

        static constexpr ScreenOrientation all[] = {ScreenOrientation::PortraitUp, ScreenOrientation::PortraitDown,
                                                    ScreenOrientation::LandscapeLeft,
                                                    ScreenOrientation::LandscapeRight};
        requestScreenOrientations(std::begin(all), std::end(all));

        prepareSqlite();
        DatabaseFactory::setDefault(&databases);
    } catch (const std::exception &e) {
        QPromise<void> failed;
        failed.start();
        failed.setException(std::make_exception_ptr(std::runtime_error(e.what())));
        failed.finish();
        return failed.future();
    }

    return setupServiceLocator().then(&engine, [&engine] {
        sysInit();   // not waited for: the window shows while the catalogue loads
        showApp(engine);
    });
}
