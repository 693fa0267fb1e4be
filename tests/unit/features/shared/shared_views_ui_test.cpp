/*
 * Drives the shared views in a real window with mouse and key events, then reads their QML
 * properties to see what they answered. The first fixture wraps a piece of QML in a root item,
 * shows it and offers helpers to find, click, open and close things. The second builds on it with
 * the app's home page, providers, navigator and root controller, and tests the C++ functions that
 * open these views. Those tests start a call, act on the view it opened, and only then wait for
 * its answer. In both, a result is read after the view has closed, and what was found in one scene
 * is looked up again in the next.
 */
#include "core/api/api_client.h"
#include "core/config.h"
#include "core/l10n/catalog_object.h"
#include "core/l10n/locale_controller.h"
#include "core/session.h"
#include "core/settings/invite_ttl_days_notifier.h"
#include "core/theme/z_theme.h"
#include "data/media_image_loader.h"
#include "features/shared/qr_scan_controller.h"
#include "features/shared/shared_dialogs.h"
#include "features/shared/shared_views.h"
#include "features/shell/app.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "features/theme/theme_tokens.h"
#include "http_fixture.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/qr_scanner.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"
#include "system_clipboard_lock.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqml.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>

using namespace zeltavo;
using zeltavo::test::runTask;
using zeltavo::test::waitUntil;

namespace {

// The parse result is used unchecked: the "en" tag has to be a known locale.
AppLocalizations english() {
    return lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
}

// A scanner without a camera whose picture files hold the codes the test queues.
class QueuedQrScanner : public QrScanner {
public:
    bool hasCamera() const override { return false; }
    std::unique_ptr<QrCameraSession> startCamera(QObject*, CameraHandlers) override { return nullptr; }
    QCoro::Task<QStringList> decodeFile(QString) override {
        // The path is ignored: each call takes the next queued batch, and an empty queue gives an
        // empty list. The batch is copied first, because `pop_front` destroys the element.
        QStringList codes = batches.empty() ? QStringList() : batches.front();
        if (!batches.empty())
            batches.pop_front();
        co_return codes;
    }
    // A test can also read its size to learn how many pictures have been decoded so far.
    std::deque<QStringList> batches;
};

// A window holding one scene; the scene's root has a `catalog` property with the English catalog.
class SharedViewsUiTest : public ::testing::Test {
protected:
    SharedViewsUiTest() {
        // Runs once per process, before the first scene, because the style has to be chosen before
        // any Qt Quick Controls are loaded. The font result is kept, so if it failed, each later
        // test reports it too.
        static const bool styled = [] {
            QQuickStyle::setStyle(QStringLiteral("Material"));
            return registerAppFonts();
        }();
        EXPECT_TRUE(styled);
        App::prepareEngine(*view.engine());
        // The root item follows the window, so points given to `clickAt` relate to the 360 by 640
        // size that the fixtures set.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
    }

    // Returns null when the scene does not compile or can't be created, after recording the QML
    // errors, so callers check it with ASSERT_NE. Keys in `properties` must be declared in the
    // scene.
    QQuickItem* load(const QByteArray& body, const QVariantMap& properties = {}) {
        QQmlComponent component(view.engine());
        // The body is pasted inside the root item, so it can hold property declarations beside the
        // view, such as `property QtObject choice: null`, and reach them through the id `scene`.
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Zeltavo\nItem {\n"
                          "id: scene\nproperty QtObject catalog: null\n" +
                              body + "\n}\n",
                          QUrl(QStringLiteral("qrc:/probe/Scene.qml")));
        QVariantMap initial = properties;
        // Inserted last, so the English catalog wins over an entry of the same name. As an initial
        // property it is already set when bindings such as `scene.catalog` are first worked out.
        initial.insert(QStringLiteral("catalog"), QVariant::fromValue<QObject*>(&catalog));
        QStringList errors;
        // Qt 6.4 crashes creating a component that failed to compile: ask first.
        QObject* object = component.isReady() ? component.createWithInitialProperties(initial) : nullptr;
        for (const QQmlError& e : component.errors())
            errors << e.toString();
        EXPECT_NE(object, nullptr) << errors.join(QLatin1Char('\n')).toStdString();
        if (!object)
            return nullptr;
        // The new root takes the place of the former one. Pointers into an earlier scene are of no
        // use after this call.
        view.setContent(QUrl(), &component, object);
        view.resize(360, 640);
        view.show();
        // Mouse and key events count on a window that is on screen, so nothing is sent before it
        // is exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        return view.rootObject();
    }

