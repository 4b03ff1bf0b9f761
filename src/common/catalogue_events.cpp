/*
 * Keeps each table's last download failure by name and signals only when it changes.
 */
#include "common/catalogue_events.h"

QString CatalogueFailure::line() const
{
    const QString kind = listenerLine(reason, FailureSubject::Catalogue);
    // Without a kind the address is dropped too, never shown alone.
    return address.isEmpty() || kind.isEmpty() ? kind : kind + QLatin1Char(' ') + address;
}

CatalogueEvents &CatalogueEvents::instance()
{
    static CatalogueEvents events;
    return events;
}

void CatalogueEvents::setLastFailure(const QString &table, const CatalogueFailure &failure)
{
    // A table with no entry compares as a default-constructed failure.
    if (_failures.value(table) == failure)
        return;
    if (failure.isFailure())
        _failures.insert(table, failure);
    else
        _failures.remove(table);
    // Comes after the update, so slots calling lastFailure read the new state.
    emit lastFailureChanged(table);
}
