/*
 * Runs the whole app inside a test process against a local test server and works its window with
 * synthetic mouse, key and input-method events. The constructor starts the server and points the
 * app's configuration at it; start() then fills a registry with platform services and shows the
 * window, and stop() takes that run down again, while the folder and the keychain stay for the
 * next one. Gestures on an item wait until it is visible and at rest, then send events to the
 * window at its centre. Waiting lets the app go on, so items and the window can vanish during a
 * wait and are checked again after it.
 */
#include "ui_driver.h"

#include "core/config.h"
#include "core/mls/mls_bridge.h"
#include "core/mls/mls_library_locator.h"
#include "core/session_store.h"
#include "data/db/app_database.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/app.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "host_version.h"
#include "main_host_window.h"
#include "platform/desktop_pickers.h"
#include "platform/platform_registry.h"
#include "providers.h"
#include "run_task.h"

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMutex>
#include <QQuickItem>
#include <QScreen>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace zeltavo::test {

namespace {

// Set from constructor to destructor. The message handler, the warning list and the host override
// are process-wide, so a second driver beside the first would overwrite them.
UiDriver* current = nullptr;

// Warnings of the app's QML (bindings, scripts, loading), from any thread while a driver lives.
QMutex warningsLock;
// In order of arrival, guarded by warningsLock. The list lives across restart() and is emptied by
// a new driver or by clearQmlWarnings().
QStringList qmlWarningsSeen;
// The handler found in place when the driver was built. It still gets each message, kept or not,
// and is put back by the destructor.
QtMessageHandler previousHandler = nullptr;

// QML warnings are told apart by their text, which starts with the URL of the source:
// "qrc:/Page.qml:12: ..." is kept, "QObject::connect: ..." is only passed on. Debug and info
// messages are left out, so a console.log in QML does not count as a warning.
void collectQmlWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg &&
        (message.startsWith(QLatin1String("qrc:/")) || message.startsWith(QLatin1String("file:")))) {
        // Held for the append alone and released before the next handler runs, so that slow output
        // does not keep other threads or a reader of the list waiting.
        const QMutexLocker locked(&warningsLock);
        qmlWarningsSeen.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

// An item is seen when it and every parent are visible and not fully transparent.
bool seen(const QQuickItem* item) {
    // isVisible() already takes the parents into account, but opacity() is the item's own value,
    // so the parents have to be walked for it: an item of opacity 1 in a parent of opacity 0 is
    // not seen. Anything above 0 counts as seen, even in the middle of a fade.
    if (!item->window() || !item->isVisible())
        return false;
    for (const QQuickItem* it = item; it; it = it->parentItem())
        if (it->opacity() <= 0.0)
            return false;
    return true;
}

// Children in the order they are drawn: by z, then in the order they were added.
QList<QQuickItem*> paintOrder(const QQuickItem* item) {
    QList<QQuickItem*> children = item->childItems();
    // The sort must be stable, as equal z keeps the order of adding: a, b, c with z 0, 1, 0 come
    // out as a, c, b.
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
    return children;
}

// Lists a parent before its children and lower siblings before higher ones, hidden items included.
// find() relies on this order when it reads the list from the end to get the topmost match.
void collectItems(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    if (item->objectName() == name)
        out.append(item);
    for (QQuickItem* child : paintOrder(item))
        collectItems(child, name, out);
}

// Objects that are not items (popups, timers, models) hang off the items that declare them, or
// off each other.
void collectObjects(QObject* object, const QString& name, QList<QObject*>& out) {
    for (QObject* child : object->children()) {
        // Items are left to collectAttached(), which reaches them through the visual tree;
        // following them here too would list the same objects twice.
        if (qobject_cast<QQuickItem*>(child))
            continue;
        if (child->objectName() == name)
            out.append(child);
        collectObjects(child, name, out);
    }
}

// Goes down the visual tree and, at each item, down the plain objects it owns. Hidden items are
// searched as well, so the caller has to judge whether a match shows.
void collectAttached(QQuickItem* item, const QString& name, QList<QObject*>& out) {
    collectObjects(item, name, out);
    for (QQuickItem* child : item->childItems())
        collectAttached(child, name, out);
}

// Every popup hung off the items: it has the `opened` property only popups have.
void collectPopups(QObject* object, QList<QObject*>& out) {
    // Follows ownership through items and plain objects alike, unlike collectObjects(), and goes
    // on below a popup it has found, so a popup declared inside another is listed too.
    for (QObject* child : object->children()) {
        if (!qobject_cast<QQuickItem*>(child) && child->metaObject()->indexOfProperty("opened") >= 0)
            out.append(child);
        collectPopups(child, out);
    }
}

// Adds the type, since a mismatch may lie in that alone: a true prints as "true (bool)". An
// invalid value is also what waitForProperty() holds when the object was never found.
std::string describe(const QVariant& value) {
    if (!value.isValid())
        return "(no such property)";
    return value.toString().toStdString() + " (" + value.typeName() + ")";
}

} // namespace