    // By object name among QObject children and visual children (a repeater's rows have no
    // QObject parent).
    static QObject* search(QObject* from, const QString& name) {
        // A null start is allowed, since the view may not have a root yet.
        if (!from)
            return nullptr;
        if (from->objectName() == name)
            return from;
        // Depth first, and the first match wins. Popups are objects but not items, so this loop is
        // the one that reaches them.
        for (QObject* child : from->children())
            if (QObject* found = search(child, name))
                return found;
        // Only children with another QObject parent are followed here. The rest were already
        // covered by the loop above and would be searched twice.
        if (auto* item = qobject_cast<QQuickItem*>(from))
            for (QQuickItem* child : item->childItems())
                if (child->parent() != from)
                    if (QObject* found = search(child, name))
                        return found;
        return nullptr;
    }
    // A popup does not convert to QQuickItem, so it has to be asked for as `find<QObject>`; with
    // the default type the lookup fails even though the name exists. A miss is recorded as a
    // failure but does not end the test.
    template <typename T = QQuickItem> T* find(const char* name) {
        auto* found = qobject_cast<T*>(search(view.rootObject(), QString::fromLatin1(name)));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    void click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        // The centre is in the item's own coordinates and has to be mapped to the scene: a 48 by
        // 48 avatar is clicked 24 pixels in from its corner, wherever the layout put it.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
    }
    void clickAt(QPoint point) { QTest::mouseClick(&view, Qt::LeftButton, {}, point); }

    static bool opened(QObject* popup) { return popup && popup->property("opened").toBool(); }
    // Returns once the enter transition is over, or false if that takes too long. A click on a
    // sheet that is still moving could miss its button.
    bool open(QObject* popup) {
        QMetaObject::invokeMethod(popup, "open");
        return waitUntil([&] { return opened(popup); });
    }
    // Waits for `visible` to turn false, which happens after the exit transition; `opened` is
    // already false while the popup is still leaving. The popup must not be null.
    static bool closed(QObject* popup) {
        return waitUntil([&] { return !popup->property("visible").toBool(); });
    }

