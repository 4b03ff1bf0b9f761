#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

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

// Work longer than a frame, on a pool thread: the future holds what `fn`
// returns, or whatever it threw (rethrown as itself where the result is read).
// `fn` must be copyable; it runs on a pool thread.
template <typename Fn, typename T = std::invoke_result_t<std::decay_t<Fn> &>>
[[nodiscard]] QFuture<T> onPool(Fn &&fn)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    QThreadPool::globalInstance()->start([promise, fn = std::forward<Fn>(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<T>)
                fn();
            else
                promise->addResult(fn());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// Freeing a container of 100,000 entries takes longer than a frame: when
// these are its last holders, a pool thread lets it go. The values go in the
// order given; implicitly shared entries are fine (their counts are atomic).
template <typename... T>
    requires(std::is_rvalue_reference_v<T &&> && ...)
void releaseOnPool(T &&...values)
{
    QThreadPool::globalInstance()->start([held = std::tuple<std::decay_t<T>...>(std::move(values)...)]() mutable {
        std::apply([](auto &...each) { ([&] { auto gone = std::move(each); }(), ...); }, held);
    });
}
