/*
 * Builds the database object and starts its background work; the queries themselves are not here.
 * Opening resolves the file path, constructs the object around a channel whose factory prepares
 * the connection, then starts sealing stored secrets without waiting for it. The caller therefore
 * gets the database while that sealing may still be running.
 */
#include "data/db/app_database.h"

#include "core/await_helpers.h"
#include "data/db/app_database_sql.h"
#include "data/db/db_time.h"
#include "data/db/schema_migrator.h"
#include "data/db/secret_cipher.h"
#include "platform/directories.h"

#include <QDir>

namespace zeltavo {

namespace {

// Takes the pointer by value: the coroutine frame then co-owns the database until the sealing
// settles, even if the caller drops its own pointer first.
QCoro::Task<> protectInBackground(std::shared_ptr<AppDatabase> db) {
    // The keychain may be locked right now; the next start tries again.
    auto protecting = succeeded(db->protectStoredSecrets());
    co_await std::move(protecting);
}

} // namespace

AppDatabase::AppDatabase(const QString& path, const QString& temporaryDirectory,
                         std::shared_ptr<SecureStore> secrets)
    : _cipher(std::make_shared<SecretCipher>(std::move(secrets))),
      _startLists(std::make_shared<StartLists>()) {
    // Comes before the channel is created, so no connection of this database can open ahead of it.
    SqliteConnection::setTemporaryDirectoryOnce(temporaryDirectory);
    // The path is captured by value because the factory may run after the constructor's reference
    // has ended. The connection is handed over only once the schema is ready.
    auto* channel = new DbChannel([path] {
        auto db = std::make_unique<SqliteConnection>(path);
        db->enableWriteAheadLog();
        SchemaMigrator::open(*db);
        return db;
    });
    // The last owner may be a coroutine that the channel itself is resuming: delete it from
    // the event loop, never inside its own event.
    _channel = std::shared_ptr<DbChannel>(channel, [](DbChannel* c) { c->deleteLater(); });
}

AppDatabase::~AppDatabase() = default;

std::shared_ptr<AppDatabase> AppDatabase::openFile(const QString& path, const QString& temporaryDirectory,
                                                   std::shared_ptr<SecureStore> secrets) {
    // The constructor is private, which rules out make_shared here.
    std::shared_ptr<AppDatabase> db(new AppDatabase(path, temporaryDirectory, std::move(secrets)));
    protectInBackground(db);
    return db;
}

std::shared_ptr<AppDatabase> AppDatabase::open(const Directories& directories,
                                               std::shared_ptr<SecureStore> secrets) {
    return openFile(defaultPath(directories), directories.temporary(), std::move(secrets));
}

QString AppDatabase::defaultPath(const Directories& directories) {
    return QDir(directories.documents()).filePath(QString::fromLatin1(fileName));
}

// Uses the replacement clock when one is set, otherwise the real time.
qint64 AppDatabase::now() const {
    return _clock ? _clock() : db_time::now();
}

} // namespace zeltavo
