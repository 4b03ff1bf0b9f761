#include "common/unhandled.h"

#include <QLoggingCategory>

// What no area waits for is printed under the app's own name.
Q_LOGGING_CATEGORY(lcUnhandled, "ostrel")

void printUnhandled(const char *what)
{
    qCWarning(lcUnhandled).noquote() << "Unhandled error:" << QString::fromUtf8(what);
}
