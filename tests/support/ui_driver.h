#pragma once

// The screens' test road: the real app on the host's window in the test process, against the
// in-process test server on a free loopback port, with doubles for the platform services that
// cannot run here. Other people are headless clients (repo_client.h) or server stories.
//
//     UiDriver ui;                                   // the server listens; the app is not running
//     ui.start();                                    // signed out: the onboarding screen
//     ASSERT_TRUE(ui.waitForItem("onboardingScreen"));
//     ASSERT_TRUE(ui.typeText("nicknameField", "Zoë 😀"));
//     ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
//     ASSERT_TRUE(ui.waitForProperty("roomsScreen", "visible", true));
//     ui.restart();                                  // keychain, folder and preferences kept
//
// Items are found by objectName in the window's item tree, the overlay (sheets, popups) included;
// of several visible ones the last in stacking order (the one drawn on top) is taken. Actions go
// through the window as a user's would (QTest mouse and key events, text as the input method
// commits it), so whatever covers the item gets the click. Every wait has a time limit and
// returns false when it passes; nothing sleeps for a fixed time. A flow may end with
// `EXPECT_TRUE(ui.noQmlWarnings())`: the driver collects what the app's QML warned about.
//
// One app per process: the media store, the media headers and the host override are
// process-wide, so a second driver while one exists throws std::logic_error.
//
// Run under a real (virtual) display, like every ui suite: `xvfb-run -a -s "-screen 0 1280x1024x24"`.

#include "answering_photo_picker.h"
#include "answering_qr_scanner.h"
#include "core/session.h"
#include "platform/clipboard.h"
#include "platform/deep_links.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/photo_library.h"
#include "platform/settings_preferences.h"
#include "recording_file_launcher.h"
#include "scripted_pickers.h"
#include "scripted_save_dialog.h"
#include "test_server.h"

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QQuickItem;

namespace zeltavo {
class App;
class MainHostWindow;
class Navigator;
class Providers;
class RootController;
} // namespace zeltavo

namespace zeltavo::test {

class UiDriver {
public:
    using Timeout = std::chrono::milliseconds;
    static constexpr Timeout defaultTimeout{10000};

    // Starts the test server and points the client's host at it; the app is not started.
    UiDriver();
    // Shuts the app down cleanly, then the server.
    ~UiDriver();
    UiDriver(const UiDriver&) = delete;
    UiDriver& operator=(const UiDriver&) = delete;

    TestServer& server() { return *_server; }

    // ---- the app
    // Creates the window, runs the app in it and waits until the root view is up and the window
    // is exposed. Fails the test (and returns false) when it does not come up in time.
    ::testing::AssertionResult start();
    // Shuts the app down and starts it again on the same keychain, folder and preferences file.
    ::testing::AssertionResult restart();
    // What stop() does with the sheets still open: closes them first as a user would, or leaves
    // them for the window to take down, as when the program quits.
    enum class OpenSheets { Close, GoWithTheWindow };
    // Closes the sheets left open (their callers get what a dismissal gives), disposes the
    // session's services, closes the window and waits until the database and its worker are
    // gone. Nothing of the app outlives this.
    void stop(OpenSheets sheets = OpenSheets::Close);
    bool running() const { return _window != nullptr; }

    MainHostWindow* window() const { return _window.get(); }
    App* app() const;
    Providers* providers() const;
    RootController* root() const;
    Navigator* navigator() const;

