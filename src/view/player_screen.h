#pragma once

#include "common/observable.h"
#include "platform/mpv_video_item.h"
#include "common/screen_log.h"

#include <QObject>
#include <QPointer>
#include <QString>



// What the video and live player screens share: the route's `id`, given once
// by the page, which starts the screen's lookup, and the page's player, whose
// states the screen follows.
class PlayerScreen : public QObject
{
    Q_OBJECT
    // The route's path parameter `id`, as text; setting it starts the lookup once.
    Q_PROPERTY(QString routeId READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(MpvVideoItem *player READ player WRITE setPlayer NOTIFY playerChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QString id() const { return _id.value(); }
    void setId(const QString &id);
    [[nodiscard]] MpvVideoItem *player() const { return _player; }
    void setPlayer(MpvVideoItem *player);

    // Looks the screen's row up by id; not waited for.
    Q_INVOKABLE virtual void _fetchUrl() = 0;

Q_SIGNALS:
    void idChanged();
    void playerChanged();
    // The lookup answered, whatever it found (after the screen acted on it).
    void lookedUp();

protected:
    // The page gave its player; connect to it with the screen as context.
    virtual void _followPlayer(MpvVideoItem *player) { Q_UNUSED(player); }
    QPointer<MpvVideoItem> _player;

private:
    Observable<QString> _id{QString()};
    bool _fetchStarted = false;
};
