/*
 * Builds the default hooks, which forward to the shared media store; each looks the instance up
 * when called, not when the hooks are made.
 */
#include "features/media/room_media_hooks.h"

#include "data/media_store.h"

namespace zeltavo {

RoomMediaHooks RoomMediaHooks::mediaStore() {
    RoomMediaHooks hooks;
    hooks.load = [](QString path) { return MediaStore::instance().load(std::move(path)); };
    hooks.hasLocal = [](QString path) { return MediaStore::instance().hasLocal(std::move(path)); };
    hooks.materializeForOpen = [](QString path, QString name) {
        return MediaStore::instance().materializeForOpen(std::move(path), std::move(name));
    };
    return hooks;
}

} // namespace zeltavo
