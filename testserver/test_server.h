#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponse;
class QHttpServerResponder;
class QWebSocket;

namespace zeltavo {

namespace testserver {
struct State;
struct Caller;
struct User;
struct Device;
struct Room;
struct Member;
struct Message;
struct Invite;
struct JoinRequest;
struct Rotation;
struct Approval;
struct OwnerBinding;
struct Connection;
class GuardedTcpServer;
} // namespace testserver

// Size and time bounds of what the server accepts. The defaults suit the client; tests may lower them.
struct TestServerLimits {
    qint64 maxJsonBody = 1 << 20;       // any request that is not an upload
    qint64 maxUpload = 20 << 20;        // one media upload or link backup
    qint64 maxMediaTotal = 256ll << 20; // all stored media and backups together
    qint64 maxFrame = 1 << 20;          // one realtime message
    int maxConnections = 256;           // open TCP connections
    int maxHeaderBytes = 32 << 10;
    // A connection that completes no request for this long (from its opening or from the last
    // answer) is closed; WebSockets are exempt. A request that meets the close on a kept-alive
    // connection fails unanswered, and the client sends a change at most once: a photo would fail
    // to send now and then. So the pause is longer than a client's usual gap between requests.
    std::chrono::milliseconds idleTimeout{60000};
};

// A loopback server that answers the REST API and the realtime channel the way the client
// expects the real server to, with all state in memory. Tests start it in-process on port 0
// and may set up state directly through the story methods below.
class TestServer : public QObject {
    Q_OBJECT
public:
    struct Account {
        QString userId;
        QString deviceId;
        QString token;
        QString nickname;
    };

    explicit TestServer(QObject* parent = nullptr);
    explicit TestServer(TestServerLimits limits, QObject* parent = nullptr);
    ~TestServer() override;

    // Listens on 127.0.0.1 only. Port 0 picks a free port. Answers the port, or 0 on failure.
    quint16 listen(quint16 port = 0);
    quint16 port() const { return _port; }
    QString hostAndPort() const; // "localhost:PORT", a host the client treats as development
    // An outage: closes the listening socket and every open HTTP and WebSocket connection, and
    // keeps all state. listen() opens it again; restart() does so on the port it had.
    void stop();
    bool restart();
    bool listening() const;

    // The lasting state as a document (server_state_file.h), and that state taken back; false,
    // with nothing changed, for a document this server did not write. Loading is for a server
    // that has no connections yet.
    QByteArray saveState() const;
    bool loadState(const QByteArray& document);

    // The epoch check of commits: strict by default; lenient accepts any "epoch_seq".
    void setLenientEpoch(bool lenient);
    // How long a claimed join request stays claimed before it is offered again.
    void setClaimTimeout(std::chrono::milliseconds timeout);
    // Wrong quiz answers after which an invite's quiz locks.
    void setQuizLockThreshold(int misses);
    // Join requests (test_server_join_requests.cpp). An open request runs out: "expired", its
    // invite use given back. And an outage at the next join completion: the server stops (as
    // stop() does) after storing it or before, so that its answer never arrives.
    void expireJoinRequest(const QString& requestId);
    void stopAtNextJoinCompletion(bool afterStoring);
    // An outage at the next member removal, after it is done or before: its answer never arrives.
    void stopAtNextMemberRemoval(bool afterRemoving) { _stopAtMemberRemoval = afterRemoving; }
    // Another member's commit lands just before the next join completion of the room is checked,
    // so that the completion's epoch is stale.
    void landCommitAtNextJoinCompletion(const QString& roomId, const QString& senderId,
                                        const QJsonObject& content);

    // The user's sockets lose their subscription to the room's channel without being told: their
    // pushes there are refused ("unmatched topic") until they join it again.
    void dropChannelJoins(const QString& roomId, const QString& userId) { unsubscribe(roomId, userId); }
    // The next `count` device lists are refused with 503.
    void refuseDeviceLists(int count = 1) { _refusedDeviceLists = count; }
    // Sign-ups with this nickname (as sent, trimmed) are refused with 409 from now on.
    void refuseNickname(const QString& nickname) { _refusedNicknames.insert(nickname); }
    // The next `count` account deletions fail with 500 and delete nothing.
    void refuseAccountDeletions(int count = 1) { _refusedAccountDeletions = count; }
    // A server whose mail is not set up yet: registering a recovery address answers 503.
    void setRecoveryEmailReady(bool ready) { _recoveryEmailReady = ready; }
    // The user's mailed recovery code passes its lifetime now.
    void expireRecoveryCode(const QString& userId);

