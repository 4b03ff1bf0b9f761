#include "audio_helpers/player_invoke.h"

#include "audio_helpers/page_manager.h"
#include "common/service_locator.h"
#include "platform/futures.h"

#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>

PageManager *PlayerInvoke::pageManager = nullptr;

namespace {

// The one pending request of the process and its timer (UI thread only):
// a whole list, or a long list's tapped entry and the list being built.
struct Request {
    QVariantList entries;
    int index = 0;
    std::optional<QVariantMap> tapped;
    QFuture<PlayRows> whole;
};
Request g_request;
QTimer *g_debounceTimer = nullptr;

QFuture<void> runRequest(const Request &request)
{
    return request.tapped ? PlayerInvoke::init(*request.tapped, request.whole)
                          : PlayerInvoke::init(request.index, request.entries);
}

QString idOf(const Request &request)
{
    const QVariantMap entry = request.tapped ? *request.tapped : request.entries.value(request.index).toMap();
    return entry.value(QStringLiteral("id")).toString();
}

void debounce(Request request)
{
    if (!g_debounceTimer) {
        g_debounceTimer = new QTimer;   // lives as long as the process
        g_debounceTimer->setSingleShot(true);
        g_debounceTimer->setInterval(500);
        g_debounceTimer->setTimerType(Qt::PreciseTimer);   // a coarse timer may fire 25 ms early
        QObject::connect(g_debounceTimer, &QTimer::timeout, g_debounceTimer, [] {
            const QString id = idOf(g_request);
            QFuture<void> run = runRequest(std::exchange(g_request, {}));   // takes pageManager
            PageManager *manager = PlayerInvoke::pageManager;
            // However the request ended, the screens show the player's item from now on.
            QFuture<void> settled = run.then(manager, [manager, id](QFuture<void> ended) {
                manager->requestSettled(id);
                ended.waitForFinished();   // passes a failure on
            });
            manager->reportFailure(settled, QStringLiteral("Cannot play the chosen message"));
        });
    }
    g_request = std::move(request);
    g_debounceTimer->start();   // restarting drops the older request
}

} // namespace

void playerPlayProcessDebounce(const QVariantList &entries, int index)
{
    debounce(Request{entries, index, std::nullopt, {}});
}

void playerPlayProcessDebounce(const QVariantMap &tapped, QFuture<PlayRows> whole)
{
    debounce(Request{{}, 0, tapped, std::move(whole)});
}

QFuture<void> PlayerInvoke::init(int index, const QVariantList &entries)
{
    // Past the end would leave the player with no entry to start from: the
    // last entry is the nearest one the user could have meant.
    const int start = std::clamp(index, 0, std::max<int>(0, int(entries.size()) - 1));
    return _run([entries, start](PageManager *manager) { return manager->loadPlaylistAndSet(entries, start); });
}

QFuture<void> PlayerInvoke::init(const QVariantMap &tapped, QFuture<PlayRows> whole)
{
    return _run([tapped, whole](PageManager *manager) { return manager->loadTappedAndSet(tapped, whole); });
}

QFuture<void> PlayerInvoke::_run(const std::function<QFuture<void>(PageManager *)> &load)
{
    if (!pageManager)
        pageManager = &getIt().get<PageManager>();
    PageManager *manager = pageManager;
    const bool wasShuffled = manager->isShuffleModeEnabled();
    return manager->stop()
        .then(manager, [manager] { return manager->setShuffleMode(ServiceShuffleMode::None); })
        .unwrap()
        .then(manager, [manager, load] { return load(manager); })
        .unwrap()
        .then(manager, [manager] { return manager->playAS(); })
        .unwrap()
        .then(manager, [manager, wasShuffled] {
            return wasShuffled ? manager->setShuffleMode(ServiceShuffleMode::All) : completed();
        })
        .unwrap();
}
