#pragma once

#include "core/mls/mls_records.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace zeltavo {

// A handle on one native MLS client (one store, one identity). Every operation is a thin
// asynchronous forward to the native library; before the bridge is initialised each one throws
// MlsBridgeStateError at once. Native failures arrive as MlsNativeError or MlsNativePanic.
// The handle holds one native reference, released when the last owner drops it; an operation in
// flight keeps the native client alive until its reply.
class MlsClient {
public:
    virtual ~MlsClient() = default;

    // Opens the store in `directory` for `deviceId`, creating it when absent; a store of another
    // identity fails with a text containing "identity mismatch".
    static QCoro::Task<std::shared_ptr<MlsClient>> open(const QString& directory, const QString& deviceId);
    // As open, with the signing key pair that exportSigningKeypair gave earlier.
    static QCoro::Task<std::shared_ptr<MlsClient>>
    openSealed(const QString& directory, const QString& deviceId, const QByteArray& keyPair);

    virtual QCoro::Task<AddOutcome> addMember(const QByteArray& groupId, const QByteArray& keyPackage) = 0;
    virtual QCoro::Task<> clearPending(const QByteArray& groupId) = 0;
    virtual QCoro::Task<QByteArray> createGroup(const QByteArray& groupId) = 0;
    virtual QCoro::Task<QByteArray> createKeyPackage() = 0;
    virtual QCoro::Task<> deleteGroup(const QByteArray& groupId) = 0;
    virtual QCoro::Task<QByteArray> encrypt(const QByteArray& groupId, const QByteArray& plaintext) = 0;
    virtual QCoro::Task<QByteArray> exportSigningKeypair() = 0;
    virtual QCoro::Task<bool> hasGroup(const QByteArray& groupId) = 0;
    virtual QCoro::Task<QByteArray> joinGroup(const QByteArray& welcome) = 0;
    virtual QCoro::Task<MemberInfo> keyPackageInfo(const QByteArray& keyPackage) = 0;
    virtual QCoro::Task<QList<MemberInfo>> listMembers(const QByteArray& groupId) = 0;
    virtual QCoro::Task<quint64> mergePending(const QByteArray& groupId) = 0;
    virtual QCoro::Task<Incoming> processIncoming(const QByteArray& groupId, const QByteArray& message) = 0;
    // Makes durable what processIncoming read of the group so far: until then a restart reads
    // those messages again.
    virtual QCoro::Task<> persistReads(const QByteArray& groupId) = 0;
    virtual QCoro::Task<RemoveOutcome> removeMember(const QByteArray& groupId, const QString& identity) = 0;
    virtual QCoro::Task<QByteArray> sign(const QByteArray& data) = 0;
    virtual QCoro::Task<QByteArray> signingPublicKey() = 0;
};

} // namespace zeltavo
