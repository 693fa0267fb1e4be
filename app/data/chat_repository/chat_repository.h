#pragma once

#include "core/api/api_client.h"
#include "core/json/ordered_json.h"
#include "core/mls/rekey_service.h"
#include "core/phoenix/phoenix_client.h"
#include "core/phoenix/phoenix_completion.h"
#include "core/phoenix/phoenix_event.h"
#include "core/serial_queue.h"
#include "core/session.h"
#include "data/db/db_rows.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

class AppDatabase;
class MlsService;
class PhoenixTopic;

// A server message with its content in the form the database stores.
struct StorableMessage {
    QJsonObject message;                     // the server's message object
    std::optional<OrderedJsonValue> content; // the stored form of "content"; none when it is null
};

// What a catch-up page reads once for all of its messages rather than once per message.
struct PageLookups {
    QSet<qint64> storedSeqs;   // the page's seqs stored or taken by this page
    QSet<qint64> senderChecks; // decrypted messages whose sender the page judges afterwards
};

// What `joinRoom` answers: a join request that waits for an admitting device, or the room the
// server let the user into at once.
struct JoinOutcome {
    bool pending = false;
    std::optional<Room> room;
};

// A room's invite-kind join requests as the server lists them, each in the server's order.
struct JoinDoorSummaries {
    QList<QJsonObject> entering; // in progress
    QList<QJsonObject> pending;
};

// The data layer's orchestrator: every change of rooms, messages and membership goes through
// it, and it keeps the local database in step with the server. One per signed-in session.
//
// Held by shared_ptr: every coroutine keeps the repository alive across its waits and checks
// `_disposed` after each wait before it writes. `dispose` returns only once no operation of the
// repository is running, so nothing is written after it.
//
// Split by concern: core (chat_repository.cpp), room sync (chat_repository_sync.cpp), room
// channels and realtime events (chat_repository_channels.cpp), receive path
// (chat_repository_receive.cpp), send path and outbox (chat_repository_send.cpp), previews
// (chat_repository_previews.cpp), media sending (chat_repository_media.cpp), room management
// (chat_repository_rooms.cpp), key pins (chat_repository_pins.cpp), staged commits
// (chat_repository_staged.cpp), joining (chat_repository_join.cpp), admitting
// (chat_repository_admit.cpp), invites and approvals (chat_repository_invites.cpp) and the link
// backup (chat_repository_link_backup.cpp).
class ChatRepository : public QObject, public std::enable_shared_from_this<ChatRepository> {
    Q_OBJECT
public:
    static std::shared_ptr<ChatRepository> create(ApiClient api, std::shared_ptr<AppDatabase> db,
                                                  std::shared_ptr<MlsService> mls, Session session);
    ~ChatRepository() override;

    // Callbacks, set by the owner before `start`; one that is not set is skipped.
    std::function<void(const RekeyNeeded&)> onRekeyNeeded;
    std::function<void()> onDeviceJoined;
    std::function<void()> onSyncComplete;
    std::function<void(const QString& roomId)> onNoInviteRequests;

    // ---- core (chat_repository.cpp)
    QCoro::Task<> start();
    // Idempotent. Queued work that has not started is skipped; returns once nothing of this
    // repository runs any more.
    QCoro::Task<> dispose();
    // For account deletion: stops the realtime client and waits for every queued and background
    // operation; the connection stream stays open until `dispose`.
    QCoro::Task<> shutdownAndDrain();
    QCoro::Task<> nudgeCatchUp();
    bool disposed() const { return _disposed; }
    const Session& session() const { return _session; }
    // The current connection state (false before the realtime client exists).
    bool connected() const;
    // The link-backup import waits on it: completed by the first full room sync.
    bool firstSyncDone() const { return _firstSync->done(); }

    // ---- room sync (chat_repository_sync.cpp)
    // False only when the room list cannot be fetched.
    QCoro::Task<bool> syncRooms();

    // ---- room channels (chat_repository_channels.cpp)
    QCoro::Task<> markRead(QString roomId, qint64 seq);

