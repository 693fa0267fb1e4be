#include "features/rooms/rooms_controller.h"

#include "core/invite.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "core/mls/mls_service.h"
#include "core/push_service.h"
#include "core/quiz.h"
#include "core/settings/pending_invite_notifier.h"
#include "core/settings/rejoin_notice_notifier.h"
#include "data/chat_repository/chat_repository.h"
#include "features/shared/shared_dialogs.h"
#include "platform/preferences.h"
#include "providers.h"

namespace zeltavo {

RoomsController::RoomsController(QObject* parent) : ScreenController(parent) {}

RoomsController::~RoomsController() {
    for (const QMetaObject::Connection& link : std::as_const(_links))
        disconnect(link);
}

void RoomsController::rootReady() {
    for (const QMetaObject::Connection& link : std::exchange(_links, {}))
        disconnect(link);
    Providers& p = *providers();
    const std::function<QDateTime()> clock = _hooks.clock;
    RoomsListModel::Inputs inputs;
    inputs.rooms = p.rooms();
    inputs.unreads = p.visibleUnreads();
    const QPointer<Providers> container(&p);
    inputs.catalog = [container]() -> const AppLocalizations* {
        return container ? &container->locale().catalog() : nullptr;
    };
    inputs.ownUserId = [container]() -> std::optional<QString> {
        if (!container || !container->session())
            return std::nullopt;
        return container->session()->userId();
    };
    inputs.members = [container](const QString& roomId) -> std::shared_ptr<MembersModel> {
        return container ? container->members(roomId) : nullptr;
    };
    inputs.clock.now = clock;
    _rooms = std::make_unique<RoomsListModel>(std::move(inputs));
    _knocking =
        std::make_unique<KnockingModel>([clock] { return clock().toSecsSinceEpoch(); }, _hooks.repeatTimer);
    _knocking->setFallbackTitle(text("invitedRoomFallback"));

    _links.append(connect(p.rooms(), &RowListModelBase::rowsApplied, this, &RoomsController::onRows));
    _links.append(connect(p.rooms(), &RowListModelBase::stateChanged, this, &RoomsController::onRows));
    _links.append(connect(p.pendingJoins(), &RowListModelBase::rowsApplied, this, &RoomsController::onRows));
    _links.append(connect(&p.locale(), &LocaleController::changed, this, [this] {
        _rooms->refreshAll();
        _knocking->setFallbackTitle(text("invitedRoomFallback"));
    }));
    _links.append(
        connect(&p.rejoinNotice(), &NotifierBase::changed, this, &RoomsController::rejoinNoticeChanged));
    _links.append(
        connect(&p.pendingInvite(), &NotifierBase::changed, this, &RoomsController::shownInviteChanged));
    if (Navigator* nav = navigator())
        _links.append(connect(nav, &Navigator::topChanged, this, &RoomsController::maybeAskPush));
    emit modelsChanged();
    emit rejoinNoticeChanged();
    onRows();
}

void RoomsController::setPage(QObject* page) {
    if (_page == page)
        return;
    _page = page;
    emit pageChanged();
    maybeAskPush();
}

bool RoomsController::ready() const {
    Providers* p = providers();
    if (!p)
        return false;
    RoomsModel* rooms = p->rooms();
    return !rooms->loading() && !rooms->failed();
}

bool RoomsController::hasRooms() const {
    return _rooms && _rooms->count() > 0;
}

bool RoomsController::showEmptyState() const {
    return ready() && !hasRooms() && _knocking && _knocking->count() == 0;
}

bool RoomsController::rejoinNotice() const {
    return providers() && providers()->rejoinNotice().state();
}

void RoomsController::onRows() {
    if (!providers())
        return;
    Providers& p = *providers();
    // While the rooms have not loaded they count as none.
    const QList<Room> noRooms;
    const QList<Room>& rooms = ready() ? p.rooms()->rows() : noRooms;
    _knocking->update(rooms, p.pendingJoins()->rows());
    const bool emptyState = showEmptyState();
    if (emptyState && !_wasEmptyState) {
        _wasEmptyState = true;
        checkClipboard();
    } else if (!emptyState && _wasEmptyState) {
        _wasEmptyState = false;
        if (std::exchange(_clipboardInvite, std::nullopt))
            emit shownInviteChanged();
    }
    emit contentChanged();
    maybeAskPush();
}

void RoomsController::checkClipboard() {
    std::optional<QString> text;
    try {
        if (_hooks.readClipboard)
            text = _hooks.readClipboard();
        else if (root())
            text = root()->clipboardText();
    } catch (...) {
        text.reset(); // an unreadable clipboard shows the plain empty state
    }
    std::optional<QString> found;
    if (text) {
        if (const std::optional<QString> code = extractInviteCode(*text))
            found = QuizFragment::parse(*text) ? *text : *code;
    }
    if (found == _clipboardInvite)
        return;
    _clipboardInvite = std::move(found);
    emit shownInviteChanged();
}

QString RoomsController::shownInvite() const {
    if (const Providers* p = providers()) {
        if (const std::optional<QString>& pending = p->pendingInvite().state())
            return *pending;
    }
    return _clipboardInvite.value_or(QString());
}

QString RoomsController::shownInviteCode() const {
    const QString invite = shownInvite();
    if (invite.isEmpty())
        return {};
    return extractInviteCode(invite).value_or(invite);
}

void RoomsController::openSettings() {
    if (Navigator* nav = navigator())
        nav->pushPage(QStringLiteral("SettingsScreen"));
}

void RoomsController::openRoom(const QString& roomId) {
    if (Navigator* nav = navigator())
        nav->pushPage(QStringLiteral("RoomScreen"), {{QStringLiteral("roomId"), roomId}});
}

void RoomsController::knockTapped(int row) {
    if (!_knocking || row < 0 || row >= _knocking->count())
        return;
    const PendingJoin& join = _knocking->rows().at(row);
    if (canKnockAgain(join))
        joinRoomFlow(join.inviteCode);
}

void RoomsController::knockLongPressed(int row) {
    if (!_knocking || row < 0 || row >= _knocking->count())
        return;
    const PendingJoin& join = _knocking->rows().at(row);
    if (!isClosedJoin(join))
        return;
    auto asking = confirmDismiss(join.requestId);
    Q_UNUSED(asking);
}

QCoro::Task<> RoomsController::confirmDismiss(QString requestId) {
    const Turn turn = lifeTurn();
    const QPointer<Navigator> nav = navigator();
    if (!nav)
        co_return;
    auto asking = showZConfirmSheet(*nav, catalogObject(), text("knockDismissTitle"),
                                    text("knockDismissBody"), text("knockDismissConfirm"));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !turn.current())
        co_return;
    const std::shared_ptr<ChatRepository> repo = providers()->repo();
    if (!repo)
        co_return; // signed out meanwhile
    try {
        auto dismissing = repo->dismissClosedJoin(requestId);
        co_await std::move(dismissing);
    } catch (const std::exception&) {
        // the row stays; another long press tries again
    }
}

