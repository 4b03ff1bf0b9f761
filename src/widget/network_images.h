#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// Lets NetworkImage.qml decide what to load: it fetches only what this allows.
class NetworkImages : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The URL to load for a thumbnail text, or an empty URL when it must not be fetched.
    Q_INVOKABLE QUrl fetchableUrl(const QString &text) const;
};