    // ---- send path (chat_repository_send.cpp)
    QCoro::Task<> sendText(QString roomId, QString text, std::optional<qint64> replyToSeq = std::nullopt);
    QCoro::Task<> sendSticker(QString roomId, QString stickerSetId, QString stickerId);
    QCoro::Task<> sendReaction(QString roomId, qint64 targetSeq, bool add, QString removalText);
    QCoro::Task<> flushPending();
    QCoro::Task<> discardPending(QString clientMsgId);
    QCoro::Task<> deleteMessage(QString roomId, qint64 seq);
    QCoro::Task<> pinMessage(QString roomId, qint64 seq);
    QCoro::Task<> unpinMessage(QString roomId);

    // ---- media (chat_repository_media.cpp): uploads the file, caches a copy, sends at once.
    QCoro::Task<> sendImage(QString roomId, QString filePath, int width, int height,
                            std::optional<QString> clientMsgId = std::nullopt);
    QCoro::Task<> sendFile(QString roomId, QString filePath, QString mimeType, QString fileName, qint64 size,
                           std::optional<QString> clientMsgId = std::nullopt);

    // ---- room management (chat_repository_rooms.cpp): each server call first; nothing is
    // written locally when it fails.
    QCoro::Task<std::optional<Room>> createRoom(QString name, bool aiFriendly);
    QCoro::Task<> leaveRoom(QString roomId);
    QCoro::Task<> renameRoom(QString roomId, QString name);
    QCoro::Task<> setRoomPhoto(QString roomId, QString filePath, QString mimeType);
    QCoro::Task<> removeRoomPhoto(QString roomId);
    QCoro::Task<> setRoomNickname(QString roomId, std::optional<QString> nickname);
    QCoro::Task<> setMyRoomPhoto(QString roomId, QString filePath, QString mimeType);
    QCoro::Task<> resetMyRoomPhoto(QString roomId);
    QCoro::Task<> setMuted(QString roomId, bool muted);
    // Device-local aliases; one of only spaces clears it.
    QCoro::Task<> setRoomAlias(QString roomId, QString alias);
    QCoro::Task<> setMemberAlias(QString userId, QString alias);

    QCoro::Task<> removeMember(QString roomId, QString userId);

    // ---- key pins (chat_repository_pins.cpp)
    QCoro::Task<QSet<QString>> verifiedMemberIds(QString roomId);

    // ---- joining (chat_repository_join.cpp)
    QCoro::Task<std::optional<JoinOutcome>> joinRoom(QString inviteCode, std::optional<QString> quizAnswer,
                                                     std::optional<QByteArray> quizPublicKey,
                                                     std::optional<QString> inviteText);
    QCoro::Task<std::optional<Room>> joinedRoomForInvite(QString inviteCode);
    QCoro::Task<> dismissClosedJoin(QString requestId);

    // ---- admitting (chat_repository_admit.cpp)
    QCoro::Task<JoinDoorSummaries> joinDoorSummaries(QString roomId);

    // ---- invites and approvals (chat_repository_invites.cpp)
    // The quiz of a new invite: a saved question and answer with a fresh quiz key pair (both keys
    // in standard base64). The caller makes it.
    struct InviteQuiz {
        QString answer;
        QString publicKeyB64;
        QString question;
        QString secretKeyB64;
    };
    // One invite of a room as the server lists it.
    struct RoomInviteSummary {
        std::optional<QString> createdBy;
        QDateTime expiresAt;
        QString id;
        qint64 maxUses = 0;
        qint64 useCount = 0;
        bool operator==(const RoomInviteSummary&) const = default;
    };
    // Creates the invite on the server, stores it with its quiz and answers the stored row.
    // Nothing is stored when the server refuses.
    QCoro::Task<MyInvite> createInvite(QString roomId, qint64 maxUses, std::optional<InviteQuiz> quiz,
                                       std::optional<qint64> lifetimeDays);
    // The room's invites in the server's order, after copying use counts and quiz locks into
    // this device's rows (and marking the unexpired ones the server no longer lists revoked).
    QCoro::Task<QList<RoomInviteSummary>> listRoomInvites(QString roomId);
    // The sync part of listRoomInvites; never fails.
    QCoro::Task<> refreshInvites(QString roomId);
    // The server first: its refusal leaves the row unrevoked.
    QCoro::Task<> revokeInvite(QString roomId, QString inviteId);
    // The approval record, from the cache unless `force` or none is cached; "approval:update"
    // drops the cached one.
    QCoro::Task<QJsonObject> fetchApproval(QString approvalId, bool force = false);

