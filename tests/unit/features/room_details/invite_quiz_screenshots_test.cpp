// The invite-quiz page with two quizzes and its edit sheet, in English, in light and dark.
#include "core/l10n/catalog_object.h"
#include "core/settings/invite_quiz_notifier.h"
#include "features/room_details/invite_quiz_controller.h"
#include "platform/settings_preferences.h"
#include "screenshot.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::matchesReference;
using zeltavo::test::ScreenshotScene;

namespace {

class InviteQuizScreenshots : public ::testing::Test {
protected:
    // Runs after the members below are built, so both quizzes go through the notifier into the
    // temporary preferences before a controller reads them.
    InviteQuizScreenshots() {
        quizzes.upsert({QStringLiteral("Our first crop?"), QStringLiteral("beans")});
        quizzes.upsert({QStringLiteral("Where do we meet?"), QStringLiteral("the shed")});
        quizzes.save(true);
    }
    void expectBothModes(const ScreenshotScene& scene) {
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::light));
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::dark));
    }
    // Returns a step that can be called repeatedly: it answers false until the view exists and,
    // for a popup, has finished opening. `stateProperty` is kept as a bare pointer, so pass a
    // string literal.
    std::function<bool(QQuickItem*)> given(const char* stateProperty, QObject* state, bool popup) {
        return [this, stateProperty, state, popup](QQuickItem* frame) {
            QObject* view = frame->findChild<QObject*>(QStringLiteral("view"));
            if (!view)
                return false;
            // The catalog pointer doubles as the mark that setup is done; both properties are set
            // in one go, and later calls skip them.
            if (view->property("catalog").value<QObject*>() != &catalog) {
                view->setProperty("catalog", QVariant::fromValue<QObject*>(&catalog));
                view->setProperty(stateProperty, QVariant::fromValue<QObject*>(state));
            }
            if (!popup)
                return true;
            // A popup turns visible before it is fully opened, so calls during the transition
            // don't open it again and just wait for `opened`.
            if (!view->property("visible").toBool())
                QMetaObject::invokeMethod(view, "open");
            if (!view->property("opened").toBool())
                return false;
            // No blinking caret in the picture.
            if (auto* field = view->findChild<QQuickItem*>(QStringLiteral("quizQuestionField")))
                field->setFocus(false);
            return true;
        };
    }

    // Declared first and so destroyed last: the directory is removed after the preferences and the
    // notifier are gone.
    QTemporaryDir dir;
    std::shared_ptr<Preferences> prefs =
        std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
    InviteQuizNotifier quizzes{prefs};
    CatalogObject catalog{zeltavo::test::screenshotCatalog()};
};

TEST_F(InviteQuizScreenshots, ScreenWithTwoQuizzesAndTheEditSheet) {
    InviteQuizController screen;
    screen.useNotifier(&quizzes);
    expectBothModes({"invite_quiz_screen",
                     R"(InviteQuizScreen { objectName: "view"; width: 400; height: 520 })", QSize(416, 536),
                     given("screen", &screen, false)});
    QuizEditController edit;
    edit.useNotifier(&quizzes);
    // The index is given twice, here and in the QML text below, and the two must agree.
    edit.setIndex(1);
    expectBothModes({"quiz_edit_sheet", R"(QuizEditSheet { objectName: "view"; index: 1 })", QSize(400, 380),
                     given("edit", &edit, true)});
}

} // namespace
