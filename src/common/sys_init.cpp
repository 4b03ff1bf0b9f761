#include "common/sys_init.h"

#include "common/catalogue_events.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"

#include <QLoggingCategory>
#include <QPointer>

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
                                               .arg(rows->elements));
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

// Ends a download's chain: prints its failure with its list. Never fails;
// true when the list was stored. (A chain cancelled at exit is let go: Qt
// 6.4's onFailed on a cancelled QFuture<T> reads a result that is not there.)
QFuture<bool> finish(QFuture<void> chain, QObject *context, const QString &what)
{
    return chain.then(context, [what](QFuture<void> ended) {
        try {
            ended.waitForFinished();   // finished already; rethrows its failure
            return true;
        } catch (const StoreError &e) {
            // The store said once, when it opened the file, that it cannot be written.
            if (e.kind() != StoreError::Kind::Unwritable)
                qCWarning(lcCatalogue).noquote() << what << "failed:" << e.message();
        } catch (const std::exception &e) {
            qCWarning(lcCatalogue).noquote() << what << "failed:" << QString::fromUtf8(e.what());
        } catch (...) {
            qCWarning(lcCatalogue).noquote() << what << "failed";
        }
        return false;
    });
}

} // namespace

QFuture<void> sysInit()
{
    (void)getIt().get<SqlManager>();
    auto *context = new QObject;   // the download's own, for its continuations
    // The three lists are fetched side by side and stored each on its own: one
    // list's failure leaves only that list's cached rows in place.
    QList<QFuture<bool>> lists;
    for (const CatalogueList *list : {&kLivestreamList, &kVideoList, &kAudioList})
        lists << finish(download(context, *list, true), context,
                        QStringLiteral("Catalogue download of %1").arg(QLatin1String(list->table)));
    return QtFuture::whenAll(lists.begin(), lists.end()).then(context, [context](const QList<QFuture<bool>> &) {
        context->deleteLater();
    });
}

QFuture<bool> refreshCatalogueList(const CatalogueList &list, QObject *screen, std::function<void()> reload)
{
    auto *context = new QObject;   // the refresh's own, for its continuations
    QPointer<QObject> target(screen);
    QFuture<void> chain = download(context, list, false).then(context, [target, reload = std::move(reload)] {
        if (!target)
            return;   // the screen went away while its refresh was running
        QMetaObject::invokeMethod(target, reload, Qt::QueuedConnection);
    });
    return finish(chain, context, QStringLiteral("Catalogue refresh of %1").arg(QLatin1String(list.table)))
        .then(context, [context](bool stored) {
            context->deleteLater();
            return stored;
        });
}
