#pragma once

#include "data/streams/row_models.h"

#include <QString>

#include <memory>

namespace zeltavo {

class Providers;

// The streams one room's screen follows. Opened in one place, so that what starts loading
// before the page is built is what the page's controller then holds.
struct RoomStreams {
    std::shared_ptr<RoomStream> room;
    std::shared_ptr<MembersModel> members;
    std::shared_ptr<PendingModel> pending;
    std::shared_ptr<MessagesModel> messages;
    std::shared_ptr<FlagStream> pinMismatch;
    std::shared_ptr<UnverifiedLeavesModel> leaves;

    // The members first: the database answers in order, so the list is built once, with the
    // senders' names, when the messages come.
    static RoomStreams open(Providers& providers, const QString& roomId);
};

} // namespace zeltavo
