#pragma once

#include "data/streams/row_models.h"
#include "features/conversation/room_rules.h"
#include "features/shared/reaction_summary.h"
#include "features/shared/time_format.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

class AppLocalizations;

// One item of the room's list as its row draws it: a pending row or a stored message with
// what its neighbours, the members and the reactions make of it.
struct RoomListItem {
    QString key; // "p:" + client message id, "m:" + sequence
    bool pending = false;
    qint64 seq = 0;
    qint64 time = 0; // seconds since the epoch: stored or queued
    QString clientMsgId;
    QString senderId;
    bool isMine = false;
    bool deleted = false;
    BubbleKind kind = BubbleKind::text;
    QString text;
    QString quoteText;
    bool hasQuote = false;
    qint64 replyToSeq = 0;
    bool newDay = false;
    QString dayText;
    bool continuation = false;
    bool showMeta = false;
    QString clockText;
    int unread = 0;
    int heartCount = 0;
    bool heartMine = false;
    bool showHeart = false;
    QString senderName;
    QString avatarName;
    QString avatarUrl;
    bool senderVerified = false;
    QString imageUrl;
    double imageWidth = 0;
    double imageHeight = 0;
    QString fileName;
    qint64 fileSize = 0;
    QString stickerSet;
    QString stickerId;
    BubbleCorners corners;

    bool operator==(const RoomListItem&) const = default;
};

const std::vector<RowRole<RoomListItem>>& roomListItemRoles();

template <> struct RowTraits<RoomListItem> : RoleTable<RoomListItem, roomListItemRoles> {
    static const QString& key(const RoomListItem& row) { return row.key; }
};

// The room's list, item 0 at the bottom: the shown pending rows newest first, then the shown
// messages newest first. It follows the room's messages, outbox, members and row, and passes
// on what changed as inserts, moves and changes.
class MessageListModel : public RowListModel<RoomListItem> {
    Q_OBJECT
    Q_PROPERTY(bool empty READ empty NOTIFY countChanged)

public:
    struct Inputs {
        std::shared_ptr<MessagesModel> messages;
        std::shared_ptr<PendingModel> pending;
        std::shared_ptr<MembersModel> members;
        std::function<const AppLocalizations*()> catalog;
        std::function<std::optional<QString>()> ownUserId;
        LocalClock clock;
    };
    explicit MessageListModel(Inputs inputs, QObject* parent = nullptr);

    bool empty() const { return count() == 0; }
    // What the bubbles are measured against.
    void setViewSize(double windowWidth, double listHeight);
    void setVerifiedIds(const QSet<QString>& ids);
    // Rebuilt from the current lists, nothing kept (the catalog changed).
    void refresh();

    // The folded hearts of one message, for the senders sheet.
    std::optional<ReactionSummary> reactionsOf(qint64 seq) const;

private:
    // What one stored message gives its row whatever its neighbours: its payload read once, its
    // kind, texts and local times. Kept per message while its stored form stays the same.
    struct MessageParts;

    void rebuild();
    const MessageParts& partsOf(const Message& message, QHash<qint64, std::shared_ptr<MessageParts>>& kept,
                                const AppLocalizations& catalog);

    Inputs _inputs;
    QSet<QString> _verified;
    double _windowWidth = 400;
    double _listHeight = 0;
    ReactionFold _fold;
    QList<QMetaObject::Connection> _links;
    // By seq, the parts of the messages of the last build.
    QHash<qint64, std::shared_ptr<MessageParts>> _parts;
    const AppLocalizations* _partsCatalog = nullptr;
};

} // namespace zeltavo
