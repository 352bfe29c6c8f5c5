/*
 * Sets up only an event bus and a local store opened without a key, using system folders when no
 * path provider is set yet.
 */
#include "startup/callback_dispatcher.h"

#include "startup/global_init.h"

#include "globals.h"
#include "platform/path_provider.h"
#include "services/events.h"
#include "services/local_db/local_store.h"

namespace varnok {

void callbackDispatcher()
{
    eventBus.set(std::make_unique<EventBus>());
    const PathProvider paths = pathProvider.isSet() ? *pathProvider : PathProvider::system();
    localStore.set(LocalStore::open(dataFolderIn(paths.documentsDirectory())));
}

} // namespace varnok
