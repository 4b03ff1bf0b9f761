#pragma once

#include <QObject>

#include <functional>
#include <utility>

// Holds one value and says whether a new one is news by the value's own
// equality; an equal value is not even stored.
template <typename T, typename Same = std::equal_to<>>
class Observable
{
public:
    explicit Observable(T initial) : _value(std::move(initial)) {}
    [[nodiscard]] const T &value() const { return _value; }
    bool assign(T value)
    {
        if (Same{}(_value, value))
            return false;
        _value = std::move(value);
        return true;
    }

private:
    T _value;
};

// For records with no equality of their own: every new one is news.
struct NeverSame {
    template <typename T>
    bool operator()(const T &, const T &) const { return false; }
};

// Sets an observed value and emits its change signal on `owner`, both only
// when the value is news: the one way a screen's observed value changes.
// Returns whether it changed.
template <typename Owner, typename T, typename Same, typename V, typename Changed>
bool assignAndNotify(Owner *owner, Observable<T, Same> &observable, V &&value, Changed changed)
{
    if (!observable.assign(std::forward<V>(value)))
        return false;
    Q_EMIT(owner->*changed)();
    return true;
}
