#pragma once

#include "data/db/db_rows.h"
#include "data/streams/row_list_model.h"
#include "data/streams/value_stream.h"

#include <QVariant>

#include <optional>
#include <vector>

namespace zeltavo {

// One role of a row type: its name in QML and how to read it from a row. Absent optional
// fields read as an undefined value.
template <typename Row> struct RowRole {
    const char* name;
    QVariant (*read)(const Row&);
};

// Traits from a table of roles, numbered from Qt::UserRole + 1 in table order.
template <typename Row, const std::vector<RowRole<Row>>& (*Table)()> struct RoleTable {
    static QHash<int, QByteArray> roleNames() {
        QHash<int, QByteArray> names;
        int role = Qt::UserRole;
        for (const RowRole<Row>& r : Table())
            names.insert(++role, QByteArray(r.name));
        return names;
    }
    static QVariant data(const Row& row, int role) {
        const auto& table = Table();
        const int at = role - Qt::UserRole - 1;
        return at >= 0 && at < int(table.size()) ? table[size_t(at)].read(row) : QVariant();
    }
};

const std::vector<RowRole<Room>>& roomRoles();
const std::vector<RowRole<Message>>& messageRoles();
const std::vector<RowRole<PendingMessage>>& pendingRoles();
const std::vector<RowRole<Member>>& memberRoles();
const std::vector<RowRole<MyInvite>>& myInviteRoles();
const std::vector<RowRole<PendingJoin>>& pendingJoinRoles();
const std::vector<RowRole<UnverifiedLeave>>& unverifiedLeaveRoles();

template <> struct RowTraits<Room> : RoleTable<Room, roomRoles> {
    static const QString& key(const Room& row) { return row.id; }
};
template <> struct RowTraits<Message> : RoleTable<Message, messageRoles> {
    static qint64 key(const Message& row) { return row.seq; }
};
template <> struct RowTraits<PendingMessage> : RoleTable<PendingMessage, pendingRoles> {
    static const QString& key(const PendingMessage& row) { return row.clientMsgId; }
};
template <> struct RowTraits<Member> : RoleTable<Member, memberRoles> {
    static const QString& key(const Member& row) { return row.userId; }
};
template <> struct RowTraits<MyInvite> : RoleTable<MyInvite, myInviteRoles> {
    static const QString& key(const MyInvite& row) { return row.id; }
};
template <> struct RowTraits<PendingJoin> : RoleTable<PendingJoin, pendingJoinRoles> {
    static const QString& key(const PendingJoin& row) { return row.requestId; }
};
template <> struct RowTraits<UnverifiedLeave> : RoleTable<UnverifiedLeave, unverifiedLeaveRoles> {
    static const QString& key(const UnverifiedLeave& row) { return row.deviceId; }
};

// The lists the screens read, each following one watched query.
using RoomsModel = RowListModel<Room>;
using MessagesModel = RowListModel<Message>;
using PendingModel = RowListModel<PendingMessage>;
using MembersModel = RowListModel<Member>;
using MyInvitesModel = RowListModel<MyInvite>;
using PendingJoinsModel = RowListModel<PendingJoin>;
using UnverifiedLeavesModel = RowListModel<UnverifiedLeave>;

// A room as QML reads it: the room roles by name; none gives an undefined value.
QVariant toVariant(const std::optional<Room>& room);

using RoomStream = ValueStream<std::optional<Room>>;
using FlagStream = ValueStream<bool>;
using UnreadCountsStream = ValueStream<QMap<QString, qint64>>;

} // namespace zeltavo
