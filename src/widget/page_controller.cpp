/*
 * Drops indexes outside the pages silently and passes the rest to assignAndNotify.
 */
#include "widget/page_controller.h"

PageController::PageController(int count, QObject *parent)
    : QObject(parent)
    , _count(count)
{
}

void PageController::jumpTo(int index)
{
    if (index < 0 || index >= _count)
        return;
    assignAndNotify(this, _index, index, &PageController::indexChanged);
}
