#pragma once

// Helpers of the end-to-end stories: people meeting in plain and "mls10" rooms the way the app's
// flows do it over the real server, waiting for the clients to agree, and looking at what each
// client and the server stored.

#include "core/phoenix/phoenix_topic.h"
#include "data/db/sqlite_connection.h"
#include "repo_harness.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>
#include <QUuid>

#include <string>
#include <vector>

namespace zeltavo::test {

// Lets the event loop run for a while (traffic, reconnects, deliveries).
inline void spin(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Polls `check` (which may run tasks) between short turns of the event loop until it holds.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (check())
            return true;
        if (clock.elapsed() > limit.count())
            return false;
        spin(std::chrono::milliseconds(20));
    }
}

// A device's user, for failure messages.
inline std::string who(const RepoClient& c) {
    return c.session().nickname().toStdString();
}

// ---- meeting in a room

// A room made over REST by `owner`; in an "mls10" room the owner's device sets up the group.
inline QString createRoomAs(RepoClient& owner, const QString& name, const QString& mode) {
    const QJsonObject room = runTask(owner.api.createRoom(name, mode));
    const QString roomId = room.value("id").toString();
    EXPECT_FALSE(roomId.isEmpty());
    if (mode == QLatin1String("mls10"))
        runTask(owner.mls->setupCreatedRoom(roomId));
    return roomId;
}

inline QString inviteCode(RepoClient& creator, const QString& roomId, int maxUses = 10) {
    return runTask(creator.api.createInvite(roomId, false, maxUses)).value("code").toString();
}

// A plain room: the invite lets the joiner in at once.
inline void joinPlainRoom(RepoClient& joiner, const QString& code, const QString& roomId) {
    const std::optional<JoinRoomAnswer> answer = runTask(joiner.api.joinRoom(code));
    ASSERT_TRUE(answer && answer->room) << "no room for the invite";
    EXPECT_EQ(answer->room->value("id").toString(), roomId);
}