    // Story setup: state made directly, as if earlier requests had made it.
    Account createUser(const QString& nickname);
    Account addDevice(const QString& userId);
    QString createRoom(const QString& ownerId, const QString& name, const QString& encryptionMode = "plain");
    void addMember(const QString& roomId, const QString& userId, const QString& role = "member");
    // Stores a message from `senderId` and pushes "message:new"; answers its seq.
    qint64 sendEvent(const QString& roomId, const QString& senderId, const QJsonObject& content,
                     const QString& clientMsgId = {});
    // The member's read position raised (never beyond the room's last seq) and "read:update"
    // pushed, as that member's "read:mark" would.
    void markReadAs(const QString& roomId, const QString& userId, qint64 seq);
    // Messages stored from now on are stamped this many seconds away from the wall clock (a
    // conversation that began yesterday); 0 stamps them now again.
    void shiftMessageTimes(qint64 seconds) { _messageTimeShift = seconds; }
    // A faulty server: the message is listed and pushed from now on without `key`.
    void dropMessageKey(const QString& roomId, qint64 seq, const QString& key);
    // Answers the invite code.
    QString createInvite(const QString& roomId, const QString& creatorDeviceId, int maxUses,
                         bool hasQuiz = false);
    void expireInvite(const QString& code);
    // The next `count` invite closes (DELETE .../invites/<id>) fail with 500 and close nothing.
    void refuseInviteRevokes(int count = 1) { _refusedInviteRevokes = count; }
    // A slow answer: the next `count` invite creations are made at once but answered only at
    // releaseHeldInviteCreates(), in arrival order.
    void holdInviteCreates(int count = 1) { _inviteCreateHolds = count; }
    int heldInviteCreateCount() const { return int(_heldInviteCreates.size()); }
    void releaseHeldInviteCreates();
    // The next `count` relayed commits (POST .../mls/commits) of a room answered as a busy or
    // faulty server would. stale: another member's commit (unreadable content) lands first, so
    // the epoch check refuses with 409. lost: the commit is stored and pushed, then answered
    // with 500. failed: 500 with nothing stored.
    enum class CommitFault { stale, lost, failed };
    void faultCommitRelays(const QString& roomId, CommitFault fault, int count = 1);
    // Cold backup (test_server_cold_backup.cpp): the next `count` uploads are stored, then
    // answered with 500, as when the answer is lost; the next `count` downloads fail with 500.
    void loseColdBackupAnswers(int count = 1) { _lostColdBackupAnswers = count; }
    void failColdBackupDownloads(int count = 1) { _failedColdBackupDownloads = count; }
    // The next `count` uploads fail with 500 and store nothing.
    void failColdBackupUploads(int count = 1) { _failedColdBackupUploads = count; }
    // The next `count` deletions fail with 500 and keep the backup.
    void failColdBackupDeletes(int count = 1) { _failedColdBackupDeletes = count; }
    // The user's own profile (test_server_profile.cpp): each nickname or bio change, photo upload
    // and photo removal in arrival order, with the changed fields as sent ("nickname", "bio"; a
    // photo request has none). `failProfileRequests` answers the next `count` of one kind with
    // 500 and changes nothing.
    enum class ProfileRequestKind { update, avatarUpload, avatarDelete };
    struct ProfileRequest {
        ProfileRequestKind kind;
        QJsonObject body;
    };
    QList<ProfileRequest> profileRequests() const { return _profileRequests; }
    void failProfileRequests(ProfileRequestKind kind, int count = 1) {
        _failedProfileRequests[int(kind)] = count;
    }
    // Every request this server received on any path, known or not, refused or not, as its
    // request line named it, in arrival order: shows that nothing fetched an address.
    struct HeardRequest {
        QByteArray method;
        QByteArray target;
    };
    QList<HeardRequest> requestsHeard() const { return _requestsHeard; }
    void clearRequestsHeard() { _requestsHeard.clear(); }
    void deleteMedia(const QString& url);
    // Media as a storage service holds it (test_server_media.cpp). presignMedia copies a stored
    // media path's bytes to a storage URL on this server, answered without authorization (even
    // after deleteMedia) and counted; mediaDownloads counts the GETs of the path and of its
    // storage URLs, and the storage GETs that carried an authorization header.
    QString presignMedia(const QString& url);
    struct MediaDownloads {
        int fromApi = 0;
        int fromStorage = 0;
        int storageAuthorized = 0;
    };
    MediaDownloads mediaDownloads(const QString& url) const;
    // Presigned uploads (test_server_media.cpp). `listed`: room listings report the "r2" media
    // backend. `served`: POST /v1/rooms/<id>/uploads/presign answers a PUT URL on this server
    // (404 otherwise), whose PUT stores the bytes under the media path it names when it carries
    // the headers issued with it; `failPuts` refuses those PUTs. Counts presign answers and the
    // PUTs that stored a file.
    struct PresignedUploads {
        bool listed = false;
        bool served = false;
        bool failPuts = false;
    };
    void setPresignedUploads(PresignedUploads mode);
    int presignCount() const { return _presignCount; }
    int presignedPutCount() const { return _presignedPutCount; }
    // A request for approval in a room, as an agent would file it; `canonical` is the canonical
    // request JSON whose "action", "max_uses" and "target" the record repeats. Answers the id.
    QString createApproval(const QString& roomId, const QString& requesterUserId, const QByteArray& canonical,
                           std::chrono::seconds ttl = std::chrono::minutes(10));
    void expireApproval(const QString& approvalId);
    // An agent offering itself for binding, as if it had asked for a bind code.
    struct BindOffer {
        QString code;
        QString bindingId;
        QString agentId;
    };
    BindOffer offerBinding(const QString& agentNickname);
    void expireBindCode(const QString& code);
    // Another device of the user approving a "tier_a" rotation. False unless it was pending.
    bool approveRotation(const QString& rotationId);

