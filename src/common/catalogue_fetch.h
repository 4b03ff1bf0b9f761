#pragma once

#include "platform/failure.h"
#include "platform/sqlite_database.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

class QNetworkAccessManager;

// A catalogue answer that could not be used; what() says why and for which URL.
class CatalogueError : public Failure<CatalogueError>
{
public:
    using Failure::Failure;
};

// One of the three lists the catalogue server offers, and where it is kept.
struct CatalogueList {
    const char *query;      // appended to the base address
    const char *table;      // SqlManager table
    QStringList members;    // copied in this order; they become the row's columns
};

extern const CatalogueList kLivestreamList;   // LivestreamRow
extern const CatalogueList kVideoList;        // MessageRow
extern const CatalogueList kAudioList;        // MessageRow

// The server's base address: OSTREL_CATALOGUE_URL when set, else the address
// compiled in.
[[nodiscard]] QUrl catalogueBaseUrl();
[[nodiscard]] QUrl catalogueUrl(const CatalogueList &list);

// GETs the list (redirects followed, at most 5; no time-out) and completes with
// its "data" array only when the whole answer checked out: a 2xx status, a JSON
// content type, and an object with an array under "data". Otherwise it fails
// with a CatalogueError.
QFuture<QJsonArray> fetchCatalogueList(QNetworkAccessManager &network, const QUrl &url);

// The row of one element: the list's members by name, a missing one as null.
// Whole numbers stay whole numbers.
[[nodiscard]] ColumnValues buildRow(const CatalogueList &list, const QJsonObject &element);
