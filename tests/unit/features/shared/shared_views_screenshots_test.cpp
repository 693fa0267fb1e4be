/*
 * Renders shared QML views in fixed states and compares each one with its stored reference picture
 * in every theme. A test describes a ScreenshotScene by name, QML text and size, and adds a
 * predicate when the view needs time to settle before the picture is taken. The fixture sends the
 * API host to a loopback server that answers any request with one painted photo, so pictures do
 * not depend on a network. Popup scenes share one predicate, `opening`, which fills in the
 * catalog, opens the popup and then reports when it is fully open.
 */
#include "core/config.h"
#include "core/l10n/catalog_object.h"
#include "core/settings/invite_ttl_days_notifier.h"
#include "data/media_image_loader.h"
#include "features/shared/qr_scan_controller.h"
#include "features/shared/shared_dialogs.h"
#include "http_fixture.h"
#include "platform/qr_scanner.h"
#include "platform/settings_preferences.h"
#include "screenshot.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace zeltavo;
using zeltavo::test::matchesReferenceInEveryTheme;
using zeltavo::test::ScreenshotScene;

namespace {

// A photo whose four quarters show how it was cropped and rounded.
QByteArray photoBytes() {
    // The picture is wider than it is high, so a crop shows: a centred 80 by 80 square would keep
    // x from 20 to 100, which is 40 pixels of each column. RGB32 has no alpha, so transparent
    // corners can come only from the view.
    QImage image(120, 80, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 60, 40, QColor(0xE0, 0x6C, 0x4F));
    painter.fillRect(60, 0, 60, 40, QColor(0x3B, 0x8E, 0xA5));
    painter.fillRect(0, 40, 60, 40, QColor(0xF2, 0xC1, 0x4E));
    painter.fillRect(60, 40, 60, 40, QColor(0x4C, 0x5B, 0x8C));
    // The painter has to finish before the image is saved, because until then it still holds the
    // image as its paint device.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A machine without a camera, whatever this one has.
class NoCameraScanner : public QrScanner {
public:
    // The answer is fixed, so the reference picture of the scan page is the same on a laptop with
    // a camera and on a build machine without one.
    bool hasCamera() const override { return false; }
    std::unique_ptr<QrCameraSession> startCamera(QObject*, CameraHandlers) override { return nullptr; }
    QCoro::Task<QStringList> decodeFile(QString) override { co_return QStringList(); }
};

// Searches the QObject children at every depth and gives null when the name is not there.
QObject* named(QQuickItem* frame, const char* name) {
    return frame->findChild<QObject*>(QString::fromLatin1(name));
}

// The views read the real English catalog and media from a loopback API host.
class SharedViewsScreenshots : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is ignored: whatever photo a scene names, it gets the same 200 answer and the
        // same PNG.
        server.setHandler([](const test::RecordedRequest&) {
            return test::CannedResponse::bytes(200, photoBytes(), "image/png");
        });
        // The fixture's server is a member, so its port is known by now. The loader is one shared
        // instance and is cleared before and after each test, so a picture from one test does not
        // turn up in the next.
        Config::overrideHostForTesting(server.hostAndPort());
        MediaImageLoader::instance().clear();
    }
    void TearDown() override {
        // Without this reset, later tests in the same process would go on asking a loopback server
        // that no longer exists.
        Config::overrideHostForTesting(std::nullopt);
        MediaImageLoader::instance().clear();
    }

    // Gives the popup named `name` the catalog (and `more`), opens it, and holds once it is open.
    std::function<bool(QQuickItem*)> opening(const char* name, QVariantMap more = {}) {
        // The predicate is made to be called again and again. It holds `name` as a bare pointer
        // and `more` may hold bare object pointers, so both must outlive the scene; the string
        // literals and test locals used here do.
        return [this, name, more](QQuickItem* frame) {
            QObject* popup = named(frame, name);
            if (!popup)
                return false;
            // The first call finds the popup hidden, sets it up and opens it. Later calls find it
            // visible and skip this, so a popup that is still moving in is not opened again.
            if (!popup->property("visible").toBool()) {
                // The catalog goes in before the popup opens, so its texts are there for the first
                // layout.
                popup->setProperty("catalog", QVariant::fromValue<QObject*>(&catalog));
                for (auto it = more.cbegin(); it != more.cend(); ++it)
                    popup->setProperty(it.key().toLatin1().constData(), it.value());
                QMetaObject::invokeMethod(popup, "open");
            }
            // `visible` turns true as opening starts, `opened` only when the enter transition is
            // over. Waiting for the second keeps half-open popups out of the pictures.
            return popup->property("opened").toBool();
        };
    }

    test::HttpFixture server;
    CatalogObject catalog{lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")))};
};

TEST_F(SharedViewsScreenshots, Avatars) {
    // No predicate is needed, as nothing is fetched. The row fits its frame: 48 + 48 + 34 + 34
    // plus three gaps of 8 is 188 of 200 pixels.
    const ScreenshotScene letters{"zavatar_letters",
                                  R"(Row {
            spacing: 8
            ZAvatar { name: "Mina"; size: 48 }
            ZAvatar { name: "한결"; size: 48; ring: true }
            ZAvatar { name: ""; size: 34 }
            ZAvatar { name: "otto"; size: 34; ring: true }
        })",
                                  QSize(200, 64)};
    EXPECT_TRUE(matchesReferenceInEveryTheme(letters));

    // Both avatars name the same photo but report it separately, so the picture waits until each
    // says `photoShown`. Both object names are in the scene text, which is why the lookups are
    // used without a null check.
    const ScreenshotScene photos{"zavatar_photo",
                                 R"(Row {
            spacing: 8
            ZAvatar { objectName: "a"; name: "Mina"; size: 48; photoUrl: "/uploads/avatars/mina.png" }
            ZAvatar { objectName: "b"; name: "Mina"; size: 34; ring: true; photoUrl: "/uploads/avatars/mina.png" }
        })",
                                 QSize(110, 64), [](QQuickItem* frame) {
                                     return named(frame, "a")->property("photoShown").toBool() &&
                                            named(frame, "b")->property("photoShown").toBool();
                                 }};
    EXPECT_TRUE(matchesReferenceInEveryTheme(photos));
}

