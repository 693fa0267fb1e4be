/*
 * Starts the application in a real window and checks what a user would see: size, position, home
 * page, shrinking limits and quitting. The fixture fills a registry with an in-memory secure
 * store, and with directories and preferences placed under a temporary folder. A test hands that
 * registry to App::run, shows the window, and waits until it is exposed before checking anything.
 * The last test passes an empty registry instead and expects start-up to throw.
 */
#include "features/shell/app.h"
#include "main_host_window.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/platform_registry.h"
#include "platform/settings_preferences.h"
#include "run_task.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::waitUntil;

namespace {

class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry.registerSecureStore(std::make_shared<MemorySecureStore>());
        registry.registerDirectories(std::make_shared<RootedDirectories>(dir.path()));
        registry.registerPreferences(
            std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("p.ini"))));
    }
    // Declared before the registry so that it is destroyed after it.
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
    // One pixel of slack covers integer rounding: with 1055 free rows from 0, an 800-high window
    // at 127 has its centre at 526, the area at 527.
    EXPECT_LE(std::abs(window.geometry().center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(window.geometry().center().y() - area.center().y()), 1);

    ASSERT_EQ(window.status(), QQuickView::Ready);
    auto* label = window.rootObject()->findChild<QObject*>(QStringLiteral("brandWord"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Zeltavo."));
    // Whatever start-up drew before the root view loaded is gone: the view holds the root alone.
    EXPECT_EQ(window.contentItem()->childItems(), QList<QQuickItem*>{window.rootObject()});
}

TEST_F(HostWindowTest, RefusesToShrinkBelowItsMinimum) {
    MainHostWindow window;
    App::run(window, registry);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
    window.resize(200, 300);
    // The condition never holds, so this just runs the full 200 ms for the resize to take effect.
    waitUntil([&] { return false; }, std::chrono::milliseconds(200));
    EXPECT_GE(window.width(), 360);
    EXPECT_GE(window.height(), 560);
}

TEST_F(HostWindowTest, ClosingTheLastWindowQuits) {
    MainHostWindow window;
    App::run(window, registry);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
    // Closing waits for a timer because a quit requested before exec() starts would be lost.
    QTimer::singleShot(50, &window, [&] { window.close(); });
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); }); // guard: quitting never happened
    EXPECT_EQ(QGuiApplication::exec(), 0);
}

TEST_F(HostWindowTest, AppRefusesToStartWithoutItsPlatformServices) {
    PlatformRegistry empty;
    MainHostWindow window;
    EXPECT_THROW(App::run(window, empty), Error);
}