// An "mls10" room: the joiner asks with a key package, the admitter claims the request, adds the
// device to the group, completes with the commit and the Welcome, and merges; the joiner enters
// from the Welcome it polled and acknowledges. Call it while no repository syncs the room (a sync
// clears a group's uncommitted state, which would drop the admitter's commit before the merge).
inline void admitToMlsRoom(RepoClient& admitter, RepoClient& joiner, const QString& code,
                           const QString& roomId) {
    const std::optional<QString> keyPackage = runTask(joiner.mls->createKeyPackageB64());
    ASSERT_TRUE(keyPackage);
    const std::optional<JoinRoomAnswer> asked = runTask(joiner.api.joinRoom(code, *keyPackage));
    ASSERT_TRUE(asked && asked->joinRequest) << "no join request";
    const QString requestId = asked->joinRequest->value("id").toString();

    const std::optional<QJsonObject> claimed = runTask(admitter.api.claimJoinRequest(requestId));
    ASSERT_TRUE(claimed) << "claim refused";
    const std::optional<MlsAddResult> added =
        runTask(admitter.mls->addMember(roomId, claimed->value("key_package").toString()));
    ASSERT_TRUE(added) << "the key package was not taken";
    const OrderedJsonObject commit{
        {QStringLiteral("client_msg_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("content"), added->commitEnvelope}};
    const std::optional<QString> refused = runTask(admitter.api.completeJoinRequest(
        requestId, commit, claimed->value("last_handshake_seq").toInteger(), added->welcomeB64));
    ASSERT_EQ(refused, std::nullopt);
    runTask(admitter.mls->mergePending(roomId));

    const std::optional<QJsonObject> polled = runTask(joiner.api.getJoinRequest(requestId));
    ASSERT_TRUE(polled);
    ASSERT_EQ(polled->value("status").toString(), "committed");
    ASSERT_TRUE(runTask(joiner.mls->joinFromWelcome(roomId, polled->value("welcome").toString())));
    ASSERT_TRUE(runTask(joiner.api.ackJoinRequest(requestId)).has_value());
}

// Whether the device listens on the room's channel. Until then its sends are refused by the
// server and wait in the outbox: the first connect of a started repository joins the channels
// only with the sync it runs in the background.
inline bool onChannel(RepoClient& c, const QString& roomId) {
    PhoenixClient* realtime = c.repo ? c.repo->realtimeForTesting() : nullptr;
    const std::shared_ptr<PhoenixTopic> topic =
        realtime ? realtime->existingTopic(QStringLiteral("room:") + roomId) : nullptr;
    return topic && topic->joined();
}

inline void expectOnChannel(const QList<RepoClient*>& all, const QString& roomId) {
    for (RepoClient* c : all)
        EXPECT_TRUE(eventually([&] { return onChannel(*c, roomId); }, std::chrono::seconds(10))) << who(*c);
}

// `owner`'s room in `mode` with every one of `others` in it, every repository started and the
// room caught up on each. Plain: the repositories run first and learn of the room by a sync.
// "mls10": the admissions come first, then the repositories start (their first sync joins).
inline void meetInRoom(RepoClient& owner, const QList<RepoClient*>& others, const QString& mode,
                       QString* roomId) {
    if (mode == QLatin1String("plain")) {
        owner.start();
        for (RepoClient* c : others)
            c->start();
    }
    *roomId = createRoomAs(owner, QStringLiteral("Meeting"), mode);
    const QString code = inviteCode(owner, *roomId);
    for (RepoClient* c : others) {
        if (mode == QLatin1String("plain"))
            joinPlainRoom(*c, code, *roomId);
        else
            admitToMlsRoom(owner, *c, code, *roomId);
    }
    if (mode == QLatin1String("plain")) {
        runTask(owner.repo->nudgeCatchUp());
        for (RepoClient* c : others)
            runTask(c->repo->nudgeCatchUp());
    } else {
        owner.start();
        for (RepoClient* c : others)
            c->start();
    }
    ASSERT_TRUE(owner.room(*roomId));
    for (RepoClient* c : others)
        ASSERT_TRUE(c->room(*roomId)) << who(*c);
    QList<RepoClient*> all = others;
    all.prepend(&owner);
    expectOnChannel(all, *roomId);
}

// The text of a plain envelope or of a stored form.
inline QString textOf(const QString& contentJson) {
    return parseObject(contentJson).value("payload").toObject().value("text").toString();
}

// ---- what was stored

// One message as the stories compare it across clients and with the server.
struct Seen {
    qint64 seq = 0;
    QString senderId;
    QString clientMsgId;
    bool operator==(const Seen&) const = default;
};

inline void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{" << s.seq << " " << s.senderId.left(8).toStdString() << " " << s.clientMsgId.toStdString()
        << "}";
}

inline QList<Seen> seenBy(RepoClient& c, const QString& roomId) {
    QList<Seen> seen;
    for (const Message& m : c.messages(roomId))
        seen.append({m.seq, m.senderId, m.clientMsgId});
    return seen;
}

inline QList<Seen> seenByServer(const TestServer& server, const QString& roomId) {
    QList<Seen> seen;
    for (const QJsonObject& m : server.storedMessages(roomId))
        seen.append({m.value("seq").toInteger(), m.value("sender_id").toString(),
                     m.value("client_msg_id").toString()});
    return seen;
}

// The payload of a stored content without the receiver's own note of the sending device; empty
// when the row has no content.
inline QJsonObject payloadOf(const Message& m) {
    if (!m.contentJson)
        return {};
    QJsonObject payload = parseObject(*m.contentJson).value("payload").toObject();
    payload.remove(QStringLiteral("_sender_device"));
    return payload;
}

inline std::optional<Message> messageAt(RepoClient& c, const QString& roomId, qint64 seq) {
    return runTask(c.db->messageAt(roomId, seq));
}

// Whether every client stores a message at `seq` (and, when given, with this payload "text").
inline bool allHave(const QList<RepoClient*>& clients, const QString& roomId, qint64 seq) {
    for (RepoClient* c : clients)
        if (!runTask(c->db->hasMessage(roomId, seq)))
            return false;
    return true;
}

inline std::optional<Member> memberRow(RepoClient& c, const QString& roomId, const QString& userId) {
    for (const Member& m : runTask(c.db->allMembers()))
        if (m.roomId == roomId && m.userId == userId)
            return m;
    return std::nullopt;
}

// Everything the database holds: the message count, the highest message rowid and a digest of
// every row of every table, so that any write at all shows.
struct DbSnapshot {
    qint64 messages = 0;
    qint64 maxMessageRowid = 0;
    QByteArray digest;
    bool operator==(const DbSnapshot&) const = default;
};

inline void PrintTo(const DbSnapshot& s, std::ostream* os) {
    *os << "{messages " << s.messages << ", max rowid " << s.maxMessageRowid << ", digest "
        << s.digest.toHex().left(16).toStdString() << "}";
}

inline DbSnapshot snapshotOf(AppDatabase& db) {
    return runTask(db.runRaw<DbSnapshot>(0, [](SqliteConnection& c) {
        DbSnapshot snapshot;
        {
            auto s = c.prepare(R"(SELECT COUNT(*), COALESCE(MAX(rowid), 0) FROM "messages")");
            if (s->step()) {
                snapshot.messages = s->integer(0);
                snapshot.maxMessageRowid = s->integer(1);
            }
        }
        std::vector<std::string> tables;
        {
            auto s = c.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
            while (s->step())
                tables.push_back(s->text(0).toStdString());
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const std::string& table : tables) {
            hash.addData(QByteArrayView(table.data(), qsizetype(table.size())));
            auto s = c.prepare("SELECT * FROM \"" + table + "\" ORDER BY rowid");
            while (s->step()) {
                for (int i = 0; i < s->columnCount(); ++i) {
                    hash.addData(s->isNull(i) ? QByteArrayView("\1N") : QByteArrayView("\1V"));
                    hash.addData(s->textBytes(i));
                }
                hash.addData(QByteArrayView("\2"));
            }
        }
        snapshot.digest = hash.result();
        return snapshot;
    }));
}

} // namespace zeltavo::test
