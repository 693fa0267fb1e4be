/*
 * Draws the composer's bar, sheets, pending rows and pinned banner from small QML snippets and
 * compares each picture with its reference. A test first puts the controllers or a model into the
 * wanted state, then passes them to the snippet as context properties inside a scene. Asynchronous
 * calls go through runTask, so their results are in place before drawing starts. Where a scene has
 * to open or settle first, it carries a callback that returns false until the frame is ready to be
 * taken.
 */
#include "core/l10n/catalog_object.h"
#include "core/stickers/sticker_catalog.h"
#include "features/composer/composer_controller.h"
#include "features/composer/sticker_panel_controller.h"
#include "features/conversation/message_list_model.h"
#include "features/conversation/message_menu_rules.h"
#include "run_task.h"
#include "screenshot.h"

#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::matchesReference;
using zeltavo::test::runTask;
using zeltavo::test::ScreenshotScene;

namespace {

// Searches the whole item tree by objectName and gives null when nothing matches, so callers test
// the result before they use it.
QObject* named(QQuickItem* frame, const char* name) {
    return frame->findChild<QObject*>(QString::fromLatin1(name));
}

// The input bar, its sheets, the pending bubbles and the pinned banner on fixed data, with the
// English catalog, in light and dark.
class ComposerScreenshots : public ::testing::Test {
protected:
    // Both checks are EXPECT, so a mismatch in light still lets the dark picture be compared. The
    // two passes share the scene's controllers, whose state must suit both.
    void expectBothModes(const ScreenshotScene& scene) {
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::light));
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::dark));
    }
    // The keys are the names the QML snippets bind to, so renaming one means changing the snippets
    // too. The values point at fixture members without owning them.
    QVariantMap context() {
        return {{"catalogObject", QVariant::fromValue<QObject*>(&catalog)},
                {"composerState", QVariant::fromValue<QObject*>(&composer)},
                {"stickerSets", QVariant::fromValue<QObject*>(&stickers)}};
    }
    // Opens the sheet named `name` and holds once it is open.
    static std::function<bool(QQuickItem*)> opened(const char* name) {
        // The lambda captures the pointer and not the characters, so the name must outlive the
        // scene. The string literals passed here do.
        return [name](QQuickItem* frame) {
            QObject* sheet = named(frame, name);
            if (!sheet)
                return false;
            // A popup is visible as soon as it starts to open, but opened only after its enter
            // transition. Testing visible avoids a second open() during that transition, while the
            // return value holds the picture back until it ends.
            if (!sheet->property("visible").toBool())
                QMetaObject::invokeMethod(sheet, "open");
            return sheet->property("opened").toBool();
        };
    }
    QString picture(const QString& name, QColor colour) {
        QImage image(120, 90, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = dir.filePath(name);
        image.save(path, "PNG");
        return path;
    }

    // Declared first and so destroyed last: the draft files stay on disk until the controllers
    // below are gone.
    QTemporaryDir dir;
    CatalogObject catalog{zeltavo::test::screenshotCatalog()};
    ComposerController composer;
    StickerPanelController stickers;
};

// The bar is 400 wide and its scenes are 416 wide, which leaves 16 pixels beside it.
const char* const barQml =
    R"(ComposerBar { width: 400; composer: composerState; stickers: stickerSets; catalog: catalogObject })";

} // namespace

TEST_F(ComposerScreenshots, ReplyBanner) {
    composer.setText(QStringLiteral("See you there"));
    composer.setReplyTo(4, QStringLiteral("Same place as last time?"));
    // The empty braces take the place of the readiness callback, since nothing has to be opened
    // here.
    expectBothModes({"composer_reply", barQml, QSize(416, 120), {}, context()});
}

TEST_F(ComposerScreenshots, PhotoDraftsAndAFileDraft) {
    // The names differ because picture() writes into one directory, where a repeated name would
    // overwrite the earlier file. The colours differ so that a changed order shows in the picture.
    runTask(composer.addPickedImages({picture("a.png", QColor(220, 120, 60)),
                                      picture("b.png", QColor(60, 160, 120)),
                                      picture("c.png", QColor(80, 100, 220))},
                                     10));
    ASSERT_EQ(composer.imageDraftCount(), 3);
    expectBothModes({"composer_drafts", barQml, QSize(416, 170), {}, context()});

    const QString pdf = dir.filePath(QStringLiteral("Quarterly report.pdf"));
    // The file must exist before its path is handed to the composer, and close() flushes the eight
    // bytes written.
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4");
    file.close();
    runTask(composer.addPickedFile(pdf));
    ASSERT_TRUE(composer.hasFileDraft());
    expectBothModes({"composer_file", barQml, QSize(416, 160), {}, context()});
}

