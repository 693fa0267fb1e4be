/*
 * Exercises the app's QML module on a real engine: the root view loads by URL and by type, follows
 * a live controller and navigator, restores or drops a stored session at start-up, and each .qml
 * file in the module's resources compiles. Plain loading cases use the fixture's bare engine,
 * while the others build a container, a controller and a window over a temporary directory. Those
 * set the static API host override before anything else and clear it after the container has been
 * shut down. Pages, sheets and labels are found by objectName, so those names in the QML are part
 * of what is tested.
 */
#include "core/config.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "features/shell/app.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/platform_registry.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"
#include "session_notifier.h"

#include <QDirIterator>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace zeltavo;
using zeltavo::test::runTask;
using zeltavo::test::waitUntil;

namespace {

// An engine set up as the host's window sets up its own: what a screen test starts from.
class QmlModuleTest : public ::testing::Test {
protected:
    // The engine member already exists when this body runs, so it is prepared before a test can
    // make a component on it.
    QmlModuleTest() { App::prepareEngine(engine); }

    // Gives one line per error, so a failed expectation prints them all.
    static QString errorsOf(const QQmlComponent& component) {
        QStringList lines;
        for (const QQmlError& e : component.errors())
            lines << e.toString();
        return lines.join(QLatin1Char('\n'));
    }

    // Compiles QML written outside the module, as a screen test or another module would write it.
    std::unique_ptr<QObject> createFrom(const QByteArray& source) {
        QQmlComponent component(&engine);
        // Nothing is read from this URL; it names the source in errors and is the base for
        // relative lookups. It lies outside the module's directory, so module types resolve only
        // through the import written in the source.
        component.setData(source, QUrl(QStringLiteral("qrc:/probe/Probe.qml")));
        return create(component);
    }

    // The caller owns the result. A failure is recorded without ending the test and null is
    // returned, so callers assert before using the object. The properties are set before creation
    // completes, which lets bindings and completion handlers see them.
    std::unique_ptr<QObject> create(QQmlComponent& component, const QVariantMap& properties = {}) {
        std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
        EXPECT_NE(object, nullptr) << errorsOf(component).toStdString();
        return object;
    }

    // Outlives the objects a test body holds, because the fixture is destroyed after the body
    // returns.
    QQmlEngine engine;
};

// The page on top of the root view's stack.
QObject* currentPage(QObject* root) {
    // The search goes down the whole object tree. Null means either that no such stack exists or
    // that it has no current item.
    QObject* stack = root->findChild<QObject*>(QStringLiteral("stack"));
    return stack ? stack->property("currentItem").value<QObject*>() : nullptr;
}

} // namespace

TEST_F(QmlModuleTest, RootViewShowsTheProductNameWhetherLoadedByUrlOrByType) {
    const struct {
        const char* how;
        // A closure, so that each root is made inside its own trace and destroyed before the next
        // one is loaded.
        std::function<std::unique_ptr<QObject>()> load;
    } cases[] = {
        {"the host's url",
         [&] {
             QQmlComponent component(&engine, App::homePage());
             return create(component);
         }},
        {"type Main of the module", [&] { return createFrom("import Zeltavo\nMain {}\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const std::unique_ptr<QObject> root = c.load();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->objectName(), QStringLiteral("appRoot"));
        QObject* page = currentPage(root.get());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->objectName(), QStringLiteral("onboardingScreen")); // no controller: nobody signed in
        auto* label = page->findChild<QObject*>(QStringLiteral("brandWord"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->property("text").toString(), QStringLiteral("Zeltavo."));
    }
}

// The root view with a real container in a window (sheets need one); nothing listens at the API
// host, so the repository stays offline.
struct RootInAWindow {
    // An empty session starts the app signed out. The container comes before the controller built
    // on it, and the controller before the view that displays it.
    explicit RootInAWindow(std::optional<Session> session) {
        Config::overrideHostForTesting(QStringLiteral("localhost:1"));
        ProvidersOptions options;
        options.initialSession = std::move(session);
        options.prefs = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
        options.secureStore = std::make_shared<MemorySecureStore>();
        options.directories = std::make_shared<RootedDirectories>(dir.path());
        providers = std::make_unique<Providers>(std::move(options));
        controller = std::make_unique<RootController>(*providers, navigator, RootController::Hooks{});
        App::prepareEngine(*view.engine());
        // Must precede setSource, which creates the root at once and applies these properties
        // while doing so.
        view.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(controller.get())}});
        view.setSource(App::homePage());
        view.resize(360, 640);
        view.show();
    }
    // Members are destroyed only after this body, so the shutdown task can finish while the view,
    // the controller and the directory still exist.
    ~RootInAWindow() {
        runTask(providers->shutdown());
        Config::overrideHostForTesting(std::nullopt);
    }
    // Null when the root QML failed to load, so tests assert on it first.
    QObject* root() const { return view.rootObject(); }

    // The declaration order matters because destruction runs in reverse: the view goes first, then
    // the controller it shows, then the navigator and container the controller was built on, and
    // last the directory holding the preferences file.
    QTemporaryDir dir;
    std::unique_ptr<Providers> providers;
    Navigator navigator;
    std::unique_ptr<RootController> controller;
    QQuickView view;
};

