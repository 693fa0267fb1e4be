#pragma once

#include "core/serial_queue.h"
#include "core/session.h"
#include "core/settings/state_notifier.h"
#include "session_services.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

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
    // is touched), then every local store and the sign-out. Once the server has let the account
    // go, a local step that fails does not stop the others nor the sign-out; its failure is
    // thrown afterwards.
    QCoro::Task<> deleteAccount();

private:
    // Runs `change` after every earlier change has settled; a failure reaches only its caller.
    QCoro::Task<> _change(std::function<QCoro::Task<>()> change);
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
    // Every step is tried; the first failure is kept in `failure`.
    QCoro::Task<> _wipeLocal(std::optional<QString> deviceId, std::exception_ptr& failure);

    SessionServices& _services;
    SerialQueue _changes; // every change of the session
    SerialQueue _links;   // device links, among themselves
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace zeltavo
