#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class QDBusPendingCallWatcher;

// The process's one switch that keeps the display awake, over the session
// bus's org.freedesktop.ScreenSaver (Inhibit/UnInhibit). Players take and
// give back holds of their own: the display stays awake while anyone holds
// it, and one holder letting go never releases another's. Neither operation
// waits for the bus. At most one inhibit is ever
// outstanding: while one is on its way, switching on again asks for nothing
// and switching off is done when its cookie arrives. A missing bus or
// service is said once on the console and otherwise ignored.
class WakeLock : public QObject
{
    Q_OBJECT
public:
    static WakeLock &instance();

    // `holder` only names the hold (a player, a screen); taking a hold twice
    // or giving back one never taken changes nothing.
    void hold(const void *holder);
    void release(const void *holder);
    [[nodiscard]] bool holds(const void *holder) const { return _holders.contains(holder); }
    [[nodiscard]] int holderCount() const { return int(_holders.size()); }

    // Whether the last operation was "on" (not whether the service agreed).
    [[nodiscard]] bool isOn() const { return _wanted; }
    // Whether the service holds an inhibit of ours right now.
    [[nodiscard]] bool isHeld() const { return _cookie != 0; }

Q_SIGNALS:
    void heldChanged();

private:
    WakeLock() = default;
    // The switch itself, which the holds alone drive (a caller switching it
    // off would release every other holder's hold); the last one decides.
    void switchOn();
    void switchOff();
    void _inhibit();
    void _uninhibit();
    void _onInhibitReply(QDBusPendingCallWatcher *watcher);
    void _sayUnavailable(const QString &why);

    QSet<const void *> _holders;
    bool _wanted = false;
    bool _inhibitPending = false;
    uint _cookie = 0;
    bool _unavailableSaid = false;
};
