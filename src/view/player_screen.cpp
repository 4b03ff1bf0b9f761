#include "view/player_screen.h"

void PlayerScreen::setId(const QString &id)
{
    if (id == _id)
        return;
    _id = id;
    emit idChanged();
    if (!_fetchStarted) {
        _fetchStarted = true;
        _fetchUrl();
    }
}
