#include "common/sys_init.h"

#include "common/catalogue_events.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

Q_LOGGING_CATEGORY(lcCatalogue, "ostrel.catalogue")

namespace {

// Fetches one list and replaces its table whole: the rows are built on a pool
// thread and stored by one store job, so a failed download, an unusable
// answer, a crash or a full disk never cost the cached list. Completes once
// the table holds the new list (and the screens were told).
QFuture<void> download(QObject *context, const CatalogueList &list, bool announce)
{
    const QString table = QLatin1String(list.table);
    const QString url = catalogueUrl(list).toString();
    return fetchCatalogueRows(list)
        .then(context,
              [table, url](const std::shared_ptr<CatalogueRows> &rows) {
                  for (const QString &problem : rows->problems)
                      qCWarning(lcCatalogue).noquote() << problem;
                  // An empty list is a real answer (no live stream right now);
                  // a list of nothing but unusable elements is not.
                  if (rows->rows.isEmpty() && rows->elements > 0)
                      throw CatalogueError(QStringLiteral("%1: none of its %2 elements can be stored; the cached rows are kept")
                                               .arg(url)
                                               .arg(rows->elements),
                                           {FailureKind::BadAnswer, 0});
                  // Moved, not copied: the store worker holds the only reference
                  // and frees the rows there.
                  return getIt().get<SqlManager>().replaceRows(table, rows->columns, std::move(rows->rows));
              })
        .unwrap()
        .then(context, [table, announce](qint64) {
            // A refresh reloads its own screen; the start-up download tells
            // whichever screen already shows the table.
            if (announce)
                emit CatalogueEvents::instance().tableReplaced(table);
        });
}

// The server a list is asked of, as the listener reads it: "127.0.0.1:8640".
QString serverAddress(const CatalogueList &list)
{
    return catalogueUrl(list).adjusted(QUrl::RemoveUserInfo).authority();
}

QFuture<bool> finish(QFuture<void> chain, QObject *context, const CatalogueList &list, const char *operation);

// Lets a download's own object go once its chain has ended. At exit Qt 6.4
// destroys the continuations still queued with its event list locked, which
// runs a chain's last step right there: a deleteLater then waits on that
// lock for ever and the process never ends. So these objects are the
// application's children, which it deletes itself as it ends.
void releaseLater(QObject *object)
{
    if (!QCoreApplication::closingDown())
        object->deleteLater();
}

// How often the lists whose cache was locked ask whether the lock has gone:
// they are stored within about this long of the release.
constexpr auto kReleasePoll = std::chrono::milliseconds(250);

// The lists waiting for another program's lock on the cache file to go, and
// the one probe that asks for all of them: they share the file, so one
// answer holds for each. UI thread.
struct ReleaseWait {
    QList<CatalogueList> lists;
    QTimer *probe = nullptr;   // the application's child while it runs
    bool asking = false;
};
ReleaseWait g_releaseWait;

// The store gave up on another program's lock: once the file can be written
// again the list is downloaded again (its rows were let go meanwhile: holding
// 100,000 rows for a lock that may last for good costs more than asking
// the server again), and the screens that show it are told.
void downloadWhenReleased(const CatalogueList &list)
{
    ReleaseWait &wait = g_releaseWait;
    const bool waiting = std::any_of(wait.lists.cbegin(), wait.lists.cend(),
                                     [&](const CatalogueList &l) { return qstrcmp(l.table, list.table) == 0; });
    if (!waiting)
        wait.lists << list;
    if (wait.probe)
        return;
    wait.probe = new QTimer(QCoreApplication::instance());
    wait.probe->setInterval(kReleasePoll);
    QObject::connect(wait.probe, &QTimer::timeout, wait.probe, [] {
        ReleaseWait &wait = g_releaseWait;
        if (wait.asking)
            return;
        wait.asking = true;
        getIt().get<SqlManager>().canWriteNow().then(wait.probe, [](bool writable) {
            ReleaseWait &wait = g_releaseWait;
            wait.asking = false;
            if (!writable)
                return;
            wait.probe->stop();
            releaseLater(std::exchange(wait.probe, nullptr));
            for (const CatalogueList &released : std::exchange(wait.lists, {})) {
                qCInfo(lcCatalogue).noquote()
                    << QStringLiteral("Catalogue download of %1: the cache file was released; downloading the list again")
                           .arg(QLatin1String(released.table));
                auto *context = new QObject(QCoreApplication::instance());
                finish(download(context, released, true), context, released, "download").then(context, [context](bool) {
                    releaseLater(context);
                });
            }
        });
    });
    wait.probe->start();
}

// Ends a download's chain: prints its failure with its list and tells the
// screens how it ended. Never fails; true when the list was stored. (A chain
// cancelled at exit is let go: Qt 6.4's onFailed on a cancelled QFuture<T>
// reads a result that is not there.)
QFuture<bool> finish(QFuture<void> chain, QObject *context, const CatalogueList &list, const char *operation)
{
    return chain.then(context, [list, operation](QFuture<void> ended) {
        const QString table = QLatin1String(list.table);
        const QString what = QStringLiteral("Catalogue %1 of %2").arg(QLatin1String(operation), table);
        CatalogueFailure failure{{FailureKind::Other, 0}, serverAddress(list)};
        try {
            ended.waitForFinished();   // finished already; rethrows its failure
            CatalogueEvents::instance().setLastFailure(table, {});
            return true;
        } catch (const CatalogueError &e) {
            failure.reason = e.reason();
            qCWarning(lcCatalogue).noquote() << what << "failed:" << e.message();
        } catch (const StoreError &e) {
            failure = {{FailureKind::NotStored, 0}, QString()};
            if (e.kind() == StoreError::Kind::Locked) {
                qCWarning(lcCatalogue).noquote()
                    << what << "failed:" << e.message() + QStringLiteral("; the list is downloaded again once the file is released");
                downloadWhenReleased(list);
            } else if (e.kind() != StoreError::Kind::Unwritable) {
                // The store said once, when it opened the file, that it cannot be written.
                qCWarning(lcCatalogue).noquote() << what << "failed:" << e.message();
            }
        } catch (const std::exception &e) {
            qCWarning(lcCatalogue).noquote() << what << "failed:" << QString::fromUtf8(e.what());
        } catch (...) {
            qCWarning(lcCatalogue).noquote() << what << "failed";
        }
        CatalogueEvents::instance().setLastFailure(table, failure);
        return false;
    });
}

} // namespace

