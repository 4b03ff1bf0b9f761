#pragma once

#include "common/catalogue_json.h"

#include <QByteArray>
#include <QFuture>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>

extern const CatalogueList kLivestreamList;   // LivestreamRow
extern const CatalogueList kVideoList;        // MessageRow
extern const CatalogueList kAudioList;        // MessageRow

// The server's base address: the one set for this run (the command line's
// --catalogue or OSTREL_CATALOGUE_URL, read once at start) if any, else the
// address compiled in.
[[nodiscard]] QUrl catalogueBaseUrl();
void setCatalogueBaseUrl(const QUrl &url);   // before start-up; empty unsets
[[nodiscard]] QUrl catalogueUrl(const CatalogueList &list);

// How long a catalogue request may go without receiving anything before it
// is given up as failed (30 s; tests shorten it).
void setCatalogueTransferTimeout(std::chrono::milliseconds timeout);

// The most an answer's body may hold, unpacked (64 MiB; tests lower it).
// A list of 100,000 messages is about 25 MB; a larger answer is refused
// before it is parsed, since parsing and storing take several times its
// size in memory.
void setCatalogueAnswerLimit(qint64 bytes);

// GETs the list (redirects followed, at most 5; given up after
// the transfer timeout without progress) with an HTTP client of its own
// on the catalogue network thread, checks the answer (a 2xx status, a JSON
// content type) there and builds its rows on a pool thread: the UI thread
// only starts it. Fails with a CatalogueError naming the URL. UI thread.
QFuture<std::shared_ptr<CatalogueRows>> fetchCatalogueRows(const CatalogueList &list);
