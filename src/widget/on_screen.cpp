/*
 * Keeps one cached flag per item and works it out afresh in _update whenever something it depends
 * on may have changed. The item's own signals report its visibility and a move to another window;
 * the window's signal and an event filter report the rest. _watch moves both window hooks
 * together, so at most one window is followed at a time.
 */
#include "widget/on_screen.h"

#include <QEvent>
#include <QQuickItem>
#include <QQuickWindow>

OnScreen::OnScreen(QQuickItem *item) : QObject(item), _item(item)
{
    connect(item, &QQuickItem::visibleChanged, this, &OnScreen::_update);
    connect(item, &QQuickItem::windowChanged, this, [this](QQuickWindow *window) {
        _watch(window);
        _update();
    });
    // An item already in a window sends no windowChanged for it, so the first window is hooked
    // here.
    _watch(item->window());
    _update();
}

OnScreen *OnScreen::qmlAttachedProperties(QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    return item ? new OnScreen(item) : nullptr;
}

bool OnScreen::windowShows(const QQuickWindow *window)
{
    return window && window->isVisible() && window->isExposed() && window->visibility() != QWindow::Minimized;
}

bool OnScreen::eventFilter(QObject *watched, QEvent *event)
{
    // A window has no signal for being exposed: the platform's expose event
    // says it, and isExposed() already tells the new state when it arrives.
    if (watched == _window && (event->type() == QEvent::Expose || event->type() == QEvent::Show
                               || event->type() == QEvent::Hide))
        _update();
    // The window still needs these events itself, so none is consumed.
    return false;
}

void OnScreen::_watch(QQuickWindow *window)
{
    if (_window == window)
        return;
    if (_window) {
        _window->removeEventFilter(this);
        disconnect(_window, nullptr, this, nullptr);
    }
    _window = window;
    if (window) {
        window->installEventFilter(this);
        connect(window, &QWindow::visibilityChanged, this, &OnScreen::_update);
    }
}

void OnScreen::_update()
{
    const bool shown = _item->isVisible() && windowShows(_window);
    if (shown == _shown)
        return;
    _shown = shown;
    emit shownChanged();
}
