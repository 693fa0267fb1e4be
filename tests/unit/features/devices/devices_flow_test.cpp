// The devices screen's controller on the app's container against the in-process test server:
// both devices of the account listed, the other one unlinked after the sheet, a refused reload
// keeping the rows and a refused unlinking its snack bar.
#include "container_on_fixture.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "features/devices/devices_controller.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "spine_fixture.h"

#include <QSignalSpy>
#include <QTest>

namespace zeltavo::test {
namespace {

// Drives a DevicesController through loading, the confirmation sheet and unlinking, with requests
// going to the test server and a NavigatorDouble answering the sheet in the user's place. SetUp
// gives the account two devices and builds the root controller for the first; open() then creates
// the devices controller and waits for its first load, so it comes before listed() or any
// unlinking. Tests wait on counts of loadFinished, opened sheets or snack bars, and ask the server
// separately what the account still holds.
class DevicesFlow : public SpineFixture {
protected:
    void SetUp() override {
        // The base goes first because the lines below use its server.
        SpineFixture::SetUp();
        me = storyAccount(QStringLiteral("Mina"));
        const TestServer::Account second = server->addDevice(me.userId());
        phone = second.deviceId;
        start(me);
        RootController::Hooks hooks;
        hooks.importLinkBackup = RootController::importerNotAvailable();
        root = std::make_unique<RootController>(*providers, navigator, std::move(hooks));
    }
    void TearDown() override {
        // The controller holds the root pointer it got from setRoot(), so it is destroyed before
        // the root, and both go before the base is torn down.
        devices.reset();
        root.reset();
        SpineFixture::TearDown();
    }
    const AppLocalizations& texts() { return providers->locale().catalog(); }
    DevicesController& open() {
        devices = std::make_unique<DevicesController>();
        // The spy is attached before setRoot(), which sets off the first load, so the signal
        // cannot be missed. A failed load emits it too, which lets a test open the screen on a
        // refusal.
        QSignalSpy loaded(devices.get(), &DevicesController::loadFinished);
        devices->setRoot(root.get());
        EXPECT_TRUE(waitUntil([&] { return loaded.count() == 1; }));
        return *devices;
    }
    // Keeps the row order, so comparing the result with a list checks the order as well.
    QStringList listed() const {
        QStringList ids;
        for (const DeviceRow& row : devices->devices()->rows())
            ids << row.id;
        return ids;
    }
    // Asks through a client of its own, so the count does not depend on what the controller
    // believes.
    int onServer() { return int(runTask(ApiClient(me).listMyDevices()).size()); }
    // The count adds up over the whole test: after one dismissed sheet, the next one is awaited as
    // 2.
    bool sheetOpens(int count) {
        return waitUntil([&] { return screens.opened("DevicesRevokeSheet") == count; });
    }

    Session me{QString(), QString(), QString(), QString()};
    QString phone;
    Navigator navigator;
    // Declaration order matters: the double needs the navigator already built, and snacks refers
    // to a list inside the double.
    NavigatorDouble screens{navigator};
    QStringList& snacks = screens.snacks;
    std::unique_ptr<RootController> root;
    std::unique_ptr<DevicesController> devices;
};

TEST_F(DevicesFlow, BothDevicesAreListedAndTheOtherOneIsUnlinkedAfterTheSheet) {
    DevicesController& s = open();
    ASSERT_EQ(listed(), (QStringList{me.deviceId(), phone}));
    const DeviceRow own = s.devices()->rows().at(0);
    EXPECT_TRUE(own.current);
    // The session's own platform is not a known one here, so the title is the suffix text around
    // the unknown label.
    EXPECT_EQ(own.title, texts().thisPhoneSuffix(texts().platformUnknown()));
    EXPECT_EQ(own.lastSeen, texts().lastSeenJustNow());
    EXPECT_FALSE(s.devices()->rows().at(1).current);
    EXPECT_TRUE(s.loaded());
    EXPECT_EQ(s.errorKey(), QString());

    // This device cannot be unlinked from here.
    s.unlink(me.deviceId());
    // No signal tells that a sheet did not open, so the test gives one a short while to appear.
    QTest::qWait(50);
    EXPECT_EQ(screens.opened("DevicesRevokeSheet"), 0);

    // Dismissed: nothing is sent.
    s.unlink(phone);
    ASSERT_TRUE(sheetOpens(1));
    EXPECT_EQ(screens.sheets.last().args.value("platformLabel").toString(), texts().platformUnknown());
    // An invalid QVariant stands for a dismissed sheet; the later close(true) is the confirmation.
    screens.close(QVariant());
    QTest::qWait(50);
    EXPECT_EQ(onServer(), 2);
    EXPECT_EQ(listed().size(), 2);

    // Attached after the first load, so a count of 1 is the reload that follows the unlinking.
    QSignalSpy reloaded(&s, &DevicesController::loadFinished);
    s.unlink(phone);
    ASSERT_TRUE(sheetOpens(2));
    screens.close(true);
    ASSERT_TRUE(waitUntil([&] { return reloaded.count() == 1; }));
    EXPECT_EQ(listed(), QStringList{me.deviceId()});
    EXPECT_EQ(onServer(), 1);
    EXPECT_TRUE(snacks.isEmpty()) << snacks.join(" | ").toStdString();
}

TEST_F(DevicesFlow, AFailedReloadKeepsTheRowsAndShowsTheErrorUntilALoadSucceeds) {
    DevicesController& s = open();
    ASSERT_EQ(listed().size(), 2);
    QSignalSpy reloaded(&s, &DevicesController::loadFinished);
    // The refusal is used up by one request: the second reload below succeeds without anything
    // being switched back.
    server->refuseDeviceLists();
    s.reload();
    ASSERT_TRUE(waitUntil([&] { return reloaded.count() == 1; }));
    EXPECT_EQ(s.errorKey(), QStringLiteral("devicesLoadError"));
    EXPECT_EQ(listed().size(), 2);

    s.reload();
    ASSERT_TRUE(waitUntil([&] { return reloaded.count() == 2; }));
    EXPECT_EQ(s.errorKey(), QString());
    EXPECT_EQ(listed().size(), 2);
}

TEST_F(DevicesFlow, AFirstLoadThatFailsShowsTheError) {
    // Has to come before open(), since that is where the first list is requested.
    server->refuseDeviceLists();
    DevicesController& s = open();
    EXPECT_EQ(s.errorKey(), QStringLiteral("devicesLoadError"));
    EXPECT_FALSE(s.loaded());
}

TEST_F(DevicesFlow, ARefusedUnlinkingShowsItsSnackBarAndDoesNotReload) {
    DevicesController& s = open();
    // Unlinked elsewhere meanwhile: the server no longer knows it.
    runTask(ApiClient(me).revokeDevice(phone));
    QSignalSpy reloaded(&s, &DevicesController::loadFinished);
    s.unlink(phone);
    ASSERT_TRUE(sheetOpens(1));
    screens.close(true);
    ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }));
    EXPECT_EQ(snacks, QStringList{texts().revokeFailed()});
    QTest::qWait(50);
    EXPECT_EQ(reloaded.count(), 0);
    // The server now holds one device, but without a reload the page still shows two rows.
    EXPECT_EQ(listed().size(), 2);
}

} // namespace
} // namespace zeltavo::test
