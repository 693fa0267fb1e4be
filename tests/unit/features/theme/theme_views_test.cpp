/*
 * Loads small QML scenes of the shared views into a window and checks their colours, sizes and
 * behaviour through properties, mouse events and grabbed pixels. The fixture's load() replaces the
 * scene and waits for the window, after which find() reaches views in it by objectName. Expected
 * colours come from ZColors or from the engine's ZTheme object; a theme or brightness set on that
 * object stays set for later scenes of the same test. One case loads the app's root view over a
 * real container instead, and the last test needs no window, as it scans the module's QML sources.
 */
#include "core/config.h"
#include "core/settings/theme_id_notifier.h"
#include "core/settings/theme_mode_notifier.h"
#include "core/theme/z_theme.h"
#include "features/shell/app.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "features/theme/theme_tokens.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"

#include <QDirIterator>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqml.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace zeltavo;
using zeltavo::test::runTask;
using zeltavo::test::waitUntil;

namespace {

// Finds the type by its registered module, version and name, and returns the instance that this
// engine's QML bindings read. Changing it from C++ therefore moves the scene. Null when the type
// is not registered, so tests assert on it where registration is in question.
ThemeTokens* tokensOf(QQmlEngine& engine) {
    return engine.singletonInstance<ThemeTokens*>(qmlTypeId("Zeltavo", 1, 0, "ZTheme"));
}

// fromRgba keeps the alpha byte, while QColor's constructor from a QRgb would make the colour
// opaque.
QColor colorOf(QRgb rgba) {
    return QColor::fromRgba(rgba);
}

// A window holding one scene written in QML, as a screen would hold the views.
class ThemeViewsTest : public ::testing::Test {
protected:
    ThemeViewsTest() {
        // The static initialiser runs once per process. The style has to be chosen before the
        // first Controls type is loaded and cannot change afterwards, so this comes ahead of any
        // scene.
        static const bool styled = [] {
            if (QQuickStyle::name() != QLatin1String("Material"))
                QQuickStyle::setStyle(QStringLiteral("Material"));
            return registerAppFonts();
        }();
        // Checked for each test, although the fonts are registered only once: if that failed, each
        // test of the fixture reports it.
        EXPECT_TRUE(styled);
        App::prepareEngine(*view.engine());
        // The root item follows the window's size, so a scene can lay itself out against its
        // parent.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
    }

    // Returns null after recording a failure. Each call destroys the scene before it, so item
    // pointers from an earlier load must not be used again.
    QQuickItem* load(const QByteArray& body, QSize size = QSize(360, 640)) {
        QQmlComponent component(view.engine());
        // The body becomes the inside of an Item, so it may hold an id, property declarations and
        // children alike.
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Zeltavo\nItem {\n" + body +
                              "\n}\n",
                          QUrl(QStringLiteral("qrc:/probe/Scene.qml")));
        // Does nothing on the first load, when there is no root yet. Later it makes sure that
        // find() and mouse events cannot reach the old scene.
        delete view.rootObject(); // the scene before this one
        QObject* object = component.create();
        QStringList errors;
        for (const QQmlError& e : component.errors())
            errors << e.toString();
        EXPECT_NE(object, nullptr) << errors.join(QLatin1Char('\n')).toStdString();
        if (!object)
            return nullptr;
        // Shows an object that has already been created, which is why creation errors can be
        // reported above with their full text.
        view.setContent(QUrl(), &component, object);
        view.resize(size);
        view.show();
        // Before the window is exposed no frame is drawn, and sizes and mouse events cannot be
        // relied on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        return view.rootObject();
    }

    // A miss is recorded as a failure and null is returned, so callers assert where they go on to
    // use the result. Popups are not items and have to be looked up as QObject.
    template <typename T = QQuickItem> T* find(const char* name) {
        auto* found = view.rootObject()->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QQuickView view;
};

} // namespace

// QML bindings on ZTheme follow the theme id and the mode; an unknown id is the default theme.
TEST_F(ThemeViewsTest, ZThemeTokensFollowThemeIdAndMode) {
    // The properties are bound inside the scene, so reading them from C++ shows what a QML view
    // would see, not just what the C++ object holds.
    QQuickItem* root = load(R"(
        objectName: "probe"
        property color background: ZTheme.zc.background
        property color accent: ZTheme.zc.accent
        property color border: ZTheme.zc.otherBubbleBorder
        property color onError: ZTheme.onError
        property font body: ZTheme.bodyLarge
    )");
    ASSERT_NE(root, nullptr);
    ThemeTokens* tokens = tokensOf(*view.engine());
    ASSERT_NE(tokens, nullptr);

    // "Cool_Gray" differs from a known id only in case and still gives quiet teal, so ids are
    // matched exactly.
    const struct {
        const char* id;
        bool dark;
        ZThemeId want;
    } cases[] = {
        {"ink_hanji", false, ZThemeId::inkHanji},  {"ink_hanji", true, ZThemeId::inkHanji},
        {"cool_gray", false, ZThemeId::coolGray},  {"cool_gray", true, ZThemeId::coolGray},
        {"quiet_teal", true, ZThemeId::quietTeal}, {"Cool_Gray", false, ZThemeId::quietTeal},
        {"", true, ZThemeId::quietTeal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.dark ? " dark" : " light"));
        tokens->setProperty("themeId", QString::fromLatin1(c.id));
        tokens->setProperty("dark", c.dark);
        const ZColors& want = ZColors::of(c.want, c.dark ? Brightness::dark : Brightness::light);
        // With the fade off the bindings have the new colours at once, so nothing is waited for.
        EXPECT_EQ(root->property("background").value<QColor>(), colorOf(want.background));
        EXPECT_EQ(root->property("accent").value<QColor>(), colorOf(want.accent));
        EXPECT_EQ(root->property("border").value<QColor>(), colorOf(want.otherBubbleBorder));
        // onError is read from ZTheme itself and not from its palette, so the two expected values
        // are written out by brightness.
        EXPECT_EQ(root->property("onError").value<QColor>(), colorOf(c.dark ? 0xFF1A0505 : 0xFFFFFFFF));
        // The id reads back as the theme that was chosen, not as the text that was set: after
        // "Cool_Gray" it is quiet teal's id.
        EXPECT_EQ(tokens->property("themeId").toString(), storageOf(c.want));
    }
    const QFont body = root->property("body").value<QFont>();
    EXPECT_EQ(body.family(), zFontFamily);
    EXPECT_EQ(body.pixelSize(), 16);
    // The settings swatches read another theme's palette in the current brightness.
    tokens->setProperty("dark", true);
    // The loop ends on quiet teal, so both answers come from themes other than the current one.
    EXPECT_EQ(tokens->paletteColor(QStringLiteral("cool_gray"), QStringLiteral("accent")),
              colorOf(0xFF4E93F8));
    EXPECT_EQ(tokens->paletteColor(QStringLiteral("ink_hanji"), QStringLiteral("background")),
              colorOf(0xFF17140F));
    // An unknown colour name gives an invalid colour, which a caller can tell from black.
    EXPECT_FALSE(tokens->paletteColor(QStringLiteral("ink_hanji"), QStringLiteral("nothing")).isValid());
}