// What belongs to one run of the app. App::run() takes the registry by reference, so stop() frees
// this only after the window. The app goes with the window, and the QPointer then turns null by
// itself.
struct UiDriver::Running {
    PlatformRegistry registry;
    QPointer<App> app;
};

UiDriver::UiDriver() {
    if (current)
        throw std::logic_error("one app per process: another UiDriver is alive");
    current = this;
    {
        const QMutexLocker locked(&warningsLock);
        qmlWarningsSeen.clear();
    }
    previousHandler = qInstallMessageHandler(collectQmlWarnings);
    // What the program sets before App starts.
    setHostApplicationVersion();
    // Has to be in the environment before the bridge is first set up. If the bridge is already
    // initialised in this process, the variable is left as it is.
    if (!MlsBridge::isInitialised())
        qputenv(MlsLibraryLocator::directoryVariable, QByteArray(ZELTAVO_TEST_MLS_REAL_DIR));
    _server = std::make_unique<TestServer>();
    // Port 0 lets the system pick a free one, so test processes can run side by side. The failure
    // is only recorded, because gtest's fatal assertions cannot be used in a constructor.
    if (_server->listen(0) == 0)
        ADD_FAILURE() << "the test server found no free port";
    // Comes after listen(), as the port is not known before.
    Config::overrideHostForTesting(_server->hostAndPort());
}

// The app stops first, while its server can still answer it. The message handler is taken out
// late, so messages from the shutdown still pass through it, and clearing `current` last lets the
// next driver be built.
UiDriver::~UiDriver() {
    stop();
    _server.reset();
    Config::overrideHostForTesting(std::nullopt);
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
    current = nullptr;
}

// This and the next three accessors give null as soon as a step before them is missing, so a wait
// can poll navigator() during the boot, or after the app has gone, without checks of its own.
App* UiDriver::app() const {
    return _run ? _run->app.data() : nullptr;
}
Providers* UiDriver::providers() const {
    return app() ? app()->providers() : nullptr;
}
RootController* UiDriver::root() const {
    return app() ? app()->root() : nullptr;
}
Navigator* UiDriver::navigator() const {
    return root() ? root()->navigator() : nullptr;
}

void UiDriver::answerNotificationPrompts() {
    SettingsPreferences fresh(_folder.filePath(QStringLiteral("preferences.ini")));
    // While the app runs, the values go into its own preferences object, so that it sees them at
    // once. Otherwise a short-lived object writes them to the same file, and the next start()
    // reads them from there.
    SettingsPreferences& prefs = _window ? *_preferences : fresh;
    prefs.setBool(pushPromptedKey, true);
    prefs.setBool(pushPromptedKnockKey, true);
    prefs.sync();
}

