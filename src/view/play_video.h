#pragma once

#include "view/player_screen.h"

#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The video player screen's state: the message looked up by the route's id,
// its details as the screen shows them, and the request to open its media.
// The video view that plays it lives in the QML page and opens what
// openRequested hands it.
class PlayVideo : public PlayerScreen
{
    Q_OBJECT
    QML_NAMED_ELEMENT(PlayVideoState)
    Q_PROPERTY(QString url READ url NOTIFY detailsChanged)
    Q_PROPERTY(QString number READ number NOTIFY detailsChanged)
    Q_PROPERTY(QString title READ title NOTIFY detailsChanged)
    Q_PROPERTY(QString speaker READ speaker NOTIFY detailsChanged)
    Q_PROPERTY(QString attribution READ attribution NOTIFY detailsChanged)
    Q_PROPERTY(QString license READ license NOTIFY detailsChanged)
    Q_PROPERTY(QString licenseLine READ licenseLine NOTIFY detailsChanged)
    // What the view says instead of the player: an address it will not open.
    Q_PROPERTY(QString statusText READ statusText NOTIFY detailsChanged)

public:
    // Keeps the display awake from the screen's opening until its player
    // first stops playing or fails; from then on the player's own hold
    // alone keeps it awake while it plays.
    explicit PlayVideo(QObject *parent = nullptr);
    ~PlayVideo() override;

    [[nodiscard]] QString url() const { return _url; }
    [[nodiscard]] QString number() const { return _number; }
    [[nodiscard]] QString title() const { return _title; }
    [[nodiscard]] QString speaker() const { return _speaker; }
    [[nodiscard]] QString attribution() const { return _attribution; }
    [[nodiscard]] QString license() const { return _license; }
    // `license` alone without an attribution, else attribution, two spaces, licence.
    [[nodiscard]] QString licenseLine() const;
    [[nodiscard]] QString statusText() const { return _statusText; }

    // Looks the message up in table video; not waited for.
    void _fetchUrl() override;
    // Asks the view to open the url as a one-item playlist, playing at once.
    void initializePlayer();
    // The page is going away (after its view and player): the screen's hold
    // on the display ends.
    Q_INVOKABLE void dispose();

Q_SIGNALS:
    void detailsChanged();
    void openRequested(const QUrl &url);

protected:
    void _followPlayer(MpvVideoItem *player) override;

private:
    QString _url;
    QString _number;
    QString _title;
    QString _speaker;
    QString _attribution;
    QString _license;
    QString _statusText;
    bool _disposed = false;
};