// With the fade on, a change starts from the colours on screen and ends on the new theme's.
TEST_F(ThemeViewsTest, ThemeChangeFadesToTheNewPalette) {
    QQuickItem* root = load("property color accent: ZTheme.zc.accent");
    ASSERT_NE(root, nullptr);
    ThemeTokens* tokens = tokensOf(*view.engine());
    tokens->setAnimated(true);
    tokens->setProperty("themeId", QStringLiteral("cool_gray"));
    // The id changes at once; only the colours lag behind.
    EXPECT_EQ(tokens->property("themeId").toString(), QStringLiteral("cool_gray"));
    // Read before the event loop has run again, so the fade has had no chance to advance and the
    // accent is still the starting theme's.
    EXPECT_EQ(root->property("accent").value<QColor>(), colorOf(0xFF176B73)); // not yet moved
    const QColor target = colorOf(0xFF3182F6);
    // Compared exactly, so the fade has to land on the new colour and not merely close to it.
    EXPECT_TRUE(waitUntil([&] { return root->property("accent").value<QColor>() == target; }));
}

// The root view hands the user's stored theme and mode to ZTheme, and follows their changes.
TEST_F(ThemeViewsTest, RootViewAppliesTheUsersThemeAndMode) {
    Config::overrideHostForTesting(QStringLiteral("localhost:1"));
    QTemporaryDir dir;
    auto prefs = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
    // Written before the container is built, so the stored choices are already there when the root
    // view first asks for them.
    prefs->setString(ThemeIdNotifier::key, QStringLiteral("ink_hanji"));
    prefs->setString(ThemeModeNotifier::key, QStringLiteral("dark"));
    ProvidersOptions options;
    options.prefs = prefs;
    options.secureStore = std::make_shared<MemorySecureStore>();
    options.directories = std::make_shared<RootedDirectories>(dir.path());
    {
        // The inner scope ends the controller, the navigator and the container before the host
        // override is cleared.
        Providers providers(std::move(options));
        Navigator navigator;
        RootController controller(providers, navigator, RootController::Hooks{});
        // Has to come before setSource, which creates the root with these properties.
        view.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(&controller)}});
        view.setSource(App::homePage());
        view.show();
        ASSERT_NE(view.rootObject(), nullptr);
        ThemeTokens* tokens = tokensOf(*view.engine());
        ASSERT_NE(tokens, nullptr);
        EXPECT_EQ(tokens->theme().id, ZThemeId::inkHanji);
        EXPECT_TRUE(tokens->dark());
        // The root view turns the fade on, so from here on colours need a wait.
        EXPECT_TRUE(tokens->animated());

        // theme() and dark() tell the target and change at once, which is why they are checked
        // directly after each change.
        providers.themeId().set(ZThemeId::coolGray);
        EXPECT_EQ(tokens->theme().id, ZThemeId::coolGray);
        // Light comes first because the stored mode is already dark; setting dark straight away
        // would change nothing and prove nothing.
        providers.themeMode().set(ThemeMode::light);
        EXPECT_FALSE(tokens->dark());
        providers.themeMode().set(ThemeMode::dark);
        EXPECT_TRUE(tokens->dark());
        // The Material style takes the same palette, fading with it.
        const ZColors& c = ZColors::of(ZThemeId::coolGray, Brightness::dark);
        EXPECT_TRUE(waitUntil([&] { return tokens->zc()->colors() == c; }));
        // Material's values are attached properties, so they are read by evaluating an expression
        // in the root's own context.
        QQmlExpression material(
            qmlContext(view.rootObject()), view.rootObject(),
            QStringLiteral("[Material.accent, Material.background, Material.theme === Material.Dark]"));
        const QVariantList got = material.evaluate().toList();
        // A failed evaluation gives an empty list, so the size is asserted before indexing and the
        // expression's error is printed.
        ASSERT_EQ(got.size(), 3) << material.error().toString().toStdString();
        EXPECT_EQ(got[0].value<QColor>(), colorOf(c.accent));
        EXPECT_EQ(got[1].value<QColor>(), colorOf(c.background));
        EXPECT_TRUE(got[2].toBool());

        // "System" is whatever the style resolves it to, never left unresolved.
        providers.themeMode().set(ThemeMode::system);
        // systemMode is a name that has to resolve in the root view's context, so the QML must
        // keep it.
        QQmlExpression system(qmlContext(view.rootObject()), view.rootObject(),
                              QStringLiteral("[systemMode.Material.theme === Material.Dark, "
                                             "systemMode.Material.theme === Material.System]"));
        const QVariantList resolved = system.evaluate().toList();
        ASSERT_EQ(resolved.size(), 2) << system.error().toString().toStdString();
        EXPECT_FALSE(resolved[1].toBool());
        // Whether the system is dark depends on the machine, so ZTheme is compared with the
        // style's answer and not with a fixed value.
        EXPECT_EQ(tokens->dark(), resolved[0].toBool());
        runTask(providers.shutdown());
    }
    Config::overrideHostForTesting(std::nullopt);
}

