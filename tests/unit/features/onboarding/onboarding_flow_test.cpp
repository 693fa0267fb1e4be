// The onboarding screen's and the link sheet's controllers on the app's container against the
// in-process test server: sign-up and linking through the real session notifier.
#include "core/invite.h"
#include "data/archive/chat_archive.h"
#include "features/onboarding/link_device_controller.h"
#include "features/onboarding/onboarding_controller.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "spine_fixture.h"

#include <QSignalSpy>

#include <memory>

namespace zeltavo::test {
namespace {

class OnboardingFlow : public SpineFixture {
protected:
    // The base fixture and start() go first, because the root controller is built on *providers.
    void SetUp() override {
        SpineFixture::SetUp();
        start();
        RootController::Hooks hooks;
        hooks.importLinkBackup = RootController::importerNotAvailable();
        root = std::make_unique<RootController>(*providers, navigator, std::move(hooks));
    }
    void TearDown() override {
        // The root controller was given references to the providers and the navigator, so it goes
        // before the base fixture takes its part down.
        root.reset();
        SpineFixture::TearDown();
    }
    std::optional<QString> storedBackupKey() {
        // Reads the store beneath the keychain wrapper. The name must match the one linking
        // writes, or the test that expects no key would pass whatever was stored.
        return keychain->inner.value(QStringLiteral("pending_link_backup_key_v2"));
    }

