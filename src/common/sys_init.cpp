#include "common/sys_init.h"

#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "common/unhandled.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QPointer>

Q_LOGGING_CATEGORY(lcCatalogue, "ostrel.catalogue")

namespace {

// Replaces the table's rows with the answer's elements. The table is emptied
// only now that the answer is known to be usable, so a failed download never
// costs the cached list. Inserts are issued without waiting: the store runs
// them in order, before anything issued later, and each fails on its own.
QFuture<void> replaceRows(QObject *context, const CatalogueList &list, const QJsonArray &data)
{
    SqlManager &sql = getIt().get<SqlManager>();
    const QString table = QLatin1String(list.table);
    return sql.deleteAll(table).then(context, [&sql, &list, table, data](qint64) {
        for (qsizetype i = 0; i < data.size(); ++i) {
            const QJsonValue element = data.at(i);
            if (!element.isObject()) {
                qCWarning(lcCatalogue).noquote()
                    << QStringLiteral("%1: element %2 of \"data\" is not an object; skipped").arg(table).arg(i);
                continue;
            }
            reportUnhandled(sql.insertMap(table, buildRow(list, element.toObject())));
        }
    });
}

QFuture<void> download(QNetworkAccessManager *network, const CatalogueList &list)
{
    return fetchCatalogueList(*network, catalogueUrl(list))
        .then(network, [network, &list](const QJsonArray &data) { return replaceRows(network, list, data); })
        .unwrap();
}

// Ends a download's chain: prints its failure and drops its HTTP client.
QFuture<void> finish(QFuture<void> chain, QNetworkAccessManager *network, const char *what)
{
    return chain
        .onFailed(network, [what](const std::exception &e) {
            qCWarning(lcCatalogue).noquote() << what << "failed:" << QString::fromUtf8(e.what());
        })
        .onFailed(network, [what] { qCWarning(lcCatalogue).noquote() << what << "failed"; })
        .then(network, [network] { network->deleteLater(); });
}

} // namespace

QFuture<void> sysInit()
{
    (void)getIt().get<SqlManager>();
    auto *network = new QNetworkAccessManager;
    QFuture<void> chain = download(network, kLivestreamList)
                              .then(network, [network] { return download(network, kVideoList); })
                              .unwrap()
                              .then(network, [network] { return download(network, kAudioList); })
                              .unwrap();
    return finish(chain, network, "Catalogue download");
}

QFuture<bool> refreshCatalogueList(const CatalogueList &list, QObject *screen, std::function<void()> reload)
{
    auto *network = new QNetworkAccessManager;
    QPointer<QObject> target(screen);
    QFuture<void> chain = download(network, list).then(network, [target, reload = std::move(reload)] {
        if (!target)
            return;   // the screen went away while its refresh was running
        // Not waited for: the reload's query is queued behind the inserts.
        QMetaObject::invokeMethod(target, reload, Qt::QueuedConnection);
    });
    auto stored = std::make_shared<bool>(false);
    return finish(chain.then(network, [stored] { *stored = true; }), network, "Catalogue refresh")
        .then([stored] { return *stored; });
}
