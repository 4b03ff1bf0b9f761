/*
 * Gives all callers one shared event object.
 */
#include "common/catalogue_events.h"

CatalogueEvents &CatalogueEvents::instance()
{
    // Built on first call, so it belongs to that caller's thread.
    static CatalogueEvents events;
    return events;
}
