#include "core/l10n/app_localizations.h"
#include "core/settings/invite_ttl_days_notifier.h"
#include "features/shared/shared_dialogs.h"
#include "features/shared/shared_views.h"
#include "features/shared/text_limit.h"
#include "platform/settings_preferences.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace zeltavo;

namespace {

AppLocalizations catalogFor(const char* tag) {
    return lookupAppLocalizations(*AppLocale::parse(QString::fromLatin1(tag)));
}

TEST(AvatarLetter, IsTheFirstWholeCharacterOfTheName) {
    const struct {
        const char* what;
        QString name;
        QString letter;
    } cases[] = {
        {"empty", QString(), QStringLiteral("?")},
        {"latin", QStringLiteral("alice"), QStringLiteral("a")},
        {"Hangul syllable", QStringLiteral("한결"), QStringLiteral("한")},
        {"Hangul in conjoining jamo", QStringLiteral("\u1112\u1161\u11AB\u1100\u1167\u11AF"),
         QStringLiteral("\u1112\u1161\u11AB")},
        {"family emoji (ZWJ sequence)", QStringLiteral("👩‍👩‍👧 home"),
         QStringLiteral("👩‍👩‍👧")},
        {"flag (regional indicators)", QStringLiteral("🇰🇷 team"), QStringLiteral("🇰🇷")},
        {"letter with a combining accent", QStringLiteral("e\u0301lodie"), QStringLiteral("e\u0301")},
        {"leading blank kept as it is", QStringLiteral(" bob"), QStringLiteral(" ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(avatarLetter(c.name), c.letter);
    }
}

// A limit counts what the user sees as one character and never cuts one in half.
TEST(TextLimit, CountsAndCutsWholeCharacters) {
    const QString face = QStringLiteral("\U0001F600");
    const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467");
    const QString accented = QStringLiteral("e\u0301");
    const struct {
        const char* what;
        QString text;
        int max;
        QString clipped;
        int count;
    } cases[] = {
        {"within the limit", QStringLiteral("abc"), 5, QStringLiteral("abc"), 3},
        {"no limit", QStringLiteral("abc"), -1, QStringLiteral("abc"), 3},
        {"ascii past it", QStringLiteral("abcdefgh"), 5, QStringLiteral("abcde"), 8},
        {"a surrogate pair stays whole", QStringLiteral("abcd") + face + face, 5,
         QStringLiteral("abcd") + face, 6},
        {"an emoji sequence is one", family + family, 1, family, 2},
        {"a combining mark stays with its letter", accented + accented, 1, accented, 2},
        {"empty", QString(), 0, QString(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TextLimit::clip(c.text, c.max), c.clipped);
        EXPECT_EQ(TextLimit::count(c.text), c.count);
    }
}

TEST(InviteTtlLabel, OneDayReadsAs24HoursAndOthersAsDays) {
    const struct {
        const char* locale;
        int days;
        const char* label;
    } cases[] = {
        {"en", 1, "24 hours"}, {"en", 2, "2 days"}, {"en", 7, "7 days"}, {"fr", 1, "24 heures"},
        {"fr", 3, "3 jours"},  {"ko", 1, "24시간"}, {"ko", 7, "7일"},    {"ja", 2, "2日間"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.days));
        EXPECT_EQ(inviteTtlLabel(c.days, catalogFor(c.locale)), QString::fromUtf8(c.label));
    }
}

TEST(InviteTtlChoice, FollowsAndStoresTheLifetime) {
    QTemporaryDir dir;
    auto prefs = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
    prefs->setInt(InviteTtlDaysNotifier::key, 3);
    InviteTtlDaysNotifier notifier(prefs);
    InviteTtlChoice choice(notifier);
    QSignalSpy changed(&choice, &InviteTtlChoice::daysChanged);
    EXPECT_EQ(choice.days(), 3);

    choice.choose(7);
    EXPECT_EQ(choice.days(), 7);
    EXPECT_EQ(notifier.state(), 7);
    EXPECT_EQ(prefs->getInt(InviteTtlDaysNotifier::key), 7);
    // The current value picked again is stored again; the picker closes either way.
    choice.choose(7);
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(prefs->getInt(InviteTtlDaysNotifier::key), 7);
}

} // namespace