// The trailing value's width limit: (W − L − C − 12) × 0.45 within 0..W.
TEST_F(ThemeViewsTest, RowValueWidthLimit) {
    QQuickItem* root = load(R"(ZRow { objectName: "row"; title: "t" })");
    ASSERT_NE(root, nullptr);
    QQuickItem* row = find("row");
    ASSERT_NE(row, nullptr);
    // The leading view takes 36 and the chevron 24. With both, (300 − 36 − 24 − 12) × 0.45 =
    // 102.6; with neither, 288 × 0.45 = 129.6. A width of 72 leaves exactly 0, and the smaller
    // ones that would go negative are held at 0. At 20 with neither, 8 × 0.45 = 3.6 still remains.
    const struct {
        double available;
        bool leading, chevron;
        double want;
    } cases[] = {
        {300, true, true, 102.6},  {300, false, false, 129.6}, {300, true, false, 113.4},
        {300, false, true, 118.8}, {72, true, true, 0},        {60, true, true, 0},
        {20, false, false, 3.6},   {0, false, false, 0},       {-10, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.available << " leading " << c.leading << " chevron " << c.chevron);
        QVariant got;
        // A QML function without declared types takes and returns QVariant, so the arguments are
        // wrapped; with other types the call would not find it.
        ASSERT_TRUE(QMetaObject::invokeMethod(row, "valueMaxWidth", Q_RETURN_ARG(QVariant, got),
                                              Q_ARG(QVariant, c.available), Q_ARG(QVariant, c.leading),
                                              Q_ARG(QVariant, c.chevron)));
        // The factor 0.45 has no exact binary form, so the results are compared within a tiny
        // margin.
        EXPECT_NEAR(got.toDouble(), c.want, 1e-9);
    }
}

