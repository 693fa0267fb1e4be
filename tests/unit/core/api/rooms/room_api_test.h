#pragma once

// The room, media and join-request operation tests: the shared table harness with a client of
// one member, and the ids their rows use.

#include "api_op_table.h"

namespace zeltavo::test {

inline const QString kRoom = QStringLiteral("0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a11");
inline const QString kUser = QStringLiteral("5d7c2b4e-1a2b-4c3d-8e9f-0a1b2c3d4e5f");
inline const QString kMsgId = QStringLiteral("c0ffee00-1234-4abc-9def-00112233aabb");
inline const QByteArray kR = "/v1/rooms/0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a11";
inline const QByteArray kToken = "tok-rooms-1";

class RoomApiTest : public ApiTableTest {
protected:
    RoomApiTest() : ApiTableTest(kUser, kToken) {}
};

} // namespace zeltavo::test
