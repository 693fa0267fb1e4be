/*
 * Draws small QML scenes of the shared views and compares them with stored pictures in each theme,
 * then tests the comparison and the renderer themselves. A scene holds a name, QML source and a
 * size, and may add a readiness check and objects for its context. The name picks the stored
 * picture, so renaming a scene cuts it off from its references. The texts in a scene are part of
 * the picture too, and changing one calls for new references.
 */
#include "screenshot.h"

#include <QImage>
#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::compareImages;
using zeltavo::test::matchesReference;
using zeltavo::test::matchesReferenceInEveryTheme;
using zeltavo::test::renderScene;
using zeltavo::test::ScreenshotScene;

namespace {

// A stand-in for an avatar: the basic views must not lean on the other shared views.
constexpr const char* leadingSquare =
    "leading: Component { Rectangle { width: 36; height: 36; radius: 12; color: ZTheme.zc.fill } }";

// The raw string is broken twice to splice leadingSquare into a ZRow; each break falls after a
// semicolon and before that row's closing brace, so the joined text stays valid QML. The first
// piece is a QByteArray because two string literals cannot be joined with +. The over-long value
// shows how a row cuts its value beside a leading view and a chevron.
ScreenshotScene rowsScene() {
    return {QStringLiteral("zrow_variants"),
            QByteArray(R"(Column {
                width: parent.width
                ZRow { title: "Notifications" }
                ZRow { title: "Theme"; value: "Quiet Teal"; chevron: true; tapAction: () => {} }
                ZRow { title: "Mina"; subtitle: "Last seen today"; )") +
                leadingSquare + R"( }
                ZRow { title: "Storage"; value: "a value much too long for its place"; chevron: true; )" +
                leadingSquare + R"( }
                ZRow { title: "Delete account"; danger: true }
            })",
            QSize(336, 300)};
}

// Covers a group of three rows, which has lines between them, and a group of one row, which has
// none. The wrong-palette case below uses this scene as well, so a change here also moves what
// that case measures.
ScreenshotScene groupScene() {
    return {QStringLiteral("zgroup_with_header"), R"(Column {
                width: parent.width
                ZSectionHeader { text: "ACCOUNT" }
                ZGroup {
                    ZRow { title: "Profile"; chevron: true }
                    ZRow { title: "Devices"; value: "2"; chevron: true }
                    ZRow { title: "Language"; subtitle: "English"; plainSubtitle: true }
                }
                Item { width: 1; height: 16 }
                ZSectionHeader { text: "DANGER"; danger: true }
                ZGroup { ZRow { title: "Delete account"; danger: true } }
            })",
            QSize(336, 300)};
}

} // namespace

TEST(ThemeScreenshotTest, RowVariants) {
    EXPECT_TRUE(matchesReferenceInEveryTheme(rowsScene()));
}

TEST(ThemeScreenshotTest, GroupsWithSectionHeaders) {
    EXPECT_TRUE(matchesReferenceInEveryTheme(groupScene()));
}

TEST(ThemeScreenshotTest, SheetBodyOnARaisedSurface) {
    const ScreenshotScene scene{QStringLiteral("zsheet_body"), R"(Rectangle {
            width: parent.width; height: 200; radius: ZTheme.sheetRadius; color: ZTheme.zc.raised
            ZSheetBody {
                y: 12
                Column {
                    width: parent.width
                    Label {
                        x: 24; width: parent.width - 48
                        text: "Leave this room?"; font: ZTheme.titleMedium; color: ZTheme.zc.text
                    }
                    ZRow { title: "24 hours"; subtitle: "Default"; value: "\u2713" }
                    ZRow { title: "7 days" }
                }
            }
        })",
                                QSize(336, 216)};
    EXPECT_TRUE(matchesReferenceInEveryTheme(scene));
}

