/*
 * Decides what keys, seek gestures and focus changes do, largely in static functions that work on
 * the values passed in. AudioKeys::handle gathers PageManager's state and the focused item into a
 * State, asks actionFor, then calls the manager. KeyboardFocus and EnterActivates are event
 * filters instead, one on an item and one on a window, and they move the filter when that object
 * changes. From the key rules, -1, None or false means the key has no use here.
 */
#include "widget/key_handling.h"

#include "audio_helpers/page_manager.h"
#include "common/service_locator.h"
#include "widget/control_buttons.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QQuickWindow>

#include <algorithm>

int ListKeys::moveTo(int key, int current, int count, int columns, int pageLines)
{
    if (count <= 0)
        return -1;
    // At least one column, or the divisions below would divide by zero; at least one page line, or
    // Page Up and Page Down would not move.
    columns = std::max(1, columns);
    const int page = std::max(1, pageLines) * columns;
    const int last = count - 1;
    // Nothing current yet: any key that moves lands on the first item, or on
    // the last for End.
    const bool none = current < 0 || current > last;
    const int from = none ? 0 : current;
    const int line = from / columns;
    const int lastLine = last / columns;

    switch (key) {
    case Qt::Key_Up:
        return none ? 0 : (line > 0 ? from - columns : from);
    // With 10 items in 4 columns, Down from 5 goes to 9, from 6 also to 9 because there is no 10,
    // and from 9 it stays.
    case Qt::Key_Down:
        if (none)
            return 0;
        // A shorter last line: going down from above its end lands on its last tile.
        return from + columns <= last ? from + columns : (line < lastLine ? last : from);
    case Qt::Key_Left:
        if (columns == 1)
            return -1;
        // Left and Right run on across line ends: in 4 columns, Left from 4 goes to 3 on the line
        // above.
        return none ? 0 : std::max(0, from - 1);
    case Qt::Key_Right:
        if (columns == 1)
            return -1;
        return none ? 0 : std::min(last, from + 1);
    case Qt::Key_PageUp:
        // Less than a page from the top, the same column on the first line: with 4 columns and 2
        // page lines, 6 goes to 2.
        return none ? 0 : (from - page >= 0 ? from - page : from % columns);
    case Qt::Key_PageDown:
        if (none)
            return 0;
        if (from + page <= last)
            return from + page;
        // Short of a whole page: the same column on the last line, or the
        // last tile when that line is too short.
        return std::min(last, lastLine * columns + from % columns);
    case Qt::Key_Home:
        return 0;
    case Qt::Key_End:
        return last;
    default:
        return -1;
    }
}

bool ListKeys::activates(int key, int modifiers)
{
    // Modifiers other than the keypad's belong to shortcuts.
    if (Qt::KeyboardModifiers(modifiers) & ~Qt::KeypadModifier)
        return false;
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Select;
}

double SeekRules::seekTarget(int key, double current, double total, double step)
{
    // Written as a negation so that a NaN total also counts as no length.
    if (!(total > 0))
        return -1;
    switch (key) {
    // With a step of 5 in a total of 60, Left from 3 gives 0 and Right from 58 gives 60.
    case Qt::Key_Left: return std::clamp(current - step, 0.0, total);
    case Qt::Key_Right: return std::clamp(current + step, 0.0, total);
    case Qt::Key_Home: return 0;
    case Qt::Key_End: return total;
    default: return -1;
    }
}

double SeekRules::pointerTarget(double x, double trackStart, double trackWidth, double total)
{
    if (!(trackWidth > 0))
        return 0;
    // On a track starting at 50 and 200 wide, x = 150 is half way, so a total of 60 gives 30; x =
    // 20 is held to 0.
    return std::clamp((x - trackStart) / trackWidth, 0.0, 1.0) * total;
}

double SeekRules::fraction(double position, double total)
{
    return total > 0 ? std::clamp(position / total, 0.0, 1.0) : 0;
}

AudioKeys::Action AudioKeys::actionFor(int key, Qt::KeyboardModifiers modifiers, const State &state)
{
    // Checked before the key, so the media keys too are left alone in these states.
    if (!state.loaded || state.busyElsewhere)
        return Action::None;
    const Action toggle = state.playing ? Action::Pause : Action::Play;
    switch (key) {
    case Qt::Key_Space:
        // Space with Ctrl, Shift or the like is left to shortcuts; the media keys below act
        // whatever the modifiers.
        return (modifiers & ~Qt::KeypadModifier) ? Action::None : toggle;
    case Qt::Key_MediaTogglePlayPause:
        return toggle;
    case Qt::Key_MediaPlay:
        return Action::Play;
    case Qt::Key_MediaPause:
        return Action::Pause;
    // As the skip buttons: nothing to skip to at the ends of the queue.
    case Qt::Key_MediaNext:
        return state.isLast ? Action::None : Action::Next;
    case Qt::Key_MediaPrevious:
        return state.isFirst ? Action::None : Action::Previous;
    default:
        return Action::None;
    }
}

