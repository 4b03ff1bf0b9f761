/*
 * Keeps the selected index in step with taps and page changes, and ties the player state's start
 * and end to this object's lifetime.
 */
#include "view/homepage.h"

#include "audio_helpers/page_manager.h"
#include "common/service_locator.h"

HomePage::HomePage(QObject *parent)
    : QObject(parent)
{
    _startPlayerState();
    connect(&_controller, &PageController::indexChanged, this, [this] {
        // One-way: reaching index 1 sets the flag, and moving to another page does not clear it
        // here.
        if (_controller.index() == 1)
            assignAndNotify(this, _videosRetained, true, &HomePage::videosRetainedChanged);
    });
}

HomePage::~HomePage()
{
    _disposePlayerState();
}

void HomePage::_onItemTapped(int index)
{
    _setSelectedIndex(index);
    _controller.jumpTo(index);
}

void HomePage::_onItemPage(int index)
{
    _setSelectedIndex(index);
}

void HomePage::_setSelectedIndex(int index)
{
    // With a count of 3, 0 to 2 pass; -1 and 3 leave the selection as it was.
    if (index < 0 || index >= _controller.count())
        return;
    assignAndNotify(this, _selectedIndex, index, &HomePage::selectedIndexChanged);
}

void HomePage::_startPlayerState()
{
    // The first lookup builds the façade; from here on it follows the handler.
    getIt().get<PageManager>().init();
}

void HomePage::_disposePlayerState()
{
    getIt().get<PageManager>().dispose();
}
