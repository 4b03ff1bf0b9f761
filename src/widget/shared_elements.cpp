#include "widget/shared_elements.h"

#include "common/screen_log.h"

#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>


void SharedElements::add(const QString &tag, QQuickItem *item)
{
    if (!item)
        return;
    remove(item);
    _entries.append(Entry{tag, item});
}

void SharedElements::remove(QQuickItem *item)
{
    _entries.removeIf([item](const Entry &e) { return !e.item || e.item == item; });
}

QQuickItem *SharedElements::shownIn(const QString &tag, QQuickItem *page) const
{
    if (!page)
        return nullptr;
    for (const Entry &e : _entries) {
        QQuickItem *item = e.item;
        if (!item || e.tag != tag || !item->isVisible() || item->width() <= 0 || item->height() <= 0)
            continue;
        // A page that fades in is transparent at first: opacity does not count.
        for (QQuickItem *a = item; a; a = a->parentItem())
            if (a == page)
                return item;
    }
    return nullptr;
}

QQuickItem *SharedElements::fly(const QString &tag, QQuickItem *fromPage, QQuickItem *toPage, QQuickItem *layer)
{
    QQuickItem *from = shownIn(tag, fromPage);
    QQuickItem *to = shownIn(tag, toPage);
    // The layer may be made by C++ (the window's overlay); the pages are QML's.
    QQmlEngine *engine = qmlEngine(toPage);
    if (!from || !to || !layer || !engine)
        return nullptr;
    // Made in the engine's own context: the flight outlives a page that is
    // popped while it is under way.
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Ostrel/Ui/CoverFlight.qml")));
    QObject *made = component.createWithInitialProperties(
        {{QStringLiteral("parent"), QVariant::fromValue(layer)},
         {QStringLiteral("from"), QVariant::fromValue(from)},
         {QStringLiteral("to"), QVariant::fromValue(to)}},
        engine->rootContext());
    auto *flight = qobject_cast<QQuickItem *>(made);
    if (!flight) {
        qCWarning(lcScreens).noquote() << component.errorString();
        delete made;
        return nullptr;
    }
    // Kept by the layer until it lands and destroys itself.
    flight->setParent(layer);
    QQmlEngine::setObjectOwnership(flight, QQmlEngine::JavaScriptOwnership);
    return flight;
}
