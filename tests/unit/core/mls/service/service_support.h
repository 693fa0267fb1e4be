/*
 * Builds complete MLS devices for the service tests, each with a temporary folder, an in-memory
 * keychain and a real MlsService. Device creates the service in its constructor through renew(),
 * which can be called again to start another session over the same folder and keychain. The native
 * open functions are wrapped so that a test can see which of them the service chose. The remaining
 * helpers make sessions, parse JSON for comparison and plant files on disk.
 */
#pragma once

#include "core/json/ordered_json.h"
#include "core/mls/mls_service.h"
#include "core/session.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "run_task.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace zeltavo::test::mls {

// Device ids as the server issues them.
inline const QString kAlice = QStringLiteral("a1a1a1a1-0000-4000-8000-000000000001");
inline const QString kBob = QStringLiteral("b2b2b2b2-0000-4000-8000-000000000002");
inline const QString kCarol = QStringLiteral("c3c3c3c3-0000-4000-8000-000000000003");
inline const QString kRoom = QStringLiteral("7f3a0c1e-2b4d-4e6f-8a9b-0c1d2e3f4a5b");

// The user id takes the first four characters of the device id, so kAlice becomes "user-a1a1".
// Test ids that share those characters would belong to the same user.
inline Session sessionFor(const QString& deviceId) {
    return Session(QStringLiteral("user-") + deviceId.left(4), deviceId, QStringLiteral("Nick"),
                   QStringLiteral("token"));
}

// Counts which native open the service used, around the real ones.
struct OpenCounts {
    int open = 0;
    int sealed = 0;
    int total() const { return open + sealed; }
};

// The counters are shared with the caller, who reads them while the service holds the opener. They
// go up before the real call, so an open that fails is counted too.
inline MlsClientOpener countingOpener(std::shared_ptr<OpenCounts> counts) {
    const MlsClientOpener real = MlsClientOpener::native();
    return {[counts, real](QString dir, QString id) {
                ++counts->open;
                return real.open(std::move(dir), std::move(id));
            },
            [counts, real](QString dir, QString id, QByteArray keyPair) {
                ++counts->sealed;
                return real.openSealed(std::move(dir), std::move(id), std::move(keyPair));
            }};
}

// One device: its own root folder, keychain double and service.
struct Device {
    QString deviceId;
    // Declared before dirs, whose initialiser reads its path. Members are destroyed in reverse
    // order, so the Device lets go of its service before the folder is deleted.
    std::unique_ptr<QTemporaryDir> root = std::make_unique<QTemporaryDir>();
    std::shared_ptr<RootedDirectories> dirs = std::make_shared<RootedDirectories>(root->path());
    std::shared_ptr<MemorySecureStore> keychain = std::make_shared<MemorySecureStore>();
    std::shared_ptr<OpenCounts> counts = std::make_shared<OpenCounts>();
    // Read when renew() runs. A change made later has no effect until the next renew().
    std::optional<QString> hookDir; // what the base-directory hook gives
    std::shared_ptr<MlsService> service;

    explicit Device(QString id) : deviceId(std::move(id)) { renew(); }

    // A new service for the same device, store and keychain (the next session).
    void renew() {
        // The hook owns a copy of the value instead of pointing at this Device, so it stays valid
        // if the Device is moved or destroyed first.
        auto hooked = std::make_shared<std::optional<QString>>(hookDir);
        service = MlsService::create(
            sessionFor(deviceId),
            [hooked]() -> QCoro::Task<std::optional<QString>> {
                std::optional<QString> dir = *hooked; // co_return moves from lvalues
                co_return dir;
            },
            keychain, dirs, countingOpener(counts));
    }
    QString support() const { return dirs->applicationSupport(); }
    MlsService* operator->() const { return service.get(); }
};

// Text that is not valid JSON, or whose top level is not an object, gives an empty object and no
// error.
inline QJsonObject parse(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}
// Goes through text into a QJsonObject, which sorts its keys, so the result suits lookups but not
// checks of field order.
inline QJsonObject parse(const OrderedJsonObject& object) {
    return parse(object.toJson());
}

// Creates the parent folders and replaces an existing file. A folder that could not be made shows
// up as a failed open, and a short write also gives false.
inline bool writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace zeltavo::test::mls
