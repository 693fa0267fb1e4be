/*
 * Turns one room's streams into the text of its pinned banner and runs the unpin menu. attach()
 * takes the streams and links their changes to resolve(), which recomputes the text and may start
 * load(). load() stores its answer in `_lookup` and calls resolve() again, so `_lookup` records
 * both what was asked and what came back. A long press goes through ownerMenuAllowed() to unpin(),
 * which changes no text itself: the banner follows the streams.
 */
#include "features/conversation/pinned_banner_controller.h"

#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "data/chat_repository/chat_repository.h"
#include "data/db/app_database.h"
#include "features/shared/shared_dialogs.h"
#include "providers.h"

namespace zeltavo {

PinnedBannerController::PinnedBannerController(QObject* parent) : ScreenController(parent) {}

PinnedBannerController::~PinnedBannerController() {
    detach();
}

void PinnedBannerController::setRoomId(const QString& roomId) {
    if (_roomId == roomId)
        return;
    detach();
    _roomId = roomId;
    // Cleared before attach(), whose closing resolve() would otherwise match the earlier room's
    // row against this room's pinned sequence.
    _lookup = {};
    emit roomIdChanged();
    attach();
}

void PinnedBannerController::rootReady() {
    // attach() returns at once while a room stream is held, so the links must be dropped first for
    // this call to take effect.
    detach();
    attach();
}

void PinnedBannerController::attach() {
    Providers* p = providers();
    if (!p || _roomId.isEmpty() || _room)
        return;
    _room = p->room(_roomId);
    _messages = p->messages(_roomId);
    _members = p->members(_roomId);
    _links.append(
        connect(_room.get(), &ValueStreamBase::valueChanged, this, &PinnedBannerController::resolve));
    _links.append(
        connect(_messages.get(), &RowListModelBase::rowsApplied, this, &PinnedBannerController::resolve));
    _links.append(connect(&p->locale(), &LocaleController::changed, this, &PinnedBannerController::resolve));
    // The links report later changes; values the streams already hold are picked up here.
    resolve();
}

void PinnedBannerController::detach() {
    for (const QMetaObject::Connection& link : std::exchange(_links, {}))
        disconnect(link);
    _room.reset();
    _messages.reset();
    _members.reset();
}

void PinnedBannerController::setExpanded(bool expanded) {
    if (_expanded == expanded)
        return;
    _expanded = expanded;
    emit expandedChanged();
}

void PinnedBannerController::resolve() {
    const AppLocalizations* l = catalog();
    if (!l || !_room)
        return;
    const PinnedText pinned =
        pinnedTextOf(_room->value(), _messages ? _messages->rows() : QList<Message>(), _lookup, *l);
    // Compares optionals, so going from no text to an empty text also counts as a change and
    // updates `shown`.
    if (pinned.text != _text) {
        _text = pinned.text;
        emit textChanged();
    }
    if (pinned.lookUp) {
        auto loading = load(*pinned.lookUp);
        Q_UNUSED(loading);
    }
}

// Looks up one stored message. `loadedSeq` is set before the first wait, so a resolve() during the
// wait does not ask for the same sequence again. If sequence 40 is being read and a lookup of 52
// starts, the answer for 40 finds 52 in `loadedSeq` and is dropped. A failed read leaves `loaded`
// empty but `loadedSeq` set.
QCoro::Task<> PinnedBannerController::load(qint64 seq) {
    const Turn life = lifeTurn();
    _lookup.loadedSeq = seq;
    _lookup.loaded.reset();
    std::optional<Message> found;
    try {
        if (_hooks.messageAt) {
            auto reading = _hooks.messageAt(_roomId, seq);
            found = co_await std::move(reading);
        } else if (Providers* p = providers()) {
            auto reading = p->db()->messageAt(_roomId, seq);
            found = co_await std::move(reading);
        }
    } catch (...) {
        found.reset(); // the stored copy stands in
    }
    // A newer pin started its own lookup: this answer is stale.
    if (!life.current() || _lookup.loadedSeq != seq)
        co_return;
    _lookup.loaded = std::move(found);
    resolve();
}

bool PinnedBannerController::ownerMenuAllowed() const {
    const Providers* p = providers();
    if (!p || !p->session() || !_room)
        return false;
    const std::optional<Room> room = _room->value();
    if (!room || room->membershipEnded)
        return false;
    const QString own = p->session()->userId();
    // The first row with the signed-in user's id decides; without such a row the menu stays
    // closed.
    for (const Member& m : _members ? _members->rows() : QList<Member>())
        if (m.userId == own)
            return m.role == QLatin1String("owner");
    return false;
}

void PinnedBannerController::longPressed() {
    if (!ownerMenuAllowed())
        return;
    auto running = unpin();
    Q_UNUSED(running);
}

QCoro::Task<> PinnedBannerController::unpin() {
    const Turn life = lifeTurn();
    Navigator* nav = navigator();
    if (!nav)
        co_return;
    const QVariantList rows = menuSheetRows({MessageMenuRow{
        MessageAction::unpin, QStringLiteral("unpinAction"), QStringLiteral("pinFilled"), false}});
    auto opening = nav->openSheet(QStringLiteral("MessageMenuSheet"), {{QStringLiteral("rows"), rows}});
    const QVariant choice = co_await std::move(opening);
    // A choice that holds no text, such as an invalid variant, converts to an empty string and
    // ends here too.
    if (!life.current() || choice.toString() != QLatin1String("unpin"))
        co_return;
    // The request may outlast this controller, so the failure branch reads these guarded locals
    // and no member.
    const QPointer<Navigator> host(nav);
    const QPointer<RootController> rootAt(root());
    Providers* p = providers();
    const std::shared_ptr<ChatRepository> repo = p ? p->repo() : nullptr;
    if (!repo)
        co_return;
    try {
        auto unpinning = repo->unpinMessage(_roomId);
        co_await std::move(unpinning);
    } catch (...) {
        if (host && rootAt)
            host->showSnack(rootAt->providers().locale().catalog().connectionUnstable());
    }
}

} // namespace zeltavo