bool AudioKeys::busyElsewhere(QObject *focusObject)
{
    if (!focusObject)
        return false;
    // Matched by class name because Qt Quick's public headers do not declare these types;
    // inherits() also accepts their subclasses.
    if (focusObject->inherits("QQuickTextInput") || focusObject->inherits("QQuickTextEdit"))
        return true;
    auto *item = qobject_cast<QQuickItem *>(focusObject);
    // The focus may sit deep inside a popup, so the whole chain of visual parents is searched.
    for (QQuickItem *i = item; i; i = i->parentItem())
        if (i->inherits("QQuickPopupItem"))
            return true;
    // A popup that is open without the focus (one that does not take it)
    // still holds the keys: they are for the choice the user is making.
    QQuickWindow *window = item ? item->window() : nullptr;
    if (!window)
        return false;
    const auto top = window->contentItem()->childItems();
    for (QQuickItem *layer : top) {
        if (!layer->inherits("QQuickOverlay"))
            continue;
        const auto popups = layer->childItems();
        for (QQuickItem *popup : popups)
            if (popup->isVisible() && popup->inherits("QQuickPopupItem"))
                return true;
    }
    return false;
}

bool AudioKeys::handle(int key, int modifiers, QQuickItem *page)
{
    QQuickWindow *window = page ? page->window() : nullptr;
    PageManager &manager = getIt().get<PageManager>();
    State state;
    state.loaded = manager.currentSong().has_value();
    // Asks the same rule as the button, so the key does what the button shows: while loading, that
    // is Play.
    state.playing = ControlButtons::showsPause(int(manager.playButton()));
    state.isFirst = manager.isFirstSong();
    state.isLast = manager.isLastSong();
    state.busyElsewhere = busyElsewhere(window ? window->activeFocusItem() : nullptr);
    switch (actionFor(key, Qt::KeyboardModifiers(modifiers), state)) {
    case Action::None: return false;
    case Action::Play: manager.playFromUi(); return true;
    case Action::Pause: manager.pauseFromUi(); return true;
    case Action::Next: manager.nextFromUi(); return true;
    case Action::Previous: manager.previousFromUi(); return true;
    }
    return false;
}

bool KeyboardFocus::fromKeyboard(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

void KeyboardFocus::setTarget(QQuickItem *target)
{
    if (target == _target)
        return;
    // Without both removals, focus changes of the old target would still reach this object.
    if (_target) {
        _target->removeEventFilter(this);
        disconnect(_target, nullptr, this, nullptr);
    }
    _target = target;
    // How a new target got its focus is unknown, so it has no ring until a keyboard FocusIn or
    // keysUsed.
    _byKeyboard = false;
    if (_target) {
        _target->installEventFilter(this);
        // The filter looks only at FocusIn; this signal also reports the loss of focus, which must
        // hide the ring.
        connect(_target, &QQuickItem::activeFocusChanged, this, &KeyboardFocus::update);
    }
    update();
    emit targetChanged();
}

bool KeyboardFocus::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _target && event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // The window coming back, a popup closing or a page returning gives
        // the focus back as it was: so does its ring. Only a click or the
        // keyboard changes how the item holds it.
        if (reason == Qt::MouseFocusReason || fromKeyboard(reason))
            _byKeyboard = fromKeyboard(reason);
        update();
    }
    return QObject::eventFilter(watched, event);
}

void KeyboardFocus::setByKeyboard(bool v)
{
    _byKeyboard = v;
    update();
}

void KeyboardFocus::update()
{
    // The QPointer turns null when the target is destroyed, so this reads as false then.
    const bool v = _target && _target->hasActiveFocus() && _byKeyboard;
    assignAndNotify(this, _visualFocus, v, &KeyboardFocus::visualFocusChanged);
}

void EnterActivates::setWindow(QQuickWindow *window)
{
    if (window == _window)
        return;
    if (_window)
        _window->removeEventFilter(this);
    _window = window;
    if (window)
        window->installEventFilter(this);
    emit windowChanged();
}

bool EnterActivates::standsForSpace(const QObject *focus)
{
    if (!focus)
        return false;
    if (focus->inherits("QQuickAbstractButton"))
        return true;
    // An open selector's list takes Enter as the choice.
    if (focus->inherits("QQuickComboBox")) {
        // An object without these properties gives an invalid variant, which reads as null or
        // false. An editable selector keeps Enter for its text.
        const auto *popup = focus->property("popup").value<QObject *>();
        return !(popup && popup->property("visible").toBool()) && !focus->property("editable").toBool();
    }
    return false;
}

bool EnterActivates::eventFilter(QObject *watched, QEvent *event)
{
    // Press and release are both translated: a button clicks when Space is released, so a press
    // alone would leave it held down.
    if (watched != _window || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // The keypad's Enter carries KeypadModifier, so that one is masked out before the modifiers
    // are tested.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        || (key->modifiers() & ~Qt::KeypadModifier))
        return false;
    QQuickItem *focus = _window->activeFocusItem();
    if (!standsForSpace(focus))
        return false;
    // Keeps the event type and the auto-repeat flag, so a held Enter looks like a held Space.
    QKeyEvent space(event->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
    // Sent straight to the item and not to the window, so it does not come back through this
    // filter.
    QCoreApplication::sendEvent(focus, &space);
    // The original Enter stops here even if the item ignored the Space.
    return true;
}