    // Declared before the view, so it is destroyed after it: the scene's bindings hold a bare
    // pointer to the catalog.
    CatalogObject catalog{english()};
    QQuickView view;
};

// The ways a case ends a popup. The text prompt has two ways to accept, so its test gives Confirm
// and Cancel meanings of their own.
enum class Close { Confirm, Cancel, Escape, Outside };

TEST_F(SharedViewsUiTest, ConfirmSheetIsTrueOnlyForItsConfirmButton) {
    const struct {
        const char* what;
        Close how;
        bool result;
    } cases[] = {
        {"confirm", Close::Confirm, true},
        {"cancel", Close::Cancel, false},
        {"escape", Close::Escape, false},
        {"tap outside", Close::Outside, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case loads a fresh sheet, so the result of the case before can't pass for this
        // one's.
        ASSERT_NE(load(R"(ZConfirmSheet { objectName: "sheet"; catalog: scene.catalog; title: "Leave?"
                          body: "You can come back with a new invite."; confirmLabel: "Leave"; danger: true })"),
                  nullptr);
        QObject* sheet = find<QObject>("sheet");
        ASSERT_TRUE(open(sheet));
        EXPECT_EQ(find("cancelButton")->property("text").toString(), QStringLiteral("Cancel"));
        // No theme is chosen in this scene, so the colour expected is the danger colour of the
        // light quiet teal theme.
        EXPECT_EQ(find("confirmButton")->property("textColor").value<QColor>(),
                  QColor::fromRgba(ZColors::of(ZThemeId::quietTeal, Brightness::light).danger));
        switch (c.how) {
        case Close::Confirm:
            click(find("confirmButton"));
            break;
        case Close::Cancel:
            click(find("cancelButton"));
            break;
        case Close::Escape:
            QTest::keyClick(&view, Qt::Key_Escape);
            break;
        case Close::Outside:
            // Halfway across the 360 pixel window and near its top, a place the sheet leaves free.
            clickAt(QPoint(180, 20));
            break;
        }
        ASSERT_TRUE(closed(sheet));
        // Comparing variants checks the type as well. A sheet that closed without setting `result`
        // would not equal false and would fail here.
        EXPECT_EQ(sheet->property("result"), QVariant(c.result));
    }
}

TEST_F(SharedViewsUiTest, TextPromptGivesTheTrimmedTextOrNothing) {
    // The clipboard belongs to the whole system, so the lock is held until the test ends and other
    // tests that take it can't change the text between copy and paste.
    const test::SystemClipboardLock clipboardLock; // a case pastes
    const struct {
        const char* what;
        // Pasted into the QML source as it is, so it must not hold quotes or backslashes.
        const char* initial;
        const char* typed;
        int maxLength;
        Close how;
        // No value means the prompt was left without an answer. An empty string is an answer: only
        // blanks were typed and then accepted.
        std::optional<QString> result;
        QString pasted = {}; // pasted into the field from the clipboard, before typing
    } cases[] = {
        {"a word between blanks, Enter", "", "  mina  ", 30, Close::Confirm, QStringLiteral("mina")},
        {"only blanks, the button", "", "   ", 30, Close::Cancel, QString()},
        {"the initial text kept", "Old name", "", 30, Close::Cancel, QStringLiteral("Old name")},
        {"at most maxLength characters", "", "abcdefgh", 5, Close::Confirm, QStringLiteral("abcde")},
        {"a pasted emoji at the limit stays whole", "", "", 5, Close::Confirm,
         QStringLiteral("abcd\U0001F600"), QStringLiteral("abcd\U0001F600\U0001F600")},
        {"escape", "draft", "x", 30, Close::Escape, std::nullopt},
        {"tap outside", "draft", "", 30, Close::Outside, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(load(QByteArray(R"(ZTextPrompt { objectName: "sheet"; title: "Name"; hint: "Your name"
                                     confirmLabel: "Save"; maxLength: )") +
                       QByteArray::number(c.maxLength) + "; initial: \"" + c.initial + "\" }"),
                  nullptr);
        QObject* sheet = find<QObject>("sheet");
        ASSERT_TRUE(open(sheet));
        QQuickItem* field = find("promptField");
        ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); })); // takes focus at once
        if (!c.pasted.isEmpty()) {
            QGuiApplication::clipboard()->setText(c.pasted);
            // The shortcut goes to whatever has the focus, which is why the wait for the field
            // comes first. Four letters and two emoji are 6 characters; with a limit of 5 the last
            // emoji is dropped whole.
            QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
        }
        // Each character is sent as a key of its own, so the limit is applied while typing: of
        // "abcdefgh" the last three keys change nothing.
        for (const char* key = c.typed; *key; ++key)
            QTest::keyClick(&view, *key);
        switch (c.how) {
        case Close::Confirm:
            QTest::keyClick(&view, Qt::Key_Return);
            break;
        case Close::Cancel: // here: the confirm button
            click(find("promptConfirm"));
            break;
        case Close::Escape:
            QTest::keyClick(&view, Qt::Key_Escape);
            break;
        case Close::Outside:
            clickAt(QPoint(180, 20));
            break;
        }
        ASSERT_TRUE(closed(sheet));
        const QVariant result = sheet->property("result");
        if (c.result) {
            // The type is checked too, because an undefined result also turns into an empty string
            // and the row of blanks would pass without it.
            EXPECT_EQ(result.typeId(), QMetaType::QString);
            EXPECT_EQ(result.toString(), *c.result);
        } else {
            // Leaving by Escape or by a tap outside gives undefined, even when the field held a
            // draft.
            EXPECT_FALSE(result.isValid()) << result.toString().toStdString();
        }
    }
}

