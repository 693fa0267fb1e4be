/*
 * Binds the public client interface to the bridge: each operation adds this object as the client
 * argument and returns the task that the bridge API gives. The methods are plain functions and not
 * coroutines, so an exception from the bridge check or the dispatch reaches the caller at the call
 * itself and not at the co_await. The object's own work is to hold the native address and give its
 * reference back at the end.
 */
#include "core/mls/mls_client_impl.h"

#include "core/mls/mls_bridge.h"
#include "core/mls/mls_bridge_api.h"

namespace zeltavo {

// The release entry is passed in already resolved, so the destructor needs no lookup, which could
// throw.
MlsClientImpl::MlsClientImpl(void* address, int32_t size, zeltavo_mls_client_entry release)
    : _address(address), _size(size), _release(release) {}

// Gives back the one reference taken over in the constructor. Copying is deleted, so no second
// object can release the same reference.
MlsClientImpl::~MlsClientImpl() {
    _release(_address);
}

// The bridge API is fetched anew on each call, and it throws before a task exists when the bridge
// is not ready. The forwards below follow the same pattern.
QCoro::Task<AddOutcome> MlsClientImpl::addMember(const QByteArray& groupId, const QByteArray& keyPackage) {
    return MlsBridge::api().addMember(*this, groupId, keyPackage);
}
QCoro::Task<> MlsClientImpl::clearPending(const QByteArray& groupId) {
    return MlsBridge::api().clearPending(*this, groupId);
}
QCoro::Task<QByteArray> MlsClientImpl::createGroup(const QByteArray& groupId) {
    return MlsBridge::api().createGroup(*this, groupId);
}
QCoro::Task<QByteArray> MlsClientImpl::createKeyPackage() {
    return MlsBridge::api().createKeyPackage(*this);
}
QCoro::Task<> MlsClientImpl::deleteGroup(const QByteArray& groupId) {
    return MlsBridge::api().deleteGroup(*this, groupId);
}
QCoro::Task<QByteArray> MlsClientImpl::encrypt(const QByteArray& groupId, const QByteArray& plaintext) {
    return MlsBridge::api().encrypt(*this, groupId, plaintext);
}
QCoro::Task<QByteArray> MlsClientImpl::exportSigningKeypair() {
    return MlsBridge::api().exportSigningKeypair(*this);
}
QCoro::Task<bool> MlsClientImpl::hasGroup(const QByteArray& groupId) {
    return MlsBridge::api().hasGroup(*this, groupId);
}
QCoro::Task<QByteArray> MlsClientImpl::joinGroup(const QByteArray& welcome) {
    return MlsBridge::api().joinGroup(*this, welcome);
}
// Gives the same record type that listMembers gives for each member, here read from a key package.
QCoro::Task<MemberInfo> MlsClientImpl::keyPackageInfo(const QByteArray& keyPackage) {
    return MlsBridge::api().keyPackageInfo(*this, keyPackage);
}
QCoro::Task<QList<MemberInfo>> MlsClientImpl::listMembers(const QByteArray& groupId) {
    return MlsBridge::api().listMembers(*this, groupId);
}
QCoro::Task<quint64> MlsClientImpl::mergePending(const QByteArray& groupId) {
    return MlsBridge::api().mergePending(*this, groupId);
}
QCoro::Task<Incoming> MlsClientImpl::processIncoming(const QByteArray& groupId, const QByteArray& message) {
    return MlsBridge::api().processIncoming(*this, groupId, message);
}
QCoro::Task<> MlsClientImpl::persistReads(const QByteArray& groupId) {
    return MlsBridge::api().persistReads(*this, groupId);
}
QCoro::Task<RemoveOutcome> MlsClientImpl::removeMember(const QByteArray& groupId, const QString& identity) {
    return MlsBridge::api().removeMember(*this, groupId, identity);
}
// Takes no group id: the call concerns the client as a whole, as do the key calls.
QCoro::Task<QByteArray> MlsClientImpl::sign(const QByteArray& data) {
    return MlsBridge::api().sign(*this, data);
}
QCoro::Task<QByteArray> MlsClientImpl::signingPublicKey() {
    return MlsBridge::api().signingPublicKey(*this);
}

} // namespace zeltavo
