#pragma once

#include "data/streams/row_list_model.h"
#include "data/streams/row_models.h"
#include "features/shared/time_format.h"
#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zeltavo {

// One device of the account, as the list shows it.
struct DeviceRow {
    QString id;
    QString platformLabel; // without the this-device wrapping
    QString title;
    QString lastSeen;
    bool current = false;
    bool operator==(const DeviceRow&) const = default;
};
const std::vector<RowRole<DeviceRow>>& deviceRowRoles();
template <> struct RowTraits<DeviceRow> : RoleTable<DeviceRow, deviceRowRoles> {
    static const QString& key(const DeviceRow& row) { return row.id; }
};
using DevicesModel = RowListModel<DeviceRow>;

// "iPhone" and "Mac" in every language, the catalog's Android label, else its unknown one.
QString devicePlatformLabel(const QJsonValue& platform, const AppLocalizations& catalog);
// When the device was last active, from the server's ISO-8601 "last_seen_at": never for none or
// a malformed one, just now under an hour (and for a time ahead of `clock`), hours under a day,
// days under 30, else the local date.
QString deviceLastSeenLabel(const QJsonValue& lastSeenAt, const AppLocalizations& catalog,
                            const LocalClock& clock);
// The server's list in its order; entries without a text id are left out (they cannot be
// unlinked), and a repeated id keeps its first entry.
QList<DeviceRow> readDeviceRows(const QList<QJsonObject>& devices, const AppLocalizations& catalog,
                                const LocalClock& clock);

// The devices screen: the account's devices, listed from the server each time it opens and
// after each unlinking; any device but this one can be unlinked after a confirmation.
class DevicesController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel* devices READ devices CONSTANT)
    // A list has arrived (it stays through later reloads).
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    // The catalog key shown in place of the list; empty unless the last load failed.
    Q_PROPERTY(QString errorKey READ errorKey NOTIFY changed)

public:
    struct Hooks {
        LocalClock clock;
    };

    explicit DevicesController(QObject* parent = nullptr);
    explicit DevicesController(Hooks hooks, QObject* parent = nullptr);
    ~DevicesController() override;

    DevicesModel* devices() const { return _devices; }
    bool loaded() const { return _loaded; }
    QString errorKey() const { return _errorKey; }

    Q_INVOKABLE void reload();
    // Asks first; nothing for this device or one not listed.
    Q_INVOKABLE void unlink(const QString& deviceId);

    // Shows a list, or the load error, as if loaded (screens on fixed data).
    void present(const QList<DeviceRow>& rows);
    void presentLoadError();

signals:
    void changed();
    // One load ended, listed or failed.
    void loadFinished();

protected:
    void rootReady() override;

private:
    QCoro::Task<> _load();
    QCoro::Task<> _unlink(DeviceRow device);

    Hooks _hooks;
    DevicesModel* _devices;
    bool _loaded = false;
    bool _started = false;
    QString _errorKey;
};

} // namespace zeltavo
