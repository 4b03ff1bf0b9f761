#pragma once

#include "platform/failure.h"
#include "platform/failure_kind.h"
#include "platform/row_block.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reading a catalogue answer's JSON into rows: no network, no store.

// A catalogue answer that could not be used; what() says why and for which
// URL, reason() says it by kind for the listener.
class CatalogueError : public Failure<CatalogueError>
{
public:
    CatalogueError(QString message, FailureReason reason) : Failure(std::move(message)), _reason(reason) {}
    [[nodiscard]] const FailureReason &reason() const { return _reason; }

private:
    FailureReason _reason;
};

// One of the three lists the catalogue server offers, and where it is kept.
struct CatalogueList {
    const char *query;      // appended to the base address
    const char *table;      // SqlManager table
    QStringList members;    // copied in this order; they become the row's columns
};

// The rows of one answer, ready for SqlManager::replaceRows.
struct CatalogueRows {
    QStringList columns;           // the list's members
    RowBlock rows;                 // one per storable element, in answer order
    qsizetype elements = 0;        // elements under "data"
    QStringList problems;          // one line per kind of unusable element or member
};

// Turns an answer's body into rows. Runs on any thread. Throws
// CatalogueError when the body is not a JSON object with an array under
// "data". Within it: an element that is not an object, or whose "id" is not
// an integral number or a text of digits (absent and null included), is
// skipped; a member that is an object, an array or true/false, or an address
// (url, thumbnail) that is a number, is stored as absent; of elements with
// the same id the later one is kept, in the earlier one's place. Each kind of
// problem is told once per answer, with the first element it was seen in; an
// empty "data" and repeated ids are told with how many elements came and how
// many rows are stored.
// The body is read in place where it has room for the parser's padding
// after its end (else copied once) and released as soon as it is parsed.
[[nodiscard]] CatalogueRows buildCatalogueRows(const CatalogueList &list, QByteArray body, const QString &url);

