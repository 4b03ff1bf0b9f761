#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// A play position as the progress bars show it: "m:ss" under an hour,
// "h:mm:ss" from an hour on. Whole seconds, cut; a negative time reads 0:00.
[[nodiscard]] QString formatTimeLabel(qint64 milliseconds);

class TimeLabel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QString format(double milliseconds) const;
};
