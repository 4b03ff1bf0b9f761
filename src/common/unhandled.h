#pragma once

#include <QFuture>
#include <QString>

#include <exception>

// Prints a failure that nobody waits for, the way an unhandled error would be
// reported: started-and-forgotten work must never fail silently.
void printUnhandled(const char *what);

template <typename T>
void reportUnhandled(QFuture<T> future)
{
    // One continuation that sees success and failure alike; it runs on
    // whichever thread settles the future, and printing is thread-safe.
    future.then([](QFuture<T> settled) {
        try {
            settled.waitForFinished();   // rethrows the failure, if any
        } catch (const std::exception &e) {
            printUnhandled(e.what());
        } catch (...) {
            printUnhandled("unknown error");
        }
    });
}