// Batches go straight to the page's own handler, without a controller. They are sent in a row with
// no event processing between them, so the later ones arrive while the page is already closing.
TEST_F(SharedViewsUiTest, ScannerPageTakesExactlyTheFirstNonEmptyValue) {
    const struct {
        const char* what;
        // Each inner list is one detection, which may hold several codes. A first code that is
        // empty spoils its whole batch: the batch with "second" behind an empty code gives
        // nothing.
        QList<QStringList> batches;
        std::optional<QString> result;
    } cases[] = {
        {"three detections in quick succession",
         {{QStringLiteral("https://zeltavo.app/r/one")}, {QStringLiteral("two")}, {QStringLiteral("three")}},
         QStringLiteral("https://zeltavo.app/r/one")},
        {"an empty first code, then a value",
         {{QString()}, {QStringLiteral("later")}},
         QStringLiteral("later")},
        {"an empty batch, then a value", {{}, {QStringLiteral("after")}}, QStringLiteral("after")},
        {"only the first code of a batch counts", {{QString(), QStringLiteral("second")}}, std::nullopt},
        {"nothing found", {{}, {QString()}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(load(R"(QrScanPage { objectName: "page"; catalog: scene.catalog; title: "Scan QR"
                          hint: "Fit the invite QR inside the frame." })"),
                  nullptr);
        QObject* page = find<QObject>("page");
        // The old SIGNAL form finds the signal by name at run time, as the page is known here only
        // as a QObject. The spy starts before the page opens, so it counts every close.
        QSignalSpy closes(page, SIGNAL(closed()));
        ASSERT_TRUE(open(page));
        for (const QStringList& batch : c.batches)
            QMetaObject::invokeMethod(page, "_onDetect", Q_ARG(QVariant, QVariant(batch)));
        if (c.result) {
            ASSERT_TRUE(closed(page));
            EXPECT_EQ(page->property("result").toString(), *c.result);
        } else {
            // Nothing usable was seen, so the page must still be open and ready to scan. The test
            // then closes it itself and expects no result.
            EXPECT_TRUE(page->property("opened").toBool());
            EXPECT_FALSE(page->property("done").toBool());
            QMetaObject::invokeMethod(page, "close");
            ASSERT_TRUE(closed(page));
            EXPECT_FALSE(page->property("result").isValid());
        }
        // Detections during and after the close change nothing.
        QMetaObject::invokeMethod(page, "_onDetect",
                                  Q_ARG(QVariant, QVariant(QStringList{QStringLiteral("x")})));
        // A second close would answer the caller twice, so the count stays at one even after the
        // extra detection.
        EXPECT_EQ(closes.size(), 1);
        if (c.result) {
            EXPECT_EQ(page->property("result").toString(), *c.result);
        }
    }
}

TEST_F(SharedViewsUiTest, ScannerWithoutACameraSaysSoAndReadsAPictureInstead) {
    auto scanner = std::make_shared<QueuedQrScanner>();
    // The first picture gives an empty code, the second a link, in the order they are decoded.
    scanner->batches = {{QString()}, {QStringLiteral("https://zeltavo.app/r/picture")}};
    QrScanController controller(scanner);
    // The page binds to `scene.scanner`, which is declared after it in the same root. The order in
    // the text does not matter, and the initial property is set in time for the binding.
    ASSERT_NE(load(R"(QrScanPage { objectName: "page"; catalog: scene.catalog; controller: scene.scanner
                      title: "Scan QR"; hint: "hint" }
                      property QtObject scanner: null)",
                   {{QStringLiteral("scanner"), QVariant::fromValue<QObject*>(&controller)}}),
              nullptr);
    QObject* page = find<QObject>("page");
    ASSERT_TRUE(open(page));
    QQuickItem* unavailable = find("cameraUnavailable");
    EXPECT_TRUE(unavailable->isVisible());
    EXPECT_EQ(find("openPicture")->property("text").toString(), QStringLiteral("Choose from album"));

    // The first picture holds an empty code: the page stays; the second one closes it.
    const QUrl picture = QUrl::fromLocalFile(QStringLiteral("/tmp/code.png"));
    controller.decodeFile(picture);
    QCoreApplication::processEvents();
    // One batch left of two shows that the first picture was really read. Without this wait the
    // page would still be open simply because nothing had happened yet.
    EXPECT_TRUE(waitUntil([&] { return scanner->batches.size() == 1; }));
    EXPECT_TRUE(page->property("opened").toBool());
    controller.decodeFile(picture);
    ASSERT_TRUE(closed(page));
    EXPECT_EQ(page->property("result").toString(), QStringLiteral("https://zeltavo.app/r/picture"));

    // The close button leaves with nothing.
    ASSERT_NE(
        load(R"(QrScanPage { objectName: "page"; catalog: scene.catalog; title: "Scan QR"; hint: "" })"),
        nullptr);
    // The scene was loaded again, so the page has to be looked up again before it is used.
    page = find<QObject>("page");
    ASSERT_TRUE(open(page));
    click(find("scanClose"));
    ASSERT_TRUE(closed(page));
    EXPECT_FALSE(page->property("result").isValid());
}

