#pragma once

#include "common/observable.h"
#include "widget/screen_log.h"

#include <QObject>
#include <QString>

// What the video and live player screens share: the route's `id`, given once
// by the page, which starts the screen's lookup.
class PlayerScreen : public QObject
{
    Q_OBJECT
    // The route's path parameter `id`, as text; setting it starts the lookup once.
    Q_PROPERTY(QString routeId READ id WRITE setId NOTIFY idChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QString id() const { return _id.value(); }
    void setId(const QString &id);

    // Looks the screen's row up by id; not waited for.
    Q_INVOKABLE virtual void _fetchUrl() = 0;

Q_SIGNALS:
    void idChanged();

private:
    Observable<QString> _id{QString()};
    bool _fetchStarted = false;
};
