/*
 * Fills one RoomStreams with six shared streams, all asked of the same Providers for the same room
 * id; the statement order is the request order.
 */
#include "features/conversation/room_streams.h"

#include "providers.h"

namespace zeltavo {

RoomStreams RoomStreams::open(Providers& providers, const QString& roomId) {
    RoomStreams streams;
    streams.room = providers.room(roomId);
    streams.members = providers.members(roomId);
    streams.pending = providers.pending(roomId);
    streams.messages = providers.messages(roomId);
    streams.pinMismatch = providers.leafPinMismatch(roomId);
    streams.leaves = providers.unverifiedLeaves(roomId);
    return streams;
}

} // namespace zeltavo