    // ---- link backup (chat_repository_link_backup.cpp); ImportSummary: data/archive/chat_archive.h
    // Exports every room (local aliases included), seals it with `key` and uploads it, once every
    // upload asked for before has ended: the last call's key is the one left on the server.
    QCoro::Task<> publishLinkBackup(QByteArray key);
    // After the first room sync: downloads, opens and merges the link backup, then deletes the
    // server copy. Retries at once, then every 3 s for 9 tries, then every 15 s while `deadline`
    // has not passed (the first try runs even after it). None when nothing opened in time or
    // the repository was disposed; a failed merge fails.
    QCoro::Task<std::optional<struct ImportSummary>> importLinkBackup(QByteArray key, QDateTime deadline);

    // ---- previews (chat_repository_previews.cpp); pure. `content` is a decoded envelope (null
    // for none). A text or system payload whose "text" is neither text nor null throws FormatError.
    static QString previewOf(const OrderedJsonValue* content);
    static QString roomCardPreviewOf(const OrderedJsonValue* content,
                                     const std::optional<QString>& senderId = std::nullopt);

    // Seams for tests: the realtime client's timers and jitter.
    void setRealtimeOptionsForTesting(PhoenixClient::Options options) {
        _realtimeOptions = std::move(options);
    }
    PhoenixClient* realtimeForTesting() const { return _realtime.get(); }

signals:
    // Every state the realtime client reports: true when connected, false when it dropped.
    void connectionStream(bool connected);
    // The connection stream ended (dispose); nothing follows.
    void connectionStreamClosed();
    // Ids of approvals that changed (an empty id when the event named none).
    void approvalUpdates(const QString& approvalId);

public:
    // ---- internal steps; public for the tests of each concern.

    // core
    QCoro::Task<> _onReconnected();
    QCoro::Task<> _registerSigningKey();

    // The per-room serial queue: `work` runs after every earlier work of the room has settled,
    // unless the repository was disposed by then (none). A failure reaches only this caller.
    // Must be called with a starter that does not capture references to the caller's locals.
    template <typename T>
    QCoro::Task<std::optional<T>> _enqueueRoomWork(QString roomId, std::function<QCoro::Task<T>()> work);
    // The same for works without a value: true when the work ran.
    QCoro::Task<bool> _enqueueRoomTask(QString roomId, std::function<QCoro::Task<>()> work);

    // sync
    QCoro::Task<> _upsertRoomFromJson(QJsonObject room, bool unseal = true,
                                      std::optional<QSet<QString>> pruneOnly = std::nullopt,
                                      std::optional<qint64> fetchedAtMs = std::nullopt);
    QCoro::Task<> _repairRoomCard(QString roomId, std::optional<qint64> fallback);
    // The members of a listed `room` that the local roster lacks, added (a "member:joined" this
    // device did not hear); their user ids. Throws FormatError for a malformed roster.
    QCoro::Task<QStringList> _addMissingMembers(QString roomId, QJsonObject room);
    QCoro::Task<> _sealRoom(QString roomId);

    // channels
    QCoro::Task<> _joinRoomChannel(QString roomId);
    QCoro::Task<> _leaveRoomChannel(QString roomId);
    QCoro::Task<bool> _joinAndCatchUp(QString roomId,
                                      std::optional<qint64> requiredThroughSeq = std::nullopt);
    QCoro::Task<bool> _catchUpRoom(QString roomId, std::optional<qint64> requiredThroughSeq);
    // The stored commits of the room from `fromSeq` on, fed to the MLS library again in order
    // (those its store already holds are refused as stale), then the group state made durable and
    // the room's mark dropped. False when that did not happen (the mark stays).
    QCoro::Task<bool> _reapplyUnsettledCommits(QString roomId, qint64 fromSeq);
    QCoro::Task<> _removePendingFor(QList<QJsonObject> page);
    QCoro::Task<> _onRoomEvent(QString roomId, PhoenixEvent event);
    void _pushRead(const QString& roomId, qint64 seq);
    // Every deletion, the server's event and this user's own: the tombstone at once, then in the
    // room's queue once more (a queued ingestion may have stored the message since), the pin
    // cleared when it points there and the card refreshed.
    QCoro::Task<> _applyTombstone(QString roomId, qint64 seq);
    // After the tombstone of `seq`: the card is set from the newest message left that gives one
    // (or loses its text when none does).
    QCoro::Task<> _refreshCardAfterTombstone(QString roomId, qint64 seq);

