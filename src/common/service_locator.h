#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

// The process-wide table of singletons, keyed by type. Entries are either
// eager (an instance handed over) or lazy (a factory run on first lookup).
// An entry is never replaced or removed, and its instance is never destroyed:
// shared objects live until the process ends.
class ServiceLocator
{
public:
    ServiceLocator() = default;
    ServiceLocator(const ServiceLocator &) = delete;
    ServiceLocator &operator=(const ServiceLocator &) = delete;

    template <typename T>
    void registerSingleton(T *instance)
    {
        _add(typeid(T), Entry{instance, {}});
    }

    template <typename T>
    void registerLazySingleton(std::function<T *()> factory)
    {
        _add(typeid(T), Entry{nullptr, [f = std::move(factory)]() -> void * { return f(); }});
    }

    template <typename T>
    [[nodiscard]] T &get()
    {
        return *static_cast<T *>(_lookup(typeid(T)));
    }

    template <typename T>
    [[nodiscard]] bool isRegistered() const
    {
        return _entries.count(typeid(T)) != 0;
    }

private:
    struct Entry {
        void *instance = nullptr;
        std::function<void *()> factory;
    };

    void _add(std::type_index key, Entry entry);
    void *_lookup(std::type_index key);

    std::unordered_map<std::type_index, Entry> _entries;
};

// The one registry of the process, created on first use and never destroyed.
ServiceLocator &getIt();
