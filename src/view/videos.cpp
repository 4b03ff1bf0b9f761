/*
 * Forwards tab taps to a two-page controller, which ignores other indexes.
 */
#include "view/videos.h"

Videos::Videos(QObject *parent)
    : QObject(parent)
{
}

void Videos::selectTab(int index)
{
    _tabController.jumpTo(index);
}
