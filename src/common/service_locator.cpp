/*
 * Keeps one entry per type: a second registration throws, and a lazy entry's factory runs inside
 * its first lookup.
 */
#include "common/service_locator.h"

void ServiceLocator::_add(std::type_index key, Entry entry)
{
    if (!_entries.emplace(key, std::move(entry)).second)
        throw std::logic_error(std::string("service already registered: ") + key.name());
}

void *ServiceLocator::_lookup(std::type_index key)
{
    auto it = _entries.find(key);
    if (it == _entries.end())
        throw std::logic_error(std::string("service not registered: ") + key.name());
    // Held by reference, not through the iterator: a factory that registers other services may
    // rehash the map, which leaves references valid.
    Entry &entry = it->second;
    if (!entry.instance)
        entry.instance = entry.factory();
    return entry.instance;
}

ServiceLocator &getIt()
{
    static auto *locator = new ServiceLocator;   // deliberately never destroyed
    return *locator;
}
