/*
 * Runs the exchange of a signing key as a small state machine whose step, busy flag and error key
 * a view reads through one changed() signal. begin() asks the server for a rotation, and the
 * answer picks the next step: type a code, wait for another device, or no proof at hand. A right
 * code and a poll that reports completion both end in _finish(), which stops the timer and asks to
 * be closed. Slow calls run as coroutines nobody awaits, so each takes a turn at its start and
 * checks it after waiting, before it touches a member.
 */
#include "features/rekey/rekey_controller.h"

#include "core/mls/rekey_service.h"
#include "core/settings/rekey_state_notifier.h"
#include "features/account/recovery_email_controller.h"
#include "features/shell/navigator.h"
#include "providers.h"
#include "session_notifier.h"

#include <QTimer>

namespace zeltavo {

// With pollInterval at 3 seconds, ticks 1 to 20 cover the first 60 seconds. Ticks 21 to 24 are
// then skipped and tick 25, at 75 seconds, asks again, so a long wait costs one request every 15
// seconds.
bool rekeyPollsOnTick(int tick) {
    return tick >= 1 && (tick <= 20 || tick % 5 == 0);
}

QString rekeyStartErrorKey(const QString& code) {
    return code == QLatin1String("key_unchanged") ? QStringLiteral("rekeyKeyUnchanged")
                                                  : QStringLiteral("rekeyCannotProceed");
}

std::unique_ptr<QObject> RekeyController::repeatingTimer(std::chrono::milliseconds interval,
                                                         std::function<void()> tick) {
    auto timer = std::make_unique<QTimer>();
    // Qt's default coarse timer may drift by 5 percent of the interval; the precise type keeps to
    // milliseconds. Destroying the returned object stops the ticks.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(interval);
    QObject::connect(timer.get(), &QTimer::timeout, std::move(tick));
    timer->start();
    return timer;
}

RekeyController::RekeyController(QObject* parent) : RekeyController(Hooks{}, parent) {}

RekeyController::RekeyController(Hooks hooks, QObject* parent)
    : ScreenController(parent), _hooks(std::move(hooks)) {}

RekeyController::~RekeyController() = default;

void RekeyController::setNewPublicKey(const QString& key) {
    if (key == _newPublicKey)
        return;
    _newPublicKey = key;
    emit changed();
}

std::shared_ptr<RekeyService> RekeyController::_service() const {
    // A hook that is set decides alone: a null from it is not replaced by the container's service.
    if (_hooks.service)
        return _hooks.service();
    return providers() ? providers()->rekey() : nullptr;
}

// Sets what is shown and nothing else. No rotation id is stored and no poll starts, so submitOtp()
// after a presented Otp step does nothing unless begin() obtained a rotation earlier.
void RekeyController::present(int step, QString errorKey) {
    _step = step;
    _errorKey = std::move(errorKey);
    emit changed();
}

void RekeyController::begin() {
    std::shared_ptr<RekeyService> service = _service();
    if (!service || _busy || _finished)
        return;
    auto beginning = _begin(std::move(service));
    Q_UNUSED(beginning);
}

QCoro::Task<> RekeyController::_begin(std::shared_ptr<RekeyService> service) {
    const Turn turn = lifeTurn();
    // A QCoro task runs at once up to its first suspension, so the flag is already up when begin()
    // returns and a second tap is turned away.
    _busy = true;
    _errorKey.clear();
    emit changed();
    std::optional<RekeyStarted> started;
    try {
        // A new rotation each time: the server drops the one before.
        auto starting = service->start(_newPublicKey);
        started = co_await std::move(starting);
    } catch (const std::exception&) {
        started.reset();
    }
    if (!turn.current())
        co_return;
    // A start that threw leaves the step as it was and shows the retry message, so the same button
    // can be used again.
    if (started)
        _apply(*started);
    else
        _errorKey = QStringLiteral("rekeyErrorRetry");
    _busy = false;
    emit changed();
}

// The answers are tested in this order and the first match wins. A refusal with an error code sets
// a message but keeps the current step; the caller emits changed() for either outcome.
void RekeyController::_apply(const RekeyStarted& started) {
    _rotationId = started.id();
    if (started.isNoAnchor()) {
        _step = NoAnchor;
    } else if (started.needsOtp()) {
        _step = Otp;
    } else if (started.needsApproval() || started.isWaiting()) {
        _step = Waiting;
        _startPolling();
    } else if (started.errorCode()) {
        _errorKey = rekeyStartErrorKey(*started.errorCode());
    }
}

void RekeyController::submitOtp(const QString& code) {
    std::shared_ptr<RekeyService> service = _service();
    if (!service || !_rotationId || _busy || _finished)
        return;
    auto submitting = _submitOtp(std::move(service), *_rotationId, code);
    Q_UNUSED(submitting);
}

// The id and the code are taken by value: the coroutine outlives the call that started it, and
// references to the caller's strings would dangle after the first suspension.
QCoro::Task<> RekeyController::_submitOtp(std::shared_ptr<RekeyService> service, QString rotationId,
                                          QString code) {
    const Turn turn = lifeTurn();
    _busy = true;
    _errorKey.clear();
    emit changed();
    std::optional<bool> taken;
    try {
        auto confirming = service->confirmOtp(rotationId, code);
        taken = co_await std::move(confirming);
    } catch (const std::exception&) {
        taken.reset();
    }
    if (!turn.current())
        co_return;
    // An empty value means the call failed and nothing is known about the code; false means the
    // server answered that it is wrong. The rotation is kept in both cases, so another code can be
    // sent.
    if (!taken)
        _errorKey = QStringLiteral("rekeyErrorShort");
    else if (!*taken)
        _errorKey = QStringLiteral("rekeyOtpWrong");
    else
        _finish();
    _busy = false;
    emit changed();
}

void RekeyController::_startPolling() {
    // The old timer goes before the count is reset, so it cannot add ticks to the new wait, which
    // again begins with its dense first minute.
    _poll.reset();
    _ticks = 0;
    _poll = _hooks.every(pollInterval, [this] { _tick(); });
}

void RekeyController::_tick() {
    std::shared_ptr<RekeyService> service = _service();
    if (!service || !_rotationId)
        return;
    // Ticks without a service or rotation return above and are not counted, so they do not use up
    // the dense phase.
    ++_ticks;
    if (!rekeyPollsOnTick(_ticks))
        return;
    // Not awaited: a slow answer does not hold back the next tick.
    auto polling = _pollOnce(std::move(service), *_rotationId);
    Q_UNUSED(polling);
}

QCoro::Task<> RekeyController::_pollOnce(std::shared_ptr<RekeyService> service, QString rotationId) {
    const Turn turn = lifeTurn();
    bool completed = false;
    try {
        auto polling = service->pollCompletion(rotationId);
        completed = co_await std::move(polling);
    } catch (const std::exception&) {
        completed = false; // the next tick asks again
    }
    if (turn.current() && completed)
        _finish();
}

void RekeyController::_finish() {
    // Overlapping polls may each report the completion: only the first counts.
    if (_finished)
        return;
    // From here on begin(), submitOtp() and freshStart() refuse to run, which keeps the Done step
    // on screen until the sheet closes.
    _finished = true;
    _poll.reset();
    if (Providers* container = providers())
        container->rekeyState().clear();
    _step = Done;
    emit changed();
    // The delayed call may come after the controller is destroyed; the guarded pointer is null by
    // then and the signal is skipped.
    const QPointer<RekeyController> self(this);
    _hooks.after(closeDelay, [self] {
        if (self)
            emit self->closeRequested();
    });
}

void RekeyController::registerRecoveryEmail() {
    if (Navigator* nav = navigator(); nav && !_busy)
        showRecoveryEmailSheet(*nav);
}

void RekeyController::freshStart() {
    if (!navigator() || _busy || _finished)
        return;
    auto starting = _freshStart();
    Q_UNUSED(starting);
}

QCoro::Task<> RekeyController::_freshStart() {
    const Turn turn = lifeTurn();
    auto asking = navigator()->openSheet(QStringLiteral("RekeyFreshStartDialog"),
                                         {{QStringLiteral("catalog"), QVariant::fromValue(catalogObject())}});
    const QVariant answer = co_await std::move(asking);
    // The dialog answers Dialog.Accepted (1) for its confirm button.
    const bool confirmed = answer.typeId() == QMetaType::Bool
                               ? answer.toBool()
                               : answer.typeId() == QMetaType::Int && answer.toInt() == 1;
    if (!turn.current() || !confirmed)
        co_return;
    // Raised only after the confirmation, so declining the dialog leaves the controller as it was.
    _busy = true;
    _errorKey.clear();
    emit changed();
    Providers* container = providers();
    bool deleted = false;
    if (container) {
        container->rekeyState().clear();
        try {
            auto deleting = container->sessionNotifier().deleteAccount();
            co_await std::move(deleting);
            deleted = true;
        } catch (const std::exception&) {
            deleted = false;
        }
    }
    if (!turn.current())
        co_return;
    // On success the busy flag stays up, so no other action can start while the sheet closes.
    // Without a container nothing was deleted, and the retry message below is shown.
    if (deleted) {
        emit closeRequested();
        co_return;
    }
    _busy = false;
    _errorKey = QStringLiteral("rekeyErrorRetry");
    emit changed();
}

} // namespace zeltavo
