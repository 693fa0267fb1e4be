/*
 * Starts a signing-key rotation and finishes it by a one-time code or by a claim. The id in the
 * reply to start is what confirmOtp and pollCompletion take as rotationId. Both pass the access
 * token they receive to _finish and return true only after the hook's task has ended.
 */
#include "core/mls/rekey_service.h"

#include "core/api/api_errors.h"

#include <exception>

namespace zeltavo {

namespace {

// Only an absent key counts as none. A JSON null is a value that is not a string, so {"id": null}
// throws, while {"id": ""} gives an empty text.
std::optional<QString> optionalText(const QJsonObject& object, const char* key, const char* where) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isString())
        throw FormatError(
            QStringLiteral("%1: \"%2\" must be a text").arg(QLatin1String(where), QLatin1String(key)));
    return value.toString();
}

} // namespace

RekeyStarted RekeyStarted::fromJson(const QJsonObject& reply) {
    RekeyStarted started;
    const QJsonValue rotation = reply.value(QLatin1String("rotation"));
    if (!rotation.isUndefined()) {
        if (!rotation.isObject())
            throw FormatError(QStringLiteral("rotation reply: \"rotation\" must be an object"));
        started._id = optionalText(rotation.toObject(), "id", "rotation reply");
    }
    started._auth = optionalText(reply, "auth", "rotation reply");
    return started;
}

RekeyStarted RekeyStarted::error(QString code) {
    RekeyStarted started;
    started._error = std::move(code);
    return started;
}

QCoro::Task<RekeyStarted> RekeyService::start(QString newPublicKeyB64) const {
    // Copies first: nothing of `this` is touched after a wait.
    const ApiClient api = _api;
    const std::shared_ptr<MlsService> mls = _mls;
    std::optional<QStringList> packages;
    // Without an MLS service the rotation is still requested, with an empty list of key packages.
    if (mls) {
        auto creating = mls->createKeyPackagesB64();
        packages = co_await std::move(creating);
    }
    const QStringList keyPackages = packages.value_or(QStringList());
    std::optional<QJsonObject> reply;
    std::optional<QString> conflict;
    try {
        auto starting = api.startRotation(newPublicKeyB64, keyPackages);
        reply = co_await std::move(starting);
    } catch (const RekeyConflict& e) {
        conflict = e.code();
    }
    if (conflict)
        co_return RekeyStarted::error(*conflict);
    // The reply is set here: a RekeyConflict has returned above, and any other exception has
    // already left the coroutine.
    co_return RekeyStarted::fromJson(*reply);
}

QCoro::Task<bool> RekeyService::confirmOtp(QString rotationId, QString code) const {
    const ApiClient api = _api;
    const TokenHook hook = _tokenHook;
    auto confirming = api.rotationOtp(rotationId, code);
    const std::optional<QString> token = co_await std::move(confirming);
    // No token means the code was not accepted; the hook does not run.
    if (!token)
        co_return false;
    auto finishing = _finish(hook, *token);
    co_await std::move(finishing);
    co_return true;
}

QCoro::Task<bool> RekeyService::pollCompletion(QString rotationId) const {
    const ApiClient api = _api;
    const TokenHook hook = _tokenHook;
    auto claiming = api.rotationClaim(rotationId);
    const QJsonObject reply = co_await std::move(claiming);
    const QJsonValue status = reply.value(QLatin1String("status"));
    // A missing or non-text status counts as not completed, not as an error, so the caller can ask
    // again.
    if (!status.isString() || status.toString() != QLatin1String("completed"))
        co_return false;
    const QJsonValue token = reply.value(QLatin1String("access_token"));
    if (!token.isString())
        throw FormatError(QStringLiteral("rotation claim: \"access_token\" must be a text"));
    auto finishing = _finish(hook, token.toString());
    co_await std::move(finishing);
    co_return true;
}

// The hook is taken by value so that it lives in this coroutine until its task ends. With an empty
// hook the token is dropped and the callers still return true.
QCoro::Task<> RekeyService::_finish(TokenHook hook, QString accessToken) {
    if (hook) {
        auto handing = hook(std::move(accessToken));
        co_await std::move(handing);
    }
}

} // namespace zeltavo
