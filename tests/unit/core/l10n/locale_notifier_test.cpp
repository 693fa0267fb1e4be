// The stored choice of language over a real preferences file, and the locale in force with its
// catalog as the screens read it.

#include "core/l10n/app_locale_notifier.h"
#include "core/l10n/catalog_object.h"
#include "core/l10n/locale_controller.h"
#include "platform/settings_preferences.h"
#include "printers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zeltavo;

namespace {

const AppLocale kTraditional{QStringLiteral("zh"), QStringLiteral("Hant"), QString()};
const AppLocale kKorean{QStringLiteral("ko"), QString(), QString()};
const AppLocale kFrench{QStringLiteral("fr"), QString(), QString()};

// Counts a signal's emissions.
template <typename Sender, typename Signal> std::shared_ptr<int> countOf(Sender* sender, Signal signal) {
    // Caller and connection share the counter, so the slot can still count when the caller's copy
    // has gone. The sender is also the context object, which ends the connection with it.
    auto count = std::make_shared<int>(0);
    QObject::connect(sender, signal, sender, [count] { ++*count; });
    return count;
}

class LocaleNotifierTest : public ::testing::Test {
protected:
    // Each call opens the same file through a new object, so two calls in one test act like two
    // starts of the app. GoogleTest builds the fixture anew for each test, and with it a new
    // directory, so no choice leaks into the next test.
    std::shared_ptr<SettingsPreferences> openPrefs() {
        return std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(LocaleNotifierTest, ReadsTheStoredChoiceAndLeavesAnUnknownOneStored) {
    const struct {
        std::optional<QString> stored;
        std::optional<AppLocale> expected;
    } cases[] = {
        {QStringLiteral("zh-Hant"), kTraditional},
        {QStringLiteral("ko"), kKorean},
        {QString(), std::nullopt},
        {QStringLiteral("zh_Hant"), std::nullopt},
        {QStringLiteral("de"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto prefs = openPrefs();
        // All cases share one file. Without the removal the last case, which stores nothing, would
        // find the "de" of the case before it.
        prefs->remove(QStringLiteral("app_locale"));
        if (c.stored)
            prefs->setString(QStringLiteral("app_locale"), *c.stored);
        AppLocaleNotifier notifier(prefs);
        EXPECT_EQ(notifier.state(), c.expected) << c.stored.value_or("(absent)").toStdString();
        // Reading must not tidy up: "zh_Hant" with an underscore gives no choice, yet the entry
        // still holds that text afterwards.
        EXPECT_EQ(prefs->getString(QStringLiteral("app_locale")), c.stored);
    }
}

TEST_F(LocaleNotifierTest, StoresTheTagAndRemovesTheEntryForNone) {
    auto prefs = openPrefs();
    AppLocaleNotifier notifier(prefs);
    const auto changed = countOf(&notifier, &AppLocaleNotifier::changed);

    notifier.set(kTraditional);
    EXPECT_EQ(notifier.state(), kTraditional);
    EXPECT_EQ(prefs->getString(QStringLiteral("app_locale")), QStringLiteral("zh-Hant"));

    notifier.set(kKorean);
    notifier.set(kFrench); // two quick changes: the later one stays
    EXPECT_EQ(notifier.state(), kFrench);
    EXPECT_EQ(prefs->getString(QStringLiteral("app_locale")), QStringLiteral("fr"));

    notifier.set(kFrench); // no change, no news
    // Traditional, Korean and French made one emission each; the repeated French made none.
    EXPECT_EQ(*changed, 3);

    notifier.set(std::nullopt);
    EXPECT_EQ(notifier.state(), std::nullopt);
    EXPECT_FALSE(prefs->contains(QStringLiteral("app_locale")));
    EXPECT_EQ(*changed, 4);
}

TEST_F(LocaleNotifierTest, ALaterStartReadsWhatWasStored) {
    {
        // The block ends the first preferences object after its sync, so the notifier below
        // depends on what a newly opened one finds. The second half does the same for a removed
        // entry, which must not come back as Korean.
        auto prefs = openPrefs();
        AppLocaleNotifier(prefs).set(kKorean);
        prefs->sync();
    }
    EXPECT_EQ(AppLocaleNotifier(openPrefs()).state(), kKorean);
    {
        auto prefs = openPrefs();
        AppLocaleNotifier(prefs).set(std::nullopt);
        prefs->sync();
    }
    EXPECT_EQ(AppLocaleNotifier(openPrefs()).state(), std::nullopt);
}

TEST_F(LocaleNotifierTest, ControllerPrefersTheStoredChoiceOverTheSystem) {
    auto prefs = openPrefs();
    prefs->setString(QStringLiteral("app_locale"), QStringLiteral("zh-Hant"));
    AppLocaleNotifier notifier(prefs);
    // The system asks for Korean, so an answer taken from it would fail all three checks. They
    // expect the one choice in three forms: with a hyphen, with an underscore and, for dates, with
    // a region.
    LocaleController controller(&notifier, [] { return QStringList{"ko-KR"}; });
    EXPECT_EQ(controller.languageTag(), QStringLiteral("zh-Hant"));
    EXPECT_EQ(controller.localeName(), QStringLiteral("zh_Hant"));
    EXPECT_EQ(controller.dateLocale(), QStringLiteral("zh_TW"));
}

TEST_F(LocaleNotifierTest, ControllerFollowsTheSystemWhileNothingIsStored) {
    const struct {
        QStringList system;
        const char* expected;
    } cases[] = {
        {{"zh-Hant-TW", "zh-TW", "zh"}, "zh-Hant"},
        {{"zh-HK"}, "zh-Hant"},
        {{"C", "ja-JP"}, "ja"}, // an entry that is no locale is skipped
        {{"de-DE", "zh-TW"}, "zh"},
        {{}, "en"},
    };
    for (const auto& c : cases) {
        // Nothing in this test writes to the file, so each notifier starts without a choice and
        // the list alone decides. "zh-HK" names no script and still gives "zh-Hant"; an empty list
        // ends at "en".
        AppLocaleNotifier notifier(openPrefs());
        LocaleController controller(&notifier, [&] { return c.system; });
        EXPECT_EQ(controller.languageTag(), QLatin1String(c.expected)) << c.system.join(',').toStdString();
    }
}

TEST_F(LocaleNotifierTest, ControllerHandsOutANewCatalogWhenTheChoiceChanges) {
    AppLocaleNotifier notifier(openPrefs());
    QStringList system{"ja-JP"};
    // The list is captured by reference: assigning to it later changes what the controller is told
    // at its next query.
    LocaleController controller(&notifier, [&] { return system; });
    const auto changed = countOf(&controller, &LocaleController::changed);
    QObject* before = controller.catalogObject();
    EXPECT_EQ(controller.localeName(), QStringLiteral("ja"));

    notifier.set(kFrench);
    ASSERT_EQ(*changed, 1);
    EXPECT_NE(controller.catalogObject(), before);
    EXPECT_EQ(controller.localeName(), QStringLiteral("fr"));
    auto* catalog = qobject_cast<CatalogObject*>(controller.catalogObject());
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(catalog->localeName(), QStringLiteral("fr"));
    EXPECT_EQ(catalog->text("memberCount", {0}), controller.catalog().memberCount(0));
    // The first name looks like a placeholder. Filling in the arguments one after another could
    // turn it into "B", and the two results would differ.
    EXPECT_EQ(catalog->text("sysMemberRenamed", {"{2}", "B"}),
              controller.catalog().sysMemberRenamed("{2}", "B"));
    EXPECT_EQ(catalog->text("noSuchMessage"), QStringLiteral("noSuchMessage"));

    // While a choice is stored, the system's list does not matter.
    system = {"ko-KR"};
    controller.systemLocalesChanged();
    EXPECT_EQ(*changed, 1);

    // Clearing the choice brings in the list set above, "ko-KR", although its own notice caused no
    // emission while French was stored.
    notifier.set(std::nullopt);
    EXPECT_EQ(controller.languageTag(), QStringLiteral("ko"));
    EXPECT_EQ(*changed, 2);

    system = {"ko"}; // the same locale again: nothing to re-evaluate
    controller.systemLocalesChanged();
    EXPECT_EQ(*changed, 2);
}
