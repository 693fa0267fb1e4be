#pragma once

#include "data/db/db_rows.h"
#include "data/streams/row_list_model.h"
#include "data/streams/row_models.h"
#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace zeltavo {

class AppLocalizations;

// One room's share of the media cache, as the storage screen lists it.
struct StorageRow {
    QString roomId;
    QString title;
    qint64 bytes = 0;
    QString sizeText;
    bool operator==(const StorageRow&) const = default;
};
const std::vector<RowRole<StorageRow>>& storageRowRoles();
template <> struct RowTraits<StorageRow> : RoleTable<StorageRow, storageRowRoles> {
    static const QString& key(const StorageRow& row) { return row.roomId; }
};
using StorageRowsModel = RowListModel<StorageRow>;

// The rows of a usage map, largest first (ties by room id): rooms kept here by their display
// name, rooms no longer here as "a room you left".
QList<StorageRow> storageRows(const QMap<QString, qint64>& usage, const QList<Room>& rooms,
                              const QList<Member>& members, const std::optional<QString>& ownUserId,
                              const AppLocalizations& catalog);
qint64 storageTotal(const QMap<QString, qint64>& usage);

// The storage screen: how much the kept photos and files take, in total and per room, and
// clearing one room's or all of them after a confirmation. The figures are read once per load;
// failures leave the page as it was.
class StorageController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
    Q_PROPERTY(QAbstractItemModel* rows READ rows CONSTANT)

public:
    // How the page reaches the cache, the members and the confirmation; by default the media
    // store, the container's database and the confirmation sheet.
    struct Hooks {
        std::function<QCoro::Task<QMap<QString, qint64>>()> usage;
        std::function<QCoro::Task<QList<Member>>()> members;
        std::function<QCoro::Task<>(QString roomId)> clearRoom;
        std::function<QCoro::Task<>()> clearAll;
        // Title key of the question; true when confirmed.
        std::function<QCoro::Task<bool>(QString titleKey)> confirm;
        // The local rooms, the signed-in user and the catalog the names come from.
        std::function<QList<Room>()> rooms;
        std::function<std::optional<QString>()> ownUserId;
        std::function<const AppLocalizations*()> catalog;
    };

    explicit StorageController(QObject* parent = nullptr);
    explicit StorageController(Hooks hooks, QObject* parent = nullptr);

    bool loaded() const { return _usage.has_value(); }
    bool empty() const { return _usage && _usage->isEmpty(); }
    QString totalText() const;
    StorageRowsModel* rows() const { return _rows; }

    Q_INVOKABLE void reload();
    // After a confirmation: one room's media, or all of it when `roomId` is empty.
    Q_INVOKABLE void clear(const QString& roomId);

    // Shows figures as if they had been loaded (screens on fixed data).
    void present(const QMap<QString, qint64>& usage, const QList<Member>& members);

signals:
    void changed();

protected:
    void rootReady() override;

private:
    QCoro::Task<> _load();
    QCoro::Task<> _clear(QString roomId);
    Hooks effectiveHooks() const;
    void rebuild();

    Hooks _hooks;
    std::optional<QMap<QString, qint64>> _usage;
    QList<Member> _members;
    StorageRowsModel* _rows;
    QMetaObject::Connection _roomsLink;
    bool _started = false;
};

} // namespace zeltavo
