#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWebSocket>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The in-memory model of the test server. Maps are node-based so that references stay valid
// while other entries come and go.
namespace zeltavo::testserver {

// A number that grows with every record made, so that listings keep creation order even for
// records made within the same millisecond (the clock alone leaves their order to chance).
inline qint64 nextCreationOrder() {
    static std::atomic<qint64> next{0};
    return ++next;
}

struct RecoveryEmail {
    QString address;
    bool verified = false;
    QString code; // the open code; empty once used or burnt
    int misses = 0;
    QDateTime codeExpiresAt;
};

struct User {
    QString id;
    QString nickname;
    QJsonValue bio = QJsonValue::Null;
    QJsonValue avatarUrl = QJsonValue::Null;
    std::optional<RecoveryEmail> recoveryEmail;
    QString lastRecoveryCode; // for tests only: the server cannot send mail
};

struct Device {
    QString id;
    QString userId;
    QString token;
    QString platform;
    std::optional<QString> signingKey; // the text exactly as registered
    QString retiringToken;             // the token before a rotation; valid until the new one is used
    QString previewMode = QStringLiteral("content");
    QDateTime insertedAt;
    QDateTime lastSeenAt;
    qint64 creationOrder = nextCreationOrder();
};

// Who a request or a socket speaks for; taken only from the token.
struct Caller {
    User* user = nullptr;
    Device* device = nullptr;
    const QString& userId() const { return user->id; }
    const QString& deviceId() const { return device->id; }
};

struct Member {
    QString userId;
    QString role;
    QJsonValue roomNickname = QJsonValue::Null;
    QJsonValue roomAvatarUrl = QJsonValue::Null;
    qint64 lastReadSeq = 0;
    bool muted = false;
};

struct Message {
    qint64 seq = 0;
    QString id;
    QString senderId;
    QString clientMsgId;
    std::optional<qint64> replyToSeq;
    QJsonValue content; // null once deleted
    bool deleted = false;
    bool commit = false;
    QDateTime insertedAt;
};

struct Room {
    QString id; // lower-case UUID, so that media paths match the client's pattern
    QString name;
    QJsonValue avatarUrl = QJsonValue::Null;
    QString encryptionMode;
    QDateTime insertedAt;
    std::optional<qint64> pinnedSeq;
    qint64 lastHandshakeSeq = 0;
    QList<Member> members;         // in order of joining
    std::vector<Message> messages; // messages[i].seq == i + 1
    QHash<QString, qint64> seqByClientMsgId;
    QSet<QString> endedFor; // users removed from the room

    qint64 lastSeq() const { return qint64(messages.size()); }
    bool isMls() const { return encryptionMode == QLatin1String("mls10"); }
    Member* member(const QString& userId) {
        for (auto& m : members)
            if (m.userId == userId)
                return &m;
        return nullptr;
    }
    const Member* member(const QString& userId) const { return const_cast<Room*>(this)->member(userId); }
    Message* message(qint64 seq) {
        if (seq < 1 || seq > lastSeq())
            return nullptr;
        return &messages[size_t(seq - 1)];
    }
};

struct Invite {
    QString id;
    QString code;
    QString roomId;
    int maxUses = 1;
    int useCount = 0;
    QDateTime expiresAt;
    bool revoked = false;
    QString createdByUser;
    QString createdByDevice;
    bool hasQuiz = false;
    int misses = 0;
    bool quizLocked = false;
    QDateTime insertedAt;
    qint64 creationOrder = nextCreationOrder();
};

struct JoinRequest {
    QString id;
    QString roomId;
    QString kind; // "invite" or "link"
    QString userId;
    QString deviceId;
    QString keyPackage;
    QString inviteId;
    QJsonValue quizAnswerSealed = QJsonValue::Undefined;
    QString status; // pending, claimed, committed, active, failed, orphaned, resolved
    QString claimerDevice;
    int claimGeneration = 0; // tells a claim's expiry timer whether its claim still stands
    QString welcome;
    bool addedMembership = false; // the completion made the user a member
    bool useCounted = false;      // holds one use of its invite
    QDateTime insertedAt;
    qint64 creationOrder = nextCreationOrder();