TEST_F(SharedViewsScreenshots, PhotoViewer) {
    const ScreenshotScene loaded{
        "zphoto_viewer", R"(ZProfilePhotoViewer { id: v; objectName: "viewer"; anchors.fill: parent
                              title: "Mina"; photoUrl: "/uploads/avatars/mina.png" })",
        QSize(240, 240), [](QQuickItem* frame) {
            auto* photo = frame->findChild<QQuickItem*>(QStringLiteral("viewerPhoto"));
            return photo && photo->property("status").toInt() == 1; // Image.Ready
        }};
    EXPECT_TRUE(matchesReferenceInEveryTheme(loaded));

    // A file URL does not end in a photo here. The scene waits for the sign that replaces it;
    // `isVisible` also takes hidden parents into account.
    const ScreenshotScene broken{
        "zphoto_viewer_broken", R"(ZProfilePhotoViewer { anchors.fill: parent; title: "Book club"
                                     photoUrl: "file:///etc/hostname" })",
        QSize(240, 240), [](QQuickItem* frame) {
            auto* sign = frame->findChild<QQuickItem*>(QStringLiteral("viewerBroken"));
            return sign && sign->isVisible();
        }};
    EXPECT_TRUE(matchesReferenceInEveryTheme(broken));
}

TEST_F(SharedViewsScreenshots, ConfirmSheet) {
    const ScreenshotScene plain{"zconfirm_sheet",
                                R"(ZConfirmSheet { objectName: "sheet"; title: "Clear this room's photos?"
                                       body: "Older photos can't be downloaded again once cleared."
                                       confirmLabel: "Clear" })",
                                QSize(344, 360), opening("sheet")};
    EXPECT_TRUE(matchesReferenceInEveryTheme(plain));
    const ScreenshotScene danger{"zconfirm_sheet_danger",
                                 R"(ZConfirmSheet { objectName: "sheet"; title: "Leave this room?"
                                        body: "You can come back with a new invite."
                                        confirmLabel: "Leave"; danger: true })",
                                 QSize(344, 360), opening("sheet")};
    EXPECT_TRUE(matchesReferenceInEveryTheme(danger));
    // The device-link confirmation, with the texts the root view gives it.
    const ScreenshotScene deviceLink{"device_link_confirm",
                                     R"(ZConfirmSheet { objectName: "sheet"
               title: catalog ? catalog.text("deviceLinkTitle") : ""
               body: catalog ? catalog.text("deviceLinkConfirmBody", ["abcd2345"]) : ""
               confirmLabel: catalog ? catalog.text("continueConversation") : "" })",
                                     QSize(344, 400), opening("sheet")};
    EXPECT_TRUE(matchesReferenceInEveryTheme(deviceLink));
}

TEST_F(SharedViewsScreenshots, TextPrompt) {
    const ScreenshotScene filled{"ztext_prompt",
                                 R"(ZTextPrompt { objectName: "sheet"; title: "Room name"; hint: "Name"
                                        initial: "Book club"; maxLength: 50; confirmLabel: "Save" })",
                                 QSize(344, 300), opening("sheet")};
    // The text cursor blinks: a few more pixels may differ.
    EXPECT_TRUE(matchesReferenceInEveryTheme(filled, {24, 0.01}));
    const ScreenshotScene hint{
        "ztext_prompt_hint",
        R"(ZTextPrompt { objectName: "sheet"; title: "Your name"; hint: "Up to 30 characters"
                                      maxLength: 30; confirmLabel: "Done" })",
        QSize(344, 300), opening("sheet")};
    EXPECT_TRUE(matchesReferenceInEveryTheme(hint, {24, 0.01}));
}

TEST_F(SharedViewsScreenshots, QrScanPageWithoutACamera) {
    // The scene gets a bare pointer to this controller, so it is declared first and lives until
    // the comparison is done.
    QrScanController controller(std::make_shared<NoCameraScanner>());
    const ScreenshotScene page{
        "qr_scan_page",
        R"(QrScanPage { objectName: "page"; title: "Scan QR"
                                      hint: "Fit the invite QR inside the frame." })",
        QSize(320, 480),
        opening("page", {{QStringLiteral("controller"), QVariant::fromValue<QObject*>(&controller)}})};
    EXPECT_TRUE(matchesReferenceInEveryTheme(page));
}

TEST_F(SharedViewsScreenshots, InviteTtlPicker) {
    QTemporaryDir dir;
    auto prefs = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
    // Stored before the notifier is built, so the picker shows 3 days as the current choice and
    // not the default of 1.
    prefs->setInt(InviteTtlDaysNotifier::key, 3);
    InviteTtlDaysNotifier notifier(prefs);
    InviteTtlChoice choice(notifier);
    const ScreenshotScene picker{
        "invite_ttl_picker", R"(InviteTtlPicker { objectName: "sheet" })", QSize(344, 360),
        opening("sheet", {{QStringLiteral("choice"), QVariant::fromValue<QObject*>(&choice)}})};
    EXPECT_TRUE(matchesReferenceInEveryTheme(picker));
}

} // namespace
