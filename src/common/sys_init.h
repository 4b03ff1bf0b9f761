#pragma once

#include "common/catalogue_fetch.h"

#include <QFuture>
#include <QObject>

#include <functional>

// The start-up download: fetches the three lists side by side and replaces
// each table whole once its answer checked out (CatalogueEvents tells the
// screens). Each failure is printed with its list, keeps that list's cached
// rows and is told to the screens (CatalogueEvents::lastFailure); a list the
// cache could not take because another program locked it is downloaded
// again once the lock has gone. The future is only for those who want to
// know when the first attempts are over (tests); it never fails.
QFuture<void> sysInit();

// A list refresh, as pulling a list screen down starts it: fetches the list
// again, replaces its table whole, tells CatalogueEvents, then calls reload on
// screen's thread unless the screen is gone by then (the table is filled all
// the same). A failure leaves the table as it was, is printed and told, as
// at start-up. Returns at once; the future completes (never fails) with
// whether the list was stored, once the download has ended.
QFuture<bool> refreshCatalogueList(const CatalogueList &list, QObject *screen, std::function<void()> reload);
