#include "common/sys_init.h"

#include "common/catalogue_events.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QPointer>

Q_LOGGING_CATEGORY(lcCatalogue, "ostrel.catalogue")

namespace {

// Fetches one list and replaces its table whole: the rows are built on a pool
// thread and stored by one store job, so a failed download, an unusable
// answer, a crash or a full disk never cost the cached list. Completes once
// the table holds the new list (and the screens were told).
QFuture<void> download(QNetworkAccessManager *network, const CatalogueList &list)
{
    const QString table = QLatin1String(list.table);
    const QString url = catalogueUrl(list).toString();
    return fetchCatalogueRows(*network, list)
        .then(network,
              [table, url](const std::shared_ptr<CatalogueRows> &rows) {
                  for (const QString &problem : rows->problems)
                      qCWarning(lcCatalogue).noquote() << problem;
                  // An empty list is a real answer (no live stream right now);
                  // a list of nothing but unusable elements is not.
                  if (rows->rows.isEmpty() && rows->elements > 0)
                      throw CatalogueError(QStringLiteral("%1: none of its %2 elements can be stored; the cached rows are kept")
                                               .arg(url)
                                               .arg(rows->elements));
                  // Moved, not copied: the store worker holds the only reference
                  // and frees the rows there.
                  return getIt().get<SqlManager>().replaceAll(table, rows->columns, std::move(rows->rows));
              })
        .unwrap()
        .then(network, [table](qint64) { emit CatalogueEvents::instance().tableReplaced(table); });
}

// Ends a download's chain: prints its failure with its list. Never fails;
// true when the list was stored.
QFuture<bool> finish(QFuture<void> chain, QObject *context, const QString &what)
{
    return chain.then(context, [] { return true; })
        .onFailed(context,
                  [what](const std::exception &e) {
                      qCWarning(lcCatalogue).noquote() << what << "failed:" << QString::fromUtf8(e.what());
                      return false;
                  })
        .onFailed(context, [what] {
            qCWarning(lcCatalogue).noquote() << what << "failed";
            return false;
        });
}

} // namespace

QFuture<void> sysInit()
{
    (void)getIt().get<SqlManager>();
    auto *network = new QNetworkAccessManager;
    // The three lists are fetched side by side and stored each on its own: one
    // list's failure leaves only that list's cached rows in place.
    QList<QFuture<bool>> lists;
    for (const CatalogueList *list : {&kLivestreamList, &kVideoList, &kAudioList})
        lists << finish(download(network, *list), network,
                        QStringLiteral("Catalogue download of %1").arg(QLatin1String(list->table)));
    return QtFuture::whenAll(lists.begin(), lists.end()).then(network, [network](const QList<QFuture<bool>> &) {
        network->deleteLater();
    });
}

QFuture<bool> refreshCatalogueList(const CatalogueList &list, QObject *screen, std::function<void()> reload)
{
    auto *network = new QNetworkAccessManager;
    QPointer<QObject> target(screen);
    QFuture<void> chain = download(network, list).then(network, [target, reload = std::move(reload)] {
        if (!target)
            return;   // the screen went away while its refresh was running
        QMetaObject::invokeMethod(target, reload, Qt::QueuedConnection);
    });
    return finish(chain, network, QStringLiteral("Catalogue refresh of %1").arg(QLatin1String(list.table)))
        .then(network, [network](bool stored) {
            network->deleteLater();
            return stored;
        });
}
