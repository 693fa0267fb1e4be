/*
 * Declares the typed front of the native MLS library: methods take Qt values and give coroutine
 * tasks of decoded records. A client comes from open or openSealed and is then passed to the
 * group, key and signing calls, while the quiz calls need none. MlsClientImpl and the free quiz
 * functions forward here. The object's one piece of state is a reference to the wire that holds
 * the native entries.
 */
#pragma once

#include "core/mls/mls_records.h"
#include "zeltavo_mls/mls_abi.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace zeltavo {

// Forward declarations are enough, since this header uses both types just through references and
// shared pointers; code that calls into them needs their own headers.
class MlsBridgeWire;
class MlsClientImpl;

// One asynchronous method per native operation. Each encodes and dispatches its call before it
// returns (failures up to the dispatch are thrown at once) and gives a task that completes with
// the decoded reply. Lives as long as the process once the bridge is initialised.
class MlsBridgeApi {
public:
    // Keeps a reference and not a copy, so the wire has to outlive this object.
    explicit MlsBridgeApi(MlsBridgeWire& wire) : _wire(wire) {}
    MlsBridgeApi(const MlsBridgeApi&) = delete;
    MlsBridgeApi& operator=(const MlsBridgeApi&) = delete;

    // Gives a non-const wire from a const method, because its getters fill their cached entry on
    // first use and so are not const.
    MlsBridgeWire& wire() const { return _wire; }

    QCoro::Task<AddOutcome> addMember(const MlsClientImpl& client, const QByteArray& groupId,
                                      const QByteArray& keyPackage);
    QCoro::Task<> clearPending(const MlsClientImpl& client, const QByteArray& groupId);
    QCoro::Task<QByteArray> createGroup(const MlsClientImpl& client, const QByteArray& groupId);
    QCoro::Task<QByteArray> createKeyPackage(const MlsClientImpl& client);
    QCoro::Task<> deleteGroup(const MlsClientImpl& client, const QByteArray& groupId);
    QCoro::Task<QByteArray> encrypt(const MlsClientImpl& client, const QByteArray& groupId,
                                    const QByteArray& plaintext);
    QCoro::Task<QByteArray> exportSigningKeypair(const MlsClientImpl& client);
    QCoro::Task<bool> hasGroup(const MlsClientImpl& client, const QByteArray& groupId);
    QCoro::Task<QByteArray> joinGroup(const MlsClientImpl& client, const QByteArray& welcome);
    QCoro::Task<MemberInfo> keyPackageInfo(const MlsClientImpl& client, const QByteArray& keyPackage);
    QCoro::Task<QList<MemberInfo>> listMembers(const MlsClientImpl& client, const QByteArray& groupId);
    QCoro::Task<quint64> mergePending(const MlsClientImpl& client, const QByteArray& groupId);
    // Yields the concrete class, because the other methods need it as their client argument;
    // MlsClient::open converts the pointer to the public interface.
    QCoro::Task<std::shared_ptr<MlsClientImpl>> open(const QString& directory, const QString& deviceId);
    QCoro::Task<std::shared_ptr<MlsClientImpl>> openSealed(const QString& directory, const QString& deviceId,
                                                           const QByteArray& keyPair);
    // The sender, plaintext and epoch of the result can be absent, so test them before use.
    QCoro::Task<Incoming> processIncoming(const MlsClientImpl& client, const QByteArray& groupId,
                                          const QByteArray& message);
    QCoro::Task<> persistReads(const MlsClientImpl& client, const QByteArray& groupId);
    QCoro::Task<RemoveOutcome> removeMember(const MlsClientImpl& client, const QByteArray& groupId,
                                            const QString& identity);
    QCoro::Task<QByteArray> sign(const MlsClientImpl& client, const QByteArray& data);
    QCoro::Task<QByteArray> signingPublicKey(const MlsClientImpl& client);
    QCoro::Task<QuizKeyPair> quizKeypair();
    QCoro::Task<QString> quizNormalize(const QString& answer);
    QCoro::Task<QByteArray> quizOpen(const QByteArray& secretKey, const QByteArray& keyPackage,
                                     const QByteArray& sealedAnswer);
    QCoro::Task<QByteArray> quizSeal(const QByteArray& publicKey, const QByteArray& keyPackage,
                                     const QByteArray& answer);

private:
    MlsBridgeWire& _wire;
};

} // namespace zeltavo