    // Edits every later room listing just before it is answered, to hand the client data this
    // server never makes (a malformed room, another media backend); an empty function stops it.
    void setRoomListingOverride(std::function<void(QJsonObject& listing)> edit) {
        _roomListingOverride = std::move(edit);
    }

    // Edits every later pin answer just before it is sent (an answer shape this server never
    // makes); an empty function stops it.
    void setPinAnswerOverride(std::function<void(QJsonObject& answer)> edit) {
        _pinAnswerOverride = std::move(edit);
    }
    // Edits every later "ok" answer to a message send (the message is stored and broadcast as
    // usual); an empty function stops it.
    void setSendAnswerOverride(std::function<void(QJsonObject& answer)> edit) {
        _sendAnswerOverride = std::move(edit);
    }

    // Edits every later message page of a room just before it is answered (what a faulty server
    // would list, or a step of a story while the page is on its way); `afterSeq` is the page's
    // "after_seq". An empty function stops it.
    void setMessagePageOverride(
        std::function<void(const QString& roomId, qint64 afterSeq, QJsonArray& messages)> edit) {
        _messagePageOverride = std::move(edit);
    }

    // Called with every push on a room topic (joins and leaves aside) as it arrives, before it is
    // handled; an empty function stops it.
    void setRoomPushObserver(std::function<void(const QString& event, const QJsonObject& payload)> observe) {
        _roomPushObserver = std::move(observe);
    }

    // Runs once, at the next device-key request, before it is answered (the user id asked for).
    void onNextDeviceKeys(std::function<void(const QString& userId)> hook) {
        _deviceKeysHook = std::move(hook);
    }

