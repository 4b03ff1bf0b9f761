#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QQuickWindow;

// `OnScreen.shown` on any item: true while the item is visible (with all its
// ancestors, so not on a page a covering page hid) in a window that is on
// screen (mapped and exposed, not minimised). Animations that only decorate
// bind their running to it, so nothing animates that nobody sees.
class OnScreen : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("OnScreen is an attached property")
    QML_ATTACHED(OnScreen)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

public:
    explicit OnScreen(QQuickItem *item);
    static OnScreen *qmlAttachedProperties(QObject *object);

    [[nodiscard]] bool shown() const { return _shown; }

    // The rule itself: whether a visible item in `window` is seen.
    [[nodiscard]] static bool windowShows(const QQuickWindow *window);

Q_SIGNALS:
    void shownChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _watch(QQuickWindow *window);
    void _update();

    QQuickItem *_item;
    QPointer<QQuickWindow> _window;
    bool _shown = false;
};