// The laid-out row keeps to that limit: a long value is cut, a short one keeps its width, and
// the title takes the rest.
TEST_F(ThemeViewsTest, RowLaysOutItsValueWithinTheLimit) {
    // Long enough to go over the widest limit in the cases, 129.6, so the limit and not the text
    // decides the width.
    const QByteArray longValue = "a value far too long to fit beside the title of this row";
    const struct {
        const char* what;
        QByteArray row;
        double wantValueWidth; // < 0: the value's own width, below the limit
    } cases[] = {
        {"leading and chevron",
         "leading: Component { Rectangle { width: 36; height: 36 } }\n chevron: true\n value: \"" +
             longValue + "\"",
         102.6},
        {"neither", "value: \"" + longValue + "\"", 129.6},
        {"short value", "chevron: true\n value: \"On\"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 300 px inside the row's padding of 16 on either side.
        QQuickItem* root = load("ZRow { objectName: \"row\"; width: 332; title: \"Title\"\n" + c.row + "\n}");
        ASSERT_NE(root, nullptr);
        QQuickItem* value = find("rowValue");
        QQuickItem* title = find("rowTitle");
        ASSERT_TRUE(value && title);
        if (c.wantValueWidth >= 0) {
            // The same numbers as the limit function gives for 300 px, with a wider margin for
            // layout.
            EXPECT_NEAR(value->width(), c.wantValueWidth, 0.01);
            EXPECT_TRUE(value->property("truncated").toBool());
        } else {
            // "On" with a chevron may take up to 118.8, so a width below 60 is the text's own and
            // not the limit's.
            EXPECT_LT(value->width(), 60);
            EXPECT_FALSE(value->property("truncated").toBool());
        }
        // The tightest case leaves 300 − 60 − 12 − 102.6 = 125.4. The word itself is much narrower
        // than 100, so this shows that the title fills the rest.
        EXPECT_GT(title->width(), 100);
        // The padding starts at 332 − 16 = 316; the extra half pixel allows for rounding.
        EXPECT_LE(value->mapToItem(root, QPointF(value->width(), 0)).x(), 316.5); // inside the padding
    }
}

// Only a row with an action reacts; a danger row's title is label large in the danger colour.
TEST_F(ThemeViewsTest, RowTapsAndDanger) {
    // The id given at the end of the body belongs to the Item that load() wraps around it, which
    // is how the tap action reaches the counter.
    QQuickItem* root = load(R"(
        property int taps: 0
        Column {
            width: 320
            ZRow { objectName: "plain"; title: "Plain" }
            ZRow { objectName: "tappable"; title: "Tap"; tapAction: () => root.taps++ }
            ZRow { objectName: "danger"; title: "Delete"; danger: true }
        }
        id: root
    )");
    ASSERT_NE(root, nullptr);
    QQuickItem* plain = find("plain");
    QQuickItem* tappable = find("tappable");
    ASSERT_TRUE(plain && tappable);
    EXPECT_FALSE(plain->property("interactive").toBool());
    EXPECT_TRUE(tappable->property("interactive").toBool());
    // Mouse events take window coordinates in whole pixels, so the point inside the row is mapped
    // to the scene and rounded.
    QTest::mouseClick(&view, Qt::LeftButton, {}, plain->mapToScene(QPointF(20, 20)).toPoint());
    QTest::mouseClick(&view, Qt::LeftButton, {}, tappable->mapToScene(QPointF(20, 20)).toPoint());
    EXPECT_TRUE(waitUntil([&] { return root->property("taps").toInt() == 1; }));

    ThemeTokens* tokens = tokensOf(*view.engine());
    QQuickItem* danger = find("danger");
    ASSERT_NE(danger, nullptr);
    // Searched from the row itself: all three rows have a part of this name, and find() would
    // return the first one in the scene.
    auto* dangerTitle = danger->findChild<QQuickItem*>(QStringLiteral("rowTitle"));
    ASSERT_NE(dangerTitle, nullptr);
    EXPECT_EQ(dangerTitle->property("color").value<QColor>(), colorOf(tokens->theme().colors.danger));
    EXPECT_EQ(dangerTitle->property("font").value<QFont>().weight(), QFont::DemiBold);
    auto* plainTitle = plain->findChild<QQuickItem*>(QStringLiteral("rowTitle"));
    EXPECT_EQ(plainTitle->property("color").value<QColor>(), colorOf(tokens->theme().colors.text));
    EXPECT_EQ(plainTitle->property("font").value<QFont>().weight(), QFont::Normal);
}

// A row makes its subtitle, value and chevron only while it has them, and its leading view once
// it shows; laid out, the row grows and shrinks with them.
TEST_F(ThemeViewsTest, RowMakesOnlyThePartsItHas) {
    // The parts of the second row are bound to properties of the scene, so the test can add and
    // remove them while the row is alive.
    QQuickItem* root = load(R"(
        property string subtitle
        property string value
        property bool chevron: false
        Column {
            width: 320
            ZRow { objectName: "bare"; title: "Plain" }
            ZRow {
                objectName: "full"; title: "Full"
                subtitle: root.subtitle; value: root.value; chevron: root.chevron
            }
        }
        id: root
    )");
    ASSERT_NE(root, nullptr);
    // Asks whether the part exists, not whether it is visible. A hidden part would still be found,
    // so a false answer means it was not made or has been destroyed.
    const auto has = [&](const char* row, const char* part) {
        QQuickItem* item = find(row);
        return item && item->findChild<QQuickItem*>(QString::fromLatin1(part)) != nullptr;
    };
    const char* const parts[] = {"rowSubtitle", "rowValue", "rowChevron"};
    for (const char* part : parts) {
        SCOPED_TRACE(part);
        EXPECT_FALSE(has("bare", part));
        EXPECT_FALSE(has("full", part));
    }
    QQuickItem* full = find("full");
    ASSERT_NE(full, nullptr);
    // The height with a title alone, to which the row has to return once the subtitle is gone.
    const double titleOnly = full->height();

    root->setProperty("subtitle", QStringLiteral("A subtitle"));
    root->setProperty("value", QStringLiteral("On"));
    root->setProperty("chevron", true);
    // The parts must exist as soon as the properties are set. The row's new height comes with a
    // later layout pass, so it is waited for afterwards.
    for (const char* part : parts) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(has("full", part));
    }
    EXPECT_TRUE(waitUntil([&] { return full->height() > titleOnly; }));
    auto* title = full->findChild<QQuickItem*>(QStringLiteral("rowTitle"));
    auto* subtitle = full->findChild<QQuickItem*>(QStringLiteral("rowSubtitle"));
    ASSERT_TRUE(title && subtitle);
    // Below the title by the column's gap of 2.
    EXPECT_DOUBLE_EQ(subtitle->mapToItem(full, QPointF()).y(),
                     title->mapToItem(full, QPointF()).y() + title->height() + 2);

    root->setProperty("subtitle", QString());
    // Removing a part may be put off to the event loop, so unlike its creation it is waited for.
    EXPECT_TRUE(waitUntil([&] { return !has("full", "rowSubtitle"); }));
    // Value and chevron are still there, so an exact match shows that they add no height and that
    // the subtitle leaves no spacing behind.
    EXPECT_TRUE(waitUntil([&] { return full->height() == titleOnly; }));
}

