#include "view/player_screen.h"

void PlayerScreen::setId(const QString &id)
{
    if (!assignAndNotify(this, _id, id, &PlayerScreen::idChanged))
        return;
    if (!_fetchStarted) {
        _fetchStarted = true;
        _fetchUrl();
    }
}
