#pragma once

// Real clients for repository stories: each signs up through its own ApiClient against the
// in-process test server, keeps its own SQLite file, MLS store and in-memory keychain, and runs
// a real ChatRepository over real HTTP and WebSocket.

#include "core/api/api_client.h"
#include "core/config.h"
#include "core/json/ordered_json.h"
#include "core/mls/mls_bridge.h"
#include "core/mls/mls_library_locator.h"
#include "core/mls/mls_service.h"
#include "core/phoenix/phoenix_timer.h"
#include "core/phoenix/phoenix_topic.h"
#include "data/chat_repository/chat_repository.h"
#include "data/db/app_database.h"
#include "fast_realtime.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "repo_client.h"
#include "run_task.h"
#include "test_server.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace zeltavo::test {

// The test server on a free loopback port, the client's host pointed at it.
class RepoFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MlsBridge::isInitialised())
            qputenv(MlsLibraryLocator::directoryVariable, QByteArray(ZELTAVO_TEST_MLS_REAL_DIR));
        server = std::make_unique<TestServer>();
        ASSERT_NE(server->listen(0), 0);
        Config::overrideHostForTesting(server->hostAndPort());
    }
    void TearDown() override {
        clients.clear();
        server.reset();
        Config::overrideHostForTesting(std::nullopt);
    }

    RepoClient& client(const QString& nickname) {
        clients.push_back(std::make_unique<RepoClient>(nickname));
        return *clients.back();
    }

    std::unique_ptr<TestServer> server;
    std::vector<std::unique_ptr<RepoClient>> clients;
};