TEST_F(SharedViewsUiTest, InviteTtlPickerTicksTheCurrentLifetimeAndStoresATap) {
    QTemporaryDir dir;
    auto prefs = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
    // Set before the notifier reads it, so the first round starts from 2 days and a pick of 7 is a
    // real change.
    prefs->setInt(InviteTtlDaysNotifier::key, 2);
    InviteTtlDaysNotifier notifier(prefs);
    // The notifier lives across both rounds while the scene and the choice are made anew. The
    // first round goes from 2 to 7, and the second opens with 7 already ticked.
    for (const int pick : {7, 7}) { // the second pick is the current value: it still closes
        SCOPED_TRACE(pick);
        InviteTtlChoice choice(notifier);
        ASSERT_NE(
            load(R"(InviteTtlPicker { objectName: "sheet"; catalog: scene.catalog; choice: scene.choice }
                          property QtObject choice: null)",
                 {{QStringLiteral("choice"), QVariant::fromValue<QObject*>(&choice)}}),
            nullptr);
        QObject* sheet = find<QObject>("sheet");
        ASSERT_TRUE(open(sheet));
        // Read before the tap, since the tap changes it. It decides which one of the four rows
        // should carry the tick.
        const int current = notifier.state();
        for (const int days : {1, 2, 3, 7}) {
            SCOPED_TRACE(days);
            QQuickItem* row = find(QStringLiteral("ttlRow%1").arg(days).toLatin1().constData());
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->property("title").toString(), inviteTtlLabel(days, english()));
            // The word "Default" belongs to the row of one day whatever is chosen; only the tick
            // moves.
            EXPECT_EQ(row->property("subtitle").toString(),
                      days == 1 ? QStringLiteral("Default") : QString());
            EXPECT_EQ(row->property("value").toString(),
                      days == current ? QStringLiteral("\u2713") : QString());
        }
        click(find(QStringLiteral("ttlRow%1").arg(pick).toLatin1().constData()));
        ASSERT_TRUE(closed(sheet));
        // The tap has to reach both the running state and the preferences by the time the sheet is
        // gone.
        EXPECT_EQ(notifier.state(), pick);
        EXPECT_EQ(prefs->getInt(InviteTtlDaysNotifier::key), pick);
    }
}

