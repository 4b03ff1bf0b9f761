#pragma once
// What the catalogue benchmarks share: a catalogue server on loopback that
// the app's downloads use, and the app's store in the benchmark's home.
#include "common/catalogue_fetch.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"

#include <httplib.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <thread>

// Serves `server` on a free loopback port from a thread of its own and points
// the app's catalogue address at it. After server.stop(), join the thread.
struct Serving {
    std::thread thread;
    int port = 0;
};
inline Serving serveCatalogue(httplib::Server &server)
{
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    setCatalogueBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    return {std::move(serving), port};
}

// The store the app's screens and downloads use, on `databases`.
inline SqlManager &useStore(DatabaseFactory &databases)
{
    DatabaseFactory::setDefault(&databases);
    getIt().registerLazySingleton<SqlManager>([] { return new SqlManager; });
    return getIt().get<SqlManager>();
}
