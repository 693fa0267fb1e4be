// The recovery e-mail sheet (each step, each with a failure) and the agents screen (empty,
// listed, confirming a new agent) on fixed data, in English, light and dark.
#include "core/l10n/app_locale.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/catalog_object.h"
#include "features/account/recovery_email_controller.h"
#include "features/agents/my_agents_controller.h"
#include "screenshot.h"

#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::matchesReference;
using zeltavo::test::ScreenshotScene;

namespace {

// Puts each controller into a state with present(), without a root or a server, loads the view
// from a QML string and compares the picture with a reference in light and dark. Every scene
// carries a ready condition built by given(), which names the views by objectName, the controller
// they show and, for sheets, the popup to open. The names passed there must match the objectName
// in the QML. The catalog and the controllers are handed over by pointer, so they have to outlive
// the comparison: the catalog is a fixture member, the controllers are locals declared before the
// call.
class SettingsSheetsScreenshots : public ::testing::Test {
protected:
    std::function<bool(QQuickItem*)> given(std::vector<const char*> names, QObject* screen,
                                           const char* popup = nullptr) {
        return zeltavo::test::viewsGiven(&catalog, std::move(names), screen, popup);
    }
    void expectBothModes(const ScreenshotScene& scene) {
        // A focused field's cursor blinks: a few more pixels may differ.
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::light, {24, 0.01}));
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::dark, {24, 0.01}));
    }

    CatalogObject catalog{lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")))};
};

TEST_F(SettingsSheetsScreenshots, RecoveryEmailSteps) {
    const QJsonObject unverified{{"registered", true}, {"verified", false}, {"email", "mina@example.org"}};
    struct Case {
        const char* name;
        RecoveryEmailController::Step step;
        std::optional<QJsonObject> status; // none: loading it failed
        // Empty where no error key is passed: the failed load shows through its missing status
        // alone.
        const char* errorKey;
    };
    const Case cases[] = {
        {"recovery_email_status_unverified", RecoveryEmailController::StatusStep, unverified, ""},
        {"recovery_email_status_failed", RecoveryEmailController::StatusStep, std::nullopt, ""},
        {"recovery_email_address_in_use", RecoveryEmailController::EmailStep, unverified, "emailInUse"},
        {"recovery_email_code_wrong", RecoveryEmailController::CodeStep, unverified, "recoveryCodeWrong"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each case, so that no step, status or error carries over from the
        // case before; the light and dark pictures of one case share it.
        RecoveryEmailController screen;
        screen.present(c.step, c.status, QString::fromLatin1(c.errorKey));
        // The one name "sheet" serves twice: as the view that receives the catalog and controller,
        // and as the popup to open.
        expectBothModes({c.name, R"(RecoveryEmailSheet { objectName: "sheet" })", QSize(360, 720),
                         given({"sheet"}, &screen, "sheet")});
    }
}

TEST_F(SettingsSheetsScreenshots, AgentsScreen) {
    MyAgentsController empty;
    empty.present({});
    expectBothModes({"my_agents_empty", R"(MyAgentsScreen { objectName: "page"; width: 344; height: 624 })",
                     QSize(360, 640), given({"page"}, &empty)});

    MyAgentsController listed;
    listed.present({{QStringLiteral("a1"), QStringLiteral("Claw")},
                    {QStringLiteral("a2"), QStringLiteral("?")},
                    {QStringLiteral("a3"), QStringLiteral("Night owl")}});
    expectBothModes({"my_agents_listed", R"(MyAgentsScreen { objectName: "page"; width: 344; height: 624 })",
                     QSize(360, 640), given({"page"}, &listed)});

    MyAgentsController confirming;
    // The confirm sheet is part of the scene and has its nickname from the QML, so neither
    // resolve() nor a bind offer is needed to show it. The Item around both gives the page and the
    // sheet a common parent; both views get the same controller, and only the sheet is opened.
    confirming.present({});
    confirming.setCodeText(QStringLiteral("k7m2qx4p"));
    expectBothModes({"my_agents_confirming", R"(Item {
            width: 344; height: 624
            MyAgentsScreen { objectName: "page"; anchors.fill: parent }
            AgentBindConfirmSheet { objectName: "sheet"; nickname: "Claw" }
        })",
                     QSize(360, 640), given({"page", "sheet"}, &confirming, "sheet")});
}

} // namespace
