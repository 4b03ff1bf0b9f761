#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The items that take part in shared-element transitions, by tag. When the
// view changes between two pages that each show an item with the same tag,
// the item moves and scales from its place on one page to its place on the
// other (SharedCover.qml registers itself; CoverFlight.qml draws the move).
class SharedElements : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE void add(const QString &tag, QQuickItem *item);
    Q_INVOKABLE void remove(QQuickItem *item);

    // The item with `tag` inside `page` that is shown now (visible with all
    // its ancestors, and of some size); null when there is none.
    Q_INVOKABLE QQuickItem *shownIn(const QString &tag, QQuickItem *page) const;

    // Starts the move of the item tagged `tag` from `fromPage` to `toPage`,
    // drawn in `layer` above both; returns the flight, or null when either
    // page shows no such item.
    Q_INVOKABLE QQuickItem *fly(const QString &tag, QQuickItem *fromPage, QQuickItem *toPage, QQuickItem *layer);

private:
    struct Entry {
        QString tag;
        QPointer<QQuickItem> item;
    };
    QList<Entry> _entries;
};
