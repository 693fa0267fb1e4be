/*
 * Turns a bind code into an accepted binding and keeps the list of bound agents. Control runs from
 * resolve() through _resolve(), which looks the code up and asks in a sheet, to _accept(), which
 * signs and sends, and then to refresh(). revoke() is a separate path that ends in the same
 * refresh(). Each coroutine checks its turn after an await before it touches the screen again.
 * Failed actions end in a snack bar, while a failed refresh stays silent.
 */
#include "features/agents/my_agents_controller.h"

#include "core/api/http_client.h"
#include "core/approval_bytes.h"
#include "core/base64.h"
#include "core/l10n/app_localizations.h"
#include "core/mls/mls_service.h"
#include "features/shared/shared_dialogs.h"
#include "features/shell/navigator.h"
#include "platform/error.h"
#include "providers.h"

#include <QSet>

namespace zeltavo {

namespace {

// Turn kinds: the lookup with its sheet, the list refresh.
constexpr int resolveTurn = 0;
constexpr int refreshTurn = 1;

QString requiredText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    // An absent key reads as an undefined value, which is not a string, so missing, wrongly typed
    // and empty fields all throw here.
    if (!value.isString() || value.toString().isEmpty())
        throw FormatError(QStringLiteral("binding without %1").arg(QLatin1String(key)));
    return value.toString();
}

} // namespace

const std::vector<RowRole<AgentBinding>>& agentBindingRoles() {
    static const std::vector<RowRole<AgentBinding>> roles{
        {"bindingId", [](const AgentBinding& r) { return QVariant(r.id); }},
        {"nickname", [](const AgentBinding& r) { return QVariant(r.nickname); }},
    };
    return roles;
}

QString agentNicknameOf(const QJsonObject& binding) {
    // A missing "agent" becomes an empty object and its nickname an undefined value, so the chain
    // needs no checks in between.
    const QJsonValue nickname =
        binding.value(QLatin1String("agent")).toObject().value(QLatin1String("nickname"));
    if (!nickname.isString() || nickname.toString().isEmpty())
        return QStringLiteral("?");
    return nickname.toString();
}

QList<AgentBinding> readAgentBindings(const QJsonArray& bindings) {
    QList<AgentBinding> rows;
    QSet<QString> seen;
    for (const QJsonValue& entry : bindings) {
        const QJsonObject binding = entry.toObject();
        const QJsonValue id = binding.value(QLatin1String("id"));
        // The id is the row's key in RowTraits, so it has to be present and unique. Ids "a", 7,
        // "b", "a" give the two rows "a" and "b".
        if (!id.isString() || id.toString().isEmpty() || seen.contains(id.toString()))
            continue;
        seen.insert(id.toString());
        rows.append({id.toString(), agentNicknameOf(binding)});
    }
    return rows;
}

// " AB12 " becomes "ab12". Text of blanks alone becomes empty, which resolve() takes as nothing to
// look up.
QString normalisedBindCode(const QString& typed) {
    return typed.trimmed().toLower();
}

QByteArray acceptedBindingBytes(const QJsonObject& binding, const QString& ownerUserId) {
    const QJsonValue generation = binding.value(QLatin1String("generation"));
    // toInteger() yields 0 for a number with a fraction, so 3.5 compares as 3.5 against 0 and
    // throws, while 3.0 compares equal and passes.
    if (!generation.isDouble() || generation.toDouble() != double(generation.toInteger()))
        throw FormatError(QStringLiteral("binding without a generation"));
    const std::optional<QByteArray> challenge = decodeBase64(requiredText(binding, "challenge"));
    if (!challenge)
        throw FormatError(QStringLiteral("binding challenge is not base64"));
    BindingBytesArgs args;
    args.bindingId = requiredText(binding, "binding_id");
    // The owner comes from the caller's session, not from the binding the server sent.
    args.ownerUserId = ownerUserId;
    args.agentId = requiredText(binding.value(QLatin1String("agent")).toObject(), "id");
    args.generation = generation.toInteger();
    args.challenge = *challenge;
    return bindingBytes(args);
}