    // ---- the platform doubles, kept over a restart
    MemorySecureStore& keychain() { return *_keychain; }
    QString folder() const { return _folder.path(); }
    // The preferences file of the running app (a new store over the same file at each start).
    SettingsPreferences& preferences() { return *_preferences; }
    // Both notification questions count as asked. Before start: the rooms screen asks after its
    // first frame, and on a busy machine that frame may come after the test opened a room, so the
    // sheet would lie over it and take the clicks.
    void answerNotificationPrompts();
    AnsweringQrScanner& scanner() { return *_scanner; }
    std::shared_ptr<AnsweringQrScanner> scannerPtr() const { return _scanner; }
    AnsweringPhotoPicker& photoPicker() { return *_photoPicker; }
    // The composer's photo and file pickers: they answer what the test queued.
    ScriptedImagePicker& imagePicker() { return *_imagePicker; }
    ScriptedFilePicker& filePicker() { return *_filePicker; }
    // Where a chat export is saved: the path the test queued.
    ScriptedSaveDialog& saveDialog() { return *_saveDialog; }
    // From the next start on, the real pickers and save dialog the program registers (the app's
    // file dialog in the window) instead of the doubles above.
    void useRealPickers(bool real = true) { _realPickers = real; }
    // The system's file opener: records the files handed to it and answers its exit code.
    RecordingFileLauncher& fileLauncher() { return *_fileLauncher; }
    // Pictures saved to the photo library land here (the real Pictures-folder service), and
    // received files that are only saved in downloadFolder().
    QString picturesFolder() const { return _folder.filePath(QStringLiteral("Pictures")); }
    QString downloadFolder() const { return _folder.filePath(QStringLiteral("Downloads")); }
    // The app's clipboard: this process's own, kept over a restart, never the display's.
    MemoryClipboard& clipboard() { return *_clipboard; }
    // The links of the running app; the launch link of the next start.
    ManualDeepLinks& deepLinks() { return *_deepLinks; }
    void setLaunchLink(std::optional<QString> link) { _launchLink = std::move(link); }

    // ---- sessions
    // A user the server made directly.
    Session storyAccount(const QString& nickname);
    // Stores `session` in the keychain as the app does, so the next start is signed in.
    void storeSession(const Session& session);
    // The session the app keeps in the keychain, if any.
    std::optional<Session> storedSession();

    // ---- finding items
    // The visible item of that objectName drawn on top, or null.
    QQuickItem* find(const QString& objectName) const;
    // Every item of that objectName in the tree, visible or not, in stacking order.
    QList<QQuickItem*> findAll(const QString& objectName) const;
    // An object of that name that is not an item (a Popup, a Drawer, a Timer), or the visible
    // item; popups count only while open. Null when none.
    QObject* findObject(const QString& objectName) const;

    // ---- waiting
    bool waitUntil(const std::function<bool()>& done, Timeout limit = defaultTimeout);
    ::testing::AssertionResult waitForItem(const QString& objectName, Timeout limit = defaultTimeout);
    ::testing::AssertionResult waitForGone(const QString& objectName, Timeout limit = defaultTimeout);
    // Until the object (findObject) has the property at `value`; the property's last value is in
    // the failure message.
    ::testing::AssertionResult waitForProperty(const QString& objectName, const char* property,
                                               const QVariant& value, Timeout limit = defaultTimeout);
    // Until the window has drawn a frame after this call.
    ::testing::AssertionResult waitForFrame(Timeout limit = defaultTimeout);

