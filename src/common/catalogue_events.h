#pragma once

#include <QObject>
#include <QString>

// Tells the list screens that a catalogue table now holds a new list, so a
// screen that read the table earlier (before the start-up download stored it)
// can read it again. UI thread only.
class CatalogueEvents : public QObject
{
    Q_OBJECT
public:
    [[nodiscard]] static CatalogueEvents &instance();

signals:
    // table: "livestream", "video" or "video_audio"; emitted once the
    // table's rows were replaced whole.
    void tableReplaced(const QString &table);
};
