#pragma once

#include "common/catalogue_fetch.h"

#include <QFuture>
#include <QObject>

#include <functional>

// The start-up download: fetches the live streams, then the video messages,
// then the audio messages, replacing each table once its answer checked out.
// The first failure is printed and ends the download; the tables it did not
// reach keep their rows. The future is only for those who want to know when
// it is over (tests); it never fails.
QFuture<void> sysInit();

// A list refresh, as pulling a list screen down starts it: fetches the list
// again, replaces its table, then calls reload on screen's thread unless the
// screen is gone by then (the table is filled all the same). A failure leaves
// the table as it was and is printed. Returns at once; the future completes
// (never fails) with whether the list was stored, once the download has ended.
QFuture<bool> refreshCatalogueList(const CatalogueList &list, QObject *screen, std::function<void()> reload);
