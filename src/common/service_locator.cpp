/*
 * Holds one shared instance per type behind void pointers, with the header's templates supplying
 * the type as key and casting back. The map has no lock, so registration and lookup belong on one
 * thread.
 */
#include "common/service_locator.h"

#include "audio_helpers/audio_handler.h"
#include "audio_helpers/page_manager.h"
#include "common/sql_manager.h"

#include <QCoreApplication>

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
    Entry &entry = it->second;
    // If the factory throws, the instance stays null and the next lookup tries again.
    if (!entry.instance)
        entry.instance = entry.factory();
    return entry.instance;
}

ServiceLocator &getIt()
{
    static auto *locator = new ServiceLocator;   // deliberately never destroyed
    return *locator;
}

QFuture<void> setupServiceLocator()
{
    // Registration runs on the application object's thread, so that object must exist first; if
    // the audio service fails, nothing is registered.
    return initAudioService().then(QCoreApplication::instance(), [](MyAudioHandler *handler) {
        ServiceLocator &locator = getIt();
        locator.registerSingleton<PlaybackHandler>(handler);
        locator.registerLazySingleton<PageManager>([] { return new PageManager; });
        locator.registerLazySingleton<SqlManager>([] { return new SqlManager; });
    });
}
