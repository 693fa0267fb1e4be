#pragma once

#include "core/api/api_client.h"
#include "core/mls/mls_service.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

// The server refused this device's new signing key: the key (standard base64), which the
// rekey sheet passes to RekeyService::start.
struct RekeyNeeded {
    QString newPublicKeyB64;
};

// The answer to starting a rotation: the rotation id and the proof the server asks for, or,
// in the error form, only the server's error code.
class RekeyStarted {
public:
    // From the server's reply: "rotation"."id" and "auth", each none when absent. Throws
    // FormatError when "rotation" is present but not an object, or "id"/"auth" is present but
    // not a text.
    static RekeyStarted fromJson(const QJsonObject& reply);
    static RekeyStarted error(QString code);

    const std::optional<QString>& id() const { return _id; }
    const std::optional<QString>& auth() const { return _auth; }
    const std::optional<QString>& errorCode() const { return _error; }

    bool needsApproval() const { return _auth == QLatin1String("tier_a"); }
    bool needsOtp() const { return _auth == QLatin1String("email_otp"); }
    bool isWaiting() const { return _auth == QLatin1String("email_wait"); }
    bool isNoAnchor() const { return _error == QLatin1String("no_anchor"); }

private:
    std::optional<QString> _id;
    std::optional<QString> _auth;
    std::optional<QString> _error;
};

// Rotates this device's signing key on the server: starts the rotation with the new key and
// fresh key packages, then completes it by a one-time code or by polling, and hands the new
// access token to the session owner through the token hook. Keeps no state between calls.
class RekeyService {
public:
    using TokenHook = std::function<QCoro::Task<>(QString accessToken)>;

    RekeyService(ApiClient api, std::shared_ptr<MlsService> mls, TokenHook tokenHook)
        : _api(std::move(api)), _mls(std::move(mls)), _tokenHook(std::move(tokenHook)) {}

    // A conflict (409 or 422 with an error code) gives the error form; other failures propagate.
    QCoro::Task<RekeyStarted> start(QString newPublicKeyB64) const;
    // True when the server took the code (and the token hook has run).
    QCoro::Task<bool> confirmOtp(QString rotationId, QString code) const;
    // One claim: true when the rotation is completed (and the token hook has run). The caller
    // decides how often to ask.
    QCoro::Task<bool> pollCompletion(QString rotationId) const;

private:
    static QCoro::Task<> _finish(TokenHook hook, QString accessToken);

    ApiClient _api;
    std::shared_ptr<MlsService> _mls;
    TokenHook _tokenHook;
};

} // namespace zeltavo