    // receive
    QCoro::Task<> _ingestMessage(QJsonObject message,
                                 std::optional<OrderedJsonObject> localPlain = std::nullopt);
    QCoro::Task<> _applyMessage(QJsonObject message, std::optional<OrderedJsonObject> localPlain);
    // `room`: the message's room as stored (its mode and whether it was left). `page`: what a
    // catch-up page read beforehand (else each message is looked up on its own).
    QCoro::Task<std::optional<StorableMessage>> _storableJson(QJsonObject message, Room room,
                                                              PageLookups* page = nullptr);
    static OrderedJsonObject _localStored(const OrderedJsonObject& plainEnvelope);
    static MessagesCompanion _messageCompanion(const StorableMessage& message, qint64 nowSeconds);
    void _autoReadHandshake(const QString& roomId, qint64 seq, const OrderedJsonValue& stored);
    void _bumpHandshakeSeq(const QString& roomId, qint64 seq);
    // Every required key of a server message is there with its type.
    static bool _isServerMessage(const QJsonObject& message);
    // The room-card preview of a stored row's content text; empty when it gives none.
    static QString _cardOfStored(const std::optional<QString>& contentJson, const QString& senderId);

    // send
    // What one send attempt of an outbox row came to.
    enum class SendOutcome {
        sent,    // accepted and ingested: the row is gone
        gone,    // nothing to send (discarded meanwhile, or no payload left)
        held,    // the room cannot take messages now (offline, unverified devices, no group, sealed)
        refused, // the server refused this message
        lost,    // no answer (time-out, connection dropped): it may or may not have been stored
    };
    QCoro::Task<> _flushPendingOnce();
    // Pushes the room's outbox rows oldest first in the room's send lane, up to a window of them
    // before their replies, which are taken in order. A held or unanswered row stops the pushes:
    // the rows not pushed yet stay; a refused row is passed over. `retryRefused`: rows refused
    // earlier are tried again (outbox passes), else passed over (new sends).
    QCoro::Task<> _pushRoomOutbox(QString roomId, bool retryRefused);
    // The room's send lane: every push of the room's messages takes its turn there, so they
    // reach the server in the order written. Skipped after disposal (false).
    QCoro::Task<bool> _enqueueSendLane(QString roomId, std::function<QCoro::Task<>()> work);
    // Whether rows of the room older than any new message still wait (refused rows and rows
    // that no longer decode aside).
    QCoro::Task<bool> _roomOutboxWaits(QString roomId);
    // Pushes "message:send" and, when the server accepted it, ingests the stored copy (from the
    // local plain envelope when the wire form is encrypted). The reply, whatever it is.
    QCoro::Task<PhoenixReply> _sendOnTopic(QString roomId, QString clientMsgId, OrderedJsonObject wire,
                                           OrderedJsonObject envelope, std::optional<qint64> replyToSeq);
    static OrderedJsonObject _plainEnvelope(OrderedJsonObject payload);
    // Runs in the room's queue: the wire envelope, or none while the message must wait.
    QCoro::Task<std::optional<OrderedJsonObject>> _encryptOutgoing(QString roomId, QJsonObject payload,
                                                                   std::optional<QString> hint);
    // The failure of the pass in `_flushing`, shared by every caller that joined it.
    std::shared_ptr<std::exception_ptr> _flushFailure;

    // media (chat_repository_media.cpp)
    // The media path of the uploaded file: presigned storage while the backend allows it,
    // else the multipart upload.
    QCoro::Task<QString> _uploadMedia(QString roomId, QString filePath, QString mimeType);
    static QString _mimeOf(const QString& filePath);

    // rooms: this user's member row of a room from the server's member object.
    QCoro::Task<> _upsertMyMember(QString roomId, QJsonObject member);

    // previews: the card of a stored content, empty (not a failure) for a malformed payload.
    static QString _cardPreviewOrEmpty(const OrderedJsonValue* content,
                                       const std::optional<QString>& senderId);
    struct StoredCard {
        qint64 seq = 0;
        QString preview;
        qint64 at = 0;
    };
    // The newest stored live message that gives a card, `passOver` aside; none when none does (or
    // on disposal). The card repair of the sync and the refresh after a tombstone both use it.
    QCoro::Task<std::optional<StoredCard>> _newestStoredCard(QString roomId, std::optional<qint64> passOver);

