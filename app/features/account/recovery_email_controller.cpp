#include "features/account/recovery_email_controller.h"

#include "core/api/http_client.h"
#include "core/l10n/app_localizations.h"
#include "data/streams/future_value.h"
#include "features/shell/navigator.h"
#include "providers.h"

namespace zeltavo {

namespace {

std::optional<int> statusOf(const std::exception& failure) {
    const auto* http = dynamic_cast<const HttpError*>(&failure);
    return http ? http->status() : std::nullopt;
}

} // namespace

RecoveryEmailStatus RecoveryEmailStatus::read(const QJsonObject& map) {
    RecoveryEmailStatus status;
    status.registered = map.value(QLatin1String("registered")) == QJsonValue(true);
    status.verified = map.value(QLatin1String("verified")) == QJsonValue(true);
    const QJsonValue email = map.value(QLatin1String("email"));
    if (email.isString())
        status.email = email.toString();
    return status;
}

QString recoveryEmailLabel(const ValueStream<QJsonObject>& status, const AppLocalizations& texts) {
    if (!status.hasValue() || status.failed())
        return {};
    const RecoveryEmailStatus s = RecoveryEmailStatus::read(status.value());
    if (s.verified)
        return s.email.value_or(texts.recoveryEmailRegistered());
    if (s.registered)
        return texts.recoveryEmailPendingVerify();
    return texts.recoveryEmailNotSet();
}

QString sendCodeFailureKey(const std::exception& failure) {
    switch (statusOf(failure).value_or(0)) {
    case 503:
        return QStringLiteral("recoveryEmailFeatureNotReady");
    case 409:
        return QStringLiteral("emailInUse");
    case 422:
        return QStringLiteral("emailInvalid");
    default:
        return QStringLiteral("sendFailedRetry");
    }
}

QString verifyCodeFailureKey(const std::exception& failure) {
    return statusOf(failure) == 404 ? QStringLiteral("recoveryCodeWrong")
                                    : QStringLiteral("verifyFailedRetry");
}

void showRecoveryEmailSheet(Navigator& navigator) {
    auto opening = navigator.openSheet(QStringLiteral("RecoveryEmailSheet"));
    Q_UNUSED(opening);
}

RecoveryEmailController::RecoveryEmailController(QObject* parent) : ScreenController(parent) {}

RecoveryEmailController::~RecoveryEmailController() = default;

void RecoveryEmailController::rootReady() {
    if (Providers* container = providers())
        _follow(container->recoveryEmailStatus());
}

void RecoveryEmailController::_follow(std::shared_ptr<FutureValue<QJsonObject>> status) {
    if (_status)
        disconnect(_status.get(), nullptr, this, nullptr);
    _status = std::move(status);
    connect(_status.get(), &ValueStreamBase::stateChanged, this, &RecoveryEmailController::changed);
    connect(_status.get(), &ValueStreamBase::valueChanged, this, &RecoveryEmailController::changed);
    emit changed();
}

bool RecoveryEmailController::statusLoading() const {
    if (_presented || _presentedFailed)
        return false;
    return !_status || _status->loading();
}

bool RecoveryEmailController::statusFailed() const {
    if (_presented || _presentedFailed)
        return _presentedFailed;
    return _status && _status->failed();
}

RecoveryEmailStatus RecoveryEmailController::status() const {
    if (_presented)
        return RecoveryEmailStatus::read(*_presented);
    if (_status && _status->hasValue())
        return RecoveryEmailStatus::read(_status->value());
    return {};
}

void RecoveryEmailController::present(int step, std::optional<QJsonObject> status, QString errorKey) {
    _step = step;
    _presented = std::move(status);
    _presentedFailed = !_presented;
    _errorKey = std::move(errorKey);
    emit changed();
}

void RecoveryEmailController::showEmailStep() {
    if (_step != StatusStep || _busy)
        return;
    _step = EmailStep;
    emit changed();
}

void RecoveryEmailController::showCodeStep() {
    if (_step != StatusStep || _busy || !registered() || verified())
        return;
    _step = CodeStep;
    emit changed();
}

void RecoveryEmailController::_invalidate() {
    if (_status)
        _status->reload();
}

void RecoveryEmailController::sendCode(const QString& address) {
    const QString trimmed = address.trimmed();
    // Enter in the field while a request runs would mail a second code and refuse the first.
    if (trimmed.isEmpty() || _busy || !providers())
        return;
    auto sending = _sendCode(trimmed);
    Q_UNUSED(sending);
}

void RecoveryEmailController::verify(const QString& code) {
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty() || _busy || !providers())
        return;
    auto verifying = _verify(trimmed);
    Q_UNUSED(verifying);
}

void RecoveryEmailController::remove() {
    if (_busy || !providers())
        return;
    auto removing = _remove();
    Q_UNUSED(removing);
}

QCoro::Task<std::optional<QString>>
RecoveryEmailController::_request(std::function<QCoro::Task<>(ApiClient)> call,
                                  QString (*failureKey)(const std::exception&)) {
    const Turn turn = lifeTurn();
    _busy = true;
    _errorKey.clear();
    emit changed();
    QString failure;
    try {
        auto requesting = call(providers()->api());
        co_await std::move(requesting);
    } catch (const std::exception& error) {
        failure = failureKey(error);
    }
    if (!turn.current())
        co_return std::nullopt;
    co_return failure;
}

QCoro::Task<> RecoveryEmailController::_sendCode(QString address) {
    const QPointer<RecoveryEmailController> self(this);
    auto requesting = _request(
        [address](ApiClient api) -> QCoro::Task<> {
            auto sending = api.setRecoveryEmail(address);
            co_await std::move(sending);
        },
        sendCodeFailureKey);
    const std::optional<QString> failure = co_await std::move(requesting);
    if (!failure || !self)
        co_return; // the sheet went meanwhile
    _busy = false;
    if (failure->isEmpty()) {
        _invalidate();
        _step = CodeStep;
    } else {
        _errorKey = *failure;
    }
    emit changed();
}

QCoro::Task<> RecoveryEmailController::_verify(QString code) {
    const QPointer<RecoveryEmailController> self(this);
    auto requesting = _request(
        [code](ApiClient api) -> QCoro::Task<> {
            auto verifying = api.verifyRecoveryEmail(code);
            co_await std::move(verifying);
        },
        verifyCodeFailureKey);
    const std::optional<QString> failure = co_await std::move(requesting);
    if (!failure || !self)
        co_return;
    if (failure->isEmpty()) {
        _invalidate();
        emit closeRequested();
        co_return;
    }
    _busy = false;
    _errorKey = *failure;
    emit changed();
}

QCoro::Task<> RecoveryEmailController::_remove() {
    const Turn turn = lifeTurn();
    _busy = true;
    emit changed();
    bool removed = false;
    try {
        const ApiClient api = providers()->api();
        auto removing = api.deleteRecoveryEmail();
        co_await std::move(removing);
        removed = true;
    } catch (const std::exception&) {
        removed = false;
    }
    if (!turn.current())
        co_return;
    if (removed) {
        _invalidate();
        emit closeRequested();
        co_return;
    }
    _busy = false;
    emit changed();
    if (Navigator* nav = navigator(); nav && catalog())
        nav->showSnack(catalog()->unregisterFailed());
}

} // namespace zeltavo