QFuture<void> sysInit()
{
    (void)getIt().get<SqlManager>();
    auto *context = new QObject(QCoreApplication::instance());   // the download's own, for its continuations
    // The three lists are fetched side by side and stored each on its own: one
    // list's failure leaves only that list's cached rows in place.
    QList<QFuture<bool>> lists;
    for (const CatalogueList *list : {&kLivestreamList, &kVideoList, &kAudioList})
        lists << finish(download(context, *list, true), context, *list, "download");
    return QtFuture::whenAll(lists.begin(), lists.end()).then(context, [context](const QList<QFuture<bool>> &) {
        releaseLater(context);
    });
}

QFuture<bool> refreshCatalogueList(const CatalogueList &list, QObject *screen, std::function<void()> reload)
{
    auto *context = new QObject(QCoreApplication::instance());   // the refresh's own, for its continuations
    QPointer<QObject> target(screen);
    QFuture<void> chain = download(context, list, false).then(context, [target, reload = std::move(reload)] {
        if (!target)
            return;   // the screen went away while its refresh was running
        QMetaObject::invokeMethod(target, reload, Qt::QueuedConnection);
    });
    return finish(chain, context, list, "refresh")
        .then(context, [context](bool stored) {
            releaseLater(context);
            return stored;
        });
}
