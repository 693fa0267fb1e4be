#pragma once

#include "core/json/ordered_json.h"
#include "data/db/db_channel.h"
#include "data/db/tables.h"
#include "data/db/watch.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

class Directories;
class SecretCipher;
class SecureStore;

// A stored room as a sync compares it with the server's listing.
struct RoomPresence {
    QString id;
    bool membershipEnded = false;

    bool operator==(const RoomPresence&) const = default;
};

// The server's state of one invite, as `syncMyInvites` compares it.
struct InviteServerState {
    bool quizLocked = false;
    qint64 useCount = 0;
};

using RoomsWatch = Watch<QList<Room>>;
using RoomWatch = Watch<std::optional<Room>>;
using MembersWatch = Watch<QList<Member>>;
using MessagesWatch = Watch<QList<Message>>;
using PendingWatch = Watch<QList<PendingMessage>>;
using MyInvitesWatch = Watch<QList<MyInvite>>;
using PendingJoinsWatch = Watch<QList<PendingJoin>>;
using UnverifiedLeavesWatch = Watch<QList<UnverifiedLeave>>;
using FlagWatch = Watch<bool>;
using UnreadCountsWatch = Watch<QMap<QString, qint64>>;

// The one gateway to the local database. Every operation is a task awaited on the thread that
// opened the database; its statements run in order on the database's own worker thread,
// which owns the connection. The schema is created or upgraded before the first statement.
// Writes tell the watch streams which tables they changed.
class AppDatabase : public std::enable_shared_from_this<AppDatabase> {
public:
    static constexpr int schemaVersion = schema::version;
    static constexpr const char* fileName = "zeltavo.sqlite";

    // The file "zeltavo.sqlite" in the documents directory; SQLite's temporary files in the
    // temporary directory (set once per process).
    static std::shared_ptr<AppDatabase> open(const Directories& directories,
                                             std::shared_ptr<SecureStore> secrets);
    static std::shared_ptr<AppDatabase> openFile(const QString& path, const QString& temporaryDirectory,
                                                 std::shared_ptr<SecureStore> secrets);
    static QString defaultPath(const Directories& directories);
    ~AppDatabase();

    // The table descriptors.
    const RoomsTable& rooms() const { return schema::rooms(); }
    const MembersTable& members() const { return schema::members(); }
    const MessagesTable& messages() const { return schema::messages(); }
    const PendingMessagesTable& pendingMessages() const { return schema::pendingMessages(); }
    const MyInvitesTable& myInvites() const { return schema::myInvites(); }
    const PendingJoinsTable& pendingJoins() const { return schema::pendingJoins(); }
    const KeyPinsTable& keyPins() const { return schema::keyPins(); }
    const UnverifiedLeavesTable& unverifiedLeaves() const { return schema::unverifiedLeaves(); }
    const StagedOpsTable& stagedOps() const { return schema::stagedOps(); }
    static const std::vector<const TableInfo*>& allSchemaEntities() { return schema::allSchemaEntities(); }

    // Rooms.
    QCoro::Task<> upsertRoom(RoomsCompanion room);
    QCoro::Task<QList<Room>> allRooms();
    // Every room's id and ended mark, in the order of allRooms: the rest of each row stays unread.
    QCoro::Task<QList<RoomPresence>> roomPresences();
    QCoro::Task<> updateRoomProfile(QString roomId, std::optional<QString> avatarUrl, QString name);
    QCoro::Task<> updateRoomName(QString roomId, QString name);
    QCoro::Task<> setRoomLocalAlias(QString roomId, std::optional<QString> alias);
    QCoro::Task<> setRoomCard(QString roomId, std::optional<QString> preview,
                              std::optional<qint64> activityAt);
    // Moves the card to the message `seq`; not when that message is stored as deleted (a late
    // copy of it must not bring its text back). True when the card moved.
    QCoro::Task<bool> bumpRoomActivity(QString roomId, qint64 seq, std::optional<QString> preview,
                                       std::optional<qint64> activityAt);
    QCoro::Task<> touchRoomActivityIfNull(QString roomId, qint64 time);
    QCoro::Task<> setRoomPin(QString roomId, std::optional<qint64> pinnedSeq,
                             std::optional<QString> messageJson = std::nullopt);
    QCoro::Task<> clearRoomPinIfSeq(QString roomId, qint64 seq);

    // Members.
    QCoro::Task<> upsertMember(MembersCompanion member);
    QCoro::Task<> removeMembersNotIn(QString roomId, QSet<QString> keep,
                                     std::optional<QStringList> pruneOnly = std::nullopt);
    QCoro::Task<> removeMember(QString roomId, QString userId);
    QCoro::Task<> setMemberMuted(QString roomId, QString userId, bool muted);
    QCoro::Task<> setMemberLocalAlias(QString userId, std::optional<QString> alias);
    QCoro::Task<QList<Member>> allMembers();
    // The user ids of each room's members; a room without members has no entry.
    QCoro::Task<QHash<QString, QSet<QString>>> memberIdsByRoom();