// Its home follows the session, and it shows the navigator's snack bars.
TEST_F(QmlModuleTest, RootViewFollowsTheControllerAndAnswersTheNavigator) {
    RootInAWindow app(Session(QStringLiteral("00000000-0000-4000-8000-000000000001"),
                              QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("mina"),
                              QStringLiteral("token")));
    QObject* root = app.root();
    ASSERT_NE(root, nullptr);
    // There is no wait here: the root has to be attached to the navigator by the time the
    // constructor above returns.
    EXPECT_TRUE(app.navigator.ready());
    ASSERT_NE(currentPage(root), nullptr);
    EXPECT_EQ(currentPage(root)->objectName(), QStringLiteral("roomsScreen"));

    app.navigator.showSnack(QStringLiteral("hello"));
    QObject* snack = root->findChild<QObject*>(QStringLiteral("snackBar"));
    ASSERT_NE(snack, nullptr);
    EXPECT_TRUE(snack->property("visible").toBool());
    EXPECT_EQ(snack->property("text").toString(), QStringLiteral("hello"));
}

// A device link asks in the app's own confirm sheet, naming the code and what will happen; until
// it is answered nothing is linked, and Cancel leaves this computer signed out.
TEST_F(QmlModuleTest, ADeviceLinkAsksInTheAppsOwnConfirmSheet) {
    RootInAWindow app(std::nullopt);
    QObject* root = app.root();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(app.navigator.ready());

    app.controller->handleUri(QStringLiteral("zeltavo://link/abcd2345"));
    // Looked up again at each poll, since the sheet may not exist yet. "opened" becomes true only
    // once the enter transition has ended.
    QObject* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        sheet = root->findChild<QObject*>(QStringLiteral("zConfirmSheet"));
        return sheet && sheet->property("opened").toBool();
    }));
    EXPECT_EQ(root->findChild<QObject*>(QStringLiteral("confirmDialog")), nullptr);
    // Expected texts come from the app's own catalog, so the checks do not depend on the language
    // in use.
    const AppLocalizations& l = app.providers->locale().catalog();
    // A missing label reads as an empty string, which fails the comparison instead of
    // dereferencing null.
    const auto textOf = [&](const char* name) {
        QObject* label = sheet->findChild<QObject*>(QString::fromLatin1(name));
        return label ? label->property("text").toString() : QString();
    };
    EXPECT_EQ(textOf("confirmTitle"), l.deviceLinkTitle());
    EXPECT_EQ(textOf("confirmBody"), l.deviceLinkConfirmBody(QStringLiteral("abcd2345")));
    EXPECT_EQ(textOf("confirmButton"), l.continueConversation());
    EXPECT_EQ(textOf("cancelButton"), l.cancel());

    // Emits the signal directly, so neither the button's position nor pointer delivery plays a
    // part.
    QMetaObject::invokeMethod(sheet->findChild<QObject*>(QStringLiteral("cancelButton")), "clicked");
    // The sheet must leave the object tree, not just close. The pointer taken above must not be
    // used from here on.
    ASSERT_TRUE(waitUntil([&] { return !root->findChild<QObject*>(QStringLiteral("zConfirmSheet")); }));
    EXPECT_FALSE(app.controller->signedIn());
    EXPECT_FALSE(app.controller->deviceLinkPending());
}

