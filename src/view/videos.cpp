#include "view/videos.h"

Videos::Videos(QObject *parent)
    : QObject(parent)
{
    connect(&_tabController, &PageController::indexChanged, this, [this] {
        const int index = _tabController.index();
        if (index == _shownIndex)
            return;
        _shownIndex = index;
        if (index == 0 || _audioRetained.value())
            emit tabShownAgain(index);
        else
            assignAndNotify(this, _audioRetained, true, &Videos::audioRetainedChanged);
    });
}

void Videos::selectTab(int index)
{
    _tabController.jumpTo(index);
}
