#pragma once

#include "common/observable.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// Remembers which of a fixed number of pages a page area or tab view shows.
// Changes come only from jumpTo: the areas it drives cannot be swiped.
class PageController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the screen whose pages it switches")
    Q_PROPERTY(int index READ index NOTIFY indexChanged)
    Q_PROPERTY(int count READ count CONSTANT)

public:
    PageController(int count, QObject *parent = nullptr);

    [[nodiscard]] int index() const { return _index.value(); }
    [[nodiscard]] int count() const { return _count; }

    // Shows page `index` at once; an index outside the pages is ignored.
    void jumpTo(int index);

signals:
    void indexChanged();

private:
    int _count;
    Observable<int> _index{0};
};