// Start-up in the host's window: a stored session that cannot be read is deleted and the app starts
// signed out; a readable one signs in. The MLS library cannot be found here: its failure is ignored.
TEST_F(QmlModuleTest, StartUpRestoresOrDropsTheStoredSession) {
    Config::overrideHostForTesting(QStringLiteral("localhost:1"));
    // The readable case stores this through toJsonText, so the test follows the session's own
    // format instead of spelling it out.
    const Session stored(QStringLiteral("00000000-0000-4000-8000-000000000001"),
                         QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("mina"),
                         QStringLiteral("token"));
    struct Case {
        const char* what;
        QString storedText;
        // Also tells whether the stored entry must still be in the store after start-up.
        bool signedIn;
        const char* home;
    };
    const Case cases[] = {
        {"unreadable", QStringLiteral("{not json"), false, "onboardingScreen"},
        {"fields missing", QStringLiteral(R"({"user_id":"u"})"), false, "onboardingScreen"},
        {"readable", QString::fromUtf8(stored.toJsonText()), true, "roomsScreen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own directory, store, registry and view, so nothing carries over from
        // the case before.
        QTemporaryDir dir;
        auto keychain = std::make_shared<MemorySecureStore>();
        // Has to be in the store before App::run, which starts the restore.
        keychain->set(QStringLiteral("zeltavo_session_v2"), c.storedText);
        PlatformRegistry registry;
        registry.registerSecureStore(keychain);
        registry.registerPreferences(
            std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini"))));
        registry.registerDirectories(std::make_shared<RootedDirectories>(dir.path()));
        QQuickView view;
        App* app = App::run(view, registry);
        // root() may still be null when run returns, so the test waits for it before looking at
        // the session.
        ASSERT_TRUE(waitUntil([&] { return app->root() != nullptr; }));
        EXPECT_EQ(app->root()->signedIn(), c.signedIn);
        EXPECT_EQ(keychain->contains(QStringLiteral("zeltavo_session_v2")), c.signedIn);
        ASSERT_NE(view.rootObject(), nullptr);
        ASSERT_NE(currentPage(view.rootObject()), nullptr);
        EXPECT_EQ(currentPage(view.rootObject())->objectName(), QString::fromLatin1(c.home));
        // Runs while the view, the registry and the directory of this case are still alive.
        runTask(app->providers()->shutdown());
    }
    Config::overrideHostForTesting(std::nullopt);
}

// Every screen of every feature resolves its imports and types; qmlcachegen only warns about those.
TEST_F(QmlModuleTest, EveryQmlFileOfTheModuleCompiles) {
    int files = 0;
    QDirIterator it(QStringLiteral(":/qt/qml/Zeltavo"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        SCOPED_TRACE(path.toStdString());
        ++files;
        // The iterator yields paths like ":/qt/qml/Zeltavo/X.qml"; putting "qrc" in front makes
        // the URL "qrc:/qt/qml/Zeltavo/X.qml". The file is compiled but not instantiated, so
        // faults that show up only at run time are outside this check.
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc") + path));
        EXPECT_EQ(component.status(), QQmlComponent::Ready) << errorsOf(component).toStdString();
    }
    // Without this, a changed resource path would give an empty loop and a test that passes having
    // checked nothing.
    EXPECT_GE(files, 1);
}