    // Inspection.
    // Pushes received on room topics with this event ("message:send", ...), refused ones included.
    int roomPushCount(const QString& event) const { return _roomPushCounts.value(event); }
    qint64 lastSeq(const QString& roomId) const;
    qint64 lastHandshakeSeq(const QString& roomId) const;
    bool isMember(const QString& roomId, const QString& userId) const;
    // The member's read position; -1 for no such member.
    qint64 readPosition(const QString& roomId, const QString& userId) const;
    std::optional<QString> joinRequestStatus(const QString& requestId) const;
    std::optional<QJsonObject> message(const QString& roomId, qint64 seq) const;
    // Every stored message of a room as message pages show it, oldest first; empty for no room.
    QList<QJsonObject> storedMessages(const QString& roomId) const;
    int inviteUseCount(const QString& code) const;
    int realtimeConnectionCount() const;
    // Users made so far, by sign-up, link or story.
    int userCount() const;
    // Codes the server would have mailed: the last recovery e-mail code issued for a user and the
    // one-time code of an "email_otp" rotation.
    std::optional<QString> lastRecoveryCode(const QString& userId) const;
    std::optional<QString> rotationCode(const QString& rotationId) const;
    // The id of the device's pending rotation, if any.
    std::optional<QString> pendingRotation(const QString& deviceId) const;
    std::optional<QString> bindingOwner(const QString& bindingId) const;
    // GETs of one approval record; GETs of link backups (found or not); whether a user's link
    // backup is stored.
    int approvalReadCount(const QString& approvalId) const { return _approvalReads.value(approvalId); }
    int linkBackupDownloadCount() const { return _linkBackupDownloads; }
    bool hasLinkBackup(const QString& userId) const;
    // Whether the user exists (not deleted); a device's notification preview mode, none for no
    // such device.
    bool hasUser(const QString& userId) const;
    std::optional<QString> previewModeOf(const QString& deviceId) const;
    std::optional<QByteArray> linkBackup(const QString& userId) const;
    // Link backups stored so far (held ones once released).
    int linkBackupUploadCount() const { return _linkBackupUploads; }
    // A slow upload: the next `count` link-backup uploads are taken in but neither stored nor
    // answered until releaseHeldLinkBackups(), which stores and answers them in arrival order, or
    // refuses them all with the status `failWith` and stores nothing.
    void holdLinkBackupUploads(int count = 1) { _linkBackupHolds = count; }
    int heldLinkBackupCount() const { return int(_heldLinkBackups.size()); }
    void releaseHeldLinkBackups(std::optional<int> failWith = std::nullopt);

private:
    using Request = QHttpServerRequest;
    using Response = QHttpServerResponse;
    using Caller = testserver::Caller;

    void registerRoutes();
    void registerProfileRoutes();
    void registerRotationRoutes();
    void registerColdBackupRoutes();
    void registerApprovalRoutes();
    // Runs an authenticated handler; turns refusals and unexpected failures into JSON errors.
    Response guarded(const Request& request, const std::function<Response(const Caller&)>& handler);
    Response unguarded(const std::function<Response()>& handler);
    std::optional<Caller> authenticate(const QByteArray& token) const;

    // Lookups that refuse with 404 or 403.
    testserver::Room& requireRoom(const QString& roomId);
    testserver::Room& requireMemberRoom(const Caller& caller, const QString& roomId);
    void requireOwner(const testserver::Room& room, const Caller& caller) const;
    testserver::JoinRequest& requireJoinRequest(const QString& requestId);

    // JSON views.
    QJsonObject roomJson(const testserver::Room& room, const QString& viewerId) const;
    QJsonObject memberJson(const testserver::Member& member) const;
    QJsonObject messageJson(const testserver::Room& room, const testserver::Message& message) const;
    QJsonObject inviteJson(const testserver::Invite& invite) const;
    QJsonObject joinRequestJson(const testserver::JoinRequest& request) const;

    // Shared state changes.
    testserver::User& newUser(const QString& nickname);
    testserver::Device& newDevice(const QString& userId, const QString& platform);
    testserver::Room& newRoom(const QString& ownerId, const QString& name, const QString& mode);
    testserver::Member& addMembership(testserver::Room& room, const QString& userId, const QString& role);
    void dropMembership(testserver::Room& room, const QString& userId, const QString& event);
    testserver::Message& appendMessage(testserver::Room& room, const QString& senderId,
                                       const QString& clientMsgId, const QJsonValue& content,
                                       std::optional<qint64> replyToSeq, bool commit);
    testserver::Message& appendCommit(testserver::Room& room, const QString& senderId,
                                      const QString& clientMsgId, const QJsonObject& content);
    void checkContent(const testserver::Room& room, const QJsonValue& content) const;
    void checkEpoch(const testserver::Room& room, const QJsonObject& body) const;
    testserver::Invite& newInvite(const QString& roomId, const testserver::Device& creator, int maxUses,
                                  bool hasQuiz, int ttlDays);
    void releaseInviteUse(testserver::JoinRequest& request);
    void offerJoinRequest(testserver::JoinRequest& request);
    void failOpenRequests(const QString& roomId, const QString& userId);
    qint64 storedBytes() const;
    void removeDevice(const QString& deviceId);
    void closeDeviceSockets(const QString& deviceId);

    // Account and device keys.
    Response signUpAnonymous(const Request& request);
    Response linkDevice(const Request& request);
    Response linkCodeChallenge(const Caller& caller);
    Response createLinkCode(const Caller& caller, const Request& request);
    Response putSigningKey(const Caller& caller, const Request& request);
    Response deviceKeys(const QString& userId);
    Response putLinkBackup(const Caller& caller, const Request& request);
    Response getLinkBackup(const Caller& caller);
    Response deleteLinkBackup(const Caller& caller);
    Response storeLinkBackup(const QString& userId, const QByteArray& bytes);

