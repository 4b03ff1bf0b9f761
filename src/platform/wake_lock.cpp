/*
 * Turns a set of holders into one asynchronous Inhibit call and the UnInhibit that ends it. The
 * wish (_wanted) and the service's answer (_cookie, 0 when there is none) are kept apart, and a
 * reply is checked against the wish as it stands on arrival.
 */
#include "platform/wake_lock.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWakeLock, "ostrel.wakelock")

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

} // namespace

WakeLock &WakeLock::instance()
{
    static WakeLock *lock = new WakeLock;   // process-wide; lives until exit
    return *lock;
}

void WakeLock::hold(const void *holder)
{
    // A repeated hold leaves the set alone but still reaches switchOn(), which asks the bus again
    // if the earlier Inhibit failed.
    _holders.insert(holder);
    switchOn();
}

void WakeLock::release(const void *holder)
{
    // Stops here for an unknown holder: the set may be empty while switchOn() was called directly,
    // and going on would switch that off.
    if (!_holders.remove(holder))
        return;
    if (_holders.isEmpty())
        switchOff();
}

void WakeLock::switchOn()
{
    _wanted = true;
    if (_cookie == 0 && !_inhibitPending)
        _inhibit();
}

void WakeLock::switchOff()
{
    _wanted = false;
    if (_cookie != 0)
        _uninhibit();
    // An inhibit on its way is undone when its cookie arrives.
}

void WakeLock::_inhibit()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        _sayUnavailable(QStringLiteral("no session bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    const QString app = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("ostrel")
                                                                       : QCoreApplication::applicationName();
    call << app << QStringLiteral("Playing a video");
    // _cookie stays 0 until the reply, so this flag alone keeps a second switchOn() from sending
    // another Inhibit, whose cookie would overwrite the first.
    _inhibitPending = true;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &WakeLock::_onInhibitReply);
}

void WakeLock::_onInhibitReply(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    // Cleared before the error check, so that a later switchOn() can try again after a failure.
    _inhibitPending = false;
    QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        _sayUnavailable(reply.error().message());
        return;
    }
    _cookie = reply.value();
    if (_cookie == 0)
        return;
    emit heldChanged();
    // On, then off, then a reply of 7: the cookie is given back here at once, and heldChanged goes
    // out twice.
    if (!_wanted)
        _uninhibit();
}

void WakeLock::_uninhibit()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << _cookie;
    // The message has its own copy by now; zeroing at once lets the next switchOn() send a new
    // Inhibit.
    _cookie = 0;
    QDBusConnection::sessionBus().asyncCall(call);   // its answer changes nothing
    emit heldChanged();
}

void WakeLock::_sayUnavailable(const QString &why)
{
    if (_unavailableSaid)
        return;
    _unavailableSaid = true;
    qCWarning(lcWakeLock).noquote() << "The display may sleep during playback: the screen saver cannot be held (" + why + ")";
}
