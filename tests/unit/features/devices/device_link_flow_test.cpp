// The device-link screen's controller on the app's container against the in-process test server:
// the code asked for with this device's MLS signature (the server checks it), its countdown on a
// driven clock, and the link backup uploaded with each code's key.
#include "core/invite.h"
#include "data/archive/chat_archive.h"
#include "features/devices/device_link_controller.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "spine_fixture.h"
#include "system_clipboard_lock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace zeltavo::test {
namespace {

using namespace std::chrono_literals;

class DeviceLinkFlow : public SpineFixture {
protected:
    void SetUp() override {
        SpineFixture::SetUp();
        phone = storyAccount(QStringLiteral("Ada"));
        server->createRoom(phone.userId(), QStringLiteral("Book club"));
        start(phone);
        RootController::Hooks hooks;
        hooks.importLinkBackup = RootController::importerNotAvailable();
        root = std::make_unique<RootController>(*providers, navigator, std::move(hooks));
        // The signed request needs this device's key on the server, as after any start.
        for (int i = 0; i < 100; ++i) {
            if (!runTask(ApiClient(phone).deviceKeys(phone.userId())).isEmpty())
                break;
            QTest::qWait(20);
        }
    }
    void TearDown() override {
        screen.reset();
        root.reset();
        SpineFixture::TearDown();
    }

    // The screen, a minute behind the server's clock: the server's five-minute expiry lies six
    // minutes ahead of it.
    DeviceLinkController& open() {
        now = QDateTime::currentDateTimeUtc().addSecs(-60);
        DeviceLinkController::Hooks hooks;
        hooks.clock = [this] { return now; };
        hooks.tick = 5ms;
        screen = std::make_unique<DeviceLinkController>(hooks);
        screen->setRoot(root.get());
        return *screen;
    }
    bool ticksAfterwards() {
        QSignalSpy ticks(screen.get(), &DeviceLinkController::ticked);
        return ticks.wait(2000);
    }
    QByteArray keyOf(const QString& link) {
        const std::optional<QString> text = extractLinkBackupKey(link);
        return text ? ChatArchive::decodeKey(*text).value_or(QByteArray()) : QByteArray();
    }
    bool serverBackupOpensWith(const QByteArray& key) {
        const std::optional<QByteArray> blob = server->linkBackup(phone.userId());
        return blob && runTask(ChatArchive::openBackup(*blob, key)).has_value();
    }

    Session phone{QString(), QString(), QString(), QString()};
    Navigator navigator;
    std::unique_ptr<RootController> root;
    std::unique_ptr<DeviceLinkController> screen;
    QDateTime now;
};

TEST_F(DeviceLinkFlow, ASignedCodeIsShownWithItsKeyCountdownAndBackup) {
    const test::SystemClipboardLock clipboardLock; // the copy is read back from the clipboard
    DeviceLinkController& s = open();
    EXPECT_TRUE(s.loading());
    ASSERT_TRUE(waitUntil([&] { return !s.loading(); }));
    ASSERT_FALSE(s.failed()) << "the server took the signature";
    EXPECT_EQ(s.code().size(), 8);
    EXPECT_EQ(s.prettyCode(), s.code().left(4) + "-" + s.code().mid(4));
    EXPECT_TRUE(s.link().startsWith("zeltavo://link/" + s.code() + "#k="));
    EXPECT_EQ(keyOf(s.link()).size(), 32);
    EXPECT_EQ(s.remainingText(), "5:00") << "never more than five minutes";
    EXPECT_TRUE(s.canCopy());
    EXPECT_FALSE(s.canRenew());

    // The history lands sealed with the link's key, and the new device can take it.
    ASSERT_TRUE(waitUntil([&] { return s.backupStatus() == DeviceLinkController::BackupReady; }));
    EXPECT_TRUE(serverBackupOpensWith(keyOf(s.link())));
    const Session laptop = runTask(ApiClient().linkDevice(s.code()));
    EXPECT_EQ(laptop.userId(), phone.userId());

    s.copyLink();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), s.link()) << "the whole link, key included";

    // The countdown runs by itself and turns the screen to its expired form at zero.
    now = now.addSecs(61);
    ASSERT_TRUE(ticksAfterwards());
    EXPECT_EQ(s.remainingText(), "3:59");
    now = now.addSecs(239);
    ASSERT_TRUE(ticksAfterwards());
    EXPECT_TRUE(s.expired());
    EXPECT_EQ(s.remainingText(), "0:00");
    EXPECT_FALSE(s.canCopy());
    EXPECT_TRUE(s.canRenew());
    QGuiApplication::clipboard()->clear();
    s.copyLink();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty()) << "no copy of an expired code";
    EXPECT_EQ(s.backupStatus(), DeviceLinkController::BackupReady) << "the backup line stays";
}

