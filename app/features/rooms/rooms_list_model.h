#pragma once

#include "data/streams/row_models.h"
#include "features/shared/time_format.h"

#include <QAbstractListModel>
#include <QHash>
#include <QMap>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

class AppLocalizations;

// The rooms list's rows: the rooms in the stream's order, with the texts a row shows. It follows
// the rooms model row for row (inserts, moves, changes and removals pass through as they are), so
// a new message in a room is one move and one change.
class RoomsListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        RoomIdRole = Qt::UserRole + 1,
        DisplayNameRole,
        PreviewRole,
        TimeRole,
        BadgeRole,
        AvatarUrlRole,
    };

    struct Inputs {
        QPointer<RoomsModel> rooms;
        QPointer<UnreadCountsStream> unreads;
        std::function<const AppLocalizations*()> catalog;
        std::function<std::optional<QString>()> ownUserId;
        // The members of a room, for the rooms named after them; none: names without members.
        std::function<std::shared_ptr<MembersModel>(const QString& roomId)> members;
        LocalClock clock;
    };

    explicit RoomsListModel(Inputs inputs, QObject* parent = nullptr);
    ~RoomsListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }

    // Every row's texts again (the language changed).
    void refreshAll();

signals:
    void countChanged();

private:
    const QList<Room>& rows() const;
    qint64 unreadOf(const QString& roomId) const;
    void onUnreads();
    void syncMembers();
    void followMembers(const QString& roomId);
    int rowOf(const QString& roomId) const;
    void changedRoom(const QString& roomId, int role);

    Inputs _in;
    QMap<QString, qint64> _shownUnreads;
    QHash<QString, std::shared_ptr<MembersModel>> _members;
};

} // namespace zeltavo
