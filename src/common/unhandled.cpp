#include "common/unhandled.h"

#include <QDebug>

void printUnhandled(const char *what)
{
    qWarning().noquote() << "Unhandled error:" << QString::fromUtf8(what);
}
