/*
 * Drives the cold backup sheet as a small set of steps: status, kit, overwrite, restore and done.
 * The public actions return at once when _busy is set and otherwise start a coroutine, which calls
 * _begin, waits for the service and ends in _finish or _done. Those helpers change the shared
 * fields and emit changed(), from which the sheet reads everything again. After a wait, a
 * coroutine touches members only if its life turn is still current. The backup state itself comes
 * from a shared value in Providers, reloaded after a change.
 */
#include "features/backups/cold_backup_controller.h"

#include "core/cold_backup_store.h"
#include "core/l10n/app_localizations.h"
#include "data/streams/future_value.h"
#include "features/shell/navigator.h"
#include "providers.h"

namespace zeltavo {

void showColdBackupSheet(Navigator& navigator) {
    auto opening = navigator.openSheet(QStringLiteral("ColdBackupSheet"));
    Q_UNUSED(opening);
}

ColdBackupController::ColdBackupController(QObject* parent) : ScreenController(parent) {}

ColdBackupController::~ColdBackupController() = default;

void ColdBackupController::rootReady() {
    Providers* container = providers();
    if (!container || _presented)
        return;
    // Drops the connections to an earlier state, so that a second rootReady does not make
    // changed() fire twice for one event.
    if (_state)
        disconnect(_state.get(), nullptr, this, nullptr);
    _state = container->coldBackupState();
    connect(_state.get(), &ValueStreamBase::stateChanged, this, &ColdBackupController::changed);
    connect(_state.get(), &ValueStreamBase::valueChanged, this, &ColdBackupController::changed);
    emit changed();
    auto showing = showUnshownFlow();
    Q_UNUSED(showing);
}

// Looks for a recovery kit that was created but not yet shown, and opens the kit step with it.
// While it looks, stateWaiting() stays true, so the sheet does not settle on a status it may leave
// at once.
QCoro::Task<> ColdBackupController::showUnshownFlow() {
    const Turn turn = lifeTurn();
    Providers* container = providers();
    const std::shared_ptr<ColdBackupService> service = container ? container->coldBackup() : nullptr;
    if (!service)
        co_return;
    _lookingForUnshown = true;
    emit changed();
    std::optional<QString> kit;
    try {
        auto reading = service->unshownKit();
        kit = co_await std::move(reading);
    } catch (const std::exception&) {
        // A failed read counts as no kit; the sheet then simply shows its status.
        kit.reset();
    }
    if (!turn.current())
        co_return;
    _lookingForUnshown = false;
    // The user may have started an action or changed the step during the read. The kit then stays
    // out of the way and is not marked as shown.
    if (!kit || _busy || _step != StatusStep) {
        emit changed();
        co_return;
    }
    _kit = *kit;
    _step = KitStep;
    emit changed();
    // The settings row reads the state again even when the sheet has gone meanwhile.
    const std::shared_ptr<FutureValue<ColdBackupState>> state = _state;
    // Marked only after the kit step has been announced. From here on only locals are used,
    // because the controller may be gone when the wait ends.
    auto marking = service->kitShown(*kit);
    co_await std::move(marking);
    if (state)
        state->reload();
}

// Puts the sheet into a given state without a service: the getters read _presentedState, and a
// later rootReady returns early instead of connecting to the live state.
void ColdBackupController::present(const Presented& shown) {
    _presented = true;
    _presentedState = shown.state;
    _step = shown.step;
    _errorKey = shown.errorKey;
    _kit = shown.kit.isEmpty() ? std::nullopt : std::optional<QString>(shown.kit);
    _doneKey = shown.doneKey;
    _doneArgs = shown.doneArgs;
    _busy = shown.busy;
    emit changed();
}

bool ColdBackupController::stateWaiting() const {
    if (_presented)
        return !_presentedState;
    return _lookingForUnshown || !_state || !_state->hasValue() || _state->failed();
}

// Gives BackupOff also when no value has arrived yet, so a caller has to ask stateWaiting() to
// tell "off" from "not known".
int ColdBackupController::backupState() const {
    ColdBackupState state = ColdBackupState::off;
    if (_presented)
        state = _presentedState.value_or(ColdBackupState::off);
    else if (_state && _state->hasValue())
        state = _state->value();
    switch (state) {
    case ColdBackupState::on:
        return BackupOn;
    case ColdBackupState::dormant:
        return BackupDormant;
    case ColdBackupState::off:
        break;
    }
    return BackupOff;
}

void ColdBackupController::setKitText(const QString& text) {
    if (_kitText == text)
        return;
    _kitText = text;
    emit kitTextChanged();
}

// Sets busy before anything else can run and clears the last error. The service may be null; the
// caller still has to end in _finish or _done, or the sheet stays busy.
std::shared_ptr<ColdBackupService> ColdBackupController::_begin() {
    _busy = true;
    _errorKey.clear();
    emit changed();
    Providers* container = providers();
    return container ? container->coldBackup() : nullptr;
}

// Leaves the step as it is, so a caller that wants another step sets it first and both changes go
// out in one changed(). An empty key means no error.
void ColdBackupController::_finish(const QString& errorKey) {
    _busy = false;
    _errorKey = errorKey;
    emit changed();
}

// Reloads the backup state before showing the done step, since the finished action may have
// changed it.
void ColdBackupController::_done(const QString& key, QVariantList args) {
    _invalidate();
    _busy = false;
    _doneKey = key;
    _doneArgs = std::move(args);
    _step = DoneStep;
    emit changed();
}

void ColdBackupController::_invalidate() {
    if (_state)
        _state->reload();
}

void ColdBackupController::enable(bool force) {
    if (_busy)
        return;
    // A QCoro task runs at once up to its first wait, so _busy is already set when this returns
    // and a second tap stops at the check above.
    auto enabling = enableFlow(force);
    Q_UNUSED(enabling);
}

void ColdBackupController::restore() {
    if (_busy)
        return;
    auto restoring = restoreFlow(std::nullopt);
    Q_UNUSED(restoring);
}

void ColdBackupController::restoreStored() {
    if (_busy)
        return;
    auto restoring = restoreStoredFlow();
    Q_UNUSED(restoring);
}

void ColdBackupController::resync() {
    if (_busy)
        return;
    auto saving = resyncFlow();
    Q_UNUSED(saving);
}

void ColdBackupController::disable() {
    if (_busy)
        return;
    auto disabling = disableFlow();
    Q_UNUSED(disabling);
}

void ColdBackupController::showRestore() {
    if (_busy)
        return;
    _step = RestoreStep;
    emit changed();
}

void ColdBackupController::copyKit() {
    if (!_kit)
        return;
    if (RootController* r = root())
        r->setClipboardText(*_kit);
    if (Navigator* nav = navigator(); nav && catalog())
        nav->showSnack(catalog()->kitCopied());
}

void ColdBackupController::savedIt() {
    if (_busy)
        return;
    // Unlike close(), this reads the state again, because a new kit usually comes with a changed
    // backup.
    _invalidate();
    emit closeRequested();
}

void ColdBackupController::close() {
    if (_busy)
        return;
    emit closeRequested();
}

QCoro::Task<> ColdBackupController::enableFlow(bool force) {
    const Turn turn = lifeTurn();
    const std::shared_ptr<ColdBackupService> service = _begin();
    std::optional<ColdBackupEnableResult> result;
    if (service) {
        try {
            auto enabling = service->enable(force);
            result.emplace(co_await std::move(enabling));
        } catch (const std::exception&) {
            // An empty result is treated like the failed outcome below, as is a missing service.
            result.reset(); // a keychain failure: nothing was uploaded
        }
    }
    if (!turn.current())
        co_return;
    if (!result || result->outcome() == ColdBackupEnableResult::Outcome::failed) {
        _finish(QStringLiteral("rekeyErrorRetry"));
        co_return;
    }
    if (result->outcome() == ColdBackupEnableResult::Outcome::alreadyExists) {
        // Set before _finish, whose changed() announces it. The overwrite step is no error, so the
        // key stays empty.
        _step = OverwriteStep;
        _finish({});
        co_return;
    }
    _kit = result->kit().value_or(QString());
    _step = KitStep;
    _finish({});
}

QCoro::Task<> ColdBackupController::restoreFlow(std::optional<QString> kit) {
    const Turn turn = lifeTurn();
    // A kit passed in wins over the typed text. The text is copied before the wait, so later
    // typing does not change a running restore.
    const QString given = kit.value_or(_kitText);
    const std::shared_ptr<ColdBackupService> service = _begin();
    std::optional<ImportSummary> summary;
    bool threw = false;
    if (service) {
        try {
            auto restoring = service->restore(given);
            summary = co_await std::move(restoring);
        } catch (const std::exception&) {
            // A download that failed for another reason than a missing backup: try again later.
            threw = true;
        }
    }
    if (!turn.current())
        co_return;
    if (threw) {
        _finish(QStringLiteral("rekeyErrorRetry"));
        co_return;
    }
    if (!summary) {
        _finish(QStringLiteral("kitMismatch"));
        co_return;
    }
    // A total of 12 gives "restoreCount" with 12 as its argument; a total of 0 gets a text of its
    // own.
    const qint64 count = summary->total();
    if (count != 0)
        _done(QStringLiteral("restoreCount"), {count});
    else
        _done(QStringLiteral("restoreNothing"));
}

QCoro::Task<> ColdBackupController::restoreStoredFlow() {
    const Turn turn = lifeTurn();
    // Busy from the tap: the keychain may take a while, and a second tap must not start a second
    // restore meanwhile.
    const std::shared_ptr<ColdBackupService> service = _begin();
    Providers* container = providers();
    std::optional<QString> stored;
    if (container && service) {
        // The store reads a keychain failure as no kit.
        auto reading = ColdBackupStore::read(container->secureStore());
        stored = co_await std::move(reading);
    }
    if (!turn.current())
        co_return;
    // Without a stored kit the sheet moves on to the restore step, where the user can enter one.
    if (!stored) {
        _step = RestoreStep;
        _finish({});
        co_return;
    }
    // Calls the flow directly, since restore() would return at its busy check. The flow's own
    // _begin just sets busy once more.
    auto restoring = restoreFlow(std::move(stored));
    co_await std::move(restoring);
}

// The shared course of actions that answer yes or no: true ends in the done step, while false, an
// exception or no service ends in the failure text. The key pointers are read after the wait, so
// they have to outlive it, as string literals do.
QCoro::Task<> ColdBackupController::_settle(std::function<QCoro::Task<bool>(ColdBackupService&)> call,
                                            const char* doneKey, const char* failureKey) {
    const Turn turn = lifeTurn();
    const std::shared_ptr<ColdBackupService> service = _begin();
    bool succeeded = false;
    if (service) {
        try {
            // The local shared_ptr keeps the service alive for as long as the call holds this
            // reference.
            auto asking = call(*service);
            succeeded = co_await std::move(asking);
        } catch (const std::exception&) {
            succeeded = false; // no answer counts as false
        }
    }
    if (!turn.current())
        co_return;
    if (succeeded)
        _done(QString::fromLatin1(doneKey));
    else
        _finish(QString::fromLatin1(failureKey));
}

QCoro::Task<> ColdBackupController::resyncFlow() {
    auto settling = _settle([](ColdBackupService& service) { return service.resyncFromThisPhone(); },
                            "resyncDone", "resyncFailed");
    co_await std::move(settling);
}

QCoro::Task<> ColdBackupController::disableFlow() {
    auto settling = _settle([](ColdBackupService& service) { return service.disable(); }, "backupDisabled",
                            "disableFailed");
    co_await std::move(settling);
}

} // namespace zeltavo