QString bindResolveFailureKey(const std::exception& failure) {
    const auto* http = dynamic_cast<const HttpError*>(&failure);
    // The pointer cast gives null for other exception types, so a lost connection and a status of
    // 500 both end as "bindFailed"; only a 404 blames the code.
    return http && http->status() == 404 ? QStringLiteral("bindCodeInvalid") : QStringLiteral("bindFailed");
}

MyAgentsController::MyAgentsController(QObject* parent) : MyAgentsController(Hooks{}, parent) {}

MyAgentsController::MyAgentsController(Hooks hooks, QObject* parent)
    : ScreenController(parent), _hooks(std::move(hooks)), _bindings(new AgentBindingsModel(this)) {
    // showEmpty() depends on the row count, yet its property notifies through changed, so count
    // changes have to be passed on.
    connect(_bindings, &RowListModelBase::countChanged, this, &MyAgentsController::changed);
}

MyAgentsController::~MyAgentsController() = default;

void MyAgentsController::setCodeText(const QString& text) {
    if (text == _codeText)
        return;
    _codeText = text;
    emit codeTextChanged();
}

void MyAgentsController::rootReady() {
    // Only the first call loads the list; later ones return here.
    if (_started)
        return;
    _started = true;
    refresh();
}

void MyAgentsController::present(const QList<AgentBinding>& rows) {
    _bindings->applyRows(rows);
    _loading = false;
    emit changed();
}

std::shared_ptr<MlsService> MyAgentsController::_mls() const {
    // A hook that is set decides alone: if it returns null, the container's service is not tried
    // and _accept() reports that it cannot sign.
    if (_hooks.mls)
        return _hooks.mls();
    return providers() ? providers()->mls() : nullptr;
}

void MyAgentsController::_snack(QString text) {
    if (Navigator* nav = navigator())
        nav->showSnack(text);
}

void MyAgentsController::takeInitialCode(const QString& code) {
    if (code.isEmpty())
        return;
    setCodeText(code);
    Navigator* nav = navigator();
    if (!nav)
        return;
    // The callback may run after the controller is destroyed, so it holds a guarded pointer
    // instead of this.
    const QPointer<MyAgentsController> self(this);
    nav->afterNextFrame([self] {
        // resolve() reads the field again, so an edit made before that frame is what gets looked
        // up.
        if (self)
            self->resolve();
    });
}

void MyAgentsController::resolve() {
    const QString code = normalisedBindCode(_codeText);
    if (code.isEmpty() || _busy || !providers())
        return;
    // The task starts running at once and sets _busy before its first await, so a second press is
    // already stopped by the check above. Dropping the task object does not cancel it.
    auto resolving = _resolve(code);
    Q_UNUSED(resolving);
}

QCoro::Task<> MyAgentsController::_resolve(QString code) {
    const Turn turn = beginTurn(resolveTurn);
    _busy = true;
    emit changed();
    std::optional<QJsonObject> binding;
    QString failure;
    try {
        const ApiClient api = providers()->api();
        auto resolving = api.resolveBindCode(code);
        binding = co_await std::move(resolving);
    } catch (const std::exception& error) {
        failure = bindResolveFailureKey(error);
    }
    if (!turn.current())
        co_return;
    if (binding) {
        Navigator* nav = navigator();
        // Stays false without a navigator: a binding is never accepted unless the sheet could ask.
        bool confirmed = false;
        if (nav) {
            const QVariantMap args{{QStringLiteral("catalog"), QVariant::fromValue(catalogObject())},
                                   {QStringLiteral("nickname"), agentNicknameOf(*binding)}};
            auto asking = nav->openSheet(QStringLiteral("AgentBindConfirmSheet"), args);
            const QVariant answer = co_await std::move(asking);
            if (!turn.current())
                co_return;
            // toBool() alone would also convert other types, such as a non-empty string. Only a
            // real boolean true counts, so a sheet closed without an answer is a no.
            confirmed = answer.typeId() == QMetaType::Bool && answer.toBool();
        }
        if (confirmed) {
            // Runs on by itself: the field is free again while it signs and sends.
            auto accepting = _accept(*binding);
            Q_UNUSED(accepting);
        }
    } else if (catalog()) {
        _snack(text(failure.toLatin1().constData()));
    }
    _busy = false;
    emit changed();
}