// A real, decodable picture. Placeholder bytes would fail to load, and the avatar would fall back
// to its letter.
QByteArray pngBytes() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(SharedViewsUiTest, AvatarShowsThePhotoWhenItLoadsAndTheLetterOtherwise) {
    test::HttpFixture server;
    // The end of the path picks the answer: a 404 for "missing.png", the PNG for anything else.
    server.setHandler([](const test::RecordedRequest& request) {
        if (request.path.endsWith("missing.png"))
            return test::CannedResponse::bytes(404, "gone");
        return test::CannedResponse::bytes(200, pngBytes(), "image/png");
    });
    // Relative photo paths are resolved against the API host, so the override has to be in place
    // before a scene is loaded. The loader is cleared so that each photo really has to come from
    // this server.
    Config::overrideHostForTesting(server.hostAndPort());
    MediaImageLoader::instance().clear();
    const struct {
        const char* what;
        const char* photoUrl;
        bool photo;
    } cases[] = {
        {"no photo", "", false},
        {"a photo on the API host", "/uploads/avatars/mina.png", true},
        {"a photo that is gone", "/uploads/avatars/missing.png", false},
        {"not a web URL", "file:///etc/hostname", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(load(QByteArray(R"(ZAvatar { objectName: "avatar"; name: "민아"; size: 48; ring: true
                                     photoUrl: ")") +
                       c.photoUrl + "\" }"),
                  nullptr);
        QQuickItem* avatar = find("avatar");
        // A photo that should appear is waited for. Where none should, there is nothing to wait
        // for, so the test allows a short time for a wrong photo to arrive; the outcome of that
        // wait is not checked, as a row may send no request at all.
        if (c.photo)
            EXPECT_TRUE(waitUntil([&] { return avatar->property("photoShown").toBool(); }));
        else
            waitUntil([&] { return !server.requests().isEmpty(); }, std::chrono::milliseconds(300));
        QCoreApplication::processEvents();
        EXPECT_EQ(avatar->property("photoShown").toBool(), c.photo);
        QQuickItem* letter = find("avatarLetter");
        // The letter's text is set in each case; a photo only hides it. That is why a failed load
        // can show the letter without any further step.
        EXPECT_EQ(letter->property("text").toString(), QStringLiteral("민"));
        EXPECT_EQ(letter->isVisible(), !c.photo);
        // Only a photo reference makes an image to fetch into.
        EXPECT_EQ(avatar->findChild<QQuickItem*>(QStringLiteral("avatarPhoto")) != nullptr, *c.photoUrl != 0);
        EXPECT_DOUBLE_EQ(avatar->property("radius").toDouble(), 16.0);
    }
    Config::overrideHostForTesting(std::nullopt);
    MediaImageLoader::instance().clear();
}

TEST_F(SharedViewsUiTest, WrappedAvatarOpensTheViewerOnlyWithAPhoto) {
    // The same scene is loaded with and without a photo URL, so the URL is the only difference
    // between a tap that opens the viewer and one that does nothing.
    for (const bool withPhoto : {false, true}) {
        SCOPED_TRACE(withPhoto);
        ASSERT_NE(load(QByteArray(R"(
            StackView {
                id: stack
                objectName: "stack"
                anchors.fill: parent
                initialItem: Item {
                    ZProfilePhotoWrap {
                        objectName: "wrap"
                        stackView: stack
                        title: "Mina"
                        photoUrl: ")") +
                       (withPhoto ? "/uploads/avatars/none.png" : "") +
                       R"("
                        ZAvatar { name: "Mina"; size: 48 }
                    }
                }
            })"),
                  nullptr);
        QQuickItem* stack = find("stack");
        QQuickItem* wrap = find("wrap");
        // The wrapper sets no size in this scene, so it has to take the 48 pixels of its avatar.
        // With no width there would be nothing to tap.
        EXPECT_DOUBLE_EQ(wrap->width(), 48);
        click(wrap);
        QCoreApplication::processEvents();
        // The stack counts its first page, so the depth is 2 with the viewer on top and 1 without
        // it. The events are processed first, because in the second case the condition already
        // holds before the click.
        ASSERT_TRUE(waitUntil([&] { return stack->property("depth").toInt() == (withPhoto ? 2 : 1); }));
        // The stack is busy while a page moves in. The back button is clicked by its position, so
        // it has to have come to rest.
        EXPECT_TRUE(waitUntil([&] { return !stack->property("busy").toBool(); }));
        if (!withPhoto)
            continue;
        // The photo itself need not load: only the title and URL handed over by the wrapper are
        // checked.
        auto* viewer = stack->property("currentItem").value<QQuickItem*>();
        ASSERT_NE(viewer, nullptr);
        EXPECT_EQ(viewer->property("title").toString(), QStringLiteral("Mina"));
        EXPECT_EQ(viewer->property("photoUrl").toString(), QStringLiteral("/uploads/avatars/none.png"));
        // Searched below the viewer only, so a back button elsewhere in the window can't be taken
        // for it.
        click(viewer->findChild<QQuickItem*>(QStringLiteral("appBarBack")));
        EXPECT_TRUE(waitUntil([&] { return stack->property("depth").toInt() == 1; }));
    }
}

// The C++ entry points open the views through the app's navigator and root view, and answer
// when the view has closed, however it closed.
class SharedDialogsTest : public SharedViewsUiTest {
protected:
    SharedDialogsTest() {
        // Set before the providers are built, so that nothing they start can use another host.
        Config::overrideHostForTesting(QStringLiteral("localhost:1")); // the repository stays offline
        ProvidersOptions options;
        // With a session given at the start, the home page comes up for a user who is already
        // signed in and no login is needed.
        options.initialSession = Session(QStringLiteral("00000000-0000-4000-8000-000000000001"),
                                         QStringLiteral("00000000-0000-4000-8000-000000000002"),
                                         QStringLiteral("mina"), QStringLiteral("token"));
        // Preferences and directories live in the temporary folder and secrets in memory, so the
        // tests neither read nor change the settings of the user who runs them.
        options.prefs = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
        options.secureStore = std::make_shared<MemorySecureStore>();
        options.directories = std::make_shared<RootedDirectories>(dir.path());
        providers = std::make_unique<Providers>(std::move(options));
        controller = std::make_unique<RootController>(*providers, navigator, RootController::Hooks{});
        // Initial properties only count if they are given before `setSource`, which creates the
        // root view.
        view.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(controller.get())}});
        view.setSource(App::homePage());
        view.resize(360, 640);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        // The functions under test open their views through the navigator, so it must be ready
        // before any test body runs.
        EXPECT_TRUE(navigator.ready());
    }
    ~SharedDialogsTest() override {
        // Runs to its end while the providers, the controller and the view are still alive,
        // because the members are destroyed only after this body.
        runTask(providers->shutdown());
        Config::overrideHostForTesting(std::nullopt);
    }

    // The catalog comes from the running locale controller, as in the app, and not from the
    // fixture's own English one.
    QObject* catalogObject() const { return providers->locale().catalogObject(); }
    // The view the navigator opened, once it is open.
    QObject* openView(const char* name) {
        // Looked up again on each try, since the view appears some time after the call that asked
        // for it. Null counts as not open.
        QObject* found = nullptr;
        waitUntil([&] {
            found = search(view.rootObject(), QString::fromLatin1(name));
            return opened(found);
        });
        EXPECT_TRUE(opened(found)) << name;
        return found;
    }

    // Destroyed in reverse order: the controller goes before the navigator and the providers it
    // was built with, and the folder with the preferences goes last.
    QTemporaryDir dir;
    std::unique_ptr<Providers> providers;
    Navigator navigator;
    std::unique_ptr<RootController> controller;
};

