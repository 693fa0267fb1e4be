/*
 * Lists the account's devices and unlinks one after a confirmation. _load() fetches the server's
 * list, readDeviceRows() turns it into display rows and present() puts them in the model, while a
 * failure goes to presentLoadError(). _unlink() asks through a sheet, revokes the device on the
 * server and then reloads, so the list shows what the server reports and is not edited locally.
 * After each wait the coroutines check their turn before touching the controller.
 */
#include "features/devices/devices_controller.h"

#include "core/l10n/app_localizations.h"
#include "providers.h"

#include <QSet>
#include <QVariantMap>

namespace zeltavo {

namespace {

constexpr int loadTurn = 0;

} // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid for the model that reads its roles.
const std::vector<RowRole<DeviceRow>>& deviceRowRoles() {
    static const std::vector<RowRole<DeviceRow>> roles{
        {"deviceId", [](const DeviceRow& r) { return QVariant(r.id); }},
        {"platformLabel", [](const DeviceRow& r) { return QVariant(r.platformLabel); }},
        {"deviceTitle", [](const DeviceRow& r) { return QVariant(r.title); }},
        {"lastSeen", [](const DeviceRow& r) { return QVariant(r.lastSeen); }},
        {"current", [](const DeviceRow& r) { return QVariant(r.current); }},
    };
    return roles;
}

// The match is exact and case-sensitive: "ios" gives "iPhone" but "iOS" gives the unknown label. A
// value that is not a string reads as empty and ends there too.
QString devicePlatformLabel(const QJsonValue& platform, const AppLocalizations& catalog) {
    const QString name = platform.toString();
    if (name == QLatin1String("ios"))
        return QStringLiteral("iPhone");
    if (name == QLatin1String("macos"))
        return QStringLiteral("Mac");
    if (name == QLatin1String("android"))
        return catalog.platformAndroid();
    return catalog.platformUnknown();
}

// 59 minutes 59 seconds is still just now, 90 minutes is 1 hour and 1439 minutes are 23 hours.
// From 1440 minutes it is 1 day, and from 43200 minutes, which is 30 days, the date is shown.
QString deviceLastSeenLabel(const QJsonValue& lastSeenAt, const AppLocalizations& catalog,
                            const LocalClock& clock) {
    const QDateTime seen =
        lastSeenAt.isString() ? QDateTime::fromString(lastSeenAt.toString(), Qt::ISODateWithMs) : QDateTime();
    if (!seen.isValid())
        return catalog.lastSeenNever();
    // Whole units, rounded toward zero; a time ahead of the clock is "just now".
    const qint64 minutes = seen.msecsTo(clock.now()) / 60000;
    if (minutes < 60)
        return catalog.lastSeenJustNow();
    if (minutes < 24 * 60)
        return catalog.lastSeenHoursAgo(minutes / 60);
    if (minutes < 30 * 24 * 60)
        return catalog.lastSeenDaysAgo(minutes / (24 * 60));
    return catalog.lastSeenOnDate(formatMediumDate(seen, catalog, clock));
}

QList<DeviceRow> readDeviceRows(const QList<QJsonObject>& devices, const AppLocalizations& catalog,
                                const LocalClock& clock) {
    QList<DeviceRow> rows;
    QSet<QString> seen;
    for (const QJsonObject& device : devices) {
        const QJsonValue id = device.value(QLatin1String("id"));
        if (!id.isString() || id.toString().isEmpty() || seen.contains(id.toString()))
            continue;
        seen.insert(id.toString());
        DeviceRow row;
        row.id = id.toString();
        row.platformLabel = devicePlatformLabel(device.value(QLatin1String("platform")), catalog);
        // A missing or non-boolean flag reads as false, so such a device is listed as another one
        // and can be unlinked.
        row.current = device.value(QLatin1String("is_current")).toBool();
        // Just the title gets the this-device wording; platformLabel stays plain because the
        // revoke sheet is given it.
        row.title = row.current ? catalog.thisPhoneSuffix(row.platformLabel) : row.platformLabel;
        row.lastSeen = deviceLastSeenLabel(device.value(QLatin1String("last_seen_at")), catalog, clock);
        rows.append(row);
    }
    return rows;
}

DevicesController::DevicesController(QObject* parent) : DevicesController(Hooks{}, parent) {}

DevicesController::DevicesController(Hooks hooks, QObject* parent)
    : ScreenController(parent), _hooks(std::move(hooks)), _devices(new DevicesModel(this)) {}

DevicesController::~DevicesController() = default;

void DevicesController::rootReady() {
    if (_started)
        return;
    _started = true;
    reload();
}

// Clears an earlier load error, so a successful reload brings the list back in place of the
// message.
void DevicesController::present(const QList<DeviceRow>& rows) {
    _devices->applyRows(rows);
    _loaded = true;
    _errorKey.clear();
    emit changed();
}

// The rows and _loaded are left as they were, so after a failed reload `loaded` can be true while
// errorKey is set.
void DevicesController::presentLoadError() {
    _errorKey = QStringLiteral("devicesLoadError");
    emit changed();
}

void DevicesController::reload() {
    if (!providers())
        return;
    auto loading = _load();
    Q_UNUSED(loading);
}

QCoro::Task<> DevicesController::_load() {
    const Turn turn = beginTurn(loadTurn);
    std::optional<QList<QJsonObject>> answer;
    try {
        const ApiClient api = providers()->api();
        auto listing = api.listMyDevices();
        answer = co_await std::move(listing);
    } catch (const std::exception&) {
        answer.reset();
    }
    // A superseded load stops here, without rows, error or loadFinished().
    if (!turn.current())
        co_return;
    // Rows need the catalog for their labels, so an answer that arrives without one is shown as a
    // load error.
    if (answer && catalog()) {
        // The old rows stay until the new ones replace them.
        present(readDeviceRows(*answer, *catalog(), _hooks.clock));
    } else {
        presentLoadError();
    }
    emit loadFinished();
}

void DevicesController::unlink(const QString& deviceId) {
    if (!providers() || !navigator())
        return;
    // The id is looked up in the rows now shown, which is what rules out unknown ids and this
    // device before anything is asked.
    for (const DeviceRow& row : _devices->rows()) {
        if (row.id == deviceId && !row.current) {
            auto unlinking = _unlink(row);
            Q_UNUSED(unlinking);
            return;
        }
    }
}

// Takes the row by value: the sheet may stay open across a reload that replaces the model's rows,
// and the id must still be the one confirmed.
QCoro::Task<> DevicesController::_unlink(DeviceRow device) {
    const Turn turn = lifeTurn();
    QVariantMap args{{QStringLiteral("catalog"), QVariant::fromValue(catalogObject())},
                     {QStringLiteral("platformLabel"), device.platformLabel}};
    auto asking = navigator()->openSheet(QStringLiteral("DevicesRevokeSheet"), args);
    const QVariant answer = co_await std::move(asking);
    // A sheet closed without an answer gives an invalid QVariant, which converts to false, so
    // nothing is revoked.
    if (!turn.current() || answer.toBool() != true)
        co_return;
    bool revoked = false;
    try {
        const ApiClient api = providers()->api();
        auto revoking = api.revokeDevice(device.id);
        co_await std::move(revoking);
        revoked = true;
    } catch (const std::exception&) {
        revoked = false;
    }
    if (!turn.current())
        co_return;
    if (!revoked) {
        // The device stays in the list, since the server did not confirm its removal.
        if (Navigator* nav = navigator())
            nav->showSnack(text("revokeFailed"));
        co_return;
    }
    reload();
}

} // namespace zeltavo
