#include "view/homepage.h"

HomePage::HomePage(QObject *parent)
    : QObject(parent)
{
    _startPlayerState();
    connect(&_controller, &PageController::indexChanged, this, [this] {
        if (_controller.index() == 1 && !_videosRetained) {
            _videosRetained = true;
            emit videosRetainedChanged();
        }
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
    if (index < 0 || index >= _controller.count() || index == _selectedIndex)
        return;
    _selectedIndex = index;
    emit selectedIndexChanged();
}

void HomePage::_startPlayerState()
{
    // The player state façade is wired here: look up PageManager and call its init.
}

void HomePage::_disposePlayerState()
{
    // The player state façade is wired here: call PageManager's dispose.
}