TEST(ThemeScreenshotTest, StyledControls) {
    // Puts the states that differ in look side by side: an empty field and one in error, a switch
    // on and one off. The last text uses Text.FixedHeight, under which lineHeight is a height in
    // pixels and not a factor.
    const ScreenshotScene scene{QStringLiteral("zcontrols"), R"(Column {
            width: parent.width
            spacing: 8
            ZAppBar { width: parent.width; title: "Settings"; backVisible: true }
            ZTextField { width: parent.width; placeholderText: "Nickname" }
            ZTextField { width: parent.width; text: "Mina"; error: true }
            ZFilledButton { width: parent.width; text: "Continue" }
            ZOutlinedButton { width: parent.width; text: "Cancel" }
            Row {
                spacing: 8
                ZTextButton { text: "Later" }
                ZSwitch { checked: true }
                ZSwitch { checked: false }
            }
            ZDivider {}
            ZListTile {
                title: "Mac"; subtitle: "This computer"
                leading: Component { Rectangle { width: 24; height: 24; radius: 6; color: "transparent"; border.width: 2; border.color: ZTheme.zc.subtleText } }
            }
            ProgressBar { width: parent.width; value: 0.4 }
            Text {
                text: "Display 28"; font: ZTheme.displaySmall; color: ZTheme.zc.text
                lineHeight: ZTheme.displaySmallLineHeight; lineHeightMode: Text.FixedHeight
            }
        })",
                                QSize(336, 500)};
    EXPECT_TRUE(matchesReferenceInEveryTheme(scene));
}

TEST(ThemeScreenshotTest, SnackBar) {
    // The bar is made visible directly, so no navigator is needed to show it.
    const ScreenshotScene scene{QStringLiteral("zsnack_bar"),
                                R"(SnackBar { visible: true; text: "Invite link copied" })", QSize(240, 64)};
    EXPECT_TRUE(matchesReferenceInEveryTheme(scene));
}

// Popups are drawn once they have opened.
bool popupOpened(QQuickItem* frame, const char* name) {
    // False both when the popup is missing and while its enter transition runs, since "opened" is
    // true only after that. A picture taken earlier could catch the popup halfway.
    QObject* popup = frame->findChild<QObject*>(QString::fromLatin1(name));
    return popup && popup->property("opened").toBool();
}

TEST(ThemeScreenshotTest, BottomSheet) {
    // The objectName in the source and the name given to popupOpened must agree, or the scene
    // never counts as ready. The sheet opens itself on completion because nothing else in the
    // scene would open it.
    const ScreenshotScene scene{QStringLiteral("zbottom_sheet"), R"(Item {
            anchors.fill: parent
            ZBottomSheet {
                objectName: "sheet"
                Component.onCompleted: open()
                Column {
                    width: parent.width
                    Label {
                        x: 24; width: parent.width - 48
                        text: "Invite lifetime"; font: ZTheme.titleMedium; color: ZTheme.zc.text
                    }
                    ZRow { title: "24 hours"; value: "\u2713" }
                    ZRow { title: "2 days" }
                }
            }
        })",
                                QSize(336, 320),
                                [](QQuickItem* frame) { return popupOpened(frame, "sheet"); }};
    EXPECT_TRUE(matchesReferenceInEveryTheme(scene));
}

TEST(ThemeScreenshotTest, Dialog) {
    // The footer row runs from right to left, so "Leave", declared first, stands at the right edge
    // with "Cancel" to its left.
    const ScreenshotScene scene{QStringLiteral("zdialog"), R"(Item {
            anchors.fill: parent
            ZDialog {
                objectName: "dialog"
                title: "Leave this room?"
                Component.onCompleted: open()
                Label {
                    width: parent.width
                    text: "You can join again with a new invite."
                    font: ZTheme.bodySmall; color: ZTheme.zc.text; wrapMode: Text.Wrap
                }
                footer: Row {
                    layoutDirection: Qt.RightToLeft
                    padding: 8
                    ZTextButton { text: "Leave"; textColor: ZTheme.zc.danger }
                    ZTextButton { text: "Cancel" }
                }
            }
        })",
                                QSize(336, 260),
                                [](QQuickItem* frame) { return popupOpened(frame, "dialog"); }};
    EXPECT_TRUE(matchesReferenceInEveryTheme(scene));
}

