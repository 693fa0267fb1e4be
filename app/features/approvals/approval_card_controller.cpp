/*
 * Finds the message behind a card, takes the canonical request and approval id from it, loads the
 * matching record and derives what the card shows from both. lookUpMessage() leads through
 * setMessage() to reload(). runLoad() and runDecide() both write _row, ordered by stamps, while
 * runRevoke() only triggers a reload. The coroutines are static, hold their hooks by value and
 * reach the card through a QPointer, so a request already sent can finish after the card is gone.
 * effectiveHooks() builds the services anew for each use.
 */
#include "features/approvals/approval_card_controller.h"

#include "core/api/api_client.h"
#include "core/approval_bytes.h"
#include "core/base64.h"
#include "core/l10n/locale_controller.h"
#include "core/mls/mls_service.h"
#include "data/chat_repository/chat_repository.h"
#include "features/conversation/room_rules.h"
#include "features/shared/shared_dialogs.h"
#include "providers.h"

#include <QLocale>
#include <QPointer>

namespace zeltavo {

ApprovalCardController::ApprovalCardController(QObject* parent) : ScreenController(parent) {}

void ApprovalCardController::setRoomId(const QString& roomId) {
    if (roomId == _roomId)
        return;
    _roomId = roomId;
    emit inputChanged();
    // Room and sequence may be set in either order; the lookup does nothing until both are there.
    lookUpMessage();
}

void ApprovalCardController::setSeq(qint64 seq) {
    if (seq == _seq)
        return;
    _seq = seq;
    emit inputChanged();
    lookUpMessage();
}

// Loads nothing by itself: the hooks count from the next effectiveHooks() call, so they have to be
// set before the message to affect the first load.
void ApprovalCardController::setHooks(Hooks hooks) {
    _testHooks = std::move(hooks);
}

void ApprovalCardController::rootReady() {
    lookUpMessage();
}

// The row only knows the message's place; its sender and payload come from the room's list.
void ApprovalCardController::lookUpMessage() {
    // Once a message is set, further lookups stop here. A sequence of 0, the initial value, means
    // that none has been given yet.
    if (_haveMessage || !providers() || _roomId.isEmpty() || _seq <= 0)
        return;
    const std::shared_ptr<MessagesModel> messages = providers()->messages(_roomId);
    if (!messages)
        return;
    for (const Message& message : messages->rows()) {
        if (message.seq != _seq)
            continue;
        const std::optional<OrderedJsonObject> payload = payloadOfContent(message.contentJson);
        const std::optional<Session>& session = providers()->session();
        const bool mine = session && session->userId() == message.senderId;
        // The link is needed only until the message turns up. Disconnecting one that was never
        // made does no harm.
        disconnect(_messagesLink);
        // An unreadable payload is passed on as an empty object, which has no approval id, so
        // reload() merely ends the loading state.
        setMessage(_roomId, message.senderId, payload ? payload->toJsonObject() : QJsonObject(), mine);
        return;
    }
    // The message may not be in the list yet, so the lookup repeats whenever rows are applied.
    // Without this check each miss would add another connection.
    if (!_messagesLink)
        _messagesLink =
            connect(messages.get(), &RowListModelBase::rowsApplied, this, [this] { lookUpMessage(); });
}

void ApprovalCardController::setMessage(const QString& roomId, const QString& requesterUserId,
                                        const QJsonObject& payload, bool isMine) {
    _haveMessage = true;
    _roomId = roomId;
    _requesterUserId = requesterUserId;
    _payload = payload;
    _isMine = isMine;
    _canon = canonicalRequestOf(payload.value(QStringLiteral("canon")));
    const QJsonValue id = payload.value(QStringLiteral("approval_id"));
    _approvalId = id.isString() ? id.toString() : QString();
    emit changed();
    if (providers()) {
        if (const std::shared_ptr<ChatRepository> repo = providers()->repo()) {
            _updates =
                connect(repo.get(), &ChatRepository::approvalUpdates, this, [this](const QString& changed) {
                    // The signal carries the id of the approval concerned, so a card reacts only
                    // to its own. The empty check keeps a card without an id from matching an
                    // empty one.
                    if (!_approvalId.isEmpty() && changed == _approvalId)
                        reload(true);
                });
        }
    }
    reload(false);
}

ApprovalCardController::Hooks ApprovalCardController::effectiveHooks() const {
    Hooks hooks;
    // Without a container only the locale and the test hooks are filled in, and callers must check
    // each function before using it.
    if (Providers* p = providers()) {
        const std::shared_ptr<ChatRepository> repo = p->repo();
        const ApiClient api = p->api();
        // The lambda shares ownership of the repository, so it lives as long as a running load
        // holds the hooks. Without a repository the request goes straight to the API and force has
        // no effect.
        if (repo)
            hooks.fetch = [repo](QString id, bool force) {
                return repo->fetchApproval(std::move(id), force);
            };
        else
            hooks.fetch = [api](QString id, bool) { return api.getApproval(std::move(id)); };
        hooks.decide = [api](QString id, bool approve, QString signature) {
            return api.decideApproval(std::move(id), approve, std::move(signature));
        };
        hooks.revoke = [api](QString id) { return api.revokeApproval(std::move(id)); };
        // With no MLS service the sign hook stays empty, which makes decideNow() return without
        // doing anything.
        if (const std::shared_ptr<MlsService> mls = p->mls())
            hooks.sign = [mls](QByteArray bytes) { return mls->signB64(std::move(bytes)); };
        // User and device are copied now, so a running decision keeps the signer it started with
        // even if the session changes.
        if (const std::optional<Session>& session = p->session())
            hooks.signer = [user = session->userId(), device = session->deviceId()] {
                return std::optional<std::pair<QString, QString>>({user, device});
            };
        const QPointer<Navigator> navigator(this->navigator());
        const QPointer<QObject> catalog(catalogObject());
        const QString title = text("approvalRevoke");
        const QString body = text("approvalRevokeConfirm");
        // This lambda is a coroutine, so its captures live in the closure and not in the
        // coroutine's frame. They stay valid across the await because runRevoke() holds the hooks
        // by value until the answer is in.
        hooks.confirmRevoke = [navigator, catalog, title, body]() -> QCoro::Task<bool> {
            if (!navigator)
                co_return false;
            auto asking = showZConfirmSheet(*navigator, catalog, title, body, title, true);
            const bool confirmed = co_await std::move(asking);
            co_return confirmed;
        };
    }
    // The formatter's default locale, not the catalog's date locale.
    hooks.locale = QLocale().name();
    const Hooks& t = _testHooks;
    if (t.fetch)
        hooks.fetch = t.fetch;
    if (t.decide)
        hooks.decide = t.decide;
    if (t.revoke)
        hooks.revoke = t.revoke;
    if (t.sign)
        hooks.sign = t.sign;
    if (t.confirmRevoke)
        hooks.confirmRevoke = t.confirmRevoke;
    if (t.signer)
        hooks.signer = t.signer;
    // The zone has a default and cannot show whether it was set, so it follows the locale: a test
    // that sets only a zone keeps the system's.
    if (!t.locale.isEmpty()) {
        hooks.locale = t.locale;
        hooks.zone = t.zone;
    }
    return hooks;
}

void ApprovalCardController::reload(bool force) {
    if (_approvalId.isEmpty()) {
        // Without an id nothing can be fetched. Ending the loading state lets showCard() turn
        // false, and the signal is sent only if the flag really changes.
        if (_loading) {
            _loading = false;
            emit changed();
        }
        return;
    }
    const Hooks hooks = effectiveHooks();
    if (!hooks.fetch) {
        _loading = false;
        emit changed();
        return;
    }
    // The stamp is taken when the load starts, so loads are ranked by their start and not by when
    // their answers arrive.
    auto loading = runLoad(QPointer<ApprovalCardController>(this), hooks, _approvalId, force, ++_stamps);
    Q_UNUSED(loading);
}

QCoro::Task<> ApprovalCardController::runLoad(QPointer<ApprovalCardController> self, Hooks hooks, QString id,
                                              bool force, int stamp) {
    std::optional<QJsonObject> record;
    try {
        auto fetching = hooks.fetch(id, force);
        record = co_await std::move(fetching);
    } catch (...) {
        record.reset(); // the previous record stays
    }
    if (!self)
        co_return;
    // A later load or a decision already set a newer record: this answer is older news.
    if (record && stamp > self->_rowStamp) {
        // With loads 1 and 2 under way and 2 answering first, _rowStamp becomes 2. The answer of
        // load 1 then fails the test 1 > 2 and is dropped.
        self->_row = *record;
        self->_rowStamp = stamp;
    }
    // Cleared for failed and outdated answers too. If no record was ever loaded, showCard() is
    // then false.
    self->_loading = false;
    emit self->changed();
}

void ApprovalCardController::decideNow(bool approve) {
    // runDecide() dereferences the record, the digest and the signer without checks of its own, so
    // everything tested in this method is its precondition.
    if (!_row || _approvalId.isEmpty() || !_canon.digest || _busy)
        return;
    const Hooks hooks = effectiveHooks();
    if (!hooks.signer || !hooks.signer() || !hooks.sign || !hooks.decide)
        return;
    const QJsonValue challenge = _row->value(QStringLiteral("challenge"));
    // Only an absent or empty challenge is caught here; whether it is valid base64 shows in
    // runDecide(), where a failure is reported.
    if (!challenge.isString() || challenge.toString().isEmpty())
        return;
    _busy = true;
    emit changed();
    auto deciding = runDecide(QPointer<ApprovalCardController>(this), hooks, approve);
    Q_UNUSED(deciding);
}

void ApprovalCardController::snack(const QString& key) const {
    if (Navigator* n = navigator())
        n->showSnack(text(key.toUtf8().constData()));
}

QCoro::Task<> ApprovalCardController::runDecide(QPointer<ApprovalCardController> self, Hooks hooks,
                                                bool approve) {
    // Snack bars go through the navigator and catalog of the moment the press came, so they
    // show even when the card scrolled away meanwhile.
    const QPointer<Navigator> navigator(self->navigator());
    const QPointer<RootController> root(self->root());
    // Captures by reference are fine here: the locals live in the coroutine's frame, as long as
    // the lambda itself. A key missing from the catalog shows an empty text.
    const auto show = [&](const char* key) {
        if (navigator && root)
            navigator->showSnack(
                root->providers().locale().catalog().message(QString::fromLatin1(key)).value_or(QString()));
    };
    // Nothing has been awaited yet, so the card still exists and self is read unchecked. What is
    // needed after the signing is copied now.
    const std::pair<QString, QString> signer = *hooks.signer();
    GrantBytesArgs args;
    args.approvalId = self->_approvalId;
    args.roomId = self->_roomId;
    args.signerUserId = signer.first;
    args.signerDeviceId = signer.second;
    // The digest comes from the request in the message, while the challenge below comes from the
    // server's record; the signature covers both.
    args.requestDigest = *self->_canon.digest;
    // Declining is signed as well, with false in this field.
    args.grant = approve;
    const QString id = self->_approvalId;
    bool failed = false;
    try {
        const std::optional<QByteArray> challenge =
            decodeBase64(self->_row->value(QStringLiteral("challenge")).toString(), Base64Alphabet::standard);
        if (!challenge)
            throw FormatError(QStringLiteral("challenge is not base64"));
        args.challenge = *challenge;
        const QByteArray bytes = grantBytes(args);
        auto signing = hooks.sign(bytes);
        const std::optional<QString> signature = co_await std::move(signing);
        // A missing signature is not a failure: nothing was sent, so the record is not reloaded.
        if (!signature) {
            show("approvalCantSignHere");
        } else {
            auto sending = hooks.decide(id, approve, *signature);
            const QJsonObject record = co_await std::move(sending);
            // Stamped on landing, which outranks loads started before. If load 4 is still out, the
            // decision gets 5 and the late answer fails 4 > 5. A load started afterwards gets 6
            // and is applied.
            if (self) {
                self->_row = record;
                self->_rowStamp = ++self->_stamps;
            }
        }
    } catch (...) {
        show(approvalDecideErrorKey(std::current_exception()).toLatin1().constData());
        failed = true;
    }
    if (!self)
        co_return;
    self->_busy = false;
    emit self->changed();
    // After an error it is open whether the server took the decision, so its record is fetched
    // again.
    if (failed)
        self->reload(true);
}

void ApprovalCardController::revoke() {
    if (_approvalId.isEmpty() || _busy)
        return;
    const Hooks hooks = effectiveHooks();
    if (!hooks.revoke || !hooks.confirmRevoke)
        return;
    auto revoking = runRevoke(QPointer<ApprovalCardController>(this), hooks);
    Q_UNUSED(revoking);
}

QCoro::Task<> ApprovalCardController::runRevoke(QPointer<ApprovalCardController> self, Hooks hooks) {
    const QPointer<Navigator> navigator(self->navigator());
    const QPointer<RootController> root(self->root());
    const QString id = self->_approvalId;
    auto asking = hooks.confirmRevoke();
    const bool confirmed = co_await std::move(asking);
    // If the card went away while the sheet was open, nothing is revoked, even after a yes.
    if (!confirmed || !self)
        co_return;
    try {
        auto revoking = hooks.revoke(id);
        co_await std::move(revoking);
        // The revoke call returns no record, so the new status has to be loaded.
        if (self)
            self->reload(true);
    } catch (...) {
        if (navigator && root)
            navigator->showSnack(root->providers()
                                     .locale()
                                     .catalog()
                                     .message(QStringLiteral("approvalFailed"))
                                     .value_or(QString()));
    }
}

ApprovalFooter ApprovalCardController::currentFooter() const {
    const QString status = _row ? approvalStatusOf(*_row) : QStringLiteral("pending");
    bool signerIsMe = false;
    if (_row) {
        const Hooks hooks = effectiveHooks();
        const auto signer = hooks.signer ? hooks.signer() : std::nullopt;
        // Only the user id is compared, not the device, so a grant signed on another device of the
        // same user also counts as one's own.
        signerIsMe = signer && recordText(*_row, "signer_user_id") == signer->first;
    }
    return approvalFooterFor(status, _isMine, _loading, approvalHasUnknownKeys(_canon), signerIsMe);
}

bool ApprovalCardController::showCard() const {
    // _loading starts true and is never set again, so this applies only until the first load ends.
    // Later reloads leave the card in place and judge it by the record.
    if (_loading)
        return true;
    return _row && approvalVerified(_canon, *_row, _roomId, _requesterUserId);
}

QString ApprovalCardController::fallbackText() const {
    const QJsonValue t = _payload.value(QStringLiteral("text"));
    return t.isString() ? t.toString() : QString();
}

QString ApprovalCardController::actionKey() const {
    return approvalActionKey(_canon, _row);
}

QString ApprovalCardController::usedText() const {
    return _row ? approvalCountText(_row->value(QStringLiteral("used"))) : QString();
}

QString ApprovalCardController::maxUsesText() const {
    return _row ? approvalCountText(_row->value(QStringLiteral("max_uses"))) : QString();
}

QString ApprovalCardController::expiryText() const {
    if (!_row)
        return QString();
    const Hooks hooks = effectiveHooks();
    return approvalExpiryText(_row->value(QStringLiteral("expires_at")), hooks.locale, hooks.zone);
}

// A missing record counts as pending, in line with currentFooter().
bool ApprovalCardController::pending() const {
    return !_row || approvalStatusOf(*_row) == QLatin1String("pending");
}

QString ApprovalCardController::footer() const {
    // The status kind leaves the switch and shares the return below with any value not listed.
    switch (currentFooter().kind) {
    case ApprovalFooter::buttons:
        return QStringLiteral("buttons");
    case ApprovalFooter::needsUpdate:
        return QStringLiteral("needsUpdate");
    case ApprovalFooter::status:
        break;
    }
    return QStringLiteral("status");
}

// The footer properties are worked out anew from the current state on each read and nothing is
// cached, so emitting changed is enough to update them together.
QString ApprovalCardController::statusKey() const {
    return currentFooter().statusKey;
}

bool ApprovalCardController::statusAccent() const {
    return currentFooter().accent;
}

bool ApprovalCardController::showRevoke() const {
    return currentFooter().revoke;
}

} // namespace zeltavo
