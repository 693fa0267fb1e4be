#include "features/rooms/rooms_list_model.h"

#include "core/l10n/app_localizations.h"
#include "features/rooms/rooms_rules.h"
#include "features/shared/display_helpers.h"

#include <QSet>

namespace zeltavo {

namespace {

// A room named after its members needs them; one with a name or an alias does not.
bool namedByMembers(const Room& room) {
    const bool alias = room.localAlias && !room.localAlias->trimmed().isEmpty();
    return !alias && room.name.trimmed().isEmpty();
}

const QList<Room>& noRooms() {
    static const QList<Room> none;
    return none;
}

} // namespace

RoomsListModel::RoomsListModel(Inputs inputs, QObject* parent)
    : QAbstractListModel(parent), _in(std::move(inputs)) {
    RoomsModel* source = _in.rooms.data();
    if (source) {
        connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex&, int first, int last) { beginInsertRows({}, first, last); });
        connect(source, &QAbstractItemModel::rowsInserted, this, [this] {
            endInsertRows();
            emit countChanged();
        });
        connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex&, int first, int last) { beginRemoveRows({}, first, last); });
        connect(source, &QAbstractItemModel::rowsRemoved, this, [this] {
            endRemoveRows();
            emit countChanged();
        });
        connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this,
                [this](const QModelIndex&, int first, int last, const QModelIndex&, int to) {
                    beginMoveRows({}, first, last, {}, to);
                });
        connect(source, &QAbstractItemModel::rowsMoved, this, [this] { endMoveRows(); });
        connect(source, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to) {
                    emit dataChanged(index(from.row()), index(to.row()));
                });
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        connect(source, &QAbstractItemModel::modelReset, this, [this] {
            endResetModel();
            emit countChanged();
        });
        // Members are looked up once a result has been applied, never inside a change.
        connect(source, &RowListModelBase::rowsApplied, this, &RoomsListModel::syncMembers);
    }
    if (_in.unreads) {
        _shownUnreads = _in.unreads->value();
        connect(_in.unreads.data(), &ValueStreamBase::valueChanged, this, &RoomsListModel::onUnreads);
    }
    syncMembers();
}

RoomsListModel::~RoomsListModel() = default;

const QList<Room>& RoomsListModel::rows() const {
    return _in.rooms ? _in.rooms->rows() : noRooms();
}

int RoomsListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows().size());
}

QHash<int, QByteArray> RoomsListModel::roleNames() const {
    return {{RoomIdRole, "roomId"},   {DisplayNameRole, "displayName"},
            {PreviewRole, "preview"}, {TimeRole, "timeText"},
            {BadgeRole, "badge"},     {AvatarUrlRole, "avatarUrl"}};
}

qint64 RoomsListModel::unreadOf(const QString& roomId) const {
    return _shownUnreads.value(roomId, 0);
}

QVariant RoomsListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Room& room = rows().at(index.row());
    const AppLocalizations* catalog = _in.catalog ? _in.catalog() : nullptr;
    switch (role) {
    case RoomIdRole:
        return room.id;
    case AvatarUrlRole:
        return room.avatarUrl.value_or(QString());
    case BadgeRole:
        return unreadBadgeText(unreadOf(room.id));
    case TimeRole:
        if (!room.lastActivityAt || !catalog)
            return QString();
        return formatListTime(QDateTime::fromSecsSinceEpoch(*room.lastActivityAt), *catalog, _in.clock);
    case DisplayNameRole: {
        if (!catalog)
            return room.name;
        const auto members = _members.constFind(room.id);
        const QList<Member> none;
        const QList<Member>& list = members != _members.cend() && *members ? (*members)->rows() : none;
        return roomDisplayName(room, list, _in.ownUserId ? _in.ownUserId() : std::nullopt, *catalog);
    }
    case PreviewRole:
        if (!catalog)
            return QString();
        return roomPreviewText(room.lastMessagePreview, *catalog,
                               _in.ownUserId ? _in.ownUserId() : std::nullopt);
    default:
        return {};
    }
}

void RoomsListModel::refreshAll() {
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1));
}

void RoomsListModel::onUnreads() {
    const QMap<QString, qint64> next = _in.unreads->value();
    QSet<QString> moved;
    for (auto it = next.cbegin(); it != next.cend(); ++it) {
        if (_shownUnreads.value(it.key(), 0) != it.value())
            moved.insert(it.key());
    }
    for (auto it = _shownUnreads.cbegin(); it != _shownUnreads.cend(); ++it) {
        if (!next.contains(it.key()) && it.value() != 0)
            moved.insert(it.key());
    }
    _shownUnreads = next;
    if (moved.isEmpty())
        return;
    // A few rooms (a new message): each found from the top, where a room with news is.
    if (moved.size() <= 4) {
        for (const QString& roomId : std::as_const(moved))
            changedRoom(roomId, BadgeRole);
        return;
    }
    const QList<Room>& list = rows();
    for (int i = 0; i < list.size(); ++i) {
        if (moved.contains(list.at(i).id))
            emit dataChanged(index(i), index(i), {BadgeRole});
    }
}

int RoomsListModel::rowOf(const QString& roomId) const {
    const QList<Room>& list = rows();
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).id == roomId)
            return i;
    }
    return -1;
}

void RoomsListModel::changedRoom(const QString& roomId, int role) {
    if (const int i = rowOf(roomId); i >= 0)
        emit dataChanged(index(i), index(i), {role});
}

void RoomsListModel::followMembers(const QString& roomId) {
    std::shared_ptr<MembersModel> members = _in.members(roomId);
    if (!members)
        return;
    connect(members.get(), &RowListModelBase::rowsApplied, this,
            [this, roomId] { changedRoom(roomId, DisplayNameRole); });
    _members.insert(roomId, std::move(members));
    if (!_members.value(roomId)->loading())
        changedRoom(roomId, DisplayNameRole);
}

void RoomsListModel::syncMembers() {
    if (!_in.members)
        return;
    // Only some rooms' rows came again: only theirs can need members or stop needing them.
    if (_in.rooms && _in.rooms->patchedRooms()) {
        for (const QString& roomId : *_in.rooms->patchedRooms()) {
            const int row = rowOf(roomId);
            const bool wanted = row >= 0 && namedByMembers(rows().at(row));
            const auto kept = _members.find(roomId);
            if (!wanted && kept != _members.end()) {
                if (*kept)
                    disconnect(kept->get(), nullptr, this, nullptr);
                _members.erase(kept);
            } else if (wanted && kept == _members.end()) {
                followMembers(roomId);
            }
        }
        return;
    }
    QSet<QString> wanted;
    for (const Room& room : rows()) {
        if (namedByMembers(room))
            wanted.insert(room.id);
    }
    for (auto it = _members.begin(); it != _members.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        if (*it)
            disconnect(it->get(), nullptr, this, nullptr);
        it = _members.erase(it);
    }
    for (const QString& roomId : std::as_const(wanted)) {
        if (!_members.contains(roomId))
            followMembers(roomId);
    }
}

} // namespace zeltavo
