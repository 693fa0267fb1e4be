/*
 * Connects one room's data to its screen. attach() opens the room's streams, builds the message
 * list model on them and turns their changes into this controller's signals; detach() undoes the
 * links and stores the draft. The getters compute their answers from the streams when asked, so a
 * signal just tells the view to read again. New messages, room changes, navigation and the app's
 * lifecycle lead to markReadIfShown(), which decides by itself whether there is something to mark.
 * Both the room id and the providers must be there before attach() does its work.
 */
#include "features/conversation/room_screen_controller.h"

#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "core/push_service.h"
#include "data/chat_repository/chat_repository.h"
#include "features/composer/room_drafts.h"
#include "features/shared/display_helpers.h"
#include "providers.h"

namespace zeltavo {

RoomScreenController::RoomScreenController(QObject* parent) : ScreenController(parent) {}

RoomScreenController::~RoomScreenController() {
    detach();
}

void RoomScreenController::setRoomId(const QString& roomId) {
    if (_roomId == roomId)
        return;
    // Must come before the id changes, because detach() files the draft under `_roomId`.
    detach();
    _roomId = roomId;
    emit roomIdChanged();
    attach();
}

void RoomScreenController::setPage(QObject* page) {
    if (_page == page)
        return;
    _page = page;
    emit pageChanged();
}

void RoomScreenController::rootReady() {
    // attach() does nothing while `_attached` is set, so the earlier attachment has to end first.
    detach();
    attach();
}

// Returns without effect when the providers or the room id are missing; setRoomId() and
// rootReady() both call it, so whichever comes last completes the setup.
void RoomScreenController::attach() {
    Providers* p = providers();
    if (!p || _roomId.isEmpty() || _attached)
        return;
    _attached = true;
    // Tells the push service which room is open; detach() takes that back.
    if (const std::shared_ptr<PushService> push = p->push()) {
        auto registering = push->setCurrentRoom(_roomId);
        Q_UNUSED(registering);
    }
    _composerText = RoomDrafts::peek(_roomId).value_or(QString());
    _streams = RoomStreams::open(*p, _roomId);

    // The model's callbacks ask for the catalog and user at the time of use, so they see a later
    // change of either. The guarded pointer turns into null if the providers go away, and the
    // callbacks then answer with none.
    const QPointer<Providers> container(p);
    MessageListModel::Inputs inputs;
    inputs.messages = _streams.messages;
    inputs.pending = _streams.pending;
    inputs.members = _streams.members;
    inputs.catalog = [container]() -> const AppLocalizations* {
        return container ? &container->locale().catalog() : nullptr;
    };
    inputs.ownUserId = [container]() -> std::optional<QString> {
        if (!container || !container->session())
            return std::nullopt;
        return container->session()->userId();
    };
    _list = std::make_unique<MessageListModel>(std::move(inputs));
    // The ids already held apply until loadVerifiedMembers() brings an answer.
    _list->setVerifiedIds(_verifiedIds);

    // The room row carries the own read position and the newest message comes from another stream,
    // so a change in either one repeats the read check.
    _links.append(connect(_streams.room.get(), &ValueStreamBase::valueChanged, this, [this] {
        emit roomChanged();
        markReadIfShown();
    }));
    _links.append(connect(_streams.members.get(), &RowListModelBase::rowsApplied, this,
                          &RoomScreenController::roomChanged));
    _links.append(connect(_streams.messages.get(), &RowListModelBase::rowsApplied, this, [this] {
        emit contentChanged();
        markReadIfShown();
    }));
    _links.append(connect(_streams.pending.get(), &RowListModelBase::rowsApplied, this,
                          &RoomScreenController::contentChanged));
    _links.append(
        connect(_list.get(), &RowListModelBase::countChanged, this, &RoomScreenController::contentChanged));
    _links.append(connect(_streams.pinMismatch.get(), &ValueStreamBase::valueChanged, this,
                          &RoomScreenController::unverifiedChanged));
    _links.append(connect(_streams.leaves.get(), &RowListModelBase::rowsApplied, this,
                          &RoomScreenController::unverifiedChanged));
    // unverifiedKey() depends on the loading state as well as on the rows, so both signals are
    // linked.
    _links.append(connect(_streams.leaves.get(), &RowListModelBase::stateChanged, this,
                          &RoomScreenController::unverifiedChanged));
    // The title and the member count are built from the catalog, so they are announced again along
    // with the refreshed rows.
    _links.append(connect(&p->locale(), &LocaleController::changed, this, [this] {
        _list->refresh();
        emit roomChanged();
    }));
    if (Navigator* nav = navigator())
        _links.append(connect(nav, &Navigator::topChanged, this, &RoomScreenController::onTopChanged));
    if (root() && root()->lifecycle())
        _links.append(connect(root()->lifecycle(), &AppLifecycle::stateChanged, this,
                              &RoomScreenController::markReadIfShown));

    // The links report later changes only, so what the new streams and the restored draft already
    // hold is announced here once. The composer text was assigned without its setter, which would
    // have sent the signal.
    emit modelsChanged();
    emit roomChanged();
    emit contentChanged();
    emit unverifiedChanged();
    emit composerTextChanged();
    auto loading = loadVerifiedMembers();
    Q_UNUSED(loading);
    markReadIfShown();
}

// May be called repeatedly; `_attached` makes the later calls do nothing. The streams and the list
// model are left in place, so the getters keep answering until attach() replaces them.
void RoomScreenController::detach() {
    if (!_attached)
        return;
    _attached = false;
    // The push service first: from now on this room's notifications show again.
    if (Providers* p = providers()) {
        if (const std::shared_ptr<PushService> push = p->push()) {
            auto unregistering = push->setCurrentRoom(std::nullopt);
            Q_UNUSED(unregistering);
        }
    }
    RoomDrafts::keep(_roomId, _composerText);
    // The list is emptied before the loop, so a link is not disconnected twice.
    for (const QMetaObject::Connection& link : std::exchange(_links, {}))
        disconnect(link);
}

std::optional<Room> RoomScreenController::room() const {
    return _streams.room ? _streams.room->value() : std::nullopt;
}

QList<Member> RoomScreenController::memberRows() const {
    return _streams.members ? _streams.members->rows() : QList<Member>();
}

bool RoomScreenController::hasRoom() const {
    return room().has_value();
}

// Empty until the room row, the catalog and the providers are all there. Without a session the
// name is still made, with no own user id.
QString RoomScreenController::title() const {
    const std::optional<Room> r = room();
    const AppLocalizations* l = catalog();
    const Providers* p = providers();
    if (!r || !l || !p)
        return {};
    std::optional<QString> own;
    if (p->session())
        own = p->session()->userId();
    return roomDisplayName(*r, memberRows(), own, *l);
}

QString RoomScreenController::memberCountText() const {
    const AppLocalizations* l = catalog();
    return l ? l->memberCount(memberRows().size()) : QString();
}

bool RoomScreenController::ended() const {
    const std::optional<Room> r = room();
    return r && r->membershipEnded;
}

// A failed load counts as finished, so the empty state shows then too. The list model's count
// decides, which takes in pending messages as well as stored ones.
bool RoomScreenController::showEmpty() const {
    // Not while the messages load: a room that has some would flash its empty state first.
    return _list && _list->count() == 0 && _streams.messages &&
           (!_streams.messages->loading() || _streams.messages->failed());
}

// Empty while the leaves load or when there are none. Otherwise the mismatch stream picks between
// the two texts.
QString RoomScreenController::unverifiedKey() const {
    if (!_streams.leaves || _streams.leaves->loading() || _streams.leaves->count() == 0)
        return {};
    return unverifiedDanger() ? QStringLiteral("deviceUnverifiedHold") : QStringLiteral("deviceVerifying");
}

bool RoomScreenController::unverifiedDanger() const {
    // A stream without a value yet means no danger, and hasValue() is tested before value() is
    // read.
    return _streams.pinMismatch && _streams.pinMismatch->hasValue() && _streams.pinMismatch->value();
}

void RoomScreenController::setComposerText(const QString& text) {
    if (_composerText == text)
        return;
    _composerText = text;
    emit composerTextChanged();
}

void RoomScreenController::setSeqReveal(double value) {
    value = std::clamp(value, 0.0, 1.0);
    // After clamping, a drag that goes on beyond an end gives the same value and sends no signal:
    // from 1.0, a request for 1.3 changes nothing.
    if (value == _seqReveal)
        return;
    _seqReveal = value;
    emit seqRevealChanged();
}

void RoomScreenController::setViewSize(double windowWidth, double listHeight) {
    if (_list)
        _list->setViewSize(windowWidth, listHeight);
}

void RoomScreenController::dragBadges(double dx) {
    setSeqReveal(seqRevealAfterDrag(_seqReveal, dx));
}

void RoomScreenController::openDetail() {
    Navigator* nav = navigator();
    if (!hasRoom() || !nav)
        return;
    // Remembered for onTopChanged(), which loads the verified ids again when this page is back on
    // top.
    _reloadOnReturn = true;
    nav->pushPage(QStringLiteral("RoomDetailScreen"), {{QStringLiteral("roomId"), _roomId}});
}

// Opening the detail page also changes the top, but this page is not on top then, so the flag
// outlasts that call. It is cleared before the reload starts, which gives one reload per visit.
void RoomScreenController::onTopChanged() {
    const Navigator* nav = navigator();
    if (_reloadOnReturn && nav && nav->isOnTop(_page)) {
        _reloadOnReturn = false;
        auto reloading = loadVerifiedMembers();
        Q_UNUSED(reloading);
    }
    markReadIfShown();
}

void RoomScreenController::openInvite() {
    if (Navigator* nav = navigator())
        nav->pushPage(QStringLiteral("RoomDetailScreen"), {{QStringLiteral("roomId"), _roomId}});
}

// Builds the sheet's rows in the order of the summary's user ids. Members are put in a hash first,
// so each id is looked up without going through the member list again.
void RoomScreenController::showReactionSenders(qint64 seq) {
    Navigator* nav = navigator();
    if (!nav || !_list)
        return;
    const std::optional<ReactionSummary> summary = _list->reactionsOf(seq);
    if (!summary)
        return;
    const AppLocalizations* l = catalog();
    QHash<QString, Member> byUser;
    for (const Member& member : memberRows())
        byUser.insert(member.userId, member);
    QVariantList rows;
    for (const QString& userId : summary->userIds) {
        const auto found = byUser.constFind(userId);
        QVariantMap row;
        // A reaction from a user without a member row still gets a row, with a placeholder name,
        // so that the sender is not left out.
        if (found == byUser.constEnd()) {
            row.insert(QStringLiteral("name"), l ? l->unknownMember() : QString());
            row.insert(QStringLiteral("avatarName"), QStringLiteral("?"));
            row.insert(QStringLiteral("avatarUrl"), QString());
        } else {
            const QString name = memberShortName(*found);
            row.insert(QStringLiteral("name"), name);
            row.insert(QStringLiteral("avatarName"), name);
            row.insert(QStringLiteral("avatarUrl"), found->avatarUrl.value_or(QString()));
        }
        rows.append(row);
    }
    QVariantMap args;
    args.insert(QStringLiteral("count"), summary->count);
    args.insert(QStringLiteral("senders"), rows);
    auto opening = nav->openSheet(QStringLiteral("ReactionSendersSheet"), std::move(args));
    Q_UNUSED(opening);
}

// Marks the room read up to its newest message, provided the user can be looking at it. Callers
// need no check of their own: the tests below cover a detached controller, a covered page, an app
// that is not resumed and missing data.
void RoomScreenController::markReadIfShown() {
    if (!_attached || !_streams.messages || !_streams.room)
        return;
    const Navigator* nav = navigator();
    // While no page is set, the test for being on top is skipped; with a page set, a missing
    // navigator counts as not on top.
    if (_page && (!nav || !nav->isOnTop(_page)))
        return;
    if (root() && root()->lifecycle() && !root()->lifecycle()->isResumed())
        return;
    const std::optional<Room> r = room();
    if (!r || _streams.messages->rows().isEmpty())
        return;
    // Relies on the stream's rows being newest first.
    const qint64 newest = _streams.messages->rows().first().seq;
    // Ends the cycle in which marking changes the room row and the row's signal leads back here:
    // with a newest sequence of 30, a read position of 30 sends no further request.
    if (r->myLastReadSeq >= newest)
        return;
    Providers* p = providers();
    if (const std::shared_ptr<ChatRepository> repo = p ? p->repo() : nullptr) {
        auto marking = repo->markRead(_roomId, newest);
        Q_UNUSED(marking);
    }
}

// Fetches the ids of the verified members and passes them to the list. An answer whose turn is no
// longer current is dropped, and a failure changes nothing.
QCoro::Task<> RoomScreenController::loadVerifiedMembers() {
    const Turn turn = beginTurn(0);
    Providers* p = providers();
    const std::shared_ptr<ChatRepository> repo = p ? p->repo() : nullptr;
    if (!repo)
        co_return;
    QSet<QString> ids;
    try {
        auto loading = repo->verifiedMemberIds(_roomId);
        ids = co_await std::move(loading);
    } catch (...) {
        co_return; // the marks stay as they were
    }
    if (!turn.current())
        co_return;
    // Kept here as well as in the list, because attach() builds a new list model and gives it
    // these ids at once.
    _verifiedIds = ids;
    if (_list)
        _list->setVerifiedIds(_verifiedIds);
}

} // namespace zeltavo
