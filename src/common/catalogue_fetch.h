#pragma once

#include "platform/failure.h"
#include "platform/failure_kind.h"
#include "platform/row_block.h"
#include "platform/sqlite_database.h"

#include <QByteArray>
#include <QFuture>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>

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

extern const CatalogueList kLivestreamList;   // LivestreamRow
extern const CatalogueList kVideoList;        // MessageRow
extern const CatalogueList kAudioList;        // MessageRow

// The server's base address: the one set for this run (--catalogue) if any,
// else OSTREL_CATALOGUE_URL when set, else the address compiled in.
[[nodiscard]] QUrl catalogueBaseUrl();
void setCatalogueBaseUrl(const QUrl &url);   // before start-up; empty unsets
[[nodiscard]] QUrl catalogueUrl(const CatalogueList &list);

// How long a catalogue request may go without receiving anything before it
// is given up as failed (30 s; tests shorten it).
[[nodiscard]] std::chrono::milliseconds catalogueTransferTimeout();
void setCatalogueTransferTimeout(std::chrono::milliseconds timeout);

// The most an answer's body may hold, unpacked (64 MiB; tests lower it).
// A list of 100,000 messages is about 25 MB; a larger answer is refused
// before it is parsed, since parsing and storing take several times its
// size in memory.
[[nodiscard]] qint64 catalogueAnswerLimit();
void setCatalogueAnswerLimit(qint64 bytes);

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

// GETs the list (redirects followed, at most 5; given up after
// catalogueTransferTimeout() without progress) with an HTTP client of its own
// on the catalogue network thread, checks the answer (a 2xx status, a JSON
// content type) there and builds its rows on a pool thread: the UI thread
// only starts it. Fails with a CatalogueError naming the URL. UI thread.
QFuture<std::shared_ptr<CatalogueRows>> fetchCatalogueRows(const CatalogueList &list);