TEST_F(SharedDialogsTest, ConfirmAndTextPromptAnswerWhenTheyClose) {
    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm);
        // The sheet is shown without waiting for the task, so the test can press a button first
        // and collect the answer afterwards. Waiting here would block, as nobody would close the
        // sheet.
        auto asking = showZConfirmSheet(navigator, catalogObject(), QStringLiteral("Delete?"),
                                        QStringLiteral("It goes for good."), QStringLiteral("Delete"), true);
        ASSERT_NE(openView("zConfirmSheet"), nullptr);
        if (confirm)
            click(find("confirmButton"));
        else
            QTest::keyClick(&view, Qt::Key_Escape);
        // True comes from the confirm button, false from Escape; the task ends in both cases.
        EXPECT_EQ(runTask(std::move(asking)), confirm);
    }
    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm);
        // The initial text has blanks around it: accepting it unchanged gives "Book club", so
        // trimming applies to it just as to typed text.
        auto asking = showZTextPrompt(navigator, QStringLiteral("Room name"), QStringLiteral("Name"),
                                      QStringLiteral("  Book club "), 50, QStringLiteral("Save"));
        ASSERT_NE(openView("zTextPrompt"), nullptr);
        QTest::keyClick(&view, confirm ? Qt::Key_Return : Qt::Key_Escape);
        EXPECT_EQ(runTask(std::move(asking)),
                  confirm ? std::optional<QString>(QStringLiteral("Book club")) : std::nullopt);
    }
}

