#pragma once

#include "view/player_screen.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>

// How long to wait before each new attempt to reach a live stream that
// dropped: 1, 2, 4 and 8 s, then every 10 s, from the start again once the
// stream plays.
class ReconnectBackoff
{
public:
    [[nodiscard]] std::chrono::milliseconds next();
    void reset() { _attempt = 0; }
    [[nodiscard]] int attempts() const { return _attempt; }

private:
    int _attempt = 0;
};

// The live stream player screen's state: the stream looked up by the route's
// id and the request to open it. While the screen is shown, a stream that
// ends, fails or stalls (a network blip, the server restarting, a server
// that stops adding segments or hangs mid-segment) is opened again after a
// growing pause, so the picture returns without a tap; meanwhile the screen
// says that it is reconnecting and when it tries next.
class PlayStream : public PlayerScreen
{
    Q_OBJECT
    QML_NAMED_ELEMENT(PlayStreamState)
    Q_PROPERTY(QString url READ url NOTIFY urlChanged)
    Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY reconnectingChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    // How long a stream that should play may go without a new frame or a
    // new position before it counts as dropped, in milliseconds.
    Q_PROPERTY(int stallLimit READ stallLimit WRITE setStallLimit NOTIFY stallLimitChanged)

public:
    explicit PlayStream(QObject *parent = nullptr);
    ~PlayStream() override;

    static constexpr int kDefaultStallLimit = 8000;

    [[nodiscard]] QString url() const { return _url; }
    [[nodiscard]] bool reconnecting() const { return _reconnecting; }
    [[nodiscard]] QString statusText() const { return _statusText; }
    [[nodiscard]] int stallLimit() const { return _stallLimit; }
    void setStallLimit(int ms);

    // Looks the stream up in table livestream; not waited for.
    void _fetchUrl() override;
    // The view reports that the stream plays (its first frame or position).
    Q_INVOKABLE void streamPlaying();
    // The view reports that the stream ended or failed; reopens it later.
    Q_INVOKABLE void streamEnded(const QString &reason);
    [[nodiscard]] bool reconnectPending() const { return _retry.isActive(); }
    // The page is going away (after its view and player): no more retries,
    // and the display may sleep.
    Q_INVOKABLE void dispose();

Q_SIGNALS:
    void urlChanged();
    void openRequested(const QUrl &url);
    void reconnectingChanged();
    void statusTextChanged();
    void stallLimitChanged();

protected:
    void _followPlayer(MpvVideoItem *player) override;

private:
    void _reopen();
    void _watch();
    void _progressed();
    void _setReconnecting(bool reconnecting);
    void _updateStatus();

    QString _url;
    ReconnectBackoff _backoff;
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
    int _stallLimit = kDefaultStallLimit;
};