    // Profile, recovery e-mail and the account's devices.
    QJsonObject userJson(const testserver::User& user) const;
    Response updateProfile(const Caller& caller, const Request& request);
    Response deleteAccount(const Caller& caller);
    Response getRecoveryEmail(const Caller& caller);
    Response putRecoveryEmail(const Caller& caller, const Request& request);
    Response verifyRecoveryEmail(const Caller& caller, const Request& request);
    Response deleteRecoveryEmail(const Caller& caller);
    Response listMyDevices(const Caller& caller);
    Response revokeDevice(const Caller& caller, const QString& deviceId);
    Response setPreviewMode(const Caller& caller, const Request& request);
    Response uploadAvatar(const Caller& caller, const Request& request);
    Response deleteAvatar(const Caller& caller);

    // Signing-key rotation.
    testserver::Rotation& requireRotation(const Caller& caller, const QString& rotationId);
    QJsonObject rotationJson(const testserver::Rotation& rotation) const;
    void completeRotation(testserver::Rotation& rotation);
    Response startRotation(const Caller& caller, const Request& request);
    Response activeRotation(const Caller& caller);
    Response rotationOtp(const Caller& caller, const QString& rotationId, const Request& request);
    Response rotationClaim(const Caller& caller, const QString& rotationId);

    // Cold backup.
    Response coldBackupStatus(const Caller& caller);
    Response putColdBackup(const Caller& caller, const Request& request);
    Response getColdBackup(const Caller& caller);
    Response deleteColdBackup(const Caller& caller);

    // Approvals and owner bindings.
    testserver::Approval& requireVisibleApproval(const Caller& caller, const QString& approvalId);
    QJsonObject approvalJson(const testserver::Approval& approval) const;
    QJsonObject bindingJson(const testserver::OwnerBinding& binding) const;
    Response getApproval(const Caller& caller, const QString& approvalId);
    Response decideApproval(const Caller& caller, const QString& approvalId, bool grant,
                            const Request& request);
    Response revokeApproval(const Caller& caller, const QString& approvalId);
    Response resolveBindCode(const Caller& caller, const QString& code);
    Response acceptBinding(const Caller& caller, const Request& request);
    Response myBindings(const Caller& caller);
    Response revokeBinding(const Caller& caller, const QString& bindingId);

    // Rooms, members, messages, pins.
    Response listRooms(const Caller& caller);
    Response createRoomRequest(const Caller& caller, const Request& request);
    Response renameRoom(const Caller& caller, const QString& roomId, const Request& request);
    Response leaveRoom(const Caller& caller, const QString& roomId);
    Response removeMember(const Caller& caller, const QString& roomId, const QString& userId);
    Response updateMe(const Caller& caller, const QString& roomId, const Request& request);
    Response uploadRoomAvatar(const Caller& caller, const QString& roomId, const Request& request);
    Response deleteRoomAvatar(const Caller& caller, const QString& roomId);
    Response uploadMemberAvatar(const Caller& caller, const QString& roomId, const Request& request);
    Response deleteMemberAvatar(const Caller& caller, const QString& roomId);
    // Room and member photos (test_server_media.cpp): stores the multipart "file" image as a
    // media path of the room, dropping the file `replaced` named; `dropRoomImage` only drops.
    QString storeRoomImage(const testserver::Room& room, const Request& request, const QJsonValue& replaced);
    void dropRoomImage(const testserver::Room& room, const QJsonValue& url);
    Response listMessages(const Caller& caller, const QString& roomId, const Request& request);
    Response pin(const Caller& caller, const QString& roomId, const Request& request);
    Response unpin(const Caller& caller, const QString& roomId);

    // Invites and joining.
    Response createInviteRequest(const Caller& caller, const QString& roomId, const Request& request);
    Response listInvites(const Caller& caller, const QString& roomId);
    Response revokeInvite(const Caller& caller, const QString& roomId, const QString& inviteId);
    Response probeInvite(const Caller& caller, const QString& code);
    Response joinRoom(const Caller& caller, const Request& request);

