#pragma once

#include <QFuture>

// Futures settled at once: a command with nothing to wait for, and a failure
// found before any work started.
[[nodiscard]] inline QFuture<void> completed()
{
    return QtFuture::makeReadyFuture();
}

template <typename T = void, typename Error>
[[nodiscard]] QFuture<T> failedWith(const Error &error)
{
    return QtFuture::makeExceptionalFuture<T>(error);
}