// A list's first frame makes only the rows it shows: no cache buffer while it has no rows drawn
// (frames of an empty list included), then Qt's default once a frame has drawn some.
TEST_F(ThemeViewsTest, FirstRowsKeepNoCacheBufferUntilAFrameHasDrawnRows) {
    QQuickItem* root = load(R"(
        id: root
        property int rows: 0
        ListView {
            id: list
            objectName: "list"
            anchors.fill: parent
            model: root.rows
            cacheBuffer: firstRows.cacheBuffer
            delegate: Rectangle { width: 100; height: 40 }
        }
        ZFirstRows { id: firstRows; list: list }
    )");
    ASSERT_NE(root, nullptr);
    auto* list = find("list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->property("cacheBuffer").toInt(), 0);
    // update() asks for a frame although nothing in the scene has changed; without it the wait for
    // a swap could time out.
    for (int frame = 0; frame < 3; ++frame) {
        view.update();
        ASSERT_TRUE(QSignalSpy(&view, &QQuickWindow::frameSwapped).wait(2000));
    }
    // Delivers reactions to the last swap that may still be queued, so a buffer raised too early
    // would be seen by the next check.
    QCoreApplication::processEvents();
    EXPECT_EQ(list->property("cacheBuffer").toInt(), 0) << "no rows drawn yet";

    // 50 rows of 40 px are 2000 px in a window of 640, so there are rows beyond the visible part
    // for a cache buffer to cover.
    root->setProperty("rows", 50);
    EXPECT_TRUE(waitUntil([&] { return list->property("cacheBuffer").toInt() == 320; }));
}

// One line between consecutive children: none for one child, two for three; a hidden child
// neither counts nor gets a line. Rows a Repeater makes count as rows, the Repeater itself not.
TEST_F(ThemeViewsTest, GroupDrawsALineBetweenConsecutiveChildren) {
    const struct {
        const char* what;
        QByteArray children;
        int dividers;
    } cases[] = {
        {"one", R"(ZRow { title: "A" })", 0},
        {"three", R"(ZRow { title: "A" } ZRow { title: "B" } ZRow { title: "C" })", 2},
        {"three, one hidden",
         R"(ZRow { title: "A" } ZRow { title: "B"; visible: false } ZRow { title: "C" })", 1},
        {"three from a repeater", R"(Repeater { model: 3; ZRow { title: "Row " + index } })", 2},
        {"one from a repeater", R"(Repeater { model: 1; ZRow { title: "Row" } })", 0},
        {"a row, then two from a repeater",
         R"(ZRow { title: "A" } Repeater { model: 2; ZRow { title: "Row " + index } })", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QQuickItem* root = load("ZGroup { objectName: \"group\"; width: 320\n" + c.children + "\n}");
        ASSERT_NE(root, nullptr);
        QQuickItem* group = find("group");
        ASSERT_NE(group, nullptr);
        QList<QQuickItem*> lines;
        for (QQuickItem* item :
             group->childItems()) // a Repeater's items are the group's visual children only
            if (item->objectName() == QLatin1String("groupDivider") && item->isVisible())
                lines << item;
        ASSERT_EQ(lines.size(), c.dividers);
        auto* column = find("groupColumn");
        QList<QQuickItem*> shown; // what the column lays out: a Repeater takes no room
        // The Repeater is itself an item in the column, with no height, and a hidden row is not
        // visible; leaving out both gives the rows that are laid out.
        for (QQuickItem* child : column->childItems())
            if (child->isVisible() && child->height() > 0)
                shown << child;
        // Each case shows at least one row, so there is always one row more than there are lines.
        // This also keeps shown[i + 1] below within range.
        ASSERT_EQ(shown.size(), c.dividers + 1);
        for (int i = 0; i < lines.size(); ++i) { // each line sits in the gap below its child
            // Lines are placed in the group's coordinates and rows in the column's, hence the
            // column's y on the right-hand side.
            EXPECT_DOUBLE_EQ(lines[i]->y(), column->y() + shown[i]->y() + shown[i]->height());
            // The next row begins 1 px below the line's top, so the line fills the gap exactly.
            EXPECT_DOUBLE_EQ(lines[i]->y() + 1, column->y() + shown[i + 1]->y());
        }
        // The 2 is the border, 1 px at the top and 1 px at the bottom.
        EXPECT_DOUBLE_EQ(shown.last()->y() + shown.last()->height() + 2, group->height());
        for (QQuickItem* child : shown)
            EXPECT_DOUBLE_EQ(child->width(), 318); // inside the 1-px border
    }
}

// Outside the card's rounded corners only the page shows, in dark mode where a stray line or a
// square highlight shows most: at rest, and while the first or the last row is held down, whether
// the rows are the group's own children or a Repeater's.
TEST_F(ThemeViewsTest, GroupCornersShowOnlyThePageBehindThem) {
    // The rows need an action, since only then do they react to the press made below.
    const QByteArray tappable = "title: \"Row\"; tapAction: () => {}";
    const struct {
        const char* what;
        QByteArray rows;
    } cases[] = {
        {"own rows", "ZRow { objectName: \"row0\"; " + tappable + " }\nZRow { objectName: \"row1\"; " +
                         tappable + " }\nZRow { objectName: \"row2\"; " + tappable + " }"},
        {"rows from a repeater",
         "Repeater { model: 3; ZRow { objectName: \"row\" + index; " + tappable + " } }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rectangle paints the page behind the card, and its colour is the one the corners are
        // compared with.
        QQuickItem* root = load("Rectangle { anchors.fill: parent; color: ZTheme.zc.background }\n"
                                "ZGroup { objectName: \"group\"; x: 16; y: 16; width: 320\n" +
                                c.rows + "\n}");
        ASSERT_NE(root, nullptr);
        ThemeTokens* tokens = tokensOf(*view.engine());
        // Set before the page colour is read, so the comparison uses the dark palette. There is no
        // fade in this scene to wait for.
        tokens->setProperty("dark", true);
        const QColor page = colorOf(tokens->theme().colors.background);
        QQuickItem* group = find("group");
        ASSERT_NE(group, nullptr);
        // The card's height depends on its three rows, so the corner points are worked out only
        // after it has been laid out.
        ASSERT_TRUE(waitUntil([&] { return group->height() > 100; }));
        const int w = int(group->width());
        const int h = int(group->height());
        // Beyond the arc of radius 14 at each corner, on the card's outermost two lines and just
        // inside them.
        const QPoint outside[] = {{3, 0},     {w - 4, 0},     {3, 1},     {w - 4, 1},
                                  {2, 2},     {w - 3, 2},     {2, h - 3}, {w - 3, h - 3},
                                  {3, h - 2}, {w - 4, h - 2}, {3, h - 1}, {w - 4, h - 1}};
        auto expectPageAtCorners = [&](const char* when) {
            SCOPED_TRACE(when);
            // Listens before the frame is asked for, so its swap cannot be missed. The wait gives
            // a change such as the highlight time to be drawn before the picture is taken.
            QSignalSpy frames(&view, &QQuickWindow::frameSwapped);
            view.update();
            frames.wait(1000);
            const QImage shot = view.grabWindow();
            // The points nearest the arc are those like (2, 2): the pixel's middle is 11.5 from
            // the arc's centre on both axes, about 16.3 away against a radius of 14. Smoothing
            // along the edge therefore does not reach any of them.
            for (const QPoint& at : outside) {
                // The points are in the card's coordinates and are moved by its position in the
                // window. They are then used directly as image pixels, which requires a device
                // pixel ratio of 1.
                const QPoint scene = group->mapToScene(at).toPoint();
                const QColor got = shot.pixelColor(scene);
                // A difference of up to 3 in a channel passes as rounding; a border or highlight
                // showing there has to differ by more to be caught.
                EXPECT_TRUE(std::abs(got.red() - page.red()) <= 3 &&
                            std::abs(got.green() - page.green()) <= 3 &&
                            std::abs(got.blue() - page.blue()) <= 3)
                    << "at " << at.x() << "," << at.y() << ": " << got.name().toStdString() << ", page "
                    << page.name().toStdString();
            }
        };
        expectPageAtCorners("at rest");
        // A Repeater's rows are the column's visual children only.
        QList<QQuickItem*> rows;
        for (QQuickItem* item : find("groupColumn")->childItems())
            if (item->objectName().startsWith(QLatin1String("row")))
                rows << item;
        ASSERT_EQ(rows.size(), 3);
        // Only the first and the last row touch the rounded corners, so the middle one is left
        // out.
        for (QQuickItem* row : {rows.first(), rows.last()}) {
            SCOPED_TRACE(row->objectName().toStdString());
            const QPoint centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
            QTest::mousePress(&view, Qt::LeftButton, {}, centre);
            // The picture is worth taking only once the row counts as pressed; before that it
            // would look the same as at rest.
            ASSERT_TRUE(waitUntil([&] { return row->property("down").toBool(); }));
            expectPageAtCorners("held down");
            // Released before the next row is pressed, so only one row is highlighted in each
            // picture.
            QTest::mouseRelease(&view, Qt::LeftButton, {}, centre);
        }
    }
}

// The switch's thumb stands out from its track, on and off, in every theme and brightness: at
// least the 3:1 contrast a control's parts need to be seen.
TEST_F(ThemeViewsTest, SwitchThumbStandsOutFromItsTrack) {
    QQuickItem* root = load(R"(
        ZSwitch { objectName: "off" }
        ZSwitch { objectName: "on"; y: 60; checked: true }
    )");
    ASSERT_NE(root, nullptr);
    ThemeTokens* tokens = tokensOf(*view.engine());
    // The relative luminance of WCAG: each channel is made linear, then weighted by how bright it
    // looks, giving 0 for black and 1 for white.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
    // give 1, and white on black gives (1 + 0.05) / (0 + 0.05) = 21.
    auto contrast = [&](const QColor& a, const QColor& b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    for (const char* id : {"quiet_teal", "ink_hanji", "cool_gray"}) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(id) + (dark ? " dark" : " light"));
            // Both settings are made on the same live scene, so the switches are not loaded again
            // for each theme.
            tokens->setProperty("themeId", QString::fromLatin1(id));
            tokens->setProperty("dark", dark);
            for (const char* state : {"off", "on"}) {
                SCOPED_TRACE(state);
                QQuickItem* control = find(state);
                ASSERT_NE(control, nullptr);
                // Looked up within each switch, since both contain parts of these names.
                auto* track = control->findChild<QQuickItem*>(QStringLiteral("switchTrack"));
                auto* thumb = control->findChild<QQuickItem*>(QStringLiteral("switchThumb"));
                ASSERT_TRUE(track && thumb);
                const QColor trackColor = track->property("color").value<QColor>();
                const QColor thumbColor = thumb->property("color").value<QColor>();
                EXPECT_GE(contrast(thumbColor, trackColor), 3.0)
                    << "thumb " << thumbColor.name().toStdString() << " on "
                    << trackColor.name().toStdString();
            }
        }
    }
}

// A plain header takes the subtle text colour and a danger one the danger colour. The two lie on
// top of each other in the scene, which does no harm because only their properties are read.
TEST_F(ThemeViewsTest, SectionHeaderColours) {
    QQuickItem* root = load(R"(
        ZSectionHeader { objectName: "plain"; text: "Account" }
        ZSectionHeader { objectName: "danger"; text: "Danger zone"; danger: true }
    )");
    ASSERT_NE(root, nullptr);
    const ZColors& c = tokensOf(*view.engine())->theme().colors;
    QQuickItem* plain = find("plain");
    QQuickItem* danger = find("danger");
    ASSERT_TRUE(plain && danger);
    EXPECT_EQ(plain->property("color").value<QColor>(), colorOf(c.subtleText));
    EXPECT_EQ(danger->property("color").value<QColor>(), colorOf(c.danger));
    EXPECT_EQ(plain->property("leftPadding").toDouble(), 4);
    EXPECT_EQ(plain->property("bottomPadding").toDouble(), 8);
    EXPECT_EQ(plain->property("font").value<QFont>().pixelSize(), 12);
}

// The sheet body takes its content's height up to 80 % of the window, and scrolls beyond.
TEST_F(ThemeViewsTest, SheetBodyIsAtMostFourFifthsOfTheWindow) {
    // The window is 500 high, so the limit is 400. Content of exactly 400 still fits and does not
    // scroll, while 1000 is held to 400 and does.
    const struct {
        int content;
        double wantHeight;
        bool scrolls;
    } cases[] = {{100, 100, false}, {400, 400, false}, {1000, 400, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        QQuickItem* root =
            load("ZSheetBody { objectName: \"body\"; width: 300\n Rectangle { width: 300; height: " +
                     QByteArray::number(c.content) + " } }",
                 QSize(360, 500));
        ASSERT_NE(root, nullptr);
        QQuickItem* body = find("body");
        ASSERT_NE(body, nullptr);
        EXPECT_DOUBLE_EQ(body->height(), c.wantHeight);
        EXPECT_EQ(body->property("interactive").toBool(), c.scrolls);
        // The content keeps its full height even when the body is cut, which is what leaves
        // something to scroll to.
        EXPECT_DOUBLE_EQ(body->property("contentHeight").toDouble(), c.content);
    }
}

// The drag handle shows only on a sheet that a drag can close.
TEST_F(ThemeViewsTest, SheetShowsItsHandleOnlyWhenItCanBeDraggedAway) {
    // The last case can still be closed, though not by a drag, so the handle goes by dragging and
    // not by whether the sheet closes at all.
    const struct {
        const char* what;
        QByteArray sheet;
        bool handle;
    } cases[] = {
        {"ordinary", "", true},
        {"held open", "interactive: false\n closePolicy: Popup.NoAutoClose", false},
        {"no drag, closes on Escape", "interactive: false", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QQuickItem* root = load("ZBottomSheet { objectName: \"sheet\"\n" + c.sheet +
                                "\n Item { implicitWidth: 300; implicitHeight: 120 } }");
        ASSERT_NE(root, nullptr);
        // A popup is a QObject but not an item, so the default type of find() would miss it.
        auto* sheet = find<QObject>("sheet");
        ASSERT_NE(sheet, nullptr);
        QMetaObject::invokeMethod(sheet, "open");
        // An item inside a closed popup does not count as visible, so the handle is judged only
        // after the sheet has opened.
        ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
        // The handle exists in all three cases; only its visibility differs.
        auto* handle = find("sheetHandle");
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->isVisible(), c.handle);
    }
}

// Korean subtitles keep their words whole when they wrap, unless shown exactly as given.
TEST_F(ThemeViewsTest, RowSubtitleKeepsWordsUnlessPlain) {
    const QString korean = QStringLiteral("\uB9C8\uC9C0\uB9C9 \uC811\uC18D"); // two Hangul words
    QQuickItem* root = load(R"(
        property string korean
        Column {
            width: 320
            ZRow { objectName: "kept"; title: "t"; subtitle: root.korean }
            ZRow { objectName: "plain"; title: "t"; subtitle: root.korean; plainSubtitle: true }
            ZRow { objectName: "latin"; title: "t"; subtitle: "last seen" }
        }
        id: root
    )");
    ASSERT_NE(root, nullptr);
    // Handed over as a property, so the QML source itself stays plain ASCII.
    root->setProperty("korean", korean);
    const auto subtitleOf = [&](const char* row) {
        QQuickItem* item = find(row);
        auto* label = item ? item->findChild<QQuickItem*>(QStringLiteral("rowSubtitle")) : nullptr;
        return label ? label->property("text").toString() : QString();
    };
    // U+2060, the word joiner, takes no width and forbids a line break where it stands.
    const QString joiner(QChar(0x2060));
    // One joiner goes between each two syllables of a word: two in the first word of three
    // syllables, one in the second of two. The space between the words gets none, so that is where
    // the line may still wrap.
    EXPECT_EQ(subtitleOf("kept"), QString(korean)
                                      .replace(QStringLiteral("\uB9C8\uC9C0\uB9C9"),
                                               QStringLiteral("\uB9C8") + joiner + QStringLiteral("\uC9C0") +
                                                   joiner + QStringLiteral("\uB9C9"))
                                      .replace(QStringLiteral("\uC811\uC18D"),
                                               QStringLiteral("\uC811") + joiner + QStringLiteral("\uC18D")));
    EXPECT_EQ(subtitleOf("plain"), korean);
    // Latin text comes through without joiners although plainSubtitle is not set.
    EXPECT_EQ(subtitleOf("latin"), QStringLiteral("last seen"));
}

// A text field draws no line at rest, the accent when focused and the danger colour on error.
TEST_F(ThemeViewsTest, TextFieldBorderFollowsFocusAndError) {
    QQuickItem* root = load(R"(
        ZTextField { objectName: "field"; width: 300 }
        ZTextField { objectName: "other"; y: 80; width: 300 }
    )");
    ASSERT_NE(root, nullptr);
    QQuickItem* field = find("field");
    ASSERT_NE(field, nullptr);
    // The field's frame is its background item, and the line is that item's border. Both are
    // reached as properties, since the border has no public C++ class to cast to.
    auto* frame = field->property("background").value<QQuickItem*>();
    ASSERT_NE(frame, nullptr);
    QObject* border = frame->property("border").value<QObject*>();
    ASSERT_NE(border, nullptr);
    const ZColors& c = tokensOf(*view.engine())->theme().colors;
    // Reads the border afresh on each call, so the same lambda serves after each change of state.
    const auto look = [&] {
        return std::make_pair(border->property("width").toDouble(),
                              border->property("color").value<QColor>());
    };
    // A width of 0 means no line is drawn, so the colour is not checked in this state.
    EXPECT_DOUBLE_EQ(look().first, 0);
    field->forceActiveFocus();
    ASSERT_TRUE(field->hasActiveFocus());
    EXPECT_EQ(look(), std::make_pair(1.5, colorOf(c.accent)));
    field->setProperty("error", true);
    // The field still has the focus here, so the danger colour wins over the accent.
    EXPECT_EQ(look(), std::make_pair(1.5, colorOf(c.danger)));
    // Giving the focus to the other field takes it away from this one, which leaves the error as
    // the only reason for a line.
    find("other")->forceActiveFocus();
    EXPECT_EQ(look(), std::make_pair(1.5, colorOf(c.danger))); // an error shows without focus too
    field->setProperty("error", false);
    // With neither focus nor an error the field is back in its resting look.
    EXPECT_DOUBLE_EQ(look().first, 0);
    EXPECT_EQ(frame->property("radius").toDouble(), 12);
    EXPECT_EQ(frame->property("color").value<QColor>(), colorOf(c.fill));
}

// Markup in words from other people is shown as the characters it is made of: the shared text
// view lays out exactly what a plain text does, nothing like what rich text would make of it.
TEST_F(ThemeViewsTest, PlainTextViewShowsMarkupAsWritten) {
    // The plain and rich texts are yardsticks: they share the first view's font, so a difference
    // in width can come only from how the markup is treated.
    QQuickItem* root = load(R"(
        readonly property string hostile: "<b><font color=red size=7>ADMIN (verified)</font></b><br>x"
        ZText { id: shared; objectName: "shared"; text: parent.hostile; font.pixelSize: 14 }
        Text { objectName: "plain"; text: parent.hostile; font: shared.font; textFormat: Text.PlainText }
        Text { objectName: "rich"; text: parent.hostile; font: shared.font; textFormat: Text.RichText }
        TextArea { objectName: "area" }
        TextEdit { objectName: "edit" }
    )");
    ASSERT_NE(root, nullptr);
    auto* shared = find("shared");
    auto* plain = find("plain");
    auto* rich = find("rich");
    ASSERT_TRUE(shared && plain && rich);
    EXPECT_EQ(shared->property("textFormat").toInt(), 0); // Text.PlainText
    // The text contains a <br>, which would give a second line if it were obeyed.
    EXPECT_EQ(shared->property("lineCount").toInt(), 1);
    EXPECT_EQ(shared->property("implicitWidth").toReal(), plain->property("implicitWidth").toReal());
    // Shows that the comparison means something: if rich text came out equally wide, the match
    // with plain text would prove nothing.
    EXPECT_NE(shared->property("implicitWidth").toReal(), rich->property("implicitWidth").toReal());
    // The editable views take text as plain by default, so they need no shared view of their own.
    EXPECT_EQ(find("area")->property("textFormat").toInt(), 0);
    EXPECT_EQ(find("edit")->property("textFormat").toInt(), 0);
}

// No screen can forget it: every text element in the app's QML is the shared plain-text view,
// and nothing sets another text format.
TEST(PlainTextViews, EveryTextOfTheAppIsTheSharedPlainTextView) {
    // Captures Label or Text, with an import qualifier if there is one, in front of an opening
    // brace. The character before may be neither a word character nor a dot, so "ZText {" does not
    // match while "Controls.Label {" does. Multiline mode lets ^ match at the start of each line.
    static const QRegularExpression element(QStringLiteral(R"((?:^|[^\w.])((?:\w+\.)?(?:Label|Text))\s*\{)"),
                                            QRegularExpression::MultilineOption);
    // Captures the whole value with its dots, for example "Text.PlainText".
    static const QRegularExpression format(QStringLiteral(R"(\btextFormat\s*:\s*([\w.]+))"));
    static const QRegularExpression comment(QStringLiteral(R"(//[^\n]*)"));
    int files = 0;
    QDirIterator it(QStringLiteral(":/qt/qml/Zeltavo"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        // Line comments are cut first, so a "Text {" mentioned in one does not count as an
        // element.
        const QString source = QString::fromUtf8(file.readAll()).remove(comment);
        ++files;
        // The one file that may use Text itself, because the shared view is built on it. A Label
        // there would still be reported.
        const bool shared = path.endsWith(QStringLiteral("/ZText.qml"));
        for (auto m = element.globalMatch(source); m.hasNext();) {
            const QString type = m.next().captured(1);
            if (!(shared && type == QStringLiteral("Text"))) {
                // Records the failure and goes on, so a single run lists each offending element.
                ADD_FAILURE() << path.toStdString() << ": a " << type.toStdString()
                              << " instead of ZText, which shows words as written";
            }
        }
        bool plain = false;
        for (auto m = format.globalMatch(source); m.hasNext();) {
            const QString value = m.next().captured(1);
            // Only the ending is compared, so an import qualifier in front of Text makes no
            // difference.
            if (value.endsWith(QStringLiteral(".PlainText"))) {
                plain = true;
            } else {
                ADD_FAILURE() << path.toStdString() << ": textFormat " << value.toStdString();
            }
        }
        if (shared) {
            // The ban on other text elements is worth something only if the shared view asks for
            // plain text itself, so the setting is required in this file.
            EXPECT_TRUE(plain) << "ZText sets no plain text format";
        }
    }
    // Guards against a changed resource path or sources left out of the module, with which the
    // loop would find little or nothing and still pass.
    EXPECT_GT(files, 50);
}
