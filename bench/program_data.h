#pragma once

// The data folder the start-up benchmarks hand the real program: many rooms of plain messages,
// a few unread in each, as a long-used account finds them at start.

#include "data/db/app_database.h"
#include "run_task.h"

#include <QList>
#include <QString>

#include <chrono>
#include <utility>

namespace zeltavo::bench {

inline const QString programMe = QStringLiteral("00000000-0000-4000-8000-000000000001");

inline QString numberedRoomId(int i) {
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
}

// Stores `rooms` rooms of `perRoom` messages each; the newest 0 to 19 of every room are unread and
// every third message is `programMe`'s.
inline void fillRooms(AppDatabase& db, int rooms, int perRoom) {
    const auto run = [](auto task) { return test::runTask(std::move(task), std::chrono::hours(1)); };
    QList<MessagesCompanion> page;
    for (int r = 0; r < rooms; ++r) {
        RoomsCompanion room;
        room.id = numberedRoomId(r);
        room.name = QStringLiteral("Room %1").arg(r);
        room.encryptionMode = QStringLiteral("plain");
        room.lastSeq = perRoom;
        room.lastActivityAt = 1700000000 + (r * 7919) % 100000;
        room.lastMessagePreview = QStringLiteral("last words");
        run(db.upsertRoom(room));
        run(db.setMyLastReadSeq(numberedRoomId(r), perRoom - (r % 20)));
        for (int seq = 1; seq <= perRoom; ++seq) {
            MessagesCompanion m;
            m.roomId = numberedRoomId(r);
            m.seq = seq;
            m.serverId = QStringLiteral("srv-%1-%2").arg(r).arg(seq);
            m.senderId = seq % 3 ? QStringLiteral("00000000-0000-4000-8000-0000000000ff") : programMe;
            m.clientMsgId = QStringLiteral("cm-%1-%2").arg(r).arg(seq);
            m.contentJson =
                QStringLiteral(R"({"v":1,"alg":"plain","payload":{"type":"text","text":"message %1"}})")
                    .arg(seq);
            m.insertedAt = 1700000000 + seq;
            page << m;
            if (page.size() == 2000) {
                run(db.upsertMessages(page));
                page.clear();
            }
        }
    }
    if (!page.isEmpty())
        run(db.upsertMessages(page));
}

} // namespace zeltavo::bench
