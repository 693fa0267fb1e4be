#pragma once

#include "core/json/ordered_json.h"
#include "core/mls/mls_client.h"
#include "core/mls/mls_records.h"
#include "core/session.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/secure_store.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

// Encryption was asked for while the native MLS library is unavailable; the outbox keeps
// the message.
class MlsUnavailableError : public Error {
public:
    MlsUnavailableError() : Error(QStringLiteral("mls unavailable")) {}
};

// How the service opens a native client; the defaults are MlsClient::open and openSealed.
// Tests wrap the real ones to see which was called.
struct MlsClientOpener {
    std::function<QCoro::Task<std::shared_ptr<MlsClient>>(QString directory, QString deviceId)> open;
    std::function<QCoro::Task<std::shared_ptr<MlsClient>>(QString directory, QString deviceId,
                                                          QByteArray keyPair)>
        openSealed;

    static MlsClientOpener native();
};

// The result of adding a device to a room's group: the commit to send (wire form, hint
// "none") and the welcome for the added device (standard base64).
struct MlsAddResult {
    OrderedJsonObject commitEnvelope;
    QString welcomeB64;
};

// The app's only door to this device's native MLS client. One per signed-in session. The
// client is opened lazily on the first operation (once, shared by every caller that arrives
// meanwhile) from the store under the base directory; a store of another identity is set aside
// and a fresh one opened. When opening fails the service is unavailable: every operation then
// answers at once without the native library (none, false or empty), except that encryption
// fails with MlsUnavailableError and decryption still gives a stored form.
//
// Held by shared_ptr: operations keep the service alive across their waits.
class MlsService : public std::enable_shared_from_this<MlsService> {
public:
    using BaseDirHook = std::function<QCoro::Task<std::optional<QString>>()>;

    static std::shared_ptr<MlsService> create(Session session, BaseDirHook baseDirHook,
                                              std::shared_ptr<SecureStore> secureStore,
                                              std::shared_ptr<Directories> directories,
                                              MlsClientOpener opener = MlsClientOpener::native());

    MlsService(const MlsService&) = delete;
    MlsService& operator=(const MlsService&) = delete;

    const Session& session() const { return _session; }
    // The base directory chosen by the last open, if any.
    const std::optional<QString>& baseDir() const { return _baseDir; }

    // True exactly when a client is (or could now be) opened.
    QCoro::Task<bool> available();

    // ---- groups and members (mls_service_groups.cpp); a room's group id is its id in UTF-8
    QCoro::Task<bool> isEncrypted(QString roomId);
    QCoro::Task<> setupCreatedRoom(QString roomId);
    QCoro::Task<bool> joinFromWelcome(QString roomId, QString welcomeB64);
    QCoro::Task<> discardGroup(QString roomId);
    QCoro::Task<QList<MemberInfo>> listMembers(QString roomId);
    // Both leave a pending commit that mergePending or clearPending settles.
    QCoro::Task<std::optional<MlsAddResult>> addMember(QString roomId, QString keyPackageB64);
    QCoro::Task<std::optional<OrderedJsonObject>> removeMember(QString roomId, QString identity);
    QCoro::Task<> mergePending(QString roomId);
    QCoro::Task<> clearPending(QString roomId);

    // ---- key packages and signing (mls_service_groups.cpp)
    // None for an invalid key package, too.
    QCoro::Task<std::optional<MemberInfo>> keyPackageInfo(QString keyPackageB64);
    QCoro::Task<std::optional<QString>> createKeyPackageB64();
    // Exactly five, made one after another.
    QCoro::Task<std::optional<QStringList>> createKeyPackagesB64();
    QCoro::Task<std::optional<QString>> signingPublicKeyB64();
    QCoro::Task<std::optional<QString>> signB64(QByteArray data);

    // ---- envelopes (mls_service_envelope.cpp)
    // The wire form {"v":2,"alg":"mls10"[,"hint":H],"payload":{"ct":B64}}. Throws
    // MlsUnavailableError while unavailable.
    QCoro::Task<OrderedJsonObject> encryptPayload(QString roomId, QJsonObject payload,
                                                  std::optional<QString> hint = std::nullopt);
    // The stored form {"v":2,"alg":"mls10","payload":P} of a received content. Throws
    // FormatError when "payload" is present but not an object or "ct" present but not a text;
    // every other problem gives P = {"type":"undecryptable"}.
    QCoro::Task<OrderedJsonObject> decryptContent(QString roomId, qint64 seq, QJsonObject content);
    // Makes the room's decryptions so far count as used. Called once their rows are durable: a
    // crash before it leaves the messages to decrypt again. Nothing while unavailable.
    QCoro::Task<> persistReads(QString roomId);

    // Deletes every local MLS store and inbox (account deletion) and resets the service.
    QCoro::Task<> wipeLocalState();

    // The inbox file of a message; none when the base directory is unknown or the room id is not
    // of the form the server issues.
    std::optional<QString> inboxFilePath(const QString& roomId, qint64 seq) const;

    // Internal steps, public for tests.
    QCoro::Task<std::shared_ptr<MlsClient>> _ensureClient();

private:
    struct PendingOpen;

    MlsService(Session session, BaseDirHook baseDirHook, std::shared_ptr<SecureStore> secureStore,
               std::shared_ptr<Directories> directories, MlsClientOpener opener);

    QCoro::Task<std::shared_ptr<MlsClient>> _openClient();
    QCoro::Task<std::optional<QString>> _resolveBaseDir();
    QCoro::Task<std::optional<QString>> _hookDir();
    std::optional<OrderedJsonObject> _takeInbox(const QString& roomId, qint64 seq) const;
    void _reset();

    // {"v":2,"alg":"mls10"[,"hint":H],"payload":{"ct":base64 of message}}
    static OrderedJsonObject _wireForm(const QByteArray& message, const std::optional<QString>& hint);

    Session _session;
    BaseDirHook _baseDirHook;
    std::shared_ptr<SecureStore> _secureStore;
    std::shared_ptr<Directories> _directories;
    MlsClientOpener _opener;

    std::shared_ptr<MlsClient> _client;
    std::shared_ptr<PendingOpen> _opening;
    bool _unavailable = false;
    std::optional<QString> _baseDir;
    QHash<QString, bool> _encrypted;
    // Bumped at every reset: an open that was in flight then does not install its client.
    quint64 _generation = 0;
};

} // namespace zeltavo