void RoomsController::dismissRejoinNotice() {
    if (Providers* p = providers())
        p->rejoinNotice().set(false);
}

void RoomsController::turnOnRecoveryKit() {
    dismissRejoinNotice();
    if (Navigator* nav = navigator()) {
        auto opening = nav->openSheet(QStringLiteral("ColdBackupSheet"));
        Q_UNUSED(opening);
    }
}

void RoomsController::showAddSheet() {
    auto running = runAddSheet();
    Q_UNUSED(running);
}

QCoro::Task<> RoomsController::runAddSheet() {
    const Turn turn = lifeTurn();
    const QPointer<Navigator> nav = navigator();
    if (!nav)
        co_return;
    auto opening = nav->openSheet(QStringLiteral("RoomsAddSheet"),
                                  {{QStringLiteral("catalog"), QVariant::fromValue(catalogObject())}});
    const QVariant choice = co_await std::move(opening);
    if (!turn.current())
        co_return;
    if (choice.toString() == QLatin1String("create"))
        createRoom();
    else if (choice.toString() == QLatin1String("join"))
        joinRoomFlow(std::nullopt);
}

void RoomsController::joinWithCode() {
    joinRoomFlow(std::nullopt);
}

void RoomsController::createRoom() {
    auto flow = createRoomFlow();
    Q_UNUSED(flow);
}

void RoomsController::joinShownInvite() {
    const QString invite = shownInvite();
    if (invite.isEmpty())
        return;
    providers()->pendingInvite().setState(std::nullopt);
    joinRoomFlow(invite);
}

void RoomsController::joinRoomFlow(const std::optional<QString>& prefill) {
    Navigator* nav = navigator();
    if (!nav)
        return;
    QVariantMap args;
    if (prefill)
        args.insert(QStringLiteral("prefill"), *prefill);
    auto opening = nav->openSheet(QStringLiteral("JoinRoomSheet"), args);
    Q_UNUSED(opening);
}

