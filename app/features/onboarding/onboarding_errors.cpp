/*
 * Maps sign-up and link failures to message keys, telling a server's refusal from a request that
 * got no response.
 */
#include "features/onboarding/onboarding_errors.h"

#include "core/api/http_client.h"

namespace zeltavo {

QString signUpFailureKey(const std::exception& failure) {
    const auto* http = dynamic_cast<const HttpError*>(&failure);
    // Any response, whatever its status, blames the nickname; other failures count as unreachable.
    if (http && http->hasResponse())
        return QStringLiteral("nicknameUnavailable");
    return QStringLiteral("serverUnreachable");
}

QString linkFailureKey(const std::exception& failure) {
    const auto* http = dynamic_cast<const HttpError*>(&failure);
    if (http && http->hasResponse()) {
        // The status is read only once a response is known to exist. A 500 falls through to the
        // retry message.
        const int status = *http->status();
        // The server refuses a used or expired code with 422 (see ApiClient::linkDevice's callers).
        if (status == 404 || status == 410 || status == 422)
            return QStringLiteral("linkCodeInvalid");
    }
    return QStringLiteral("linkFailedRetry");
}

} // namespace zeltavo