TEST_F(ComposerScreenshots, StickerPanelAndPreview) {
    // The panel gets its sets before it is opened, so the first picture already has stickers to
    // show.
    stickers.setCatalog(runTask(StickerCatalog::load()));
    composer.toggleStickerPanel();
    expectBothModes({"composer_sticker_panel", barQml, QSize(416, 360), {}, context()});

    // Kept in a local because the reference taken below points into it and must not outlive it.
    const StickerCatalog all = runTask(StickerCatalog::load());
    ASSERT_FALSE(all.sets.isEmpty());
    const Sticker& first = all.sets.first().stickers.first();
    composer.previewStickerPick(first.setId, first.id, first.label);
    // The animated picture's first frame.
    expectBothModes({"composer_sticker_preview",
                     R"(StickerPreviewCard { composer: composerState; catalog: catalogObject })",
                     QSize(160, 152),
                     [](QQuickItem* frame) {
                         QObject* image = named(frame, "stickerPreviewImage");
                         if (!image || image->property("status").toInt() != 1) // Image.Ready
                             return false;
                         // Stopped before it is rewound: an animation still playing could leave
                         // frame 0 before the picture is taken.
                         image->setProperty("playing", false);
                         image->setProperty("currentFrame", 0);
                         return true;
                     },
                     context()});
}

TEST_F(ComposerScreenshots, MessageMenus) {
    // The facts are filled by position, so a new field order in MessageMenuFacts would change what
    // the cases mean. In the ended case, for instance, the second and fourth values are true:
    // ended and mine.
    struct Case {
        const char* name;
        MessageMenuFacts facts;
    };
    // sticker, ended, owner, mine, liked, pinned
    const std::vector<Case> cases = {
        {"message_menu_owner", {false, false, true, true, true, true}},
        {"message_menu_member", {false, false, false, false, false, false}},
        {"message_menu_ended", {false, true, false, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap ctx = context();
        ctx.insert("menuRows", menuSheetRows(messageMenuRows(c.facts)));
        expectBothModes({c.name,
                         R"(Item { width: 400; height: 420
                               MessageMenuSheet { objectName: "menu"; catalog: catalogObject
                                                  heading: "#12 \u00B7 10:24"; rows: menuRows } })",
                         QSize(416, 436), opened("menu"), ctx});
    }
    expectBothModes({"pending_menu",
                     R"(Item { width: 400; height: 260
                           PendingMenuSheet { objectName: "menu"; catalog: catalogObject } })",
                     QSize(416, 276), opened("menu"), context()});
}

TEST_F(ComposerScreenshots, PendingBubbles) {
    auto messages = std::make_shared<MessagesModel>();
    auto pending = std::make_shared<PendingModel>();
    auto members = std::make_shared<MembersModel>();
    const AppLocalizations l = zeltavo::test::screenshotCatalog();
    MessageListModel::Inputs in;
    in.messages = messages;
    in.pending = pending;
    in.members = members;
    // Hands out the address of a local declared before the model, so the catalog is still alive
    // when the model is destroyed.
    in.catalog = [&l] { return &l; };
    in.ownUserId = [] { return std::optional<QString>(QStringLiteral("me")); };
    in.clock = zeltavo::test::screenshotClock();
    MessageListModel model(std::move(in));
    model.setViewSize(400, 480);
    const StickerCatalog all = runTask(StickerCatalog::load());
    const Sticker& first = all.sets.first().stickers.first();
    QList<PendingMessage> rows;
    // The sticker's ids come from the loaded catalog, so the payload names a sticker that exists.
    const QStringList payloads = {
        QStringLiteral(R"({"type":"text","text":"On my way, ten minutes"})"),
        QStringLiteral(R"({"type":"sticker","set":"%1","id":"%2"})").arg(first.setId, first.id),
        QStringLiteral(
            R"({"type":"text","text":"Bringing the book and the snacks we talked about last week"})"),
    };
    // The index gives each row its own id and a creation time one second after the last: q0 at
    // 1773484000, q1 at 1773484001.
    for (qsizetype i = 0; i < payloads.size(); ++i) {
        PendingMessage row;
        row.clientMsgId = QStringLiteral("q%1").arg(i);
        row.roomId = QStringLiteral("r");
        row.contentJson = QStringLiteral(R"({"v":1,"payload":%1})").arg(payloads.at(i));
        row.createdAt = 1'773'484'000 + i;
        rows.append(row);
    }
    pending->applyRows(rows);
    QVariantMap ctx = context();
    ctx.insert("rows", QVariant::fromValue<QObject*>(&model));
    // BottomToTop puts row 0 at the bottom, which suits a model whose first row is the newest.
    expectBothModes({"pending_bubbles",
                     R"(ListView {
                         width: 400; height: 360
                         model: rows
                         verticalLayoutDirection: ListView.BottomToTop
                         interactive: false
                         delegate: RoomMessageRow { width: 400; windowWidth: 400; catalog: catalogObject }
                     })",
                     QSize(416, 376),
                     {},
                     ctx});
}

TEST_F(ComposerScreenshots, PinnedBanner) {
    // The é takes two bytes in UTF-8, so the text is decoded with fromUtf8; fromLatin1 would make
    // two letters of it.
    const char* const text =
        "Saturday 10:00 at the park by the river. Bring the second book, a blanket and something to share; "
        "we will walk to the café afterwards if the weather holds.";
    QVariantMap ctx = context();
    ctx.insert("pinnedText", QString::fromUtf8(text));
    expectBothModes({"pinned_banner_collapsed",
                     R"(PinnedBanner { width: 400; text: pinnedText })",
                     QSize(416, 80),
                     {},
                     ctx});
    expectBothModes({"pinned_banner_expanded",
                     R"(PinnedBanner { width: 400; text: pinnedText; expanded: true })",
                     QSize(416, 120),
                     {},
                     ctx});
}