QCoro::Task<> RoomsController::createRoomFlow() {
    const Turn turn = lifeTurn();
    if (!providers())
        co_return;
    bool secretAllowed = false;
    if (providers()->repo()) {
        if (const std::shared_ptr<MlsService> mls = providers()->mls()) {
            try {
                auto asking = mls->available();
                secretAllowed = co_await std::move(asking);
            } catch (const std::exception&) {
                secretAllowed = false;
            }
        }
    }
    if (!turn.current())
        co_return;
    const QPointer<Navigator> nav = navigator();
    if (!nav)
        co_return;
    auto opening =
        nav->openSheet(QStringLiteral("CreateRoomSheet"), {{QStringLiteral("secretAllowed"), secretAllowed}});
    const QVariant result = co_await std::move(opening);
    if (!turn.current() || !nav)
        co_return;
    const QVariantMap choice = result.toMap();
    const QString name = choice.value(QStringLiteral("name")).toString().trimmed();
    if (name.isEmpty())
        co_return;
    const bool aiFriendly = choice.value(QStringLiteral("aiFriendly")).toBool();
    const std::shared_ptr<ChatRepository> repo = providers()->repo();
    if (!repo)
        co_return;
    std::optional<Room> room;
    bool failed = false;
    // The new room lists before its page is pushed: the prompt waits until this screen is
    // the current one again.
    _entering = true;
    try {
        auto creating = repo->createRoom(name, aiFriendly);
        room = co_await std::move(creating);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!turn.current())
        co_return;
    if (nav) {
        if (failed)
            nav->showSnack(text("createRoomFailed"));
        else if (room)
            nav->pushPage(QStringLiteral("RoomScreen"), {{QStringLiteral("roomId"), room->id}});
    }
    _entering = false;
    maybeAskPush();
}

void RoomsController::maybeAskPush() {
    if (!providers() || !_knocking)
        return;
    _prompt = pushPromptFor(hasRooms(), _knocking->rows());
    if (_prompt == PushPrompt::none || _promptScheduled)
        return;
    const std::shared_ptr<Preferences> prefs = providers()->prefs();
    if (!prefs || prefs->getBool(pushPromptedKey).value_or(false))
        return;
    Navigator* nav = navigator();
    if (!nav)
        return;
    _promptScheduled = true;
    const QPointer<RoomsController> self(this);
    nav->afterNextFrame([self] {
        if (self)
            self->askPushAfterFrame();
    });
}

void RoomsController::askPushAfterFrame() {
    _promptScheduled = false;
    Navigator* nav = navigator();
    if (!nav || !_page || !nav->isOnTop(_page) || _entering)
        return; // asked again once this screen is on top
    const std::shared_ptr<Preferences> prefs = providers()->prefs();
    const std::optional<QString> key = prefs ? pushPromptKeyToMark(_prompt, *prefs) : std::nullopt;
    if (!key)
        return;
    // Marked before it shows: a crash or a second build never shows it twice.
    prefs->setBool(*key, true);
    auto showing = showPushPrompt(QPointer<RoomsController>(this), _prompt);
    Q_UNUSED(showing);
}

QCoro::Task<> RoomsController::showPushPrompt(QPointer<RoomsController> self, PushPrompt prompt) {
    const QPointer<Navigator> nav = self->navigator();
    const bool knock = prompt == PushPrompt::knock;
    const std::shared_ptr<Preferences> prefs = self->providers()->prefs();
    const std::shared_ptr<PushService> push = self->providers()->push();
    auto asking = showZConfirmSheet(
        *nav, self->catalogObject(), self->text(knock ? "pushPromptKnockTitle" : "pushPromptTitle"),
        self->text(knock ? "pushPromptKnockBody" : "pushPromptBody"), self->text("pushPromptConfirm"));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed)
        co_return;
    prefs->setBool(pushPromptedKey, true);
    if (push) {
        auto requesting = push->requestPermission();
        co_await std::move(requesting);
    }
}

bool ConnectionBannerController::down() const {
    Providers* p = providers();
    if (!p)
        return false;
    FlagStream* connection = p->connection();
    return connection && connection->hasValue() && !connection->value();
}

void ConnectionBannerController::rootReady() {
    disconnect(_link);
    if (FlagStream* connection = providers()->connection())
        _link = connect(connection, &ValueStreamBase::valueChanged, this,
                        &ConnectionBannerController::downChanged);
    emit downChanged();
}

} // namespace zeltavo
