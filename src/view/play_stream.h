#pragma once

#include "view/player_screen.h"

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
// ends or fails (a network blip, the server restarting) is opened again
// after a growing pause, so the picture returns without a tap.
class PlayStream : public PlayerScreen
{
    Q_OBJECT
    QML_NAMED_ELEMENT(PlayStreamState)
    Q_PROPERTY(QString url READ url NOTIFY urlChanged)

public:
    explicit PlayStream(QObject *parent = nullptr);
    ~PlayStream() override;

    [[nodiscard]] QString url() const { return _url; }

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

private:
    void _reopen();

    QString _url;
    ReconnectBackoff _backoff;
    QTimer _retry;
    bool _disposed = false;
};