    // Messages.
    QCoro::Task<> upsertMessage(MessagesCompanion message);
    QCoro::Task<> upsertMessages(QList<MessagesCompanion> messages);
    // The rows of room `roomId` with, in the same transaction, the mark that its stored commits
    // from `commitSeq` on may not be settled in the MLS store yet (kept at the lowest such seq;
    // see Room::unsettledCommitSeq); changes `rooms` too.
    QCoro::Task<> upsertMessagesWithUnsettledCommit(QString roomId, qint64 commitSeq,
                                                    QList<MessagesCompanion> messages);
    // Drops that mark once the MLS store holds the group state of those commits.
    QCoro::Task<> settleCommits(QString roomId);
    QCoro::Task<> upsertMessagesTombstone(QString roomId, qint64 seq);
    QCoro::Task<QList<Message>> latestMessages(QString roomId,
                                               std::optional<qint64> beforeSeq = std::nullopt);
    QCoro::Task<QList<Message>> roomMessages(QString roomId);
    QCoro::Task<QList<Message>> allMessages();
    QCoro::Task<std::optional<Message>> messageAt(QString roomId, qint64 seq);
    QCoro::Task<bool> hasMessage(QString roomId, qint64 seq);
    // The stored seqs of the room from `first` through `last`.
    QCoro::Task<QSet<qint64>> storedSeqsBetween(QString roomId, qint64 first, qint64 last);
    QCoro::Task<std::optional<qint64>> maxSeq(QString roomId);
    // The highest seq whose stored content is a group handshake; none when there is none.
    QCoro::Task<std::optional<qint64>> lastHandshakeSeq(QString roomId);
    // A group handshake: the stored form of a commit the MLS library processed or this device
    // merged, never an application payload (those carry their sender device) nor content kept
    // as it came. The same rule as lastHandshakeSeq.
    static bool isGroupHandshake(const OrderedJsonObject& storedContent);
    // The catch-up watermark: the highest h such that every seq 1..h was seen by a catch-up (the
    // room's seen-through seq) or is stored; 0 when none.
    QCoro::Task<qint64> contiguousThroughSeq(QString roomId);
    // Raises the room's seen-through seq to `seq` (never lowers it); changes `rooms`.
    QCoro::Task<> raiseSeenThroughSeq(QString roomId, qint64 seq);
    QCoro::Task<qint64> messageCount();

    // Outbox.
    QCoro::Task<> addPending(PendingMessagesCompanion pending);
    QCoro::Task<std::optional<PendingMessage>> getPending(QString clientMsgId);
    QCoro::Task<> removePending(QString clientMsgId);
    QCoro::Task<QList<PendingMessage>> allPending();

    // Read markers: only ever raised.
    QCoro::Task<> setMyLastReadSeq(QString roomId, qint64 seq);
    QCoro::Task<> setMemberReadSeq(QString roomId, QString userId, qint64 seq);

    // Visible unread messages of one room for this user.
    QCoro::Task<qint64> visibleUnreadCountOf(QString userId, QString roomId);

    // Invites. The quiz answer and the quiz secret key are sealed on writing and opened on
    // reading; a value that no longer opens reads as none and stays stored.
    QCoro::Task<> upsertMyInvite(MyInvitesCompanion invite);
    QCoro::Task<std::optional<MyInvite>> myInviteById(QString inviteId);
    QCoro::Task<> markInviteQuizLocked(QString inviteId);
    QCoro::Task<> markInviteRevoked(QString inviteId);
    QCoro::Task<> syncMyInvites(QString roomId, QHash<QString, InviteServerState> server);

    // Pending joins.
    QCoro::Task<> addPendingJoin(PendingJoinsCompanion join);
    QCoro::Task<std::optional<PendingJoin>> pendingJoinRow(QString requestId);
    QCoro::Task<QList<PendingJoin>> allPendingJoins();
    QCoro::Task<> closePendingJoin(QString requestId);
    QCoro::Task<> removePendingJoin(QString requestId);
    QCoro::Task<> removeClosedPendingJoins(QString roomId);

    // Key pins.
    QCoro::Task<std::optional<KeyPin>> getKeyPin(QString deviceId);
    QCoro::Task<> upsertKeyPin(KeyPinsCompanion pin);
    QCoro::Task<> markPinMismatch(QString deviceId);

    // Unverified devices.
    QCoro::Task<QList<UnverifiedLeave>> roomUnverifiedLeaves(QString roomId);
    QCoro::Task<bool> hasUnverifiedLeaves(QString roomId);
    QCoro::Task<> upsertUnverifiedLeaf(QString roomId, QString deviceId, QString signatureKey);
    QCoro::Task<> removeUnverifiedLeaf(QString roomId, QString deviceId);

