/*
 * Runs the room details page: it turns the room, member and invite streams into rows, texts and
 * abilities for QML, and carries out the user's actions. attach takes the streams and links their
 * signals to onStreams, which rebuilds the rows and reports a change; detach undoes this before
 * the room or the streams are swapped. What the streams do not carry, other members' links and
 * joins at the door, is fetched by refresh. Actions run as coroutines that go on by themselves, so
 * after a wait they check their turn, and often that the page is shown, before touching the
 * controller or the screen.
 */
#include "features/room_details/room_detail_controller.h"

#include "core/api/http_client.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "core/mls/mls_quiz.h"
#include "core/phoenix/phoenix_completion.h"
#include "core/settings/invite_quiz_notifier.h"
#include "core/settings/invite_ttl_days_notifier.h"
#include "data/chat_repository/chat_repository.h"
#include "data/db/app_database.h"
#include "features/shared/display_helpers.h"
#include "features/shared/shared_dialogs.h"
#include "providers.h"

#include <QCoroSignal>
#include <QTimer>

namespace zeltavo {

namespace {

// Turn slots: one per kind of late result.
constexpr int refreshSlot = 0;

// The keys are looked up by name in QML, where a misspelt or renamed one would quietly read as
// undefined.
QVariantMap abilitiesMap(const DetailAbilities& a) {
    return {{QStringLiteral("photoBadge"), a.photoBadge},
            {QStringLiteral("renames"), a.renames},
            {QStringLiteral("sealedBanner"), a.sealedBanner},
            {QStringLiteral("inviteSection"), a.inviteSection},
            {QStringLiteral("otherLinks"), a.otherLinks},
            {QStringLiteral("removeByLongPress"), a.removeByLongPress},
            {QStringLiteral("ownRowActions"), a.ownRowActions},
            {QStringLiteral("muteSwitch"), a.muteSwitch},
            {QStringLiteral("deletes"), a.deletes},
            {QStringLiteral("leaveNote"), a.leaveNote}};
}

} // namespace

RoomDetailController::RoomDetailController(QObject* parent) : ScreenController(parent) {}

RoomDetailController::~RoomDetailController() {
    detach();
}

void RoomDetailController::setRoomId(const QString& roomId) {
    if (_roomId == roomId)
        return;
    // attach does nothing while attached, so without this the page would keep showing the old
    // room's streams.
    detach();
    _roomId = roomId;
    emit roomIdChanged();
    attach();
}

void RoomDetailController::setPage(QObject* page) {
    if (_page == page)
        return;
    _page = page;
    emit pageChanged();
}

void RoomDetailController::rootReady() {
    // Streams handed in through useStreams stay as they are and must not be replaced by the
    // container's.
    if (_fixed)
        return;
    detach();
    attach();
}

void RoomDetailController::useStreams(Streams streams) {
    detach();
    // Set before attach, which would otherwise overwrite the given streams with the container's.
    _fixed = true;
    _streams = std::move(streams);
    attach();
}

void RoomDetailController::setJoinsForTesting(QList<QJsonObject> waiting, QList<QJsonObject> entering) {
    _waiting = std::move(waiting);
    _entering = std::move(entering);
    rebuildRows();
}

void RoomDetailController::setRoomInvitesForTesting(QList<RoomInviteSummary> invites) {
    _roomInvites = std::move(invites);
    emit changed();
}

// Harmless to call again: it returns while attached, and also while the container, the room id or
// a stream is still missing. setRoomId and rootReady both call it, so the order in which the two
// arrive does not matter.
void RoomDetailController::attach() {
    if (_attached)
        return;
    if (!_fixed) {
        Providers* p = providers();
        if (!p || _roomId.isEmpty())
            return;
        _streams.room = p->room(_roomId);
        _streams.members = p->members(_roomId);
        _streams.invites = p->myInvites(_roomId);
        _links.append(
            connect(&p->locale(), &LocaleController::changed, this, &RoomDetailController::onStreams));
        _links.append(
            connect(&p->inviteQuiz(), &NotifierBase::changed, this, &RoomDetailController::changed));
    }
    if (!_streams.room || !_streams.members || !_streams.invites)
        return;
    _attached = true;
    // The fetch can outlive the controller, so it holds a guarded pointer and its own copies of
    // the room id and the hook.
    const QPointer<RoomDetailController> self(this);
    const QString roomId = _roomId;
    const auto fetchOverride = _hooks.verifiedIds;
    _verified = std::make_unique<VerifiedIdsLoader>(
        [self, roomId, fetchOverride]() -> QCoro::Task<QSet<QString>> {
            if (fetchOverride) {
                auto asking = fetchOverride(roomId);
                QSet<QString> ids = co_await std::move(asking);
                co_return ids;
            }
            const std::shared_ptr<ChatRepository> repo = self ? self->repo() : nullptr;
            if (!repo)
                co_return QSet<QString>();
            auto asking = repo->verifiedMemberIds(roomId);
            QSet<QString> ids = co_await std::move(asking);
            co_return ids;
        },
        [this](const QSet<QString>& ids) {
            // Rebuilds the rows only for a changed set, and does so without onStreams, which would
            // ask for the ids again and keep the two calling each other.
            if (ids == _verifiedIds)
                return;
            _verifiedIds = ids;
            rebuildRows();
        });
    _links.append(
        connect(_streams.room.get(), &ValueStreamBase::valueChanged, this, &RoomDetailController::onStreams));
    _links.append(connect(_streams.members.get(), &RowListModelBase::rowsApplied, this,
                          &RoomDetailController::onStreams));
    _links.append(connect(_streams.invites.get(), &RowListModelBase::rowsApplied, this,
                          &RoomDetailController::onStreams));
    // The streams may already hold their values, and then no signal would come to fill the page.
    onStreams();
    if (Navigator* nav = navigator()) {
        const Turn turn = lifeTurn();
        // The server is asked only after the next frame, so opening the page does not wait for it.
        // By then the controller may have gone, hence both checks.
        nav->afterNextFrame([self, turn] {
            if (self && turn.current()) {
                auto loading = self->refresh();
                Q_UNUSED(loading);
            }
        });
    }
}

void RoomDetailController::detach() {
    if (!_attached)
        return;
    _attached = false;
    // The list is emptied as it is walked, so a later attach starts with no old links in it.
    for (const QMetaObject::Connection& link : std::exchange(_links, {}))
        disconnect(link);
    _verified.reset();
}

void RoomDetailController::onStreams() {
    rebuildRows();
    if (_verified)
        _verified->request();
    // Someone new in the room may have come in through my link: its spots left and the joins at
    // the door are read again.
    QSet<QString> ids;
    for (const Member& m : memberList())
        ids.insert(m.userId);
    // True when the new list holds an id the last one lacked: from {a, b}, the list {a, b, c}
    // counts, and so does {a, c}, but {a} does not. _membersSeen still has its value from the
    // previous call here, so the first loaded list is not taken for a crowd of newcomers.
    const bool joined = _membersSeen && !ids.isEmpty() && !_memberIds.contains(ids);
    _memberIds = std::move(ids);
    // Updated after the test above; set earlier, it would make the first full list look like
    // people joining.
    _membersSeen = _streams.members && !_streams.members->loading();
    if (joined) {
        auto loading = refresh();
        Q_UNUSED(loading);
    }
    emit changed();
    // A room row that went (its local data was deleted) takes the user back to the list.
    if (_streams.room && _streams.room->hasValue() && !_streams.room->value() && !_popScheduled) {
        Navigator* nav = navigator();
        if (!nav)
            return;
        // Keeps several stream signals within one frame from each asking for a pop. The state is
        // checked again in the callback, since the room may be back or another page may be on top
        // by then.
        _popScheduled = true;
        const QPointer<RoomDetailController> self(this);
        nav->afterNextFrame([self] {
            if (!self)
                return;
            self->_popScheduled = false;
            if (!self->hasRoom() && self->shown())
                self->navigator()->popToFirst();
        });
    }
}

// Joins three sources into one list: the member stream, the joins at the door from refresh, and
// the verified ids. Each of them calls this when it changes, and each time the whole list is built
// anew.
void RoomDetailController::rebuildRows() {
    const AppLocalizations* l = l10n();
    if (!l)
        return;
    _rows->applyRows(
        detailMemberRows(memberList(), _waiting, _entering, ownUserId(), _verifiedIds, owner(), ended(), *l));
}

std::optional<Room> RoomDetailController::room() const {
    return _streams.room ? _streams.room->value() : std::nullopt;
}

QList<Member> RoomDetailController::memberList() const {
    return _streams.members ? _streams.members->rows() : QList<Member>();
}

// None means nobody is signed in; callers then treat the user as no member and no owner.
std::optional<QString> RoomDetailController::ownUserId() const {
    if (_fixed)
        return _streams.ownUserId;
    const Providers* p = providers();
    if (!p || !p->session())
        return std::nullopt;
    return p->session()->userId();
}

std::optional<Member> RoomDetailController::myMember() const {
    const std::optional<QString> me = ownUserId();
    if (!me)
        return std::nullopt;
    for (const Member& m : memberList())
        if (m.userId == *me)
            return m;
    return std::nullopt;
}

const AppLocalizations* RoomDetailController::l10n() const {
    return _fixed ? _streams.catalog : catalog();
}

// Zone and time both come from the hooks, so the dates in texts and the expiry checks follow the
// same time source.
LocalClock RoomDetailController::clock() const {
    LocalClock c;
    c.zone = _hooks.zone;
    c.now = _hooks.now;
    return c;
}

// False while another page is on top, and also until QML has set the page. The flows use it after
// a wait so that a late answer does not act on a screen the user has left.
bool RoomDetailController::shown() const {
    const Navigator* nav = navigator();
    return _page && nav && nav->currentPage() == _page;
}

// Says nothing when the page is not shown, so a late failure does not appear over another screen.
void RoomDetailController::snack(const QString& text) {
    Navigator* nav = navigator();
    if (nav && shown())
        nav->showSnack(text);
}

std::shared_ptr<ChatRepository> RoomDetailController::repo() const {
    const Providers* p = providers();
    return p ? p->repo() : nullptr;
}

bool RoomDetailController::hasRoom() const {
    return room().has_value();
}

QString RoomDetailController::title() const {
    const std::optional<Room> r = room();
    const AppLocalizations* l = l10n();
    return r && l ? roomDisplayName(*r, memberList(), ownUserId(), *l) : QString();
}

QString RoomDetailController::originalLine() const {
    const std::optional<Room> r = room();
    const AppLocalizations* l = l10n();
    // An alias of blanks counts as none, so the original name is not shown a second time under the
    // title.
    if (!r || !l || !r->localAlias || r->localAlias->trimmed().isEmpty())
        return {};
    return l->memberAliasOriginal(roomOriginalName(*r, memberList(), ownUserId(), *l));
}

QString RoomDetailController::memberCountText() const {
    const AppLocalizations* l = l10n();
    return l ? l->memberCount(memberList().size()) : QString();
}

QString RoomDetailController::membersCaption() const {
    const AppLocalizations* l = l10n();
    return l ? l->membersSection(memberList().size()) : QString();
}

QString RoomDetailController::avatarUrl() const {
    const std::optional<Room> r = room();
    return r ? r->avatarUrl.value_or(QString()) : QString();
}

bool RoomDetailController::secret() const {
    const std::optional<Room> r = room();
    return r && r->encryptionMode == QLatin1String("mls10");
}

bool RoomDetailController::ended() const {
    const std::optional<Room> r = room();
    return r && r->membershipEnded;
}

// False until the user's own member row has loaded, so the owner's actions appear only after that.
bool RoomDetailController::owner() const {
    const std::optional<Member> me = myMember();
    return me && me->role == QLatin1String("owner");
}

QVariantMap RoomDetailController::can() const {
    return abilitiesMap(detailAbilities(owner(), ended()));
}

bool RoomDetailController::muted() const {
    const std::optional<Member> me = myMember();
    return me && me->muted;
}

// Worked out against the current time on every call, so an expired link drops out at the next read
// even if no row has changed.
std::optional<MyInvite> RoomDetailController::active() const {
    if (!_streams.invites)
        return std::nullopt;
    return activeInvite(_streams.invites->rows(), _hooks.now().toSecsSinceEpoch());
}

bool RoomDetailController::hasActiveInvite() const {
    return active().has_value();
}

QString RoomDetailController::inviteText() const {
    const AppLocalizations* l = l10n();
    if (!l)
        return {};
    const std::optional<MyInvite> invite = active();
    // Without an open link the same place shows the introduction.
    return invite ? inviteStatusLine(*invite, *l, clock()) : l->inviteIntro();
}

QString RoomDetailController::activeCode() const {
    const std::optional<MyInvite> invite = active();
    return invite ? invite->code : QString();
}

QVariantList RoomDetailController::olderLinks() const {
    const AppLocalizations* l = l10n();
    // Empty as well when the abilities rule the invite section out, so QML needs no check of its
    // own.
    if (!l || !_streams.invites || !detailAbilities(owner(), ended()).inviteSection)
        return {};
    QVariantList links;
    for (const MyInvite& invite :
         olderOpenInvites(_streams.invites->rows(), _hooks.now().toSecsSinceEpoch())) {
        links.append(QVariantMap{{QStringLiteral("id"), invite.id},
                                 {QStringLiteral("subtitle"), inviteStatusLine(invite, *l, clock())}});
    }
    return links;
}

QVariantList RoomDetailController::otherLinks() const {
    const AppLocalizations* l = l10n();
    // _roomInvites has no value until the first list has arrived, which is different from an empty
    // list.
    if (!l || !_roomInvites || !detailAbilities(owner(), ended()).otherLinks)
        return {};
    QVariantList links;
    for (const RoomInviteSummary& link : otherOpenLinks(*_roomInvites, ownUserId(), _hooks.now())) {
        links.append(QVariantMap{{QStringLiteral("id"), link.id},
                                 {QStringLiteral("title"), otherLinkTitle(link, memberList(), *l)},
                                 {QStringLiteral("subtitle"), otherLinkStatus(link, *l, clock())}});
    }
    return links;
}

// ---- loading

QCoro::Task<> RoomDetailController::refresh() {
    // A newer refresh makes this one outdated, so an answer that arrives late cannot overwrite a
    // fresher one.
    const Turn turn = beginTurn(refreshSlot);
    const std::shared_ptr<ChatRepository> r = repo();
    if (!r)
        co_return;
    const std::optional<Room> now = room();
    // Once the membership has ended, the server is not asked about the room.
    if (now && now->membershipEnded)
        co_return;
    const QString roomId = _roomId;
    // The two requests have a try block each, so a failed link list does not keep the joins at the
    // door from being read.
    try {
        auto listing = r->listRoomInvites(roomId);
        QList<RoomInviteSummary> invites = co_await std::move(listing);
        if (!turn.current())
            co_return;
        _roomInvites = std::move(invites);
        emit changed();
    } catch (const std::exception&) {
        // the list keeps what it had
    }
    // Also reached after a failure, when the check inside the try block was skipped.
    if (!turn.current())
        co_return;
    try {
        auto asking = r->joinDoorSummaries(roomId);
        JoinDoorSummaries doors = co_await std::move(asking);
        if (!turn.current())
            co_return;
        _waiting = std::move(doors.pending);
        _entering = std::move(doors.entering);
        rebuildRows();
    } catch (const std::exception&) {
        // the lists keep what they had
    }
}

// ---- header, prompts and rows

void RoomDetailController::editHeader() {
    if (!hasRoom())
        return;
    // One tap has two meanings: whoever may rename changes the room's name, and everyone else sets
    // a local alias.
    if (detailAbilities(owner(), ended()).renames) {
        auto renaming = rename();
        Q_UNUSED(renaming);
    } else {
        auto aliasing = editRoomAlias();
        Q_UNUSED(aliasing);
    }
}

QCoro::Task<> RoomDetailController::rename() {
    const Turn turn = lifeTurn();
    const QPointer<Navigator> nav = navigator();
    const std::optional<Room> r = room();
    if (!nav || !r)
        co_return;
    auto prompting = showZTextPrompt(*nav, text("renameRoomTitle"), text("roomNameSimpleHint"), r->name, 50,
                                     text("renameButton"));
    const std::optional<QString> result = co_await std::move(prompting);
    // The prompt may have stayed open for long; with the page gone or covered, the typed name is
    // dropped.
    if (!turn.current() || !shown())
        co_return;
    // None means there is nothing to send; the typed result and the present name decide.
    const std::optional<QString> name = renameToSend(result, r->name);
    const std::shared_ptr<ChatRepository> repository = repo();
    if (!name || !repository)
        co_return;
    try {
        auto renaming = repository->renameRoom(_roomId, *name);
        co_await std::move(renaming);
    } catch (const std::exception&) {
        if (turn.current())
            snack(text("renameFailed"));
    }
}

QCoro::Task<> RoomDetailController::editRoomAlias() {
    const Turn turn = lifeTurn();
    const QPointer<Navigator> nav = navigator();
    const std::optional<Room> r = room();
    const AppLocalizations* l = l10n();
    if (!nav || !r || !l)
        co_return;
    auto prompting =
        showZTextPrompt(*nav, text("roomAliasTitle"), roomOriginalName(*r, memberList(), ownUserId(), *l),
                        r->localAlias.value_or(QString()), 30, text("save"));
    const std::optional<QString> result = co_await std::move(prompting);
    // repo() reads the controller, so it is called only when the turn shows that the controller is
    // still there.
    const std::shared_ptr<ChatRepository> repository = turn.current() ? repo() : nullptr;
    if (!result || !shown() || !repository)
        co_return;
    try {
        auto saving = repository->setRoomAlias(_roomId, *result);
        co_await std::move(saving);
    } catch (const std::exception&) {
        // a local write; nothing to tell
    }
}

void RoomDetailController::memberTapped(int row) {
    if (row < 0 || row >= _rows->count())
        return;
    const DetailMemberRow& shownRow = _rows->rows().at(row);
    // QML reports a tap on any row, so the row itself says whether it reacts.
    if (!shownRow.tappable)
        return;
    if (shownRow.kind == DetailMemberRow::Kind::me) {
        auto editing = editRoomNickname();
        Q_UNUSED(editing);
        return;
    }
    // The row carries just the id, so the member is looked up in the present list; if they have
    // left meanwhile, nothing opens.
    for (const Member& m : memberList()) {
        if (m.userId == shownRow.userId) {
            auto editing = editMemberAlias(m);
            Q_UNUSED(editing);
            return;
        }
    }
}

void RoomDetailController::memberLongPressed(int row) {
    // Long press follows the row's own removable flag, so the rules for who can be removed stay
    // where the rows are built.
    if (row < 0 || row >= _rows->count() || !_rows->rows().at(row).removable)
        return;
    const QString userId = _rows->rows().at(row).userId;
    for (const Member& m : memberList()) {
        if (m.userId == userId) {
            auto removing = removeMemberFlow(m);
            Q_UNUSED(removing);
            return;
        }
    }
}

QCoro::Task<> RoomDetailController::editRoomNickname() {
    const Turn turn = lifeTurn();
    const QPointer<Navigator> nav = navigator();
    const std::optional<Member> me = myMember();
    const Providers* p = providers();
    if (!nav || !me || !p)
        co_return;
    const QString hint = p->session() ? p->session()->nickname() : QString();
    auto prompting = showZTextPrompt(*nav, text("roomNicknameTitle"), hint,
                                     me->roomNickname.value_or(QString()), 30, text("renameButton"));
    const std::optional<QString> result = co_await std::move(prompting);
    if (!turn.current() || !shown())
        co_return;
    // Two levels: an empty outer value means send nothing, while an empty inner one is itself
    // sent, as no nickname.
    const std::optional<std::optional<QString>> send = roomNicknameToSend(result, me->roomNickname);
    const std::shared_ptr<ChatRepository> repository = repo();
    if (!send || !repository)
        co_return;
    try {
        auto saving = repository->setRoomNickname(_roomId, *send);
        co_await std::move(saving);
    } catch (const std::exception&) {
        if (turn.current())
            snack(text("settingChangeFailed"));
    }
}

// Takes the member by value: the caller passes an element of a temporary list that is gone long
// before the prompt closes.
QCoro::Task<> RoomDetailController::editMemberAlias(Member member) {
    const Turn turn = lifeTurn();
    const QPointer<Navigator> nav = navigator();
    if (!nav)
        co_return;
    auto prompting = showZTextPrompt(*nav, text("memberAliasTitle"), member.nickname,
                                     member.localAlias.value_or(QString()), 30, text("save"));
    const std::optional<QString> result = co_await std::move(prompting);
    const std::shared_ptr<ChatRepository> repository = turn.current() ? repo() : nullptr;
    if (!result || !shown() || !repository)
        co_return;
    try {
        auto saving = repository->setMemberAlias(member.userId, *result);
        co_await std::move(saving);
    } catch (const std::exception&) {
        // a local write; nothing to tell
    }
}

// Asks the steps one after another and stops at the first no. The turn comes from the caller, so
// the check covers the caller's whole flow and not just this part. An empty list of steps counts
// as confirmed.
QCoro::Task<bool> RoomDetailController::confirmSteps(QList<ConfirmStep> steps, Turn turn) {
    for (const ConfirmStep& step : steps) {
        const QPointer<Navigator> nav = navigator();
        if (!nav)
            co_return false;
        auto asking = showZConfirmSheet(*nav, catalogObject(), step.title, step.body, step.confirm, true);
        const bool confirmed = co_await std::move(asking);
        if (!confirmed || !turn.current() || !shown())
            co_return false;
    }
    co_return true;
}

QCoro::Task<> RoomDetailController::removeMemberFlow(Member member) {
    const Turn turn = lifeTurn();
    const AppLocalizations* l = l10n();
    if (!l)
        co_return;
    auto asking = confirmSteps(removeMemberConfirmations(memberDisplayName(member), *l), turn);
    const bool confirmed = co_await std::move(asking);
    // A refusal, a page that has gone and a signed-out user all end as a null repository, so one
    // check below covers them.
    const std::shared_ptr<ChatRepository> repository = confirmed && turn.current() ? repo() : nullptr;
    if (!repository)
        co_return;
    try {
        auto removing = repository->removeMember(_roomId, member.userId);
        co_await std::move(removing);
    } catch (const std::exception&) {
        if (turn.current())
            snack(text("memberRemoveFailed"));
    }
}

void RoomDetailController::dangerTapped() {
    if (!hasRoom())
        return;
    auto leaving = leaveFlow();
    Q_UNUSED(leaving);
}

QCoro::Task<> RoomDetailController::leaveFlow() {
    const Turn turn = lifeTurn();
    const AppLocalizations* l = l10n();
    if (!l)
        co_return;
    // Name and steps are fixed before the first question, so a change in the room during the flow
    // does not alter its wording.
    const QString name = title();
    const QList<ConfirmStep> steps =
        ended() ? deleteSealedConfirmations(name, *l) : leaveConfirmations(name, *l);
    auto asking = confirmSteps(steps, turn);
    const bool confirmed = co_await std::move(asking);
    const std::shared_ptr<ChatRepository> repository = confirmed && turn.current() ? repo() : nullptr;
    if (!repository)
        co_return;
    bool failed = false;
    try {
        auto leaving = repository->leaveRoom(_roomId);
        co_await std::move(leaving);
    } catch (const std::exception&) {
        failed = true;
    }
    // Leaving can remove the room row and with it this page, so the controller is not touched
    // before this check.
    if (!turn.current())
        co_return;
    if (failed)
        snack(text("leaveRoomFailed"));
    else if (shown())
        navigator()->popToFirst();
}

void RoomDetailController::setMuted(bool muted) {
    auto setting = setMutedFlow(muted);
    Q_UNUSED(setting);
}

QCoro::Task<> RoomDetailController::setMutedFlow(bool muted) {
    const Turn turn = lifeTurn();
    const std::shared_ptr<ChatRepository> repository = repo();
    // Without a repository nothing can be saved, so this counts as a failure and the user is told.
    bool failed = !repository;
    if (repository) {
        try {
            auto setting = repository->setMuted(_roomId, muted);
            co_await std::move(setting);
        } catch (const std::exception&) {
            failed = true;
        }
    }
    // Both a success and a failure go on from here, because the switch has already moved under the
    // user's finger and must be set from the row again.
    if (!turn.current())
        co_return;
    // The switch shows the row again, whether or not it changed.
    emit changed();
    if (failed)
        snack(text("settingChangeFailed"));
}

// ---- photos

void RoomDetailController::editRoomPhoto() {
    if (!detailAbilities(owner(), ended()).photoBadge)
        return;
    auto opening = openPhotoSheet(false);
    Q_UNUSED(opening);
}

void RoomDetailController::ownAvatarTapped() {
    // The user's own photo in the room needs a live membership and a loaded own row.
    if (ended() || !myMember())
        return;
    auto opening = openPhotoSheet(true);
    Q_UNUSED(opening);
}

// One sheet serves both photos; the arguments choose the wording, the current picture and the
// second action.
QCoro::Task<> RoomDetailController::openPhotoSheet(bool mine) {
    const QPointer<Navigator> nav = navigator();
    if (!nav)
        co_return;
    QVariantMap args{{QStringLiteral("roomId"), _roomId}, {QStringLiteral("mine"), mine}};
    if (mine) {
        const std::optional<Member> me = myMember();
        args.insert(QStringLiteral("title"), text("roomMyPhotoTitle"));
        args.insert(QStringLiteral("currentPhoto"), me ? me->avatarUrl.value_or(QString()) : QString());
        args.insert(QStringLiteral("name"), me ? me->nickname : QString());
        args.insert(QStringLiteral("secondaryLabel"), text("photoUseGlobal"));
        args.insert(QStringLiteral("secondaryShown"), true);
    } else {
        const QString photo = avatarUrl();
        args.insert(QStringLiteral("title"), text("roomPhotoTitle"));
        args.insert(QStringLiteral("currentPhoto"), photo);
        args.insert(QStringLiteral("name"), title());
        args.insert(QStringLiteral("secondaryLabel"), text("photoRemove"));
        // Removing makes sense only when the room has a photo; the user's own sheet offers its
        // second action at all times.
        args.insert(QStringLiteral("secondaryShown"), !photo.isEmpty());
    }
    auto opening = nav->openSheet(QStringLiteral("PhotoPickSheet"), args);
    co_await std::move(opening);
}

// ---- invites

void RoomDetailController::shareTapped() {
    // With an open link the tap shares that one after checking it again; otherwise it leads to
    // making a new link.
    if (const std::optional<MyInvite> invite = active()) {
        auto sharing = validateAndShare(*invite, true);
        Q_UNUSED(sharing);
    } else {
        auto issuing = issueAndShare();
        Q_UNUSED(issuing);
    }
}

void RoomDetailController::newLink() {
    auto issuing = issueAndShare();
    Q_UNUSED(issuing);
}

void RoomDetailController::copyInviteMessage() {
    const std::optional<MyInvite> invite = active();
    const std::optional<Room> r = room();
    const AppLocalizations* l = l10n();
    // The link can expire between drawing the button and the tap, so its absence is a normal case
    // and ends quietly.
    if (!invite || !r || !l || !root())
        return;
    root()->setClipboardText(inviteMessage(*r, *invite, *l, clock()));
    snack(text("inviteMessageCopied"));
}

void RoomDetailController::showInviteQr() {
    const std::optional<MyInvite> invite = active();
    const AppLocalizations* l = l10n();
    Navigator* nav = navigator();
    if (!invite || !l || !nav)
        return;
    // The sheet gets finished texts, so the code and the status line stay as they were when it
    // opened.
    const QVariantMap args{{QStringLiteral("link"), inviteLinkText(*invite)},
                           {QStringLiteral("status"), inviteStatusLine(*invite, *l, clock())}};
    auto opening = nav->openSheet(QStringLiteral("InviteQrSheet"), args);
    Q_UNUSED(opening);
}

void RoomDetailController::closeLink() {
    if (const std::optional<MyInvite> invite = active()) {
        auto closing = revoke(*invite);
        Q_UNUSED(closing);
    }
}

void RoomDetailController::closeOlderLink(const QString& inviteId) {
    if (!_streams.invites)
        return;
    // Searches only the older open links, so an id that has expired, filled up or been closed
    // since the list was drawn does nothing.
    for (const MyInvite& invite :
         olderOpenInvites(_streams.invites->rows(), _hooks.now().toSecsSinceEpoch())) {
        if (invite.id == inviteId) {
            auto closing = revoke(invite);
            Q_UNUSED(closing);
            return;
        }
    }
}

void RoomDetailController::closeOtherLink(const QString& inviteId) {
    auto closing = revokeOther(inviteId);
    Q_UNUSED(closing);
}

QCoro::Task<> RoomDetailController::waitUntilShownAgain(Turn turn) {
    // topChanged tells of any change on top, not just of the return to this page, so the condition
    // is tested again after each signal.
    while (turn.current() && !shown()) {
        const QPointer<Navigator> nav = navigator();
        if (!nav)
            co_return;
        co_await qCoro(nav.get(), &Navigator::topChanged);
    }
}

// Sets up a link in the sheet, makes it, closes the one it replaces and shares the new one. Up to
// the creation, leaving the page ends the flow. From then on it finishes the server work whatever
// the page does, and only the steps on screen depend on the page.
QCoro::Task<> RoomDetailController::issueAndShare() {
    const Turn turn = lifeTurn();
    if (_busy)
        co_return;
    const std::optional<Room> r = room();
    const qsizetype memberCount = memberList().size();
    if (!r)
        co_return;
    // HeadCount allows up to 100 people in total, so a room with 100 members has no spot to give
    // away.
    if (memberCount >= HeadCount::maxPeople) {
        snack(text("roomFullNoInvite"));
        co_return;
    }
    const bool quizAllowed = r->encryptionMode == QLatin1String("mls10");
    QVariantMap args{{QStringLiteral("memberCount"), int(memberCount)},
                     {QStringLiteral("quizAllowed"), quizAllowed}};
    QVariantMap choice;
    // Goes round once for each visit to the quiz screen and ends when the sheet is dismissed or
    // its choice is complete.
    for (;;) {
        const QPointer<Navigator> nav = navigator();
        if (!nav)
            co_return;
        auto opening = nav->openSheet(QStringLiteral("InviteIssueSheet"), args);
        const QVariant result = co_await std::move(opening);
        if (!turn.current() || !shown())
            co_return;
        choice = result.toMap();
        // A dismissed sheet gives no map, which reads as empty.
        if (choice.isEmpty())
            co_return;
        // The sheet's two results are told apart by this key alone.
        if (!choice.value(QStringLiteral("nudge")).toBool())
            break;
        // No quiz saved yet: the quiz screen first, then the same sheet again with what was set.
        args.insert(QStringLiteral("text"), choice.value(QStringLiteral("text")));
        navigator()->pushPage(QStringLiteral("InviteQuizScreen"));
        auto waiting = waitUntilShownAgain(turn);
        co_await std::move(waiting);
        if (!turn.current())
            co_return;
        // Read after the return, since the visit to the quiz screen is what may have added a quiz.
        const InviteQuizSettings quizzes = providers()->inviteQuiz().state();
        if (!quizzes.quizzes.isEmpty()) {
            const int last = quizzes.lastUsedIndex;
            // The last used quiz is chosen if it still exists, else the first: with 3 quizzes, a
            // last index of 2 stays 2, while 3 or -1 becomes 0.
            args.insert(QStringLiteral("quizIndex"), last >= 0 && last < quizzes.quizzes.size() ? last : 0);
        }
    }
    const qint64 maxUses = choice.value(QStringLiteral("maxUses")).toLongLong();
    // The default matters: a missing key would otherwise read as 0 and choose the first quiz.
    const int quizIndex = choice.value(QStringLiteral("quizIndex"), -1).toInt();

    // The link this one replaces: closed once the new one exists, whatever this page does
    // meanwhile. So everything the making and the closing need is read before the first wait.
    const std::optional<MyInvite> previous = active();
    const QString roomId = _roomId;
    const std::shared_ptr<ChatRepository> repository = repo();
    const qint64 days = providers()->inviteTtlDays().state();
    std::optional<QuizPreset> preset;
    bool quizGone = false;
    // Copies the quiz itself, not its index, because the saved list may change while the link is
    // being made.
    if (quizIndex >= 0) {
        const QList<QuizPreset> presets = providers()->inviteQuiz().state().quizzes;
        if (quizIndex < presets.size())
            preset = presets.at(quizIndex);
        else
            quizGone = true;
    }
    _busy = true;
    emit changed();
    std::optional<MyInvite> created;
    try {
        // Fails the whole creation, because going on would make a link without the quiz the user
        // asked for.
        if (quizGone)
            throw std::runtime_error("quiz gone");
        std::optional<ChatRepository::InviteQuiz> quiz;
        // Each link gets a key pair of its own, made just before the link.
        if (preset) {
            auto making = quizKeypair();
            const QuizKeyPair keys = co_await std::move(making);
            quiz =
                ChatRepository::InviteQuiz{preset->answer, QString::fromLatin1(keys.publicKey.toBase64()),
                                           preset->question, QString::fromLatin1(keys.secretKey.toBase64())};
        }
        if (!repository)
            throw std::runtime_error("signed out");
        auto creating = repository->createInvite(roomId, maxUses, quiz, days);
        created = co_await std::move(creating);
    } catch (const std::exception&) {
        // Left empty, the value sends every failure to the same message below, and the earlier
        // link stays open.
        created.reset();
    }
    // Comes after the creation, so a failed one never leaves the user without the link they had.
    // It also stands before the turn check and uses local copies, so it runs even when the page
    // has gone. Comparing the ids keeps the new link from closing itself.
    if (created && previous && previous->id != created->id) {
        // A refused close leaves the old link among the earlier links of this page, where it
        // can be closed again; a snack bar here would only flash before the copy's.
        auto closing = closeOnServer(repository, roomId, previous->id);
        co_await std::move(closing);
    }
    // Members are used again from here on, which needs a controller that still exists.
    if (!turn.current())
        co_return;
    _busy = false;
    emit changed();
    if (!created) {
        snack(text("linkCreateFailed"));
        co_return;
    }
    // Remembered only once the link exists, so a failed try does not change which quiz is offered
    // next. The first two settings are passed as none.
    if (preset)
        providers()->inviteQuiz().save(std::nullopt, std::nullopt, quizIndex);
    if (!shown())
        co_return;
    // The row has just been made, so no refresh is needed first.
    auto sharing = validateAndShare(*created, false);
    const bool copied = co_await std::move(sharing);
    // The desktop's share is the clipboard: its confirmation is the one that stays.
    if (turn.current() && !copied)
        snack(text("inviteIssuedToast"));
}

// Works on its arguments alone and shows nothing, which lets issueAndShare call it after the page
// has gone.
QCoro::Task<bool> RoomDetailController::closeOnServer(std::shared_ptr<ChatRepository> repo, QString roomId,
                                                      QString inviteId) {
    if (!repo)
        co_return false;
    try {
        auto closing = repo->revokeInvite(roomId, inviteId);
        co_await std::move(closing);
    } catch (const HttpError& e) {
        // A 404 falls through to success, since a link the server does not know cannot be used;
        // any other status counts as not closed.
        if (e.status() != 404)
            co_return false;
        // the server no longer has it: closed
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

// Checks the link once more before it leaves the app and returns true only when the message was
// copied. With refreshFirst it first gives the server a limited time to bring the rows up to date.
QCoro::Task<bool> RoomDetailController::validateAndShare(MyInvite invite, bool refreshFirst) {
    const Turn turn = lifeTurn();
    if (refreshFirst) {
        if (const std::shared_ptr<ChatRepository> repository = repo()) {
            using Done = PhoenixCompletion<bool>;
            // Shared by the timer and the refresh; whichever finishes first ends the wait. The
            // shared pointer keeps it alive for the slower of the two.
            auto done = std::make_shared<Done>();
            QTimer::singleShot(_hooks.refreshLimit, [done] { done->complete(false); });
            // Repository, room id and completion are passed as parameters, not captured:
            // parameters are copied into the coroutine, while captures would die with the lambda
            // at the end of this statement.
            auto refreshing = [](std::shared_ptr<ChatRepository> repo, QString roomId,
                                 std::shared_ptr<Done> done) -> QCoro::Task<> {
                try {
                    auto running = repo->refreshInvites(roomId);
                    co_await std::move(running);
                } catch (...) {
                    // the check uses the rows as they are
                }
                // Stands after the catch, so a failed refresh ends the wait at once instead of
                // running into the time limit.
                done->complete(true);
            }(repository, _roomId, done);
            Q_UNUSED(refreshing);
            // Waits for the completion and not for the refresh itself, which may go on in the
            // background after the limit.
            auto waiting = Done::wait(done);
            co_await std::move(waiting);
        }
        if (!turn.current() || !shown())
            co_return false;
    }
    std::optional<MyInvite> row;
    if (Providers* p = providers(); p && !_fixed) {
        try {
            // Reads the row from the database again, because the invite passed in may be older
            // than what the refresh has just written.
            auto reading = p->db()->myInviteById(invite.id);
            row = co_await std::move(reading);
        } catch (const std::exception&) {
            row.reset();
        }
    }
    if (!turn.current() || !shown())
        co_return false;
    // A missing row, one of another room and one that is closed, full, expired or locked out by
    // its quiz all end in the same message.
    if (row && row->roomId == _roomId && isShareable(*row, _hooks.now().toSecsSinceEpoch())) {
        auto sharing = share(*row);
        const bool copied = co_await std::move(sharing);
        co_return copied;
    }
    snack(text("linkClosedRetry"));
    co_return false;
}

QCoro::Task<bool> RoomDetailController::share(MyInvite invite) {
    // The desktop has no share sheet: the message goes to the clipboard.
    const std::optional<Room> r = room();
    const AppLocalizations* l = l10n();
    // Returns false here, which tells issueAndShare that no message about copying has been shown.
    if (!r || !l || !root()) {
        snack(text("shareSheetFailed"));
        co_return false;
    }
    root()->setClipboardText(inviteMessage(*r, invite, *l, clock()));
    snack(text("inviteMessageCopied"));
    co_return true;
}

// The common part of closing the user's own link and someone else's: asks, revokes and reports.
// False covers a refusal, a failure and a page left meanwhile, so true means that the server has
// accepted the close.
QCoro::Task<bool> RoomDetailController::confirmAndClose(QString inviteId, QString body) {
    const Turn turn = lifeTurn();
    const QPointer<Navigator> nav = navigator();
    if (!nav)
        co_return false;
    auto asking = showZConfirmSheet(*nav, catalogObject(), text("closeLinkConfirmTitle"), body,
                                    text("closeLinkConfirm"), true);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !turn.current() || !shown())
        co_return false;
    bool failed = false;
    try {
        const std::shared_ptr<ChatRepository> repository = repo();
        // Turns a missing repository into the same failure message as a refused request.
        if (!repository)
            throw std::runtime_error("signed out");
        auto closing = repository->revokeInvite(_roomId, inviteId);
        co_await std::move(closing);
    } catch (const std::exception&) {
        failed = true;
    }
    // Checked before the message, since a late answer must not touch a controller that has gone.
    if (!turn.current())
        co_return false;
    if (failed)
        snack(text("linkCloseFailed"));
    co_return !failed;
}

QCoro::Task<> RoomDetailController::revoke(MyInvite invite) {
    // The result is not needed: the user's own links are shown from the invite stream.
    auto closing = confirmAndClose(invite.id, text("closeLinkConfirmBody"));
    co_await std::move(closing);
}

QCoro::Task<> RoomDetailController::revokeOther(QString inviteId) {
    const Turn turn = lifeTurn();
    auto closing = confirmAndClose(inviteId, text("closeMemberLinkBody"));
    const bool closed = co_await std::move(closing);
    if (!closed || !turn.current())
        co_return;
    if (_roomInvites) {
        // Other members' links come from refresh and not from a stream, so the closed one is taken
        // out by hand and disappears at once, even if the refresh below fails.
        _roomInvites->removeIf([&](const RoomInviteSummary& link) { return link.id == inviteId; });
        emit changed();
    }
    // Brings in whatever else has changed on the server since the last list, including the joins
    // at the door.
    auto loading = refresh();
    co_await std::move(loading);
}

} // namespace zeltavo
