/*
 * Shows how much media each room keeps on this device and clears it for one room or for all.
 * _load() measures usage and reads the members, present() stores both, and rebuild() turns them
 * into sorted rows. Because the figures are kept, rebuild() can also run when the rooms list
 * changes, renaming rows without measuring again. Outside access goes through Hooks:
 * effectiveHooks() keeps the ones supplied and fills the empty ones with the app's own services.
 * _clear() confirms, deletes and reloads.
 */
#include "features/devices/storage_controller.h"

#include "data/db/app_database.h"
#include "data/media_store.h"
#include "data/streams/row_models.h"
#include "features/shared/display_helpers.h"
#include "features/shared/shared_dialogs.h"
#include "providers.h"

#include <QHash>

#include <algorithm>

namespace zeltavo {

// Built once on first use and kept for the program's lifetime, so callers may hold the reference.
const std::vector<RowRole<StorageRow>>& storageRowRoles() {
    static const std::vector<RowRole<StorageRow>> roles{
        {"roomId", [](const StorageRow& r) { return QVariant(r.roomId); }},
        {"roomTitle", [](const StorageRow& r) { return QVariant(r.title); }},
        {"bytes", [](const StorageRow& r) { return QVariant(r.bytes); }},
        {"sizeText", [](const StorageRow& r) { return QVariant(r.sizeText); }},
    };
    return roles;
}

// Usage decides which rows exist: a room without an entry gets none, and an entry without a known
// room gets the left-room label. Rows go from largest to smallest, so usage of a = 10, b = 30 and
// c = 10 gives b, a, c.
QList<StorageRow> storageRows(const QMap<QString, qint64>& usage, const QList<Room>& rooms,
                              const QList<Member>& members, const std::optional<QString>& ownUserId,
                              const AppLocalizations& catalog) {
    // Holds pointers into `rooms`, which is not modified here, so they stay valid until the
    // function returns.
    QHash<QString, const Room*> roomById;
    for (const Room& room : rooms)
        roomById.insert(room.id, &room);
    QHash<QString, QList<Member>> membersByRoom;
    for (const Member& member : members)
        membersByRoom[member.roomId].append(member);
    QList<StorageRow> out;
    for (auto it = usage.cbegin(); it != usage.cend(); ++it) {
        StorageRow row;
        row.roomId = it.key();
        row.bytes = it.value();
        row.sizeText = formatBytes(it.value());
        // An unknown id gives a null pointer, which selects the left-room label below.
        const Room* room = roomById.value(it.key());
        row.title = room ? roomDisplayName(*room, membersByRoom.value(it.key()), ownUserId, catalog)
                         : catalog.message(QStringLiteral("storageLeftRoomLabel")).value_or(QString());
        out.append(row);
    }
    // The map is ordered by id, so equal sizes keep that order.
    std::stable_sort(out.begin(), out.end(),
                     [](const StorageRow& a, const StorageRow& b) { return a.bytes > b.bytes; });
    return out;
}

qint64 storageTotal(const QMap<QString, qint64>& usage) {
    qint64 total = 0;
    for (const qint64 bytes : usage)
        total += bytes;
    return total;
}

StorageController::StorageController(QObject* parent) : StorageController(Hooks{}, parent) {}

StorageController::StorageController(Hooks hooks, QObject* parent)
    : ScreenController(parent), _hooks(std::move(hooks)), _rows(new StorageRowsModel(this)) {}

// Empty until the first load has arrived; after that an empty usage map gives the text for 0
// bytes.
QString StorageController::totalText() const {
    return _usage ? formatBytes(storageTotal(*_usage)) : QString();
}

void StorageController::rootReady() {
    // Room names follow the rooms list as it changes.
    disconnect(_roomsLink);
    // Connected anew on each call, after the old link is dropped, so one rooms update causes one
    // rebuild and a changed container is followed.
    if (Providers* p = providers())
        _roomsLink = connect(p->rooms(), &RowListModelBase::rowsApplied, this, [this] { rebuild(); });
    // The connection above is renewed each time, but the first load is started once.
    if (_started)
        return;
    _started = true;
    reload();
}

// Worked out afresh for each use rather than stored, so the defaults pick up the providers,
// navigator and catalog of that moment.
StorageController::Hooks StorageController::effectiveHooks() const {
    Hooks hooks = _hooks;
    if (!hooks.usage)
        hooks.usage = [] { return MediaStore::instance().usageByRoom(); };
    if (!hooks.clearRoom)
        hooks.clearRoom = [](QString roomId) { return MediaStore::instance().clearRoom(std::move(roomId)); };
    if (!hooks.clearAll)
        hooks.clearAll = [] { return MediaStore::instance().clearAll(); };
    if (!hooks.members) {
        // The shared pointer is captured, not the controller, so the database object stays alive
        // while the members are read. Without a database the member list is empty.
        const std::shared_ptr<AppDatabase> db = providers() ? providers()->db() : nullptr;
        hooks.members = [db]() -> QCoro::Task<QList<Member>> {
            if (!db)
                co_return QList<Member>();
            auto reading = db->allMembers();
            QList<Member> members = co_await std::move(reading);
            co_return members;
        };
    }
    // The default hooks below may be called after the controller is gone; the QPointer is then
    // null and they answer with an empty list, no user or no catalog.
    const QPointer<const StorageController> self(this);
    if (!hooks.rooms)
        hooks.rooms = [self] {
            Providers* p = self ? self->providers() : nullptr;
            return p ? p->rooms()->rows() : QList<Room>();
        };
    if (!hooks.ownUserId)
        hooks.ownUserId = [self]() -> std::optional<QString> {
            Providers* p = self ? self->providers() : nullptr;
            if (!p || !p->session())
                return std::nullopt;
            return p->session()->userId();
        };
    if (!hooks.catalog)
        hooks.catalog = [self]() -> const AppLocalizations* { return self ? self->catalog() : nullptr; };
    if (!hooks.confirm) {
        // Everything the sheet needs is captured up front, so the coroutine does not reach back
        // into the controller while the user decides.
        const QPointer<Navigator> navigator(this->navigator());
        const QPointer<QObject> catalog(catalogObject());
        const QString body = text("storageClearConfirmBody");
        const QString confirmLabel = text("storageClearButton");
        const QString roomTitle = text("storageClearRoomConfirmTitle");
        const QString allTitle = text("storageClearAllConfirmTitle");
        hooks.confirm = [navigator, catalog, body, confirmLabel, roomTitle,
                         allTitle](QString titleKey) -> QCoro::Task<bool> {
            // With no navigator to ask through, the answer is no, and nothing is deleted.
            if (!navigator)
                co_return false;
            const QString title =
                titleKey == QLatin1String("storageClearAllConfirmTitle") ? allTitle : roomTitle;
            auto asking = showZConfirmSheet(*navigator, catalog, title, body, confirmLabel, true);
            const bool confirmed = co_await std::move(asking);
            co_return confirmed;
        };
    }
    return hooks;
}

void StorageController::reload() {
    auto loading = _load();
    Q_UNUSED(loading);
}

void StorageController::clear(const QString& roomId) {
    auto clearing = _clear(roomId);
    Q_UNUSED(clearing);
}

QCoro::Task<> StorageController::_load() {
    const Turn turn = beginTurn(0);
    // Must stay in this coroutine's frame: the default members and confirm hooks are coroutine
    // lambdas that read their captures from the stored closure, so the closure has to outlive the
    // waits.
    const Hooks hooks = effectiveHooks();
    try {
        auto measuring = hooks.usage();
        const QMap<QString, qint64> usage = co_await std::move(measuring);
        // Checked after each wait, so a newer load is not overwritten by older figures. Usage and
        // members are presented together once both are there; if either fails, neither is used.
        if (!turn.current())
            co_return;
        auto reading = hooks.members();
        const QList<Member> members = co_await std::move(reading);
        if (!turn.current())
            co_return;
        present(usage, members);
    } catch (...) {
        // The spinner, or the figures of the last load, stay.
    }
}

// Takes the id by value, as clear() receives a reference that may be gone by the time the user has
// answered.
QCoro::Task<> StorageController::_clear(QString roomId) {
    const Turn turn = lifeTurn();
    const Hooks hooks = effectiveHooks();
    // An empty id means all rooms; it selects both the question asked and the call made after it.
    const bool all = roomId.isEmpty();
    try {
        auto asking = hooks.confirm(all ? QStringLiteral("storageClearAllConfirmTitle")
                                        : QStringLiteral("storageClearRoomConfirmTitle"));
        const bool confirmed = co_await std::move(asking);
        // The turn is checked before deleting too: a yes that comes after the turn has ended
        // removes nothing.
        if (!confirmed || !turn.current())
            co_return;
        if (all) {
            auto clearing = hooks.clearAll();
            co_await std::move(clearing);
        } else {
            auto clearing = hooks.clearRoom(roomId);
            co_await std::move(clearing);
        }
    } catch (...) {
        // Nothing on the page changes; what was removed shows at the next load.
        co_return;
    }
    // The new sizes are measured again instead of subtracted, so the page shows what is really
    // left on disk.
    if (turn.current())
        reload();
}

// Both values are stored before rebuild(), which reads them from the fields; changed() comes last,
// when the rows already match the new total.
void StorageController::present(const QMap<QString, qint64>& usage, const QList<Member>& members) {
    _usage = usage;
    _members = members;
    rebuild();
    emit changed();
}

void StorageController::rebuild() {
    // A rooms update can come before the first load; without usage there is nothing to list yet.
    if (!_usage)
        return;
    const Hooks hooks = effectiveHooks();
    const AppLocalizations* cat = hooks.catalog();
    // Titles need the catalog, so without one the present rows are left as they are.
    if (!cat)
        return;
    _rows->applyRows(storageRows(*_usage, hooks.rooms(), _members, hooks.ownUserId(), *cat));
}

} // namespace zeltavo
