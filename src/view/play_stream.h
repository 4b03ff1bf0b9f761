#pragma once

#include "platform/failure_kind.h"
#include "view/live_watch.h"
#include "view/player_screen.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The live stream player screen's state: the stream looked up by the route's
// id and the request to open it. While the screen is shown, a stream that
// ends, fails or stalls (a network blip, the server restarting, a server
// that stops adding segments or hangs mid-segment) is opened again after a
// growing pause, so the picture returns without a tap; meanwhile the screen
// says which attempt comes and when. A lasting failure (not found, not
// allowed, a refused certificate, not a stream) is said as what it is and
// tried again at a slow pace. What to do when is LiveWatch's; this screen
// tells it what the player shows and runs its timers.
class PlayStream : public PlayerScreen
{
    Q_OBJECT
    QML_NAMED_ELEMENT(PlayStreamState)
    Q_PROPERTY(QString url READ url NOTIFY urlChanged)
    // The stream's title, looked up with its url: what a screen reader names the picture.
    Q_PROPERTY(QString title READ title NOTIFY urlChanged)
    Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY reconnectingChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    // The lasting failure in the listener's words ("直播尚未开始或地址无效（404）");
    // empty during an outage and while the stream plays.
    Q_PROPERTY(QString failureText READ failureText NOTIFY statusTextChanged)
    // The attempt under way or waited for since the stream dropped; 0 while it plays.
    Q_PROPERTY(int attempt READ attempt NOTIFY statusTextChanged)

public:
    explicit PlayStream(QObject *parent = nullptr);
    ~PlayStream() override;

    // The timing of screens made after this call (tests shorten it).
    static void setDefaultTiming(const LiveTiming &timing);
    [[nodiscard]] static LiveTiming defaultTiming();
    void setTiming(const LiveTiming &timing);
    [[nodiscard]] const LiveTiming &timing() const { return _timing; }

    [[nodiscard]] QString url() const { return _url; }
    [[nodiscard]] QString title() const { return _title; }
    [[nodiscard]] bool reconnecting() const { return _reconnecting; }
    [[nodiscard]] QString statusText() const { return _statusText; }
    [[nodiscard]] QString failureText() const { return listenerLine(_watch.failure(), FailureSubject::Live); }
    [[nodiscard]] int attempt() const { return _watch.attempt(); }

    // Looks the stream up in table livestream; not waited for.
    void _fetchUrl() override;
    // The stream ended or failed; it is opened again later, soon after an
    // outage, slowly after a lasting failure, never when its address is
    // refused. An end while a retry is pending changes nothing.
    Q_INVOKABLE void streamEnded(const QString &reason);
    void streamFailed(const QString &reason, const FailureReason &failure);
    [[nodiscard]] bool reconnectPending() const { return _retry.isActive(); }
    // The page is going away (after its view and player): no more retries,
    // and the display may sleep.
    Q_INVOKABLE void dispose();

Q_SIGNALS:
    void urlChanged();
    void openRequested(const QUrl &url);
    void reconnectingChanged();
    void statusTextChanged();

protected:
    void _followPlayer(MpvVideoItem *player) override;

private:
    [[nodiscard]] LiveWatch::Ms _now() const { return LiveWatch::Ms(_clock.elapsed()); }
    void _reopen();
    void _look();
    void _setReconnecting(bool reconnecting);
    void _updateStatus();

    QString _url;
    QString _title;
    LiveTiming _timing;
    LiveWatch _watch;
    QElapsedTimer _clock;
    QTimer _retry;
    // Looks at the player a few times a second while the screen is shown.
    QTimer _watchdog;
    bool _disposed = false;
    bool _reconnecting = false;
    QString _statusText;
};
