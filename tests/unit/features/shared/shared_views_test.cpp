/*
 * Checks the plain logic behind the shared views without loading any QML: the avatar letter, the
 * character limit of text fields, the label of an invite lifetime and the object that stores the
 * chosen one. Most tests walk a table of cases and name the failing row through SCOPED_TRACE. Text
 * lengths follow two measures that must not be mixed: limits and counts are in characters as the
 * user sees them, while cursors are in UTF-16 units, as in QString.
 */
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

// The parse result is used without a check, so `tag` must be a locale the app knows.
AppLocalizations catalogFor(const char* tag) {
    return lookupAppLocalizations(*AppLocale::parse(QString::fromLatin1(tag)));
}

// One visible character may be several code points. The jamo row has six of them, and the first
// three together form the first syllable, so all three are expected back. A name without any
// character gives a question mark; a leading blank is not skipped.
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
    // In UTF-16 units the face is 2 long, the family 8 (three pairs and two joiners) and the
    // accented letter 2, yet each counts as one character.
    const QString face = QStringLiteral("\U0001F600");
    const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467");
    const QString accented = QStringLiteral("e\u0301");
    const struct {
        const char* what;
        QString text;
        // A negative limit means none; zero is a real limit that lets nothing through.
        int max;
        QString clipped;
        // Counted on the uncut text: "abcdefgh" is clipped to 5 but counts 8. With "abcd" and two
        // faces the text is 8 units but 6 characters, and the cut at 5 keeps 6 units.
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

// What an edit of a limited field keeps: what came in only as far as it fits, at the cursor,
// whole characters from its start; the text around it as it was.
TEST(TextLimit, AnEditKeepsWhatFitsOfWhatCameInAndNothingElseChanges) {
    const QString face = QStringLiteral("\U0001F600");
    const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467");
    const QString flag = QStringLiteral("\U0001F1F0\U0001F1F7");
    const QString accent = QStringLiteral("\u0301");
    const struct {
        const char* what;
        QString before;
        QString after;
        // Counted in UTF-16 units. It shows where the new text ended, which the two strings alone
        // can't tell: in a run of "aaaaa" an added letter could be anywhere, and only cursor 3
        // puts it third, so the kept cursor is 2.
        int cursor; // after the edit
        // For "abc" becoming "aXYZbc" with the cursor at 4 and a limit of 5, the old text takes 3
        // places. Two are left, so XY stays, Z goes, and the cursor lands at 1 + 2 = 3.
        int max;
        QString kept;
        int keptCursor;
    } cases[] = {
        {"within the limit", "abc", "abXc", 3, 5, "abXc", 3},
        {"typed at the end of a full field", "abcde", "abcdeX", 6, 5, "abcde", 5},
        {"typed at the start of a full field", "abcde", "Xabcde", 1, 5, "abcde", 0},
        {"typed in the middle of a full field", "abcde", "abXcde", 3, 5, "abcde", 2},
        {"the same letter typed inside a run of it", "aaaaa", "aaaaaa", 3, 5, "aaaaa", 2},
        {"a paste keeps what fits at the cursor", "abc", "aXYZbc", 4, 5, "aXYbc", 3},
        {"a paste over a selection", "abcde", "aXYZWe", 5, 5, "aXYZe", 4},
        {"a paste over a selection that fits", "abcde", "aXYe", 3, 5, "aXYe", 3},
        {"an emoji is kept whole or not at all", "abcd", "ab" + face + face + "cd", 6, 5, "ab" + face + "cd",
         4},
        {"no room for an emoji", "abcde", "abc" + face + "de", 5, 5, "abcde", 3},
        {"a family is one character", "abc", "abc" + family, 3 + int(family.size()), 4, "abc" + family,
         3 + int(family.size())},
        {"two families, room for one", "abc", "abc" + family + family, 3 + 2 * int(family.size()), 4,
         "abc" + family, 3 + int(family.size())},
        {"a flag is two code points and one character", "abcd", "abcd" + flag + flag, 8 + 4, 5, "abcd" + flag,
         8},
        {"a combining mark joins the last letter of a full field", "abcde", "abcde" + accent, 6, 5,
         "abcde" + accent, 6},
        {"a letter and its mark typed into a full field", "abcde", "abe" + accent + "cde", 4, 5, "abcde", 2},
        {"a letter and its mark where one place is left", "abcd", "abe" + accent + "Xcd", 5, 5,
         "abe" + accent + "cd", 4},
        {"a field that opened longer than its limit takes nothing", "abcdefg", "abcXdefg", 4, 5, "abcdefg",
         3},
        {"and lets the user delete", "abcdefg", "abcdef", 6, 5, "abcdef", 6},
        {"and a replaced selection keeps nothing typed over the limit", "abcdefg", "Xdefg", 1, 3, "defg", 0},
        {"a text set from elsewhere, not ending at the cursor", "abc", "XYZabc", 0, 4, "Xabc", 1},
        {"no limit", "abc", "abcdefgh", 8, -1, "abcdefgh", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TextLimit::Edit kept = TextLimit::edit(c.before, c.after, c.cursor, c.max);
        EXPECT_EQ(kept.text, c.kept);
        EXPECT_EQ(kept.cursor, c.keptCursor);
        // A field may stay over its limit if it began that way, but an edit must not make it
        // longer: 7 characters under a limit of 5 may remain 7. The 99 stands in for no limit and
        // only has to exceed the longest such row.
        EXPECT_LE(TextLimit::count(kept.text), std::max(c.max < 0 ? 99 : c.max, TextLimit::count(c.before)));
    }
}

// One day is the special case in each language tested; the other values go through the day
// wording, including its plural.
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
    // Written before the notifier exists, so the first check proves that the stored value is read
    // and not a default.
    prefs->setInt(InviteTtlDaysNotifier::key, 3);
    InviteTtlDaysNotifier notifier(prefs);
    InviteTtlChoice choice(notifier);
    // Created before the first pick, so that it counts both of them.
    QSignalSpy changed(&choice, &InviteTtlChoice::daysChanged);
    EXPECT_EQ(choice.days(), 3);

    // One pick has to reach three places: the choice the picker shows, the notifier the app reads
    // and the preferences on disk.
    choice.choose(7);
    EXPECT_EQ(choice.days(), 7);
    EXPECT_EQ(notifier.state(), 7);
    EXPECT_EQ(prefs->getInt(InviteTtlDaysNotifier::key), 7);
    // The current value picked again is stored again; the picker closes either way.
    choice.choose(7);
    // The signal comes for the repeated pick too. Suppressing it when the value is unchanged would
    // break this count.
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(prefs->getInt(InviteTtlDaysNotifier::key), 7);
}

} // namespace
