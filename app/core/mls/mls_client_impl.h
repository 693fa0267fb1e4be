#pragma once

#include "core/mls/mls_client.h"
#include "zeltavo_mls/mls_abi.h"

namespace zeltavo {

// The only MlsClient: one native reference to a client. Each operation passes a further reference
// of its own to the library (taken just before the dispatch), so dropping this object while calls
// are in flight is safe.
class MlsClientImpl final : public MlsClient {
public:
    // Takes over the one reference that the library handed out with `address`.
    MlsClientImpl(void* address, int32_t size, zeltavo_mls_client_entry release);
    ~MlsClientImpl() override;
    MlsClientImpl(const MlsClientImpl&) = delete;
    MlsClientImpl& operator=(const MlsClientImpl&) = delete;

    void* address() const { return _address; }
    // Native memory the client held when it was handed out, as the library reported it.
    int32_t size() const { return _size; }

    QCoro::Task<AddOutcome> addMember(const QByteArray& groupId, const QByteArray& keyPackage) override;
    QCoro::Task<> clearPending(const QByteArray& groupId) override;
    QCoro::Task<QByteArray> createGroup(const QByteArray& groupId) override;
    QCoro::Task<QByteArray> createKeyPackage() override;
    QCoro::Task<> deleteGroup(const QByteArray& groupId) override;
    QCoro::Task<QByteArray> encrypt(const QByteArray& groupId, const QByteArray& plaintext) override;
    QCoro::Task<QByteArray> exportSigningKeypair() override;
    QCoro::Task<bool> hasGroup(const QByteArray& groupId) override;
    QCoro::Task<QByteArray> joinGroup(const QByteArray& welcome) override;
    QCoro::Task<MemberInfo> keyPackageInfo(const QByteArray& keyPackage) override;
    QCoro::Task<QList<MemberInfo>> listMembers(const QByteArray& groupId) override;
    QCoro::Task<quint64> mergePending(const QByteArray& groupId) override;
    QCoro::Task<Incoming> processIncoming(const QByteArray& groupId, const QByteArray& message) override;
    QCoro::Task<> persistReads(const QByteArray& groupId) override;
    QCoro::Task<RemoveOutcome> removeMember(const QByteArray& groupId, const QString& identity) override;
    QCoro::Task<QByteArray> sign(const QByteArray& data) override;
    QCoro::Task<QByteArray> signingPublicKey() override;

private:
    void* _address;
    int32_t _size;
    zeltavo_mls_client_entry _release;
};

} // namespace zeltavo
