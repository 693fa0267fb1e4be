#pragma once

#include "core/api/api_client.h"

#include <QCoroTask>

#include <memory>

namespace zeltavo {

class AppDatabase;
class ChatRepository;
class MlsService;
class PushService;
class SecureStore;

// What the session notifier uses of the app's services. The provider graph gives them; each
// getter answers the service of the current session (none while signed out).
class SessionServices {
public:
    virtual ~SessionServices() = default;

    // The client of the current session.
    virtual ApiClient api() const = 0;
    // A throw-away client without a session, for sign-up and linking.
    virtual ApiClient signedOutApi() const = 0;
    virtual std::shared_ptr<SecureStore> secureStore() const = 0;
    virtual std::shared_ptr<ChatRepository> repo() const = 0;
    virtual std::shared_ptr<MlsService> mls() const = 0;
    virtual std::shared_ptr<AppDatabase> db() = 0;
    virtual std::shared_ptr<PushService> push() = 0;
    // Empties the media cache and leaves the store suspended until the next repository.
    virtual QCoro::Task<> clearMediaCache() = 0;
    // Builds every per-session service again for the unchanged session: after an account
    // deletion that stopped halfway, the app must keep working.
    virtual void rebuildSessionServices() = 0;
};

} // namespace zeltavo
