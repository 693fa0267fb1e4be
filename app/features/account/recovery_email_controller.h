#pragma once

#include "core/api/api_client.h"
#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

class AppLocalizations;
template <typename T> class FutureValue;
template <typename T> class ValueStream;

// The server's status map of the recovery e-mail. A key counts as true only when it holds the
// JSON value true; the address only when it is a text.
struct RecoveryEmailStatus {
    bool registered = false;
    bool verified = false;
    std::optional<QString> email;

    static RecoveryEmailStatus read(const QJsonObject& map);
};

// The settings row's value for the status as it stands: the verified address (or
// `recoveryEmailRegistered` without one), `recoveryEmailPendingVerify` for an unverified one,
// `recoveryEmailNotSet`; empty while loading or after a failure.
QString recoveryEmailLabel(const ValueStream<QJsonObject>& status, const AppLocalizations& texts);

// Catalog keys of failed requests, by the status of the server's answer.
QString sendCodeFailureKey(const std::exception& failure);
QString verifyCodeFailureKey(const std::exception& failure);

// Opens the recovery e-mail sheet and returns at once.
void showRecoveryEmailSheet(Navigator& navigator);

// The recovery e-mail sheet: the address's status, then registering or changing an address and
// verifying it with the mailed code, or removing it. Steps only go forward; the sheet closes
// after a verification or a removal (`closeRequested`).
class RecoveryEmailController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int step READ step NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // Catalog key of the last failure of sending or verifying; empty for none.
    Q_PROPERTY(QString errorKey READ errorKey NOTIFY changed)
    Q_PROPERTY(bool statusLoading READ statusLoading NOTIFY changed)
    Q_PROPERTY(bool statusFailed READ statusFailed NOTIFY changed)
    Q_PROPERTY(bool registered READ registered NOTIFY changed)
    Q_PROPERTY(bool verified READ verified NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)

public:
    enum Step { StatusStep, EmailStep, CodeStep };
    Q_ENUM(Step)

    explicit RecoveryEmailController(QObject* parent = nullptr);
    ~RecoveryEmailController() override;

    int step() const { return _step; }
    bool busy() const { return _busy; }
    QString errorKey() const { return _errorKey; }
    bool statusLoading() const;
    bool statusFailed() const;
    bool registered() const { return status().registered; }
    bool verified() const { return status().verified; }
    QString email() const { return status().email.value_or(QString()); }
    RecoveryEmailStatus status() const;

    // From the status step.
    Q_INVOKABLE void showEmailStep();
    Q_INVOKABLE void showCodeStep();
    // Each does nothing for a text that is empty once trimmed, and while a request runs.
    Q_INVOKABLE void sendCode(const QString& address);
    Q_INVOKABLE void verify(const QString& code);
    Q_INVOKABLE void remove();

    // Shows a status and a step as if they had come about (screens on fixed data).
    void present(int step, std::optional<QJsonObject> status, QString errorKey = {});

signals:
    void changed();
    void closeRequested();

protected:
    void rootReady() override;

private:
    // Runs one request with the busy flag up and the error cleared: the failure's catalog key
    // (empty on success), or none when the sheet went meanwhile.
    QCoro::Task<std::optional<QString>> _request(std::function<QCoro::Task<>(ApiClient)> call,
                                                 QString (*failureKey)(const std::exception&));
    QCoro::Task<> _sendCode(QString address);
    QCoro::Task<> _verify(QString code);
    QCoro::Task<> _remove();
    void _follow(std::shared_ptr<FutureValue<QJsonObject>> status);
    void _invalidate();

    int _step = StatusStep;
    bool _busy = false;
    QString _errorKey;
    std::shared_ptr<FutureValue<QJsonObject>> _status;
    std::optional<QJsonObject> _presented;
    bool _presentedFailed = false;
};

} // namespace zeltavo
