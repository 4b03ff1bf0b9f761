#pragma once

#include "platform/failure_kind.h"

#include <QHash>
#include <QObject>
#include <QString>

// Why the last download of a list failed, and where it went.
struct CatalogueFailure {
    FailureReason reason;   // None: the last download stored the list
    QString address;        // the server it asked ("127.0.0.1:8640"); empty when the cache failed

    [[nodiscard]] bool isFailure() const { return reason.isFailure(); }
    // In the listener's words: "无法连接服务器 127.0.0.1:8640"; empty when none.
    [[nodiscard]] QString line() const;
    friend bool operator==(const CatalogueFailure &, const CatalogueFailure &) = default;
};

// Tells the list screens that a catalogue table now holds a new list, so a
// screen that read the table earlier (before the start-up download stored it)
// can read it again, and how the last download of each list ended. UI thread
// only.
class CatalogueEvents : public QObject
{
    Q_OBJECT
public:
    [[nodiscard]] static CatalogueEvents &instance();

    // table: "livestream", "video" or "video_audio".
    [[nodiscard]] CatalogueFailure lastFailure(const QString &table) const { return _failures.value(table); }
    // The start-up download and the pulls say how each download ended; a
    // failure with kind None (a list stored) clears the table's.
    void setLastFailure(const QString &table, const CatalogueFailure &failure);

signals:
    // Emitted once the table's rows were replaced whole.
    void tableReplaced(const QString &table);
    void lastFailureChanged(const QString &table);

private:
    QHash<QString, CatalogueFailure> _failures;
};
