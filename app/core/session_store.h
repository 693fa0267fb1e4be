#pragma once

#include "core/session.h"
#include "platform/error.h"
#include "platform/secure_store.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace zeltavo {

// The stored session text is unreadable: not a JSON object, or lacking a required field.
class SessionFormatError : public FormatError {
public:
    using FormatError::FormatError;
};

// Keeps the session in the keychain across launches, moving an entry of the older layout to
// the current one when it finds it.
class SessionStore {
public:
    static inline const QString currentKey = QStringLiteral("zeltavo_session_v2");
    static inline const QString legacyKey = QStringLiteral("zeltavo_session");
    static constexpr KeychainAccess currentAccess = KeychainAccess::AfterFirstUnlockThisDevice;
    static constexpr KeychainAccess legacyAccess = KeychainAccess::Default;

    explicit SessionStore(std::shared_ptr<SecureStore> store) : _store(std::move(store)) {}

    QCoro::Task<> save(const Session& session);
    // The stored session or none. Throws SecureStoreError when the keychain cannot be read and
    // SessionFormatError when the stored text is unreadable.
    QCoro::Task<std::optional<Session>> load();
    QCoro::Task<> clear();

    // Start-up's reading of the session: an unreadable stored text is deleted (its failures
    // ignored); a keychain that cannot be read right now leaves every entry alone. Either way
    // the app then starts signed out.
    QCoro::Task<std::optional<Session>> loadForStartup();

private:
    std::shared_ptr<SecureStore> _store;
};

} // namespace zeltavo