    bool isOpen() const {
        return status == QLatin1String("pending") || status == QLatin1String("claimed") ||
               status == QLatin1String("committed");
    }
};

struct LinkCode {
    QString code;
    QString userId;
    QDateTime expiresAt;
    bool used = false;
};

struct LinkNonce {
    QString deviceId;
    QDateTime expiresAt;
};

struct Media {
    QString roomId;      // empty for a profile photo
    QString ownerUserId; // set for a profile photo, which every signed-in user may read
    QByteArray mimeType;
    QByteArray bytes;
};

// Media as a storage service holds it: a presigned download copy and a presigned PUT slot.
struct StorageCopy {
    QString url; // the media path it was presigned from
    QByteArray mimeType;
    QByteArray bytes;
};

struct UploadSlot {
    QString url; // the media path the PUT stores under
    QString roomId;
    QByteArray mimeType;
    QByteArray secret; // the header value issued with the slot
    qint64 size = 0;
};

struct Rotation {
    QString id;
    QString userId;
    QString deviceId;
    QString newPublicKey;
    QStringList keyPackages;
    QString auth;   // "email_otp" or "tier_a"
    QString status; // pending, completed, failed, expired
    QString code;   // the one-time code of "email_otp"
    int misses = 0;
    QString accessToken; // issued on completion
    QDateTime insertedAt;
    QDateTime expiresAt;
};

struct ColdBackup {
    QByteArray bytes;
    qint64 revision = 0;
    QDateTime updatedAt;
};

struct Approval {
    QString id;
    QString roomId;
    QString requesterUserId;
    QJsonValue action = QJsonValue::Null;
    QJsonValue maxUses = QJsonValue::Null;
    QJsonValue targetRef = QJsonValue::Null;
    QString fingerprint; // standard base64 of the digest of the canonical request
    QString challenge;
    QString status = QStringLiteral("pending"); // pending, granted, denied, expired, revoked
    QString signerUserId;
    QString signerDeviceId;
    QString signature; // verified against the signer device's key when decided
    int used = 0;
    QDateTime expiresAt;
    QDateTime insertedAt;
};

struct OwnerBinding {
    QString id;
    QString code;
    QString agentId;
    QJsonValue agentNickname = QJsonValue::Null;
    int generation = 1;
    QString challenge;
    QString status = QStringLiteral("offered"); // offered, active, revoked
    QString ownerUserId;
    QString signature;        // verified against the accepting device's key
    QSet<QString> resolvedBy; // users who looked the code up; only they may accept
    QDateTime codeExpiresAt;
    QDateTime insertedAt;
};

// One realtime socket and the room topics it joined (topic → join_ref).
struct Connection {
    std::unique_ptr<QWebSocket> socket;
    QString userId;
    QString deviceId;
    QHash<QString, QJsonValue> joins;
    bool closed = false; // disconnected; removed once the loop is back
};

struct State {
    std::map<QString, User> users;
    std::map<QString, Device> devices;
    QHash<QString, QString> deviceByToken;
    std::map<QString, Room> rooms;
    std::map<QString, Invite> invites;
    QHash<QString, QString> inviteByCode;
    std::map<QString, JoinRequest> joinRequests;
    std::map<QString, LinkCode> linkCodes;
    std::map<QString, LinkNonce> linkNonces;
    std::map<QString, Media> media;             // by media path
    std::map<QString, StorageCopy> storage;     // by token
    std::map<QString, UploadSlot> uploadSlots;  // by token
    std::map<QString, QByteArray> linkBackups;  // by user
    std::map<QString, ColdBackup> coldBackups;  // by user
    QHash<QString, qint64> coldBackupRevisions; // by user; keeps counting after a delete
    std::map<QString, Rotation> rotations;
    std::map<QString, Approval> approvals;
    std::map<QString, OwnerBinding> bindings;
    QHash<QString, QString> bindingByCode;
    std::vector<std::unique_ptr<Connection>> connections;

    bool lenientEpoch = false;
    std::chrono::milliseconds claimTimeout{60000};
    int quizLockThreshold = 3;
};

} // namespace zeltavo::testserver
