#include "platform/keychain_secure_store.h"

#include <QCoroFuture>
#include <QPromise>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <memory>

namespace zeltavo {

namespace {

// qtkeychain queues the jobs of the whole process on one object, made on the thread of the first
// job, and the Secret Service's client library answers a job on the thread that started it. So
// every job runs on this one thread, kept until the process ends: no caller's thread waits for the
// service, and the session read at start-up goes on while the window is being built.
QThread* keychainThread() {
    static QThread* const thread = [] {
        auto* running = new QThread; // never deleted: it serves the process to its end
        running->setObjectName(QStringLiteral("keychain"));
        running->start();
        return running;
    }();
    return thread;
}

// Starts a job on the keychain thread; the future finishes once the job has. The caller keeps the
// job and deletes it later.
QFuture<void> start(QKeychain::Job* job) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    auto finishing = std::make_shared<QPromise<void>>();
    QFuture<void> finished = finishing->future();
    finishing->start();
    job->moveToThread(keychainThread());
    QObject::connect(job, &QKeychain::Job::finished, job, [finishing] { finishing->finish(); });
    job->start();
    return finished;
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
    QFuture<void> running = start(job);
    co_await running;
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
    QFuture<void> running = start(job);
    co_await running;
    if (job->error() != QKeychain::NoError)
        fail(*job);
}

QCoro::Task<> KeychainSecureStore::remove(QString key, KeychainAccess) {
    auto* job = new QKeychain::DeletePasswordJob(_service);
    std::unique_ptr<QKeychain::DeletePasswordJob, void (*)(QObject*)> guard(
        job, [](QObject* o) { o->deleteLater(); });
    job->setKey(key);
    QFuture<void> running = start(job);
    co_await running;
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job);
}

} // namespace zeltavo