    // key pins and unverified devices (chat_repository_pins.cpp)
    // Runs in the room's queue on every decrypted envelope before it is stored; may mark the
    // stored payload in place. With `page`, the sender check waits for _judgeSenders.
    QCoro::Task<> _applyAsVerdicts(QString roomId, QJsonObject message, OrderedJsonObject& stored,
                                   PageLookups* page = nullptr);
    // Marks every message of `seqs` whose sender device is pinned to another user than the
    // server's sender as forged; each device's pin read once.
    QCoro::Task<QList<StorableMessage>> _judgeSenders(QList<StorableMessage> messages, QSet<qint64> seqs);
    // Never fails.
    QCoro::Task<> _verifyRoster(QString roomId);
    // False when the device's pin holds another key (the pin is then marked mismatched).
    QCoro::Task<bool> _pinObserved(QString userId, QString deviceId, QString publicKey);
    // Starts the room's resolver or wakes the running one; callers never wait for it.
    QCoro::Task<> _resolveUnverifiedLeaves(QString roomId);
    QCoro::Task<bool> _resolveLeavesOnce(QString roomId);
    // The resolver's loop, started by `_resolveUnverifiedLeaves` in the background.
    QCoro::Task<> _runLeafResolver(QString roomId);
    // Starts the resolver again for an outbox it holds, when it is not running and a recorded
    // device has no pin (started in the background by a held outbox pass).
    QCoro::Task<> _resumeLeafResolver(QString roomId);
    // Pin writes of one device run one at a time: two first sights must not both insert.
    QHash<QString, std::shared_ptr<PhoenixCompletion<bool>>> _pinWrites;

    // staged commits (chat_repository_staged.cpp)
    QCoro::Task<bool> _relayStagedRemove(QString roomId, QString deviceId);
    QCoro::Task<> _resolveStagedOp(QString roomId);
    // A room has at most one staged commit; a new commit must never overwrite it. Every commit
    // of a room (a relayed removal, an admission) uses both guards:
    // - `_settleStagedBeforeCommit`, OUTSIDE the room's queue before queuing each commit try:
    //   settles a staged commit of unknown outcome (runs its lookup, or waits for the running
    //   one). True when the room has no staged commit left; false (lookup failed, disposed):
    //   make no commit, end.
    // - `_stagedCommitBlocks`, on the record that the queued commit step reads first (with the
    //   room's last stored handshake, for `_handshakeEpochSeq`): true when a staged commit is
    //   still there; the step then makes no commit and gives no outcome.
    // A recorded removal without a commit in flight blocks admissions (they would overwrite it)
    // but not the removal commits that finish it (`forRemoval`).
    QCoro::Task<bool> _settleStagedBeforeCommit(QString roomId, bool forRemoval = false);
    static bool _stagedCommitBlocks(const std::optional<StagedOp>& staged, bool forRemoval = false);
    // In the room's queue, just before a commit is sent: records it under a fresh client message
    // id (kept with the join request it admits, if any) and answers that id.
    QCoro::Task<QString> _stageCommit(QString roomId, std::optional<QString> requestId);
    // In the room's queue, once the server answered the staged commit: merges it when accepted,
    // else drops it; either way the record goes (a recorded removal keeps its part). `staged`:
    // the record as the caller staged it, when it cannot be a removal's; read when not given.
    QCoro::Task<> _applyStagedAnswer(QString roomId, bool accepted,
                                     std::optional<StagedOp> staged = std::nullopt);
    // A member removal is recorded in the room's staged record ("request_id" = "remove:" and the
    // user id) before the server is asked, and stays until every device of the user has left the
    // group; the next start finishes it. One removal recorded per room at a time. Answers the
    // recorded user, or none.
    static std::optional<QString> _recordedRemoval(const std::optional<StagedOp>& staged);
    static QString _removalRecordOf(const QString& userId);
    // The devices of `userId` in the room's group: by their pins, else by the user's device
    // directory (fetched at most once). Empty when this device holds no group.
    QCoro::Task<QStringList> _devicesOfUser(QString roomId, QString userId);
    // Relays the removal of every device of `userId` still in the group; the record goes when
    // none is left, or when the user is a member again (the server never took the removal).
    // Answers the devices still in the group.
    QCoro::Task<int> _finishRecordedRemoval(QString roomId, QString userId);
    // Relays the removal of each of `devices` in turn, stopping at the first that is not
    // relayed (a lost answer leaves a commit to look up first). Answers the devices left.
    QCoro::Task<int> _relayRemovals(QString roomId, QStringList devices);
    QSet<QString> _removalsRunning; // rooms whose recorded removal is being finished
    // The running lookup of a room, completed when it ends; waiters of the guard take it.
    QHash<QString, std::shared_ptr<PhoenixCompletion<bool>>> _stagedLookups;
    // The "epoch_seq" of a commit: the room's last handshake seq, never below the newest stored
    // handshake (the in-memory value starts empty with every session). Raises the kept value.
    // `stored`: the room's last stored handshake seq, as the step read it before its commit.
    // After an accepted commit of this device whose seq nothing has told yet, asks the server.
    QCoro::Task<qint64> _handshakeEpochSeq(QString roomId, std::optional<qint64> stored);

