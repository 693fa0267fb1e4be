#include "features/shell/app.h"
#include "main_host_window.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/platform_registry.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"

#include <QCoroFuture>
#include <QGuiApplication>
#include <QPromise>
#include <QQuickItem>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::runTask;
using zeltavo::test::waitUntil;

namespace {

// A keychain that holds every read until told to answer (that nothing is stored), as one being
// unlocked does.
class HeldSecureStore final : public SecureStore {
public:
    HeldSecureStore() { _answer.start(); }
    QCoro::Task<std::optional<QString>> read(QString, KeychainAccess) override {
        QFuture<void> answered = _answer.future();
        co_await answered;
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString, QString, KeychainAccess) override { co_return; }
    QCoro::Task<> remove(QString, KeychainAccess) override { co_return; }
    void answer() { _answer.finish(); }

private:
    QPromise<void> _answer;
};

class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry.registerSecureStore(std::make_shared<MemorySecureStore>());
        registry.registerDirectories(std::make_shared<RootedDirectories>(dir.path()));
        registry.registerPreferences(
            std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("p.ini"))));
    }
    QTemporaryDir dir;
    PlatformRegistry registry;
};

} // namespace

TEST_F(HostWindowTest, OpensCentredAtItsSizeAndShowsTheHomePage) {
    MainHostWindow window;
    App::run(window, registry);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));

    EXPECT_EQ(window.size(), QSize(440, 800));
    EXPECT_EQ(window.minimumSize(), QSize(360, 560));
    const QRect area = window.screen()->availableGeometry();
    EXPECT_LE(std::abs(window.geometry().center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(window.geometry().center().y() - area.center().y()), 1);

    ASSERT_EQ(window.status(), QQuickView::Ready);
    auto* label = window.rootObject()->findChild<QObject*>(QStringLiteral("brandWord"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Zeltavo."));
}

// The window stays hidden until the home is ready, so that its first frame is the home's; a start-up
// held up by the keychain shows it anyway after the wait.
TEST_F(HostWindowTest, ShowsItselfOnceTheHomeIsReadyOrAfterTheWait) {
    {
        SCOPED_TRACE("home ready");
        MainHostWindow window;
        App* app = App::run(window, registry);
        window.showWhenReady(*app, std::chrono::minutes(1));
        EXPECT_FALSE(window.isVisible());
        ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
        ASSERT_NE(window.rootObject(), nullptr);
        EXPECT_NE(window.rootObject()->findChild<QObject*>(QStringLiteral("onboardingScreen")), nullptr);
        runTask(app->providers()->shutdown());
    }
    {
        SCOPED_TRACE("keychain held");
        auto held = std::make_shared<HeldSecureStore>();
        PlatformRegistry heldRegistry;
        heldRegistry.registerSecureStore(held);
        heldRegistry.registerDirectories(std::make_shared<RootedDirectories>(dir.path()));
        heldRegistry.registerPreferences(
            std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("p.ini"))));
        MainHostWindow window;
        App* app = App::run(window, heldRegistry);
        window.showWhenReady(*app, std::chrono::milliseconds(100));
        ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
        EXPECT_EQ(app->root(), nullptr);
        held->answer();
        ASSERT_TRUE(waitUntil([&] { return app->root() != nullptr; }));
        runTask(app->providers()->shutdown());
    }
}

TEST_F(HostWindowTest, RefusesToShrinkBelowItsMinimum) {
    MainHostWindow window;
    App::run(window, registry);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
    window.resize(200, 300);
    waitUntil([&] { return false; }, std::chrono::milliseconds(200));
    EXPECT_GE(window.width(), 360);
    EXPECT_GE(window.height(), 560);
}

TEST_F(HostWindowTest, ClosingTheLastWindowQuits) {
    MainHostWindow window;
    App::run(window, registry);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
    QTimer::singleShot(50, &window, [&] { window.close(); });
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); }); // guard: quitting never happened
    EXPECT_EQ(QGuiApplication::exec(), 0);
}

TEST_F(HostWindowTest, AppRefusesToStartWithoutItsPlatformServices) {
    PlatformRegistry empty;
    MainHostWindow window;
    EXPECT_THROW(App::run(window, empty), Error);
}
