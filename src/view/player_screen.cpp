#include "view/player_screen.h"

Q_LOGGING_CATEGORY(lcPlayerScreens, "ostrel.screens")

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