    // joining (chat_repository_join.cpp)
    QCoro::Task<bool> _requestDeviceJoins(QStringList roomIds);
    QCoro::Task<> _pollPendingJoin(QString requestId);
    // Resumes polling of every join request that is not closed.
    QCoro::Task<> _resumeJoinPolling();
    QCoro::Task<> _ackAndEnter(QString requestId, QString roomId);
    QCoro::Task<> _refileDeviceJoinIfNeeded(QString roomId);
    void _scheduleRefileBackoff(const QString& roomId);
    void _scheduleRefile(const QString& roomId, std::chrono::milliseconds delay);
    // The wait before poll `poll` (counted from 0) of a join request, and before the refile that
    // follows the n-th consecutive failed filing.
    static std::chrono::milliseconds _joinPollWait(int poll);
    static std::chrono::milliseconds _refileBackoff(int failures);
    // Tests shorten the poll waits; empty: the schedule above.
    std::function<std::chrono::milliseconds(int poll)> _joinPollWaitForTesting;

    // admitting (chat_repository_admit.cpp)
    QCoro::Task<> _syncJoinRequests(QString roomId);
    QCoro::Task<> _handleJoinRequest(QString roomId, QString joinRequestId);
    QCoro::Task<> _handleOrphan(QString roomId, QString joinRequestId);
    // The claimed request passes when it needs no quiz or its sealed answer opens to the invite's
    // answer; a failing request is rejected on the server.
    QCoro::Task<bool> _passesQuizGate(QString joinRequestId, QJsonObject claimed, QString keyPackageB64);
    // Whether a key package is the named device's: its identity and its signature key against
    // the server's directory. `unavailable`: not decidable now (no directory entry yet, directory
    // unreachable); the request is left for a later try.
    enum class KpVerification { valid, invalid, unavailable };
    QCoro::Task<KpVerification> _verifyKeyPackage(QString keyPackageB64, QString userId, QString deviceId);

    // invites and approvals (chat_repository_invites.cpp)
    // Fetches the room's invites and syncs them into my_invites; the server's list.
    QCoro::Task<QList<QJsonObject>> _syncInvites(QString roomId);

    // link backup (chat_repository_link_backup.cpp)
    QCoro::Task<std::optional<struct ImportSummary>> _runLinkImport(QByteArray key, QDateTime deadline);
    // True once the first room sync that fetched the room list is done; false when disposed first.
    QCoro::Task<bool> _waitFirstSync();
    // Seam for tests: maps each planned wait between import tries (3 s, 15 s) to the one slept.
    std::function<std::chrono::milliseconds(std::chrono::milliseconds)> _linkImportWaitForTesting;

    // Background work that runs outside the queues (pollers, resolvers, filings, handlers started
    // without waiting): `dispose` and `shutdownAndDrain` wait for it. The starter runs at once.
    void _startBackground(std::function<QCoro::Task<>()> start);
    // Sleeps, waking early when the repository is disposed; true when it slept the whole time.
    QCoro::Task<bool> _sleep(std::chrono::milliseconds duration);

    // The local time in milliseconds (pin-touch stamps, fetch times) and seconds (rows).
    qint64 _nowMs() const;
    static QString _topicOf(const QString& roomId) { return QStringLiteral("room:") + roomId; }

    // ---- state (all in memory; dies with the repository)
    ApiClient _api;
    std::shared_ptr<AppDatabase> _db;
    std::shared_ptr<MlsService> _mls;
    Session _session;

