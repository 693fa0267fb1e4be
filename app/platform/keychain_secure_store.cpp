#include "platform/keychain_secure_store.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace zeltavo {

namespace {

// Starts a job and waits for its finished signal. The job deletes itself later.
template <typename Job> QCoro::Task<Job*> runJob(Job* job) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    auto finishing = qCoro(job, &QKeychain::Job::finished);
    co_await std::move(finishing);
    co_return job;
}

[[noreturn]] void fail(const QKeychain::Job& job) {
    throw SecureStoreError(QStringLiteral("keychain: %1").arg(job.errorString()));
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : _service(std::move(service)) {}

// The accessibility is not passed on: qtkeychain 0.13's jobs take only a service, a key and the
// data, on every backend. The Secret Service has no per-entry accessibility anyway.
QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key, KeychainAccess) {
    auto* job = new QKeychain::ReadPasswordJob(_service);
    std::unique_ptr<QKeychain::ReadPasswordJob, void (*)(QObject*)> guard(
        job, [](QObject* o) { o->deleteLater(); });
    job->setKey(key);
    auto running = runJob(job);
    co_await std::move(running);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail(*job);
    co_return job->textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value, KeychainAccess) {
    auto* job = new QKeychain::WritePasswordJob(_service);
    std::unique_ptr<QKeychain::WritePasswordJob, void (*)(QObject*)> guard(
        job, [](QObject* o) { o->deleteLater(); });
    job->setKey(key);
    job->setTextData(value);
    auto running = runJob(job);
    co_await std::move(running);
    if (job->error() != QKeychain::NoError)
        fail(*job);
}

QCoro::Task<> KeychainSecureStore::remove(QString key, KeychainAccess) {
    auto* job = new QKeychain::DeletePasswordJob(_service);
    std::unique_ptr<QKeychain::DeletePasswordJob, void (*)(QObject*)> guard(
        job, [](QObject* o) { o->deleteLater(); });
    job->setKey(key);
    auto running = runJob(job);
    co_await std::move(running);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job);
}

} // namespace zeltavo
