#pragma once

#include "platform/image_cache.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// Finds an item by objectName in the item tree (items made by Repeaters,
// Loaders and StackViews are not QObject children of the scene). A shown item
// wins over a hidden one of the same name (a hidden tab's catalogue has the
// same controls); a hidden one is found when no shown one exists.
inline QQuickItem *findItemIn(QQuickItem *root, const QString &objectName, bool shownOnly)
{
    if (!root || (shownOnly && !root->isVisible()))
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *found = findItemIn(child, objectName, shownOnly))
            return found;
    return nullptr;
}

inline QQuickItem *findItem(QQuickItem *root, const QString &objectName)
{
    if (QQuickItem *shown = findItemIn(root, objectName, true))
        return shown;
    return findItemIn(root, objectName, false);
}

inline QQuickItem *findItem(QQuickWindow *window, const QString &objectName)
{
    return findItem(window->contentItem(), objectName);
}

inline QPoint centreOf(const QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// A press, moves in small steps and a release, as a hand drags with a mouse.
inline void dragBy(QQuickWindow *window, QPoint from, QPoint by, int steps = 20)
{
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(window, from + by * i / steps, 16);
    QTest::mouseRelease(window, Qt::LeftButton, {}, from + by, 16);
}

// Loads the window as the app shows it, 800x600, and waits until it is on
// screen; null when it could not be shown.
inline QQuickWindow *showAppWindow(QQmlApplicationEngine &engine)
{
    installImageCache(engine);
    engine.load(QUrl(QStringLiteral("qrc:/Ostrel/Ui/MyApp.qml")));
    if (engine.rootObjects().isEmpty())
        return nullptr;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return nullptr;
    window->resize(800, 600);
    return QTest::qWaitForWindowExposed(window) ? window : nullptr;
}
