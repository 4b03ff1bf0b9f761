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
    // Runs on whichever thread settles the future; printing is thread-safe.
    future.onFailed([](const std::exception &e) {
        printUnhandled(e.what());
        if constexpr (!std::is_void_v<T>)
            return T{};
    }).onFailed([] {
        printUnhandled("unknown error");
        if constexpr (!std::is_void_v<T>)
            return T{};
    });
}