    // Staged operations.
    QCoro::Task<std::optional<StagedOp>> getStagedOp(QString roomId);
    // What a commit step reads before it commits, in one go: the room's staged record and its
    // last stored handshake seq (as lastHandshakeSeq).
    struct CommitFooting {
        std::optional<StagedOp> staged;
        std::optional<qint64> lastHandshakeSeq;
    };
    QCoro::Task<CommitFooting> commitFooting(QString roomId);
    QCoro::Task<> putStagedOp(StagedOpsCompanion staged);
    QCoro::Task<> removeStagedOp(QString roomId);
    // Forgets the record's commit (its client message id) while both ids still match; the rest
    // of the record stays.
    QCoro::Task<> clearStagedCommitIf(QString roomId, std::optional<QString> requestId, QString clientMsgId);
    QCoro::Task<> removeStagedOpIf(QString roomId, std::optional<QString> requestId,
                                   std::optional<QString> clientMsgId);

    // Removing local state, each in one transaction.
    QCoro::Task<> deleteRoomData(QString roomId);
    QCoro::Task<> sealRoom(QString roomId);
    QCoro::Task<> wipeAll();

    // Chat archive (app_database_archive.cpp).
    // Visits every message in the order room id, seq, on the database's worker, one row at a
    // time, so that an export never holds all rows at once. A throwing visitor ends the read.
    QCoro::Task<> forEachMessage(std::function<void(const Message&)> visit);
    // Sets a room's local alias only when it has none (NULL).
    QCoro::Task<> setRoomLocalAliasIfUnset(QString roomId, QString alias);
    // Sets a user's local alias on every member row of that user, but only when no row of that
    // user has one yet (an empty text counts as set).
    QCoro::Task<> setMemberLocalAliasIfNoneSet(QString userId, QString alias);
    // An imported room's rows (as upsertMessages writes them) and, when given, its new card
    // (preview, activity time), in one transaction.
    QCoro::Task<> importRoomMessages(QString roomId, QList<MessagesCompanion> messages,
                                     std::optional<std::pair<QString, qint64>> card);
    // Raises the read marker of each room to its seq (never lowers one), in one transaction.
    QCoro::Task<> raiseMyLastReadSeqs(QList<std::pair<QString, qint64>> markers);

    // Watch streams.
    std::shared_ptr<RoomsWatch> watchRooms();
    std::shared_ptr<RoomWatch> watchRoom(QString roomId);
    std::shared_ptr<MembersWatch> watchMembers(QString roomId);
    std::shared_ptr<MessagesWatch> watchMessages(QString roomId);
    std::shared_ptr<PendingWatch> watchPending(QString roomId);
    std::shared_ptr<MyInvitesWatch> watchMyInvites(QString roomId);
    std::shared_ptr<PendingJoinsWatch> watchPendingJoins();
    std::shared_ptr<UnverifiedLeavesWatch> watchUnverifiedLeaves(QString roomId);
    std::shared_ptr<FlagWatch> watchLeafPinMismatch(QString roomId);
    std::shared_ptr<UnreadCountsWatch> watchVisibleUnreadCounts(QString userId);

    // Reads the rooms list and every sender's unread counts now, before anyone's session is known,
    // so that a start's first lists need not wait for it: the first runs of the two watches above
    // take these rows while no write has come since. dropStartLists() lets go of them unused.
    void readStartLists();
    void dropStartLists();

    // A watch of any query over these tables (run on the worker like the streams above).
    template <typename T>
    std::shared_ptr<Watch<T>> watchQuery(TableSet reads, typename Watch<T>::Query query) {
        return Watch<T>::create(_channel, reads, std::move(query));
    }

    // Seals quiz secrets that an earlier build stored in the clear. Started by opening;
    // touches the keychain only when there is something to seal.
    QCoro::Task<> protectStoredSecrets();

    // Runs fixed SQL on the worker, for tests and benchmarks that look beneath the operations.
    template <typename R> QCoro::Task<R> runRaw(TableSet writes, std::function<R(SqliteConnection&)> fn) {
        auto channel = _channel;
        auto op = channel->call<R>(writes, std::move(fn));
        co_return co_await op;
    }

    // The clock of "now" (seconds since the epoch); tests may replace it.
    void setClockForTesting(std::function<qint64()> clock) { _clock = std::move(clock); }

private:
    AppDatabase(const QString& path, const QString& temporaryDirectory, std::shared_ptr<SecureStore> secrets);

    qint64 now() const;
    template <typename R> DbChannel::Call<R> call(TableSet writes, std::function<R(SqliteConnection&)> fn) {
        return _channel->call<R>(writes, std::move(fn));
    }
    // A write that changes rows of these rooms only (what the watches re-run for).
    template <typename R>
    DbChannel::Call<R> callTouching(TableSet writes, QSet<QString> rooms,
                                    std::function<R(SqliteConnection&)> fn) {
        return _channel->callTouching<R>(writes, std::move(rooms), std::move(fn));
    }

    struct StartLists;

    std::shared_ptr<DbChannel> _channel;
    std::shared_ptr<SecretCipher> _cipher;
    std::shared_ptr<StartLists> _startLists; // used on the worker only
    std::function<qint64()> _clock;
};

} // namespace zeltavo
