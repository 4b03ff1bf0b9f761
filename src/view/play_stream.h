#pragma once

#include "platform/failure_kind.h"
#include "view/player_screen.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <vector>

// Every time the live screen keeps: how long it waits before each new
// attempt after an outage (the last step repeats), before each attempt after
// a lasting failure (a wrong address, a refused certificate), how long a
// stream that should play may show nothing new before it counts as dropped,
// and how often it looks. Tests shorten them all.
struct LiveTiming {
    std::vector<std::chrono::milliseconds> steps{std::chrono::seconds(1), std::chrono::seconds(2),
                                                 std::chrono::seconds(4), std::chrono::seconds(8),
                                                 std::chrono::seconds(10)};
    std::chrono::milliseconds lastingWait{std::chrono::seconds(30)};
    std::chrono::milliseconds stallLimit{std::chrono::seconds(8)};
    // Often enough for the countdown on screen to step by whole seconds.
    std::chrono::milliseconds watchInterval{250};
};

// The waits before each new attempt to reach a live stream that dropped,
// from the first step again once the stream plays.
class ReconnectBackoff
{
public:
    explicit ReconnectBackoff(std::vector<std::chrono::milliseconds> steps = LiveTiming{}.steps)
        : _steps(std::move(steps)) {}
    [[nodiscard]] std::chrono::milliseconds next();
    void reset() { _attempt = 0; }
    [[nodiscard]] int attempts() const { return _attempt; }

private:
    std::vector<std::chrono::milliseconds> _steps;
    int _attempt = 0;
};

// The live stream player screen's state: the stream looked up by the route's
// id and the request to open it. While the screen is shown, a stream that
// ends, fails or stalls (a network blip, the server restarting, a server
// that stops adding segments or hangs mid-segment) is opened again after a
// growing pause, so the picture returns without a tap; meanwhile the screen
// says which attempt comes and when. A lasting failure (not found, not
// allowed, a refused certificate, not a stream) is said as what it is and
// tried again at a slow pace.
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
    [[nodiscard]] QString failureText() const { return listenerLine(_failure, FailureSubject::Live); }
    [[nodiscard]] int attempt() const { return _attempt; }

    // Looks the stream up in table livestream; not waited for.
    void _fetchUrl() override;
    // The view reports that the stream plays (its first frame or position).
    Q_INVOKABLE void streamPlaying();
    // The view reports that the stream ended or failed; reopens it later,
    // soon after an outage, slowly after a lasting failure. An end while a
    // retry is pending changes nothing.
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
    void _reopen();
    void _watch();
    void _progressed();
    void _setReconnecting(bool reconnecting);
    void _updateStatus();

    QString _url;
    QString _title;
    LiveTiming _timing;
    ReconnectBackoff _backoff;
    // What the last attempt met, when it was lasting; the attempt that is
    // under way or waited for.
    FailureReason _failure;
    int _attempt = 0;
    QTimer _retry;
    bool _disposed = false;
    bool _reconnecting = false;
    QString _statusText;
    // The stall watchdog: what the player showed when last looked at, and
    // how long ago it last moved on.
    QTimer _watchdog;
    QElapsedTimer _sinceProgress;
    QElapsedTimer _droppedFor;
    quint64 _lastFrames = 0;
    double _lastPosition = -1;
};
