#pragma once

#include <QFuture>
#include <QLoggingCategory>

class DatabaseFactory;
class QQmlApplicationEngine;

// What start-up says, e.g. why it failed.
Q_DECLARE_LOGGING_CATEGORY(lcStartup)

// Takes the process from a bare application object to the first frame:
// starts loading libmpv on a thread of its own, prepares SQLite, selects
// `databases` as the store's factory, fills the service registry and builds
// the window, hidden, while libmpv loads; then, once libmpv is there, starts
// the catalogue download without waiting for it and shows the window. Fails
// (and shows nothing) when a step before the download fails, e.g. when
// libmpv cannot be found.
QFuture<void> startUp(QQmlApplicationEngine &engine, DatabaseFactory &databases);

// Fills the process-wide registry in the order the rest of the app relies on:
// the audio handler first (so PageManager's constructor finds it), then the
// lazy PageManager and SqlManager. Completes when every entry is registered.
QFuture<void> setupServiceLocator();
