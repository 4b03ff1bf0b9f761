#pragma once

#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

// The process's one switch that keeps the display awake, over the session
// bus's org.freedesktop.ScreenSaver (Inhibit/UnInhibit). The last operation
// decides; neither waits for the bus. At most one inhibit is ever
// outstanding: while one is on its way, switching on again asks for nothing
// and switching off is done when its cookie arrives. A missing bus or
// service is said once on the console and otherwise ignored.
class WakeLock : public QObject
{
    Q_OBJECT
public:
    static WakeLock &instance();

    void switchOn();
    void switchOff();

    // Whether the last operation was "on" (not whether the service agreed).
    [[nodiscard]] bool isOn() const { return _wanted; }
    // Whether the service holds an inhibit of ours right now.
    [[nodiscard]] bool isHeld() const { return _cookie != 0; }

Q_SIGNALS:
    void heldChanged();

private:
    WakeLock() = default;
    void _inhibit();
    void _uninhibit();
    void _onInhibitReply(QDBusPendingCallWatcher *watcher);
    void _sayUnavailable(const QString &why);

    bool _wanted = false;
    bool _inhibitPending = false;
    uint _cookie = 0;
    bool _unavailableSaid = false;
};