// Takes the binding by value because this task can outlive _resolve(), whose local it was copied
// from.
QCoro::Task<> MyAgentsController::_accept(QJsonObject binding) {
    const Turn turn = lifeTurn();
    const std::optional<Session> session = providers()->session();
    const std::shared_ptr<MlsService> mls = _mls();
    if (!session || !mls) {
        _snack(text("approvalCantSignHere"));
        co_return;
    }
    // The try block has three outcomes: no signature, accepted, or an exception that leaves both
    // flags false. They are kept apart so that each gets its own message once the turn has been
    // checked.
    bool unsigned_ = false;
    bool accepted = false;
    try {
        const QByteArray bytes = acceptedBindingBytes(binding, session->userId());
        // Needs no check of its own, since acceptedBindingBytes() has just thrown if this field
        // was missing or empty.
        const QString bindingId = binding.value(QLatin1String("binding_id")).toString();
        const ApiClient api = providers()->api();
        auto signing = mls->signB64(bytes);
        const std::optional<QString> signature = co_await std::move(signing);
        if (!signature) {
            unsigned_ = true;
        } else {
            auto accepting = api.acceptBinding(bindingId, *signature);
            co_await std::move(accepting);
            accepted = true;
        }
    } catch (const std::exception&) {
        accepted = false;
    }
    if (!turn.current())
        co_return;
    if (unsigned_) {
        _snack(text("approvalCantSignHere"));
        co_return;
    }
    if (!accepted) {
        _snack(text("bindFailed")); // the code stays, for another try
        co_return;
    }
    setCodeText(QString());
    _snack(text("bindDone"));
    refresh();
}

void MyAgentsController::revoke(const QString& bindingId) {
    // _revoke() dereferences the navigator before its first await, so it must exist here.
    if (!providers() || !navigator())
        return;
    auto revoking = _revoke(bindingId);
    Q_UNUSED(revoking);
}

QCoro::Task<> MyAgentsController::_revoke(QString bindingId) {
    const Turn turn = lifeTurn();
    const QString title = text("bindRevoke");
    auto asking =
        showZConfirmSheet(*navigator(), catalogObject(), title, text("bindRevokeConfirm"), title, true);
    const bool confirmed = co_await std::move(asking);
    if (!turn.current() || !confirmed)
        co_return;
    bool revoked = false;
    try {
        const ApiClient api = providers()->api();
        auto revoking = api.revokeBinding(bindingId);
        co_await std::move(revoking);
        revoked = true;
    } catch (const std::exception&) {
        revoked = false;
    }
    if (!turn.current())
        co_return;
    if (!revoked) {
        _snack(text("bindFailed"));
        co_return;
    }
    // The row is not removed locally; it goes when the reloaded list no longer holds it.
    refresh();
}

void MyAgentsController::refresh() {
    if (!providers())
        return;
    auto refreshing = _refresh();
    Q_UNUSED(refreshing);
}

QCoro::Task<> MyAgentsController::_refresh() {
    const Turn turn = beginTurn(refreshTurn);
    // Keeps a failed load apart from an empty list: an empty answer clears the rows, a failure
    // leaves them as they were.
    std::optional<QList<AgentBinding>> rows;
    try {
        const ApiClient api = providers()->api();
        auto listing = api.myBindings();
        const QJsonArray answer = co_await std::move(listing);
        rows = readAgentBindings(answer);
    } catch (const std::exception&) {
        rows.reset(); // the list as it was, without a word
    }
    if (!turn.current())
        co_return;
    if (rows)
        _bindings->applyRows(*rows);
    // Also cleared after a failure, otherwise showEmpty() could not become true when the first
    // load fails.
    _loading = false;
    emit changed();
}

} // namespace zeltavo