    Navigator navigator;
    std::unique_ptr<RootController> root;
};

TEST_F(OnboardingFlow, ANicknameSignsUpOnceHoweverOftenEnterIsPressed) {
    OnboardingController screen;
    screen.setRoot(root.get());
    EXPECT_FALSE(screen.nicknameFormShown()) << "the first view comes first";
    screen.showNicknameForm();
    EXPECT_TRUE(screen.nicknameFormShown());

    // Blank text must be dropped before busy is set, since nothing would ever end that attempt.
    screen.start(QStringLiteral("   "));
    EXPECT_FALSE(screen.busy()) << "only spaces: nothing";

    screen.start(QStringLiteral("  Ada "));
    // Called before the event loop has run, so the first attempt is still in flight. The busy
    // state set by the first call has to be what turns this one away.
    screen.start(QStringLiteral("Ada"));
    EXPECT_TRUE(screen.busy());
    ASSERT_TRUE(waitUntil([&] { return session().has_value(); }));
    // The spaces around "  Ada " are trimmed before the name is sent.
    EXPECT_EQ(session()->nickname(), "Ada");
    EXPECT_EQ(server->userCount(), 1) << "the second Enter started nothing";
    EXPECT_TRUE(screen.busy()) << "the screen is being replaced";
    EXPECT_TRUE(screen.errorKey().isEmpty());
}

TEST_F(OnboardingFlow, ARefusedOrUnreachableSignUpSaysWhyAndTheNextTryClearsIt) {
    // The server answers this name with a refusal, which is an HTTP status and so maps to
    // nicknameUnavailable. The stopped server below gives no answer and maps to serverUnreachable.
    server->refuseNickname(QStringLiteral("admin"));
    OnboardingController screen;
    screen.setRoot(root.get());

    screen.start(QStringLiteral("admin"));
    ASSERT_TRUE(waitUntil([&] { return !screen.busy(); }));
    EXPECT_EQ(screen.errorKey(), "nicknameUnavailable");

    server->stop();
    screen.start(QStringLiteral("Ada"));
    // Checked before the event loop runs again, so start() itself must clear the old message.
    EXPECT_TRUE(screen.errorKey().isEmpty()) << "cleared when the next attempt starts";
    ASSERT_TRUE(waitUntil([&] { return !screen.busy(); }));
    EXPECT_EQ(screen.errorKey(), "serverUnreachable");
    EXPECT_FALSE(session().has_value());

    ASSERT_TRUE(server->restart());
    // The same controller is used after two failures: a failed attempt has to leave it ready for
    // another.
    screen.start(QStringLiteral("Ada"));
    ASSERT_TRUE(waitUntil([&] { return session().has_value(); }));
    EXPECT_TRUE(screen.errorKey().isEmpty());
}

TEST_F(OnboardingFlow, APastedLinkLinksAndKeepsItsKeyATypedCodeLinksWithout) {
    const Session phone = storyAccount(QStringLiteral("Ada"));
    const QString key = ChatArchive::encodeKey(ChatArchive::newKey());
    const QString code = linkCodeFor(phone);

    LinkDeviceController sheet;
    sheet.setRoot(root.get());
    // The spy is attached before link() so that the signal cannot be missed.
    QSignalSpy linked(&sheet, &LinkDeviceController::linked);
    // Only the code is upper-cased: ABCD2345 becomes abcd2345 again in parsing, but the key is
    // case-sensitive and must reach the keychain exactly as it was encoded.
    sheet.link(QStringLiteral("  ") + "zeltavo://link/" + code.toUpper() + "#k=" + key + "\n");
    EXPECT_TRUE(sheet.busy());
    ASSERT_TRUE(waitUntil([&] { return linked.count() == 1; }));
    ASSERT_TRUE(session().has_value());
    // Linking joins the phone's existing account instead of creating a new user.
    EXPECT_EQ(session()->userId(), phone.userId());
    EXPECT_EQ(storedBackupKey(), key) << "the phone's history can be imported with it";
}

TEST_F(OnboardingFlow, ATypedCodeLinksWithoutAKey) {
    const Session phone = storyAccount(QStringLiteral("Ada"));
    const QString code = linkCodeFor(phone);
    LinkDeviceController sheet;
    sheet.setRoot(root.get());
    QSignalSpy linked(&sheet, &LinkDeviceController::linked);
    // Splits the code after four characters, so abcd2345 is entered as abcd-2345. Parsing keeps
    // the hyphen of a typed code, and the link must still succeed with it.
    sheet.link(code.left(4) + "-" + code.mid(4));
    ASSERT_TRUE(waitUntil([&] { return linked.count() == 1; }));
    EXPECT_EQ(session()->userId(), phone.userId());
    EXPECT_FALSE(storedBackupKey().has_value());
}

TEST_F(OnboardingFlow, ACodeThatCannotWorkAndAServerThatCannotBeReachedSayDifferentThings) {
    const Session phone = storyAccount(QStringLiteral("Ada"));
    const QString used = linkCodeFor(phone);
    // Spends the code through a bare API client, which leaves the app's own session empty, as the
    // check at the end needs.
    runTask(ApiClient().linkDevice(used));

    LinkDeviceController sheet;
    sheet.setRoot(root.get());
    QSignalSpy linked(&sheet, &LinkDeviceController::linked);
    // The row without a server must stay last, because nothing restarts the server after it.
    const struct Case {
        const char* what;
        QString text;
        bool serverDown;
        const char* error;
    } cases[] = {
        {"an unknown code", QStringLiteral("zzzz2222"), false, "linkCodeInvalid"},
        {"a code used already", used, false, "linkCodeInvalid"},
        {"no server", QStringLiteral("zzzz2222"), true, "linkFailedRetry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.serverDown)
            server->stop();
        sheet.link(c.text);
        // From the second row on, this would catch the message of the row before.
        EXPECT_TRUE(sheet.errorKey().isEmpty()) << "cleared when the attempt starts";
        ASSERT_TRUE(waitUntil([&] { return !sheet.busy(); }));
        EXPECT_EQ(sheet.errorKey(), QLatin1String(c.error));
    }
    EXPECT_EQ(linked.count(), 0);
    EXPECT_FALSE(session().has_value());
    // The server is still down here, so an attempt started by mistake would show as busy.
    sheet.link(QStringLiteral("   "));
    EXPECT_FALSE(sheet.busy()) << "only spaces: nothing";
}

} // namespace
} // namespace zeltavo::test
