#include "view/videos.h"

Videos::Videos(QObject *parent)
    : QObject(parent)
{
    // Told only when the index changes (an observed value), so every call
    // is another tab.
    connect(&_tabController, &PageController::indexChanged, this, [this] {
        const int index = _tabController.index();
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
