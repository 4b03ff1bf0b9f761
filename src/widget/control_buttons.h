#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// How the player controls look for the façade's values, and their two size
// sets: full size on the now-playing screen, compact in the mini-player. The
// QML elements read PageManager's values and ask here what to show, so the
// rules hold in one place and tests check them without a window. Enum values
// arrive from QML as their integers.
class ControlButtons : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ControlButtonsLook)
    QML_SINGLETON

public:
    using QObject::QObject;

    // The square that holds the play/pause button and its loading ring.
    Q_INVOKABLE static int boxSize(bool compact) { return compact ? 40 : 70; }
    Q_INVOKABLE static int playIconSize(bool compact) { return compact ? 25 : 50; }
    Q_INVOKABLE static int skipIconSize(bool compact) { return compact ? 25 : 45; }

    // Play/pause: the pause icon (and pause on press) only while playing; the
    // play icon otherwise, loading included. The ring shows while loading.
    Q_INVOKABLE static bool showsPause(int buttonState);
    Q_INVOKABLE static bool showsRing(int buttonState);

    // Repeat: "repeat" greyed when off, "repeat_one" for one song, "repeat"
    // lit for the playlist.
    Q_INVOKABLE static QString repeatIcon(int repeatState);
    Q_INVOKABLE static bool repeatLit(int repeatState);
    // What a screen reader says of the repeat button's state.
    Q_INVOKABLE static QString repeatDescription(int repeatState);
};
