#include "audio_helpers/player_invoke.h"

#include "audio_helpers/page_manager.h"
#include "common/service_locator.h"
#include "platform/futures.h"

#include <QTimer>

#include <algorithm>

PageManager *PlayerInvoke::pageManager = nullptr;

namespace {

struct Request {
    QVariantList entries;
    int index = 0;
};

// The one pending request of the process and its timer (UI thread only).
Request g_request;
QTimer *g_debounceTimer = nullptr;

} // namespace

void playerPlayProcessDebounce(const QVariantList &entries, int index)
{
    if (!g_debounceTimer) {
        g_debounceTimer = new QTimer;   // lives as long as the process
        g_debounceTimer->setSingleShot(true);
        g_debounceTimer->setInterval(500);
        g_debounceTimer->setTimerType(Qt::PreciseTimer);   // a coarse timer may fire 25 ms early
        QObject::connect(g_debounceTimer, &QTimer::timeout, g_debounceTimer, [] {
            const QString id = g_request.entries.value(g_request.index).toMap().value(QStringLiteral("id")).toString();
            QFuture<void> run = PlayerInvoke::init(g_request.index, g_request.entries);   // takes pageManager
            PageManager *manager = PlayerInvoke::pageManager;
            // However the request ended, the screens show the player's item from now on.
            QFuture<void> settled = run.then(manager, [manager, id](QFuture<void> ended) {
                manager->requestSettled(id);
                ended.waitForFinished();   // passes a failure on
            });
            manager->reportFailure(settled, QStringLiteral("Cannot play the chosen message"));
        });
    }
    g_request = Request{entries, index};
    g_debounceTimer->start();   // restarting drops the older request
}

QFuture<void> PlayerInvoke::init(int index, const QVariantList &entries)
{
    if (!pageManager)
        pageManager = &getIt().get<PageManager>();
    PageManager *manager = pageManager;
    const bool wasShuffled = manager->isShuffleModeEnabled();

    // Past the end would leave the player with no entry to start from: the
    // last entry is the nearest one the user could have meant.
    const int start = std::clamp(index, 0, std::max<int>(0, int(entries.size()) - 1));

    return manager->stop()
        .then(manager, [manager] { return manager->setShuffleMode(ServiceShuffleMode::None); })
        .unwrap()
        .then(manager, [manager, entries, start] { return manager->loadPlaylistAndSet(entries, start); })
        .unwrap()
        .then(manager, [manager] { return manager->playAS(); })
        .unwrap()
        .then(manager, [manager, wasShuffled] {
            return wasShuffled ? manager->setShuffleMode(ServiceShuffleMode::All) : completed();
        })
        .unwrap();
}