    // Join requests and MLS commits.
    Response bootstrapJoinRequests(const Caller& caller, const Request& request);
    Response listJoinRequests(const Caller& caller, const QString& roomId);
    Response getJoinRequest(const Caller& caller, const QString& requestId);
    Response claimJoinRequest(const Caller& caller, const QString& requestId);
    Response rejectJoinRequest(const Caller& caller, const QString& requestId, const Request& request);
    Response completeJoinRequest(const Caller& caller, const QString& requestId, const Request& request);
    Response ackJoinRequest(const Caller& caller, const QString& requestId);
    Response abandonJoinRequest(const Caller& caller, const QString& requestId);
    Response resolveJoinRequest(const Caller& caller, const QString& requestId);
    Response relayCommit(const Caller& caller, const QString& roomId, const Request& request);
    Response commitSeq(const Caller& caller, const QString& roomId, const QString& clientMsgId);

    // Media.
    Response upload(const Caller& caller, const QString& roomId, const Request& request);
    Response download(const Caller& caller, const QString& roomId, const QString& file);

    // Realtime channel.
    void acceptWebSockets();
    void onFrame(testserver::Connection& connection, const QString& text);
    void onRoomPush(testserver::Connection& connection, const QJsonValue& joinRef, const QJsonValue& ref,
                    const QString& topic, const QString& event, const QJsonObject& payload);
    // The stored message, and whether it is new (a repeated client_msg_id answers the first).
    std::pair<QJsonObject, bool> sendMessage(testserver::Connection& connection, testserver::Room& room,
                                             const QJsonObject& payload);
    QJsonObject deleteMessage(testserver::Connection& connection, testserver::Room& room,
                              const QJsonObject& payload);
    void markRead(testserver::Connection& connection, testserver::Room& room, const QJsonObject& payload);
    void broadcast(const QString& roomId, const QString& event, const QJsonObject& payload);
    void unsubscribe(const QString& roomId, const QString& userId);
    void closeConnection(QWebSocket* socket);

    TestServerLimits _limits;
    std::unique_ptr<testserver::State> _state;
    std::unique_ptr<QHttpServer> _http;
    testserver::GuardedTcpServer* _tcp = nullptr; // owned by _http once bound
    quint16 _port = 0;
    QHash<QString, QStringList> _droppedMessageKeys; // "room id/seq" -> keys left out
    std::function<void(QJsonObject& answer)> _pinAnswerOverride;
    std::function<void(QJsonObject& answer)> _sendAnswerOverride;
    std::function<void(const QString& userId)> _deviceKeysHook;
    QHash<QString, int> _roomPushCounts;
    std::function<void(QJsonObject& listing)> _roomListingOverride;
    std::function<void(const QString& event, const QJsonObject& payload)> _roomPushObserver;
    std::function<void(const QString& roomId, qint64 afterSeq, QJsonArray& messages)> _messagePageOverride;
    PresignedUploads _presignedUploads;
    QHash<QString, QList<CommitFault>> _commitFaults; // room id -> faults still to answer
    bool _presignRouted = false;
    bool _storageRouted = false;
    std::map<QString, MediaDownloads> _mediaDownloads; // by media path
    int _presignCount = 0;
    int _lostColdBackupAnswers = 0;
    int _failedColdBackupDownloads = 0;
    int _failedColdBackupUploads = 0;
    int _failedColdBackupDeletes = 0;
    QList<ProfileRequest> _profileRequests;
    QList<HeardRequest> _requestsHeard;
    int _failedProfileRequests[3] = {0, 0, 0};
    // Records a profile request; throws 500 when one of its kind is due to fail.
    void takeProfileRequest(ProfileRequestKind kind, QJsonObject body);
    int _presignedPutCount = 0;
    QHash<QString, int> _approvalReads;
    int _linkBackupDownloads = 0;
    int _linkBackupUploads = 0;
    qint64 _messageTimeShift = 0;
    QSet<QString> _refusedNicknames;
    int _refusedDeviceLists = 0;
    int _refusedAccountDeletions = 0;
    int _refusedInviteRevokes = 0;
    int _inviteCreateHolds = 0;
    std::vector<std::function<void()>> _heldInviteCreates;
    bool _recoveryEmailReady = true;
    int _linkBackupHolds = 0;
    struct HeldLinkBackup {
        QString userId;
        QByteArray bytes;
        std::shared_ptr<QHttpServerResponder> responder;
    };
    std::vector<HeldLinkBackup> _heldLinkBackups;
    std::optional<bool> _stopAtJoinCompletion; // after storing it (true) or before (false)
    std::optional<bool> _stopAtMemberRemoval;  // after removing (true) or before (false)
    QHash<QString, std::pair<QString, QJsonObject>> _commitsBeforeCompletion; // room -> sender, content
};

} // namespace zeltavo