TEST_F(DeviceLinkFlow, AFailedRequestShowsTheFailureAndKeepsTheEarlierCountdown) {
    DeviceLinkController& s = open();
    ASSERT_TRUE(waitUntil([&] { return !s.loading(); }));
    const QString first = s.code();
    s.renew();
    EXPECT_FALSE(s.loading()) << "a valid code is not replaced";

    now = now.addSecs(300);
    server->stop();
    s.renew();
    EXPECT_TRUE(s.loading());
    ASSERT_TRUE(waitUntil([&] { return !s.loading(); }));
    EXPECT_TRUE(s.failed());
    EXPECT_FALSE(s.canCopy());
    EXPECT_TRUE(s.canRenew());
    EXPECT_TRUE(s.countdownRunning()) << "the earlier code's countdown keeps running";
    EXPECT_TRUE(ticksAfterwards());

    ASSERT_TRUE(server->restart());
    s.renew();
    ASSERT_TRUE(waitUntil([&] { return !s.loading(); }));
    EXPECT_FALSE(s.failed());
    EXPECT_NE(s.code(), first);
    // The screen's clock is four minutes past the server's now: the server's nearer expiry holds.
    EXPECT_EQ(s.remainingText(), "1:00");
}

// The account has one link backup: with the first code's upload slow, the second code's upload
// must land after it, and the status line must speak for the second one.
TEST_F(DeviceLinkFlow, TheNewestCodesBackupIsTheOneLeftOnTheServerAndShown) {
    const struct Case {
        const char* what;
        std::optional<int> firstUploadFails;
    } cases[] = {{"the slow upload succeeds", std::nullopt}, {"the slow upload fails", 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int uploadsBefore = server->linkBackupUploadCount();
        server->holdLinkBackupUploads(1);
        DeviceLinkController& s = open();
        ASSERT_TRUE(waitUntil([&] { return server->heldLinkBackupCount() == 1; }));
        const QByteArray firstKey = keyOf(s.link());

        now = now.addSecs(300);
        s.renew();
        ASSERT_TRUE(waitUntil([&] { return !s.loading(); }));
        const QByteArray secondKey = keyOf(s.link());
        ASSERT_NE(firstKey, secondKey);
        // Time for a second upload that did not wait for the first to reach the server.
        waitUntil([&] { return server->linkBackupUploadCount() > uploadsBefore; }, 1000ms);

        server->releaseHeldLinkBackups(c.firstUploadFails);
        const int expectedUploads = uploadsBefore + (c.firstUploadFails ? 1 : 2);
        ASSERT_TRUE(waitUntil([&] { return server->linkBackupUploadCount() == expectedUploads; }));
        ASSERT_TRUE(waitUntil([&] { return s.backupStatus() != DeviceLinkController::BackupPreparing; }));
        EXPECT_TRUE(serverBackupOpensWith(secondKey)) << "an older key's blob landed last";
        EXPECT_EQ(s.backupStatus(), DeviceLinkController::BackupReady);
        // Nothing later changes either.
        runTask(providers->repo()->publishLinkBackup(secondKey));
        EXPECT_EQ(s.backupStatus(), DeviceLinkController::BackupReady);
        screen.reset();
    }
}

} // namespace
} // namespace zeltavo::test