    std::unique_ptr<PhoenixClient> _realtime;
    QMetaObject::Connection _connectionSub;
    bool _connectionClosed = false;
    QSet<QString> _joinedTopics;
    bool _disposed = false;

    using Signal = PhoenixCompletion<bool>;
    QHash<QString, std::shared_ptr<SerialQueue>> _roomQueues; // room id -> its queue
    QHash<QString, qint64> _lastHandshakeSeq;
    // Room id -> this device's last accepted commit whose seq is not known yet, with the epoch
    // it named: the room's next commit needs a later epoch than that one.
    struct UnsequencedCommit {
        QString clientMsgId;
        qint64 epochSeq = 0;
    };
    QHash<QString, UnsequencedCommit> _unsequencedCommits;
    QHash<QString, qint64> _pinTouchedAtMs;
    QSet<QString> _pendingCleared;
    std::shared_ptr<Signal> _firstSync = std::make_shared<Signal>();
    bool _r2Enabled = false;
    bool _signingKeyRegistered = false;
    std::shared_ptr<Signal> _flushing;                       // the outbox pass in flight
    bool _flushAgain = false;                                // a flush was asked for while the pass ran
    QHash<QString, std::shared_ptr<SerialQueue>> _sendLanes; // room id -> its send lane
    // Room id -> the pass for new sends queued in its lane that has not started yet.
    QHash<QString, std::shared_ptr<Signal>> _queuedSendPasses;
    QSet<QString> _refusedSends; // client message ids the server refused in this session
    // Client message ids being pushed right now, each with the end of its attempt.
    QHash<QString, std::shared_ptr<Signal>> _inFlightSends;
    QHash<QString, QJsonObject> _approvalCache;
    std::shared_ptr<Signal> _linkImport;
    QSet<QString> _pollingJoins;
    QSet<QString> _deviceJoinInFlight;
    QSet<QString> _refiling;
    QHash<QString, qint64> _refileQuietUntilMs;
    QHash<QString, std::shared_ptr<QObject>> _refileTimers;
    QHash<QString, int> _refileFailures;
    QSet<QString> _handlingJoinRequests;
    QSet<QString> _resolvingLeaves;
    QHash<QString, std::shared_ptr<Signal>> _leafNudges;
    QSet<QString> _leafRechecks; // rooms triggered while their resolver's pass ran
    bool _deviceJoinedNotified = false;

    // Operations in flight (queued works, event handlers, public calls, background work);
    // `_idle` completes when the count drops to 0 after disposal.
    int _activities = 0;
    std::shared_ptr<Signal> _idle;
    QList<std::weak_ptr<Signal>> _sleepers;
    PhoenixClient::Options _realtimeOptions;
    std::function<qint64()> _clockMs;

    // Counts one operation in flight for as long as it lives.
    class Activity {
    public:
        explicit Activity(std::shared_ptr<ChatRepository> repo);
        Activity(Activity&& other) noexcept : _repo(std::move(other._repo)) {}
        Activity(const Activity&) = delete;
        Activity& operator=(const Activity&) = delete;
        Activity& operator=(Activity&&) = delete;
        ~Activity();

    private:
        std::shared_ptr<ChatRepository> _repo;
    };
    Activity _activity() { return Activity(shared_from_this()); }

    void setClockForTesting(std::function<qint64()> clockMs) { _clockMs = std::move(clockMs); }

private:
    ChatRepository(ApiClient api, std::shared_ptr<AppDatabase> db, std::shared_ptr<MlsService> mls,
                   Session session);

    // syncRooms with its failure swallowed; then the outbox pass (when asked) and the join polling.
    QCoro::Task<> _syncIgnoringFailure();
    QCoro::Task<> _catchUp(bool flushOutbox);
    void _markDisposed();
    QCoro::Task<> _stopRealtime();
    QCoro::Task<> _waitIdle();
};

template <typename T>
QCoro::Task<std::optional<T>> ChatRepository::_enqueueRoomWork(QString roomId,
                                                               std::function<QCoro::Task<T>()> work) {
    if (_disposed)
        co_return std::nullopt;
    Activity activity = _activity();
    std::shared_ptr<SerialQueue>& queue = _roomQueues[roomId];
    if (!queue)
        queue = std::make_shared<SerialQueue>();
    auto queued = queue->run<T>(std::move(work)); // disposal skips it unless it has started
    std::optional<T> result = co_await std::move(queued);
    co_return result;
}

} // namespace zeltavo
