/*
 * Checks two pure pieces of onboarding: which message key a failure turns into, and how typed or
 * pasted link text is split into a code and a backup key. Both tests walk a table of cases.
 * Sign-up separates an HTTP answer of whatever listed status from no answer at all, while linking
 * singles out 404, 410 and 422 as a bad code and treats the other rows as worth a retry. No server
 * or controller runs here.
 */
#include "core/api/http_client.h"
#include "features/onboarding/link_device_controller.h"
#include "features/onboarding/onboarding_errors.h"
#include "platform/secure_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace zeltavo;

namespace {

// The body is the same for each status, so a difference between rows can come only from the
// status.
std::unique_ptr<std::exception> answered(int status) {
    return std::make_unique<HttpError>(status, QByteArray(R"({"error":"x"})"), HeaderList());
}
std::unique_ptr<std::exception> unanswered(HttpFailure failure) {
    return std::make_unique<HttpError>(failure, QStringLiteral("no answer"));
}

// The message under the field for each kind of failure.
TEST(OnboardingErrors, EachFailureShowsItsMessage) {
    const struct Case {
        const char* what;
        // std::function converts each lambda's pointer to the base type, so one table can hold
        // HTTP, key store and plain runtime errors.
        std::function<std::unique_ptr<std::exception>()> failure;
        const char* signUp;
        const char* link;
    } cases[] = {
        {"refused: taken", [] { return answered(409); }, "nicknameUnavailable", "linkFailedRetry"},
        {"refused: bad input", [] { return answered(400); }, "nicknameUnavailable", "linkFailedRetry"},
        {"server failure", [] { return answered(500); }, "nicknameUnavailable", "linkFailedRetry"},
        {"unknown code", [] { return answered(404); }, "nicknameUnavailable", "linkCodeInvalid"},
        {"gone code", [] { return answered(410); }, "nicknameUnavailable", "linkCodeInvalid"},
        {"used or expired code", [] { return answered(422); }, "nicknameUnavailable", "linkCodeInvalid"},
        {"no connection", [] { return unanswered(HttpFailure::Connection); }, "serverUnreachable",
         "linkFailedRetry"},
        {"time-out", [] { return unanswered(HttpFailure::Timeout); }, "serverUnreachable", "linkFailedRetry"},
        {"keychain", [] { return std::make_unique<SecureStoreError>(QStringLiteral("locked")); },
         "serverUnreachable", "linkFailedRetry"},
        {"anything else", [] { return std::make_unique<std::runtime_error>("x"); }, "serverUnreachable",
         "linkFailedRetry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<std::exception> failure = c.failure();
        // The argument's static type is std::exception, so the mapping has to find the real type
        // at run time.
        EXPECT_EQ(signUpFailureKey(*failure), QLatin1String(c.signUp));
        EXPECT_EQ(linkFailureKey(*failure), QLatin1String(c.link));
    }
}

// What the sheet hands the session notifier for what was typed or pasted.
TEST(LinkInputParsing, APastedLinkGivesItsCodeAndKeyATypedCodeGoesAsTyped) {
    // Mixed case plus '-' and '_' shows that the key comes through unchanged, while the code in a
    // link is lower-cased.
    const QString key = QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde");
    ASSERT_EQ(key.size(), 43);
    const struct Case {
        const char* what;
        QString text;
        std::optional<QString> code; // none: nothing is linked
        std::optional<QString> key;
    } cases[] = {
        {"the whole link from the phone", "zeltavo://link/ABCD2345#k=" + key, "abcd2345", key},
        {"the link inside other text", "open this: zeltavo://link/abcd2345#k=" + key + " thanks", "abcd2345",
         key},
        {"a link without its key", "  zeltavo://link/abcd2345 ", "abcd2345", std::nullopt},
        {"the code typed with its hyphen", "  abcd-2345\n", "abcd-2345", std::nullopt},
        {"the code typed alone", "ABCD2345", "ABCD2345", std::nullopt},
        {"only spaces", "   \t ", std::nullopt, std::nullopt},
        {"nothing", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<LinkInput> input = parseLinkInput(c.text);
        // A mismatch must end the test here, because the lines below dereference both optionals.
        ASSERT_EQ(input.has_value(), c.code.has_value());
        if (!input)
            continue;
        EXPECT_EQ(input->code, *c.code);
        EXPECT_EQ(input->backupKey, c.key);
    }
}

} // namespace
