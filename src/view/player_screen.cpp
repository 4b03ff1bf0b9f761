/*
 * Runs the subclass's lookup once, after the first accepted id, and passes each new player to the
 * subclass once the old one's connections to this screen are cut.
 */
#include "view/player_screen.h"

#include "platform/mpv_video_item.h"

void PlayerScreen::setId(const QString &id)
{
    if (!assignAndNotify(this, _id, id, &PlayerScreen::idChanged))
        return;
    if (!_fetchStarted) {
        _fetchStarted = true;
        _fetchUrl();
    }
}

void PlayerScreen::setPlayer(MpvVideoItem *player)
{
    if (player == _player)
        return;
    if (_player)
        disconnect(_player, nullptr, this, nullptr);
    _player = player;
    emit playerChanged();
    if (player)
        _followPlayer(player);
}