    // ---- acting
    // Left click at the centre of the visible item (waited for up to `limit`).
    ::testing::AssertionResult click(const QString& objectName, Timeout limit = defaultTimeout);
    // The same for an item found otherwise (one row of a list, by its data).
    ::testing::AssertionResult click(QQuickItem* item, Timeout limit = defaultTimeout);
    // A click at a point of the window, whatever is drawn there.
    ::testing::AssertionResult clickAt(QPoint at, Qt::MouseButton button = Qt::LeftButton);
    // Right click at the centre of the visible item, as a desktop user opens a menu.
    ::testing::AssertionResult rightClick(const QString& objectName, Timeout limit = defaultTimeout);
    ::testing::AssertionResult rightClick(QQuickItem* item, Timeout limit = defaultTimeout);
    // Moves the pointer onto the centre of the visible item, as a hand hovering it (no button).
    ::testing::AssertionResult hover(const QString& objectName, Timeout limit = defaultTimeout);
    // Scrolls the Flickable or ListView `listName` until the item is in view (a little below
    // the top), then clicks it.
    ::testing::AssertionResult clickInList(const QString& listName, const QString& objectName);
    // Presses at the centre of the visible item, moves by `by` in small steps, one frame apart,
    // and releases there.
    ::testing::AssertionResult drag(const QString& objectName, QPoint by, Timeout limit = defaultTimeout);
    // Holds the left button at the item's centre past the press-and-hold time, then releases.
    ::testing::AssertionResult longPress(const QString& objectName, Timeout limit = defaultTimeout);
    // The same at a point of the window, whatever is drawn there.
    ::testing::AssertionResult longPressAt(QPoint at);
    // Gives the item focus (unless it has it) and commits `text` as the input method would, at
    // the cursor: any characters, emoji included, and the field's edit handling runs.
    ::testing::AssertionResult typeText(const QString& objectName, const QString& text,
                                        Timeout limit = defaultTimeout);
    // Gives the field focus and empties it as a user would: select all, then Backspace.
    ::testing::AssertionResult clearText(const QString& objectName);
    // A key press and release to the window's focused item (Enter, Escape, Tab, Backspace...).
    ::testing::AssertionResult pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // The app's file dialog, as a person uses it: waits for it, types `path` into its field
    // (relative to the folder shown, or absolute) and presses Enter; or presses its Cancel.
    ::testing::AssertionResult chooseInFileDialog(const QString& path);
    ::testing::AssertionResult cancelFileDialog();
    // Taps the dialog's accept button on what its rows chose; true once the dialog is gone. A
    // closing dialog still takes every press until its fade ends.
    ::testing::AssertionResult acceptFileDialog();
    // The window as drawn now.
    QImage grab();

    // Warnings the app's QML printed since the driver was made (or last cleared): a binding on
    // null, a script error, a file that did not load.
    QStringList qmlWarnings() const;
    ::testing::AssertionResult noQmlWarnings() const;
    void clearQmlWarnings();

private:
    ::testing::AssertionResult press(const QString& objectName, Qt::MouseButton button, Timeout limit);
    ::testing::AssertionResult press(QQuickItem* item, Qt::MouseButton button, Timeout limit);
    // Taps one of the file dialog's buttons; true once the dialog is gone.
    ::testing::AssertionResult endFileDialogWith(const QString& button);
    QQuickItem* waitForVisible(const QString& objectName, Timeout limit, std::string* why);
    void closeOpenPopups();
    std::optional<QPoint> restingCentre(const QString& objectName, Timeout limit, std::string* why);
    std::optional<QPoint> restingCentre(QQuickItem* item, const QString& objectName, Timeout limit,
                                        std::string* why);

    std::unique_ptr<TestServer> _server;
    QTemporaryDir _folder;
    std::shared_ptr<MemorySecureStore> _keychain = std::make_shared<MemorySecureStore>();
    std::shared_ptr<SettingsPreferences> _preferences;
    std::shared_ptr<AnsweringQrScanner> _scanner = std::make_shared<AnsweringQrScanner>();
    std::shared_ptr<AnsweringPhotoPicker> _photoPicker = std::make_shared<AnsweringPhotoPicker>();
    std::shared_ptr<MemoryClipboard> _clipboard = std::make_shared<MemoryClipboard>();
    std::shared_ptr<ScriptedImagePicker> _imagePicker = std::make_shared<ScriptedImagePicker>();
    std::shared_ptr<ScriptedFilePicker> _filePicker = std::make_shared<ScriptedFilePicker>();
    std::shared_ptr<ScriptedSaveDialog> _saveDialog = std::make_shared<ScriptedSaveDialog>();
    std::shared_ptr<RecordingFileLauncher> _fileLauncher = std::make_shared<RecordingFileLauncher>();
    std::shared_ptr<ManualDeepLinks> _deepLinks = std::make_shared<ManualDeepLinks>();
    std::optional<QString> _launchLink;
    bool _realPickers = false;
    struct Running;
    std::unique_ptr<Running> _run;
    std::unique_ptr<MainHostWindow> _window;
};

} // namespace zeltavo::test
