#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

namespace zeltavo {

// How the room's media views reach the media cache: the process-wide MediaStore unless a test
// gives its own.
struct RoomMediaHooks {
    std::function<QCoro::Task<QString>(QString path)> load;
    std::function<QCoro::Task<bool>(QString path)> hasLocal;
    std::function<QCoro::Task<QString>(QString path, QString displayName)> materializeForOpen;

    static RoomMediaHooks mediaStore();
};

} // namespace zeltavo
