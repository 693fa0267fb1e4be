// The app root's link-backup import through the real repository: linking this computer with a
// backup key takes the backup the phone left on the server and clears the key.
#include "core/backup_key_store.h"
#include "data/archive/chat_archive.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "spine_fixture.h"

#include <QTemporaryDir>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

class LinkBackupImport : public SpineFixture {
protected:
    void TearDown() override {
        controller.reset();
        SpineFixture::TearDown();
    }
    // What the phone's device-link screen leaves on the server: its (empty) history sealed
    // under the link's key.
    void publishFrom(const Session& phone, const QByteArray& key) {
        QTemporaryDir dir;
        const auto db = AppDatabase::openFile(dir.filePath("phone.sqlite"), dir.path(), keychain);
        const QString archive = runTask(ChatArchive::exportJsonl(db, phone.nickname(), phone.userId()));
        runTask(ApiClient(phone).uploadLinkBackup(runTask(ChatArchive::sealBackup(archive, key))));
    }

    Navigator navigator;
    std::unique_ptr<RootController> controller;
};

TEST_F(LinkBackupImport, TheAppsOwnImporterTakesTheBackupThroughTheRepository) {
    const Session phone = storyAccount(QStringLiteral("phone"));
    const QByteArray key = ChatArchive::newKey();
    publishFrom(phone, key);
    start();
    controller = std::make_unique<RootController>(*providers, navigator, RootController::Hooks{});
    controller->initialise();
    runTask(notifier().linkDeviceWithBackup(linkCodeFor(phone), ChatArchive::encodeKey(key)));
    EXPECT_TRUE(waitUntil([&] { return !server->hasLinkBackup(phone.userId()); }))
        << "imported, then deleted";
    EXPECT_TRUE(waitUntil([&] { return !keychain->inner.contains(BackupKeyStore::keyEntry); }));
}

} // namespace