// The comparison tells a broken look from noise: pixels within the channel tolerance pass, a
// change of colour over a region fails, and so does a picture of another size.
TEST(ThemeScreenshotTest, ComparisonCatchesRealDifferences) {
    QImage reference(40, 40, QImage::Format_ARGB32);
    reference.fill(qRgb(100, 120, 140));
    // Recolours the top left square of a deep copy, leaving the reference as it was. A side of 40
    // covers the whole picture and a side of 10 covers 100 pixels.
    const auto withBlock = [&](QRgb colour, int side) {
        QImage copy = reference.copy();
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                copy.setPixel(x, y, colour);
        return copy;
    };
    // With a tolerance of 24, (110, 130, 150) is 10 off in each channel and counts as equal
    // everywhere. (200, 120, 140) is 100 off in red alone, on one pixel. (100, 160, 140) is 40 off
    // in green alone, on 10 × 10 pixels. One channel beyond the tolerance is thus enough to make a
    // pixel differ.
    const struct {
        const char* what;
        QImage actual;
        qint64 differing;
    } cases[] = {
        {"same", reference, 0},
        {"within the channel tolerance", withBlock(qRgb(110, 130, 150), 40), 0},
        {"one pixel off", withBlock(qRgb(200, 120, 140), 1), 1},
        {"a block recoloured", withBlock(qRgb(100, 160, 140), 10), 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto diff = compareImages(c.actual, reference, 24);
        EXPECT_TRUE(diff.sameSize);
        EXPECT_EQ(diff.differing, c.differing);
        // All 40 × 40 pixels are counted, not only those that differ.
        EXPECT_EQ(diff.total, 1600);
    }
    // One row short is enough to be another size. Only the flag is checked here, not the counts.
    EXPECT_FALSE(compareImages(reference.copy(0, 0, 40, 39), reference, 24).sameSize);
}

// A view drawn in the wrong colours fails against its stored picture: the tolerance does not
// swallow a theme's worth of change, not even between the two light themes that look alike.
TEST(ThemeScreenshotTest, AWrongPaletteFailsTheComparison) {
    const ScreenshotScene scene = groupScene();
    QString error;
    const QImage coolGray = renderScene(scene, ZThemeId::coolGray, Brightness::light, &error);
    ASSERT_FALSE(coolGray.isNull()) << error.toStdString();
    // Read straight from the stored file, so this case needs the quiet teal reference of the group
    // scene; a missing file loads as a null image.
    const QImage quietTeal(zeltavo::test::referencePath(scene.name, ZThemeId::quietTeal, Brightness::light));
    ASSERT_FALSE(quietTeal.isNull());
    // Takes the channel tolerance from its default, so raising that default too far makes this
    // case fail.
    const auto diff = compareImages(coolGray, quietTeal, zeltavo::test::ScreenshotTolerance{}.channel);
    // Drawn at one pixel per unit, the scene has 336 × 300 = 100800 pixels, of which more than
    // 5040 must differ.
    EXPECT_GT(double(diff.differing), 0.05 * double(diff.total));
}

// A scene reads the objects the case hands it and the English catalog from its context: drawn,
// it is the same picture as one with those texts written in.
TEST(ThemeScreenshotTest, AScenesContextGivesItsObjectsAndTheEnglishCatalog) {
    // Lives on the stack and is handed over as a pointer, so it has to outlast the rendering
    // below.
    QObject screen;
    screen.setObjectName(QStringLiteral("Book club"));
    // Both scenes fill in this one layout, so they can differ only in where their two texts come
    // from.
    const QByteArray layout = R"(Column {
            spacing: 8
            Label { text: %1; font: ZTheme.titleMedium; color: ZTheme.zc.text }
            Label { text: %2; font: ZTheme.bodyLarge; color: ZTheme.zc.subtleText }
        })";
    // The arguments go in without quotes and become QML expressions: screen.objectName and a call
    // on the catalog. The empty braces stand for the readiness check, which this scene does not
    // need.
    const ScreenshotScene given{
        QStringLiteral("context_given"),
        QString::fromLatin1(layout)
            .arg(QStringLiteral("screen.objectName"), QStringLiteral("catalog.text(\"cancel\")"))
            .toLatin1(),
        QSize(200, 80),
        {},
        {{QStringLiteral("screen"), QVariant::fromValue<QObject*>(&screen)}}};
    // Here the quotes are part of the arguments, so the same places hold plain string literals.
    // Neither scene is matched against a stored picture, so these names need no reference files.
    const ScreenshotScene written{QStringLiteral("context_written"),
                                  QString::fromLatin1(layout)
                                      .arg(QStringLiteral("\"Book club\""), QStringLiteral("\"Cancel\""))
                                      .toLatin1(),
                                  QSize(200, 80)};
    QString error;
    const QImage fromContext = renderScene(given, ZThemeId::quietTeal, Brightness::light, &error);
    ASSERT_FALSE(fromContext.isNull()) << error.toStdString();
    const QImage fromText = renderScene(written, ZThemeId::quietTeal, Brightness::light, &error);
    ASSERT_FALSE(fromText.isNull()) << error.toStdString();
    // The tolerance is 0 because both pictures come from the same renderer, theme and size. A name
    // that did not resolve would leave its label without the text and show up as a difference.
    EXPECT_EQ(compareImages(fromContext, fromText, 0).differing, 0);
}
