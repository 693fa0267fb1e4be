#pragma once

#include "core/session.h"
#include "core/settings/state_notifier.h"
#include "session_services.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

template <typename T> class PhoenixCompletion;

// The owner of the current session, and its only writer: in memory (its state) and in the
// keychain. Every change is stored first and published only once the keychain took it.
//
// Every change of the session runs in one queue, each built on the value the one before it left:
// a profile answer that arrives while a token rotation is being stored cannot bring the older
// token back. Device links also run one at a time among themselves, before they reach the queue.
class SessionNotifier : public StateNotifier<std::optional<Session>> {
public:
    SessionNotifier(std::optional<Session> initial, SessionServices& services, QObject* parent = nullptr);
    ~SessionNotifier() override;

    QCoro::Task<> signUp(QString nickname);
    QCoro::Task<> linkDevice(QString code);
    // Stores the backup key (when given) and links; one call at a time. A call queued behind a
    // link that signed in does nothing. 404 and 422 drop the stored key again.
    QCoro::Task<> linkDeviceWithBackup(QString code, std::optional<QString> backupKey);
    QCoro::Task<> updateProfile(std::optional<QString> nickname = std::nullopt,
                                std::optional<QString> bio = std::nullopt);
    QCoro::Task<> setAvatar(QString filePath, QString mimeType);
    QCoro::Task<> removeAvatar();
    // Signed out: nothing.
    QCoro::Task<> rotateToken(QString accessToken);
    // The server first (401 and 404 count as done; any other failure stops before anything local
    // is touched), then every local store. A local step that fails after the repository was
    // drained leaves the session in place and the services rebuilt.
    QCoro::Task<> deleteAccount();

private:
    using Completion = PhoenixCompletion<bool>;

    // Runs `change` after every earlier change has settled; a failure reaches only its caller.
    QCoro::Task<> _change(std::function<QCoro::Task<>()> change);
    // Runs `work` after everything queued before it on `tail` has settled.
    QCoro::Task<> _queued(std::shared_ptr<Completion>& tail, std::function<QCoro::Task<>()> work);
    // Stores the session a sign-in answered with; queued.
    QCoro::Task<> _signIn(QCoro::Task<Session> answer);
    // Stores, then publishes.
    QCoro::Task<> _store(Session session);
    // The merge of a profile answer, for the user the request was made for; queued.
    QCoro::Task<> _mergeUser(QString userId, QCoro::Task<QJsonObject> answer);
    // The changes themselves, each reading the session as the queue left it.
    QCoro::Task<> _applyUser(QString userId, QJsonObject user);
    QCoro::Task<> _applyToken(QString accessToken);
    QCoro::Task<> _linkWithBackup(QString code, std::optional<QString> backupKey);
    QCoro::Task<> _deleteAccount();
    QCoro::Task<> _wipeLocal(std::optional<QString> deviceId);

    SessionServices& _services;
    std::shared_ptr<Completion> _changes; // tail of the change queue
    std::shared_ptr<Completion> _links;   // tail of the link chain
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace zeltavo