TEST_F(SharedDialogsTest, ScanGivesTheFirstNonEmptyValueOrNothing) {
    auto scanner = std::make_shared<QueuedQrScanner>();
    // One batch for each decode call below: an empty code to be passed over, the link that ends
    // the scan and a late one that must not replace it.
    scanner->batches = {
        {QString()}, {QStringLiteral("https://zeltavo.app/r/Xy12")}, {QStringLiteral("late")}};
    auto scanning = scanQrCode(navigator, scanner, catalogObject(), QStringLiteral("Fit the QR"),
                               QStringLiteral("Scan QR"));
    QObject* page = openView("qrScanPage");
    ASSERT_NE(page, nullptr);
    // The controller is made inside `scanQrCode`, so the test gets it from the page to start
    // decoding.
    auto* scan = qobject_cast<QrScanController*>(page->property("controller").value<QObject*>());
    ASSERT_NE(scan, nullptr);
    EXPECT_FALSE(scan->hasCamera());
    // Three pictures are handed over without waiting for the page to close, so the third may come
    // when the answer is already fixed.
    for (int i = 0; i < 3; ++i)
        scan->decodeFile(QUrl::fromLocalFile(QStringLiteral("/tmp/code.png")));
    EXPECT_EQ(runTask(std::move(scanning)),
              std::optional<QString>(QStringLiteral("https://zeltavo.app/r/Xy12")));

    auto leaving = scanQrCode(navigator, scanner, catalogObject(), QString(), QStringLiteral("Scan QR"));
    ASSERT_NE(openView("qrScanPage"), nullptr);
    click(find("scanClose"));
    // The close button ends the task with no value, which a caller can tell from a scanned text.
    EXPECT_EQ(runTask(std::move(leaving)), std::nullopt);
}

TEST_F(SharedDialogsTest, InviteTtlPickerReturnsAtOnceAndStoresThePick) {
    InviteTtlDaysNotifier& days = providers->inviteTtlDays();
    // Nothing was stored in the fresh folder, so the default of one day applies and the pick of 3
    // below is a change.
    ASSERT_EQ(days.state(), 1);
    // There is no task to wait for: the pick is stored by the picker, and the checks below read it
    // from the notifier and the preferences.
    showInviteTtlPicker(navigator, days, catalogObject());
    QObject* sheet = openView("inviteTtlPicker");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(find("ttlRow1")->property("value").toString(), QStringLiteral("\u2713"));
    click(find("ttlRow3"));
    // Waits until the picker is gone from the tree, not just hidden, by looking for its name.
    // `sheet` may point to a destroyed object by then, so it is not used again.
    EXPECT_TRUE(
        waitUntil([&] { return search(view.rootObject(), QStringLiteral("inviteTtlPicker")) == nullptr; }));
    EXPECT_EQ(days.state(), 3);
    EXPECT_EQ(providers->prefs()->getInt(InviteTtlDaysNotifier::key), 3);
}

} // namespace