::testing::AssertionResult UiDriver::start() {
    if (_window)
        return ::testing::AssertionFailure() << "the app is running already";
    // Preferences and deep links are built anew for each run, the preferences over the same file.
    // The keychain is only registered again, so a session saved before restart() is still there
    // after it.
    _preferences = std::make_shared<SettingsPreferences>(_folder.filePath(QStringLiteral("preferences.ini")));
    _deepLinks = std::make_shared<ManualDeepLinks>(_launchLink);
    _run = std::make_unique<Running>();
    _run->registry.registerSecureStore(_keychain);
    auto dirs = std::make_shared<RootedDirectories>(_folder.path());
    _photoPicker->setFolder(dirs->temporary());
    _run->registry.registerDirectories(dirs);
    _run->registry.registerPreferences(_preferences);
    _run->registry.registerQrScanner(_scanner);
    _run->registry.registerClipboard(_clipboard);
    if (_realPickers) {
        _run->registry.registerPhotoPicker(std::make_shared<DesktopPhotoPicker>(dirs));
        _run->registry.registerImagePicker(std::make_shared<DesktopImagePicker>());
        _run->registry.registerFilePicker(std::make_shared<DesktopFilePicker>());
        _run->registry.registerExportSaveDialog(std::make_shared<DesktopExportSaveDialog>());
    } else {
        _run->registry.registerPhotoPicker(_photoPicker);
        _run->registry.registerImagePicker(_imagePicker);
        _run->registry.registerFilePicker(_filePicker);
        _run->registry.registerExportSaveDialog(_saveDialog);
    }
    _run->registry.registerDeepLinks(_deepLinks);
    _run->registry.registerFileLauncher(_fileLauncher);
    _run->registry.registerPhotoLibrary(std::make_shared<PicturesFolderLibrary>(picturesFolder()));
    _run->registry.setDownloadDirectory(downloadFolder());
    // _window doubles as the mark of a running app: from here on start() refuses to run again and
    // stop() has something to take down.
    _window = std::make_unique<MainHostWindow>();
    // Away from the display's pointer: windows of other test processes that come and go under it
    // would send this one pointer crossings in the middle of a press.
    if (QScreen* screen = _window->screen()) {
        // The window goes to the half without the pointer. On a screen 1920 wide at x 0, the
        // centre is 959: a pointer at 100 puts a window 400 wide at 1520, one at 1500 puts it at
        // 0. QRect::right() is 1919 there, hence the + 1.
        const QRect area = screen->geometry();
        const bool pointerOnLeft = QCursor::pos(screen).x() < area.center().x();
        _window->setPosition(pointerOnLeft ? area.right() + 1 - _window->width() : area.left(), area.top());
    }
    _run->app = App::run(*_window, _run->registry);
    _window->show();
    // The window takes the keyboard inside this process only: tests of other processes share the
    // display, and activating it there would let them take the focus from it mid-test.
    QFocusEvent focus(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(_window.get(), &focus);
    // An exposed window is not enough: until the navigator is ready and has a page, there is
    // nothing for a test to find or click.
    const bool up = waitUntil([this] {
        Navigator* nav = navigator();
        return _window->isExposed() && nav && nav->ready() && nav->currentPage();
    });
    // A failed start leaves the window and the run in place. Another start() then reports a
    // running app until stop() or restart() has cleared it away.
    if (!up)
        return ::testing::AssertionFailure()
               << "the app did not come up (window " << (_window->isExposed() ? "exposed" : "not exposed")
               << ", " << (providers() ? "started" : "not started") << ")";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult UiDriver::restart() {
    // stop() returns at once when nothing runs, so this also serves as a first start.
    stop();
    return start();
}

// The order matters: the boot ends, sheets close, the container shuts down, the window takes the
// app with it, and only then is the registry freed. Without a running app it does nothing, so the
// destructor can call it after a test already has.
void UiDriver::stop(OpenSheets sheets) {
    if (!_window)
        return;
    // A boot still reading the keychain finishes first: its container is what must be shut down.
    waitUntil([this] { return !app() || providers(); });
    if (sheets == OpenSheets::Close)
        closeOpenPopups();
    // Weak, so that this function does not itself keep alive the database it waits for. If there
    // was no container, it stays empty, counts as expired, and the wait below ends at once.
    std::weak_ptr<AppDatabase> db;
    if (Providers* p = providers()) {
        db = p->db();
        // An exception is recorded and the rest is still taken down. It must not leave this
        // function, which also runs in the destructor, where a throw would end the process.
        try {
            runTask(p->shutdown());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the app's shutdown failed: " << e.what();
        }
    }
    _window->hide();
    _window.reset(); // the app and its container go with the window
    // Work started on the database holds it until its worker answers: no worker may outlive the
    // app, nor the test.
    if (!waitUntil([&] { return db.expired(); }))
        ADD_FAILURE() << "the app's database outlived the app";
    // Objects released with deleteLater are destroyed here, while the registry still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    _run.reset();
    // Writes the values out, so the object the next start() builds on this file reads them.
    _preferences->sync();
}

// Sheets a test left open close as a user would close them, while the root view still answers
// their callers.
void UiDriver::closeOpenPopups() {
    // The navigator's count decides whether there is anything to close and when it is done. A
    // popup that is open while the count is 0 is left alone, and an app that goes during the wait
    // counts as closed.
    Navigator* nav = navigator();
    if (!nav || nav->openSheets() == 0)
        return;
    QList<QObject*> popups;
    collectPopups(_window->contentItem(), popups);
    for (QObject* popup : popups)
        if (popup->property("visible").toBool())
            QMetaObject::invokeMethod(popup, "close");
    if (!waitUntil([&] { return !navigator() || navigator()->openSheets() == 0; }))
        ADD_FAILURE() << "open sheets did not close";
}

// Makes the account on the server only. The session is merely returned; storeSession() is what
// puts it into the keychain.
Session UiDriver::storyAccount(const QString& nickname) {
    const TestServer::Account a = _server->createUser(nickname);
    return Session(a.userId, a.deviceId, a.nickname, a.token);
}

// Goes through the app's own SessionStore, so the session has the form the app reads. Like
// storedSession(), it works on the keychain directly and needs no running app.
void UiDriver::storeSession(const Session& session) {
    runTask(SessionStore(_keychain).save(session));
}

std::optional<Session> UiDriver::storedSession() {
    return runTask(SessionStore(_keychain).load());
}

QList<QQuickItem*> UiDriver::findAll(const QString& objectName) const {
    QList<QQuickItem*> found;
    if (_window)
        collectItems(_window->contentItem(), objectName, found);
    return found;
}

QQuickItem* UiDriver::find(const QString& objectName) const {
    const QList<QQuickItem*> all = findAll(objectName);
    // From the end, so the topmost match wins. When two pages hold an item of the same name and
    // the upper page is hidden, the lower one's item is returned.
    for (auto it = all.crbegin(); it != all.crend(); ++it)
        if (seen(*it))
            return *it;
    return nullptr;
}

QObject* UiDriver::findObject(const QString& objectName) const {
    if (QQuickItem* item = find(objectName))
        return item;
    if (!_window)
        return nullptr;
    QList<QObject*> objects;
    collectAttached(_window->contentItem(), objectName, objects);
    for (auto it = objects.crbegin(); it != objects.crend(); ++it) {
        // An object without a `visible` property, such as a timer or a model, counts as present. A
        // closed popup has one that is false and is passed over, which is how waitForGone()
        // notices that a popup has closed.
        const QVariant visible = (*it)->property("visible");
        if (!visible.isValid() || visible.toBool())
            return *it;
    }
    return nullptr;
}

bool UiDriver::waitUntil(const std::function<bool()>& done, Timeout limit) {
    // The full name is needed: a plain waitUntil would find this method again and recurse without
    // end.
    return zeltavo::test::waitUntil(done, limit);
}

QQuickItem* UiDriver::waitForVisible(const QString& objectName, Timeout limit, std::string* why) {
    if (!_window) {
        *why = "the app is not running";
        return nullptr;
    }
    QQuickItem* item = nullptr;
    // The result of the wait can be dropped, because `item` keeps what the last try found.
    waitUntil([&] { return (item = find(objectName)) != nullptr; }, limit);
    // `why` is written only when null is returned. The count helps to tell the causes apart: "(1
    // hidden)" means the item exists but does not show, "(0 hidden)" that nothing has this name.
    if (!item)
        *why = "no visible item \"" + objectName.toStdString() + "\" (" +
               std::to_string(findAll(objectName).size()) + " hidden)";
    return item;
}

::testing::AssertionResult UiDriver::waitForItem(const QString& objectName, Timeout limit) {
    std::string why;
    if (!waitForVisible(objectName, limit, &why))
        return ::testing::AssertionFailure() << why;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult UiDriver::waitForGone(const QString& objectName, Timeout limit) {
    // Also succeeds at once for something that was never there, or when the app is not running. A
    // test that wants to see an item leave has to wait for it to appear first.
    if (!waitUntil([&] { return findObject(objectName) == nullptr; }, limit))
        return ::testing::AssertionFailure() << "\"" << objectName.toStdString() << "\" still shows";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult UiDriver::waitForProperty(const QString& objectName, const char* property,
                                                     const QVariant& value, Timeout limit) {
    // Keeps the last value read for the failure message, even if the object has gone since.
    QVariant last;
    const bool reached = waitUntil(
        [&] {
            // Looked up anew on each try, so an object that is destroyed and created again under
            // the same name is still followed.
            QObject* object = findObject(objectName);
            if (!object)
                return false;
            last = object->property(property);
            return last.isValid() && last == value;
        },
        limit);
    if (!reached)
        return ::testing::AssertionFailure() << "\"" << objectName.toStdString() << "\"." << property
                                             << " is " << describe(last) << ", not " << describe(value);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult UiDriver::waitForFrame(Timeout limit) {
    if (!_window)
        return ::testing::AssertionFailure() << "the app is not running";
    bool drawn = false;
    const QMetaObject::Connection c =
        QObject::connect(_window.get(), &QQuickWindow::frameSwapped, [&] { drawn = true; });
    // Asks for a frame, since a scene in which nothing changes draws none and the signal would not
    // come. The connection is made before this, so the frame cannot be missed.
    _window->update();
    const bool ok = waitUntil([&] { return drawn; }, limit);
    // The lambda writes to a local variable, so it must be cut off before this function returns,
    // also after a timeout.
    QObject::disconnect(c);
    if (!ok)
        return ::testing::AssertionFailure() << "no frame was drawn";
    return ::testing::AssertionSuccess();
}

namespace {

// The window point at the centre of the item, unrounded: the last frames of an eased slide move
// an item by less than half a pixel.
QPointF centreOf(const QQuickItem* item) {
    // Scene coordinates are the window's own: an item of 100 by 40 whose corner is at (10, 20)
    // gives (60, 40).
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// A StackView takes no press until its page transition has ended (it swallows presses while busy).
bool inSettledStacks(const QQuickItem* item) {
    // Looks at every stack above the item, as an outer one in transition swallows the press just
    // as well. The type is matched by its class name because its C++ class is private to Qt.
    for (const QQuickItem* it = item->parentItem(); it; it = it->parentItem())
        if (it->inherits("QQuickStackView") && it->property("busy").toBool())
            return false;
    return true;
}

// A popup's content takes input once the popup has opened, not while it slides or fades in.
bool inOpenedPopups(const QQuickItem* item) {
    // A popup is not an item, so the chain of parent items passes it by. It shows up as the owner
    // of its root item, which is why the QObject parent is examined at each step. `opened` turns
    // true only after the enter transition.
    for (const QQuickItem* it = item; it; it = it->parentItem()) {
        const QObject* owner = it->parent();
        if (owner && !qobject_cast<const QQuickItem*>(owner) &&
            owner->metaObject()->indexOfProperty("opened") >= 0 && !owner->property("opened").toBool())
            return false;
    }
    return true;
}

// Whether the point shows: inside the window and inside every clipping parent (a list scrolled
// past its row hides the row without making it invisible).
bool shownAt(const QQuickItem* item, QPoint at, QSize window) {
    if (!QRect(QPoint(0, 0), window).contains(at))
        return false;
    // With a list 400 high at the top of a window 600 high, a row centred at y 450 is inside the
    // window but cut off by the list, so it does not show.
    for (const QQuickItem* it = item->parentItem(); it; it = it->parentItem())
        if (it->clip() && !it->mapRectToScene(QRectF(0, 0, it->width(), it->height())).contains(QPointF(at)))
            return false;
    return true;
}

} // namespace

// A sheet slides in and a page pushes in: the item is pointed at once it is inside the window,
// stays exactly where it is from one frame to the next and no page transition above it runs.
std::optional<QPoint> UiDriver::restingCentre(const QString& objectName, Timeout limit, std::string* why) {
    // Looks the name up once and then stays with that item. The limit applies to each of the two
    // waits, so both together can take twice as long.
    QQuickItem* item = waitForVisible(objectName, limit, why);
    if (!item)
        return std::nullopt;
    return restingCentre(item, objectName, limit, why);
}

std::optional<QPoint> UiDriver::restingCentre(QQuickItem* item, const QString& objectName, Timeout limit,
                                              std::string* why) {
    // The app runs on during the waits and may delete the item; the guard then turns null instead
    // of dangling.
    const QPointer<QQuickItem> guard(item);
    std::optional<QPoint> at;
    waitUntil(
        [&] {
            if (!guard || !seen(guard))
                return false;
            // Compared unrounded below: 200.0 and then 200.3 would give the same pixel, though the
            // item is still moving.
            const QPointF before = centreOf(guard);
            if (!shownAt(guard, before.toPoint(), _window->size()) || !inOpenedPopups(guard) ||
                !inSettledStacks(guard))
                return false;
            // This wait lets the app run in the middle of the check, so the guard is tested again
            // before its next use.
            if (!waitForFrame(Timeout(1000)) || !guard)
                return false;
            // The stacks are asked a second time because a transition may have begun during that
            // frame.
            if (centreOf(guard) != before || !inSettledStacks(guard))
                return false;
            at = before.toPoint();
            return true;
        },
        limit);
    if (!at) {
        *why = guard && seen(guard) ? "\"" + objectName.toStdString() +
                                          "\" does not come to rest in view (scrolled away or moving)"
                                    : "\"" + objectName.toStdString() + "\" went while waiting for it";
        return std::nullopt;
    }
    // Checked once the item is at rest, and not waited for: a disabled item fails straight away. A
    // test that expects it to become enabled uses waitForProperty() first.
    if (!guard->isEnabled()) {
        *why = "\"" + objectName.toStdString() + "\" is disabled";
        return std::nullopt;
    }
    return at;
}

::testing::AssertionResult UiDriver::press(const QString& objectName, Qt::MouseButton button, Timeout limit) {
    std::string why;
    const std::optional<QPoint> at = restingCentre(objectName, limit, &why);
    if (!at)
        return ::testing::AssertionFailure() << why;
    // The click goes to the window at that point, so whatever lies on top there receives it.
    // Success means that the click was sent, not that the item reacted.
    QTest::mouseClick(_window.get(), button, Qt::NoModifier, *at);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult UiDriver::press(QQuickItem* item, Qt::MouseButton button, Timeout limit) {
    // Meant for one of several items that share a name, such as a row from findAll(). The name
    // serves only the failure messages here.
    if (!item)
        return ::testing::AssertionFailure() << "no item to click";
    std::string why;
    const std::optional<QPoint> at = restingCentre(item, item->objectName(), limit, &why);
    if (!at)
        return ::testing::AssertionFailure() << why;
    QTest::mouseClick(_window.get(), button, Qt::NoModifier, *at);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult UiDriver::click(const QString& objectName, Timeout limit) {
    return press(objectName, Qt::LeftButton, limit);
}

::testing::AssertionResult UiDriver::click(QQuickItem* item, Timeout limit) {
    return press(item, Qt::LeftButton, limit);
}

::testing::AssertionResult UiDriver::clickAt(QPoint at, Qt::MouseButton button) {
    if (!_window)
        return ::testing::AssertionFailure() << "the app is not running";
    // In a window of 400 by 800, (399, 799) is the last point allowed and (400, 0) is refused.
    if (!QRect(QPoint(0, 0), _window->size()).contains(at))
        return ::testing::AssertionFailure() << "(" << at.x() << ", " << at.y() << ") is outside the window";
    QTest::mouseClick(_window.get(), button, Qt::NoModifier, at);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult UiDriver::rightClick(const QString& objectName, Timeout limit) {
    return press(objectName, Qt::RightButton, limit);
}

::testing::AssertionResult UiDriver::rightClick(QQuickItem* item, Timeout limit) {
    return press(item, Qt::RightButton, limit);
}

::testing::AssertionResult UiDriver::hover(const QString& objectName, Timeout limit) {
    std::string why;
    const std::optional<QPoint> at = restingCentre(objectName, limit, &why);
    if (!at)
        return ::testing::AssertionFailure() << why;
    // Qt drops a move to where the pointer already is, and it remembers the last point across
    // windows: an earlier test that pressed here would leave this move unseen. One of two moves
    // to different points always arrives, and the pointer ends at the centre.
    QTest::mouseMove(_window.get(), *at + QPoint(1, 0));
    QTest::mouseMove(_window.get(), *at);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult UiDriver::drag(const QString& objectName, QPoint by, Timeout limit) {
    std::string why;
    const std::optional<QPoint> from = restingCentre(objectName, limit, &why);
    if (!from)
        return ::testing::AssertionFailure() << why;
    // Small steps a frame apart, as a hand moves: handlers see the drag start past their threshold.
    constexpr int steps = 12;
    QTest::mousePress(_window.get(), Qt::LeftButton, Qt::NoModifier, *from);
    for (int i = 1; i <= steps && _window; ++i) {
        // Multiplied before dividing, because QPoint rounds each result to whole pixels. A drag of
        // 5 pixels gives 0, 1, 1, 2 and so on up to 5; with 5 / 12 taken first, every step would
        // be 0. The last step lands on the release point.
        QTest::mouseMove(_window.get(), *from + by * i / steps, 16);
        waitForFrame(Timeout(1000));
    }
    if (!_window)
        return ::testing::AssertionFailure() << "the app went during the drag";
    QTest::mouseRelease(_window.get(), Qt::LeftButton, Qt::NoModifier, *from + by, 16);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult UiDriver::longPress(const QString& objectName, Timeout limit) {
    std::string why;
    const std::optional<QPoint> at = restingCentre(objectName, limit, &why);
    if (!at)
        return ::testing::AssertionFailure() << why;
    return longPressAt(*at);
}

::testing::AssertionResult UiDriver::longPressAt(QPoint at) {
    if (!_window)
        return ::testing::AssertionFailure() << "the app is not running";
    if (!QRect(QPoint(0, 0), _window->size()).contains(at))
        return ::testing::AssertionFailure() << "(" << at.x() << ", " << at.y() << ") is outside the window";
    // Press and hold is timed by the handlers' own timers: the button stays down that long.
    const int hold = QGuiApplication::styleHints()->mousePressAndHoldInterval() + 100;
    QTest::mousePress(_window.get(), Qt::LeftButton, Qt::NoModifier, at);
    QElapsedTimer held;
    held.start();
    // Waits with events handled, so the handlers' timers can fire. The limit lies a second beyond
    // the hold, so that the elapsed time ends the wait: an interval of 800 ms gives a hold of 900
    // and a limit of 1900.
    waitUntil([&] { return held.elapsed() >= hold || !_window; }, Timeout(hold + 1000));
    if (!_window)
        return ::testing::AssertionFailure() << "the app went during the press";
    QCoreApplication::processEvents(); // the handlers' own timers, due by now
    QTest::mouseRelease(_window.get(), Qt::LeftButton, Qt::NoModifier, at, hold);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult UiDriver::typeText(const QString& objectName, const QString& text, Timeout limit) {
    std::string why;
    QQuickItem* item = waitForVisible(objectName, limit, &why);
    if (!item)
        return ::testing::AssertionFailure() << why;
    if (!item->hasActiveFocus()) {
        item->forceActiveFocus(Qt::MouseFocusReason);
        if (!waitUntil([&] { return item->hasActiveFocus(); }, limit))
            return ::testing::AssertionFailure() << "\"" << objectName.toStdString() << "\" takes no focus";
    }
    // The focus may rest on an inner item, when the named one is a focus scope around the actual
    // text input. The event has to go to the item that holds it.
    auto* target = qobject_cast<QQuickItem*>(_window->focusObject());
    if (!target || !(target->flags() & QQuickItem::ItemAcceptsInputMethod))
        return ::testing::AssertionFailure() << "\"" << objectName.toStdString() << "\" takes no text";
    // The whole text arrives as one commit, as from an input method, so characters that no key
    // produces work too. It goes in at the cursor and does not replace what is there; clearText()
    // does that.
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(target, &commit);
    QCoreApplication::processEvents();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult UiDriver::clickInList(const QString& listName, const QString& objectName) {
    // Neither lookup waits. The view must already have created the row, though it may be scrolled
    // out of sight.
    QQuickItem* list = find(listName);
    QQuickItem* row = find(objectName);
    if (!list || !row)
        return ::testing::AssertionFailure() << "no " << (list ? objectName : listName).toStdString();
    // The row's place within the content, which does not depend on how far the list is scrolled
    // now.
    const QPointF at = row->mapToItem(list->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
    const qreal contentHeight = list->property("contentHeight").toReal();
    // Leaves 80 pixels above the row, within what the list can scroll. With content 1200 high in a
    // list of 500, a row at 1000 asks for 920 and gets 700, and a row at 30 gets 0. The inner max
    // keeps the upper bound from falling below 0 when the content is shorter than the list.
    const qreal target = std::clamp(at.y() - 80, 0.0, std::max(0.0, contentHeight - list->height()));
    list->setProperty("contentY", target);
    // Lets the list lay itself out at the new position before click() looks for the row.
    if (auto drawn = waitForFrame(); !drawn)
        return drawn;
    return click(objectName);
}

::testing::AssertionResult UiDriver::clearText(const QString& objectName) {
    QQuickItem* field = find(objectName);
    if (!field)
        return ::testing::AssertionFailure() << "\"" << objectName.toStdString() << "\" not shown";
    // Keys go to whatever has the focus in the window, so the field must take it before select-all
    // and Backspace are sent.
    field->forceActiveFocus();
    if (auto ok = pressKey(Qt::Key_A, Qt::ControlModifier); !ok)
        return ok;
    return pressKey(Qt::Key_Backspace);
}

::testing::AssertionResult UiDriver::chooseInFileDialog(const QString& path) {
    if (auto shown = waitForProperty(QStringLiteral("appFileDialog"), "opened", true); !shown)
        return shown;
    // typeText() inserts, so a path already in the field would become part of the new one.
    if (auto cleared = clearText(QStringLiteral("fileDialogPath")); !cleared)
        return cleared;
    if (auto typed = typeText(QStringLiteral("fileDialogPath"), path); !typed)
        return typed;
    if (auto entered = pressKey(Qt::Key_Return); !entered)
        return entered;
    // The dialog has to close before the test goes on; if it still shows at the limit, the failure
    // names the path that was entered.
    if (!waitUntil([this] { return findObject(QStringLiteral("appFileDialog")) == nullptr; }))
        return ::testing::AssertionFailure() << "the file dialog stayed open on " << path.toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult UiDriver::endFileDialogWith(const QString& button) {
    // Waits for `opened`, not just for the dialog to show, as it takes no input while it is still
    // coming in. `button` is the object name of the button that ends it.
    if (auto shown = waitForProperty(QStringLiteral("appFileDialog"), "opened", true); !shown)
        return shown;
    if (auto pressed = click(button); !pressed)
        return pressed;
    if (!waitUntil([this] { return findObject(QStringLiteral("appFileDialog")) == nullptr; }))
        return ::testing::AssertionFailure() << "the file dialog stayed open";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult UiDriver::cancelFileDialog() {
    return endFileDialogWith(QStringLiteral("fileDialogCancel"));
}

::testing::AssertionResult UiDriver::acceptFileDialog() {
    return endFileDialogWith(QStringLiteral("fileDialogAccept"));
}

::testing::AssertionResult UiDriver::pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    if (!_window)
        return ::testing::AssertionFailure() << "the app is not running";
    QTest::keyClick(_window.get(), key, modifiers);
    QCoreApplication::processEvents();
    return ::testing::AssertionSuccess();
}

QStringList UiDriver::qmlWarnings() const {
    // Returns a copy taken under the lock, so the caller can read it while other threads go on
    // adding.
    const QMutexLocker locked(&warningsLock);
    return qmlWarningsSeen;
}

::testing::AssertionResult UiDriver::noQmlWarnings() const {
    // Judges everything since the driver was built or the list was last cleared, earlier runs of
    // the app included.
    const QStringList seen = qmlWarnings();
    if (seen.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "QML warned:\n" << seen.join(QLatin1Char('\n')).toStdString();
}

void UiDriver::clearQmlWarnings() {
    // For a test that provokes a warning on purpose: noQmlWarnings() then judges only what comes
    // after.
    const QMutexLocker locked(&warningsLock);
    qmlWarningsSeen.clear();
}

QImage UiDriver::grab() {
    if (!_window)
        return {};
    // Brought to one format whatever the window delivers, so tests can compare pixels as
    // 0xAARRGGBB: opaque red is 0xffff0000. Without a running app the image is null.
    return _window->grabWindow().convertToFormat(QImage::Format_ARGB32);
}

} // namespace zeltavo::test