inline QJsonObject parseObject(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// ---- room stories shared by the channel and receive tests

inline QJsonObject plainEnvelope(const QJsonObject& payload) {
    return QJsonObject{{"v", 1}, {"alg", "plain"}, {"payload", payload}};
}
inline QJsonObject plainText(const QString& text) {
    return plainEnvelope(QJsonObject{{"type", "text"}, {"text", text}});
}
inline QJsonObject plainReaction(qint64 targetSeq) {
    return plainEnvelope(
        QJsonObject{{"type", "text"},
                    {"text", QStringLiteral("\u2764\ufe0f")},
                    {"reaction", QJsonObject{{"target_seq", targetSeq}, {"action", "add"}}}});
}

// The room's local row as room sync would first write it, so that one concern can be driven
// without a sync.
inline void storeRoomRow(RepoClient& c, const QString& roomId, const QString& mode = "plain") {
    RoomsCompanion row;
    row.id = roomId;
    row.name = QStringLiteral("Room");
    row.encryptionMode = mode;
    runTask(c.db->upsertRoom(row));
}

// The invite row the inviting device keeps for a server `invite`; with a quiz, its keys and
// answer.
inline void storeMyInvite(RepoClient& inviter, const QString& roomId, const QJsonObject& invite,
                          const std::optional<QuizKeyPair>& quiz, const QString& answer) {
    MyInvitesCompanion row;
    row.id = invite.value("id").toString();
    row.roomId = roomId;
    row.code = invite.value("code").toString();
    row.maxUses = 10;
    row.useCount = 0;
    row.expiresAt = QDateTime::currentSecsSinceEpoch() + 86400;
    row.revoked = false;
    row.createdAt = QDateTime::currentSecsSinceEpoch();
    row.quizQuestion = quiz ? std::optional<QString>(QStringLiteral("Colour of the sky?")) : std::nullopt;
    row.quizAnswer = quiz ? std::optional<QString>(answer) : std::nullopt;
    row.quizSecretKey =
        quiz ? std::optional<QString>(QString::fromLatin1(quiz->secretKey.toBase64())) : std::nullopt;
    row.quizPublicKey =
        quiz ? std::optional<QString>(QString::fromLatin1(quiz->publicKey.toBase64())) : std::nullopt;
    row.quizLocked = false;
    runTask(inviter.db->upsertMyInvite(row));
}

// An "mls10" room of `owner` with every one of `others` in its group and on the server.
inline QString createMlsRoom(TestServer& server, RepoClient& owner, const QList<RepoClient*>& others) {
    const QJsonObject room = runTask(owner.api.createRoom(QStringLiteral("Secret"), QStringLiteral("mls10")));
    const QString roomId = room.value("id").toString();
    runTask(owner.mls->setupCreatedRoom(roomId));
    for (RepoClient* other : others) {
        const std::optional<QString> keyPackage = runTask(other->mls->createKeyPackageB64());
        EXPECT_TRUE(keyPackage.has_value());
        const std::optional<MlsAddResult> added = runTask(owner.mls->addMember(roomId, *keyPackage));
        EXPECT_TRUE(added.has_value());
        runTask(owner.mls->mergePending(roomId));
        EXPECT_TRUE(runTask(other->mls->joinFromWelcome(roomId, added->welcomeB64)));
        server.addMember(roomId, other->userId());
    }
    return roomId;
}

// Polls `pred`, which may run tasks itself, between short turns of the event loop; true once it
// holds (false after about ten seconds).
template <typename Pred> bool pollUntil(Pred pred) {
    for (int turn = 0; turn < 1000; ++turn) {
        if (pred())
            return true;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return pred();
}

// A built repository with a connected realtime client of its own, but not started: no room
// sync runs beside a test's own steps. Dispose releases the client as usual.
inline void connectWithoutSync(RepoClient& c) {
    c.build();
    c.repo->_realtime =
        std::make_unique<PhoenixClient>(Config::socketUrl(), c.session().accessToken(), fastRealtime());
    runTask(c.repo->_realtime->connect());
    EXPECT_TRUE(c.repo->connected());
}

inline QString jsonText(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A content encrypted by `sender` for the room's group, as it travels (with the hint outside
// the ciphertext, when given).
inline QJsonObject mlsContent(RepoClient& sender, const QString& roomId, const QJsonObject& payload,
                              std::optional<QString> hint = std::nullopt) {
    const OrderedJsonObject wire = runTask(sender.mls->encryptPayload(roomId, payload, hint));
    return QJsonDocument::fromJson(wire.toJson()).object();
}

inline QJsonObject textPayload(const QString& text) {
    return QJsonObject{{"type", "text"}, {"text", text}};
}

// Delivers the server's message of `seq` to `c` as the room topic would.
inline void deliverEvent(TestServer& server, RepoClient& c, const QString& roomId, qint64 seq) {
    runTask(c.repo->_onRoomEvent(roomId, PhoenixEvent{"message:new", *server.message(roomId, seq)}));
}

// An "mls10" room of `owner` with `member` in its group, stored on the member's device.
inline QString storedMlsRoom(TestServer& server, RepoClient& owner, RepoClient& member) {
    const QString roomId = createMlsRoom(server, owner, {&member});
    storeRoomRow(member, roomId, "mls10");
    return roomId;
}

} // namespace zeltavo::test

// ---- group commits made by hand, relayed with the server's current epoch

#include <QUuid>

namespace zeltavo::test {

inline qint64 relayByHand(TestServer& server, RepoClient& committer, const QString& roomId,
                          const OrderedJsonObject& commit) {
    const std::optional<QJsonObject> stored = runTask(committer.api.relayCommit(
        roomId, QUuid::createUuid().toString(QUuid::WithoutBraces), commit, server.lastHandshakeSeq(roomId)));
    EXPECT_TRUE(stored.has_value()) << "commit refused";
    runTask(committer.mls->mergePending(roomId));
    return stored ? stored->value("seq").toInteger() : 0;
}

// `committer` adds a fresh key package of `joiner` (who enters from the Welcome); the seq of
// the commit.
inline qint64 relayAddByHand(TestServer& server, RepoClient& committer, RepoClient& joiner,
                             const QString& roomId) {
    const std::optional<QString> keyPackage = runTask(joiner.mls->createKeyPackageB64());
    EXPECT_TRUE(keyPackage.has_value());
    const std::optional<MlsAddResult> added = runTask(committer.mls->addMember(roomId, *keyPackage));
    EXPECT_TRUE(added.has_value());
    if (!added)
        return 0;
    const qint64 seq = relayByHand(server, committer, roomId, added->commitEnvelope);
    EXPECT_TRUE(runTask(joiner.mls->joinFromWelcome(roomId, added->welcomeB64)));
    return seq;
}

inline qint64 relayRemoveByHand(TestServer& server, RepoClient& committer, const QString& roomId,
                                const QString& deviceId) {
    const std::optional<OrderedJsonObject> commit = runTask(committer.mls->removeMember(roomId, deviceId));
    EXPECT_TRUE(commit.has_value());
    return commit ? relayByHand(server, committer, roomId, *commit) : 0;
}

// The device ids in a device's group of the room.
inline QStringList groupOf(RepoClient& c, const QString& roomId) {
    QStringList ids;
    for (const MemberInfo& m : runTask(c.mls->listMembers(roomId)))
        ids.append(m.identity);
    ids.sort();
    return ids;
}

inline bool groupHolds(RepoClient& c, const QString& roomId, const QString& deviceId) {
    return groupOf(c, roomId).contains(deviceId);
}

inline QStringList unverifiedOf(RepoClient& c, const QString& roomId) {
    QStringList ids;
    for (const UnverifiedLeave& leaf : runTask(c.db->roomUnverifiedLeaves(roomId)))
        ids.append(leaf.deviceId);
    ids.sort();
    return ids;
}

// Registers the device's current signing key in the server's key directory; the key.
inline QString registerSigningKey(RepoClient& c) {
    const std::optional<QString> key = runTask(c.mls->signingPublicKeyB64());
    EXPECT_TRUE(key.has_value());
    EXPECT_TRUE(runTask(c.api.putSigningKey(key.value_or(QString()))));
    return key.value_or(QString());
}

} // namespace zeltavo::test

// ---- approvals decided as the approval card does

#include "core/approval_bytes.h"

#include <QCryptographicHash>

namespace zeltavo::test {

// The signature of `signer`'s device over the grant (or denial) bytes of an approval filed with
// `canonical`; the server checks it against the device's registered signing key.
inline QString approvalSignature(RepoClient& signer, const QString& roomId, const QString& approvalId,
                                 const QByteArray& canonical, bool grant) {
    const QJsonObject record = runTask(signer.api.getApproval(approvalId));
    const QByteArray bytes =
        grantBytes(GrantBytesArgs{approvalId, roomId, signer.userId(), signer.deviceId(),
                                  QCryptographicHash::hash(canonical, QCryptographicHash::Sha256), grant,
                                  QByteArray::fromBase64(record.value("challenge").toString().toLatin1())});
    return runTask(signer.mls->signB64(bytes)).value_or(QString());
}

} // namespace zeltavo::test
