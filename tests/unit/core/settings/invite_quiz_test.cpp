/*
 * Checks how the invite quizzes are read from the preferences, changed and written back. A
 * notifier built over a store takes its state from there, and its changing methods both publish
 * the new state and store it. Tests therefore write through one notifier or straight to the keys,
 * then look through a second notifier or at the raw values. One rule runs through the cases:
 * quizzes are on only while there is at least one valid quiz.
 */
#include "core/settings/invite_quiz_notifier.h"
#include "platform/settings_preferences.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace zeltavo;

namespace {

const QuizPreset quizA{QStringLiteral("Where did we meet?"), QStringLiteral("Busan")};
const QuizPreset quizB{QStringLiteral("Our cat?"), QStringLiteral("Mochi")};
// The outer spaces are deliberate: a trim anywhere on the way in or out would make comparisons
// with this preset fail.
const QuizPreset quizC{QStringLiteral(" Spaces kept "), QStringLiteral(" as typed ")};

// Each test gets its own directory and store, so nothing stored by one test is seen by the next.
class InviteQuizTest : public ::testing::Test {
protected:
    // Must stay above prefs: members are initialised in order of declaration, and the store's path
    // comes from this directory.
    QTemporaryDir dir;
    std::shared_ptr<SettingsPreferences> prefs =
        std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));

    // A notifier over settings already stored (written through a first notifier).
    std::unique_ptr<InviteQuizNotifier> storedWith(QList<QuizPreset> quizzes, int lastUsed,
                                                   bool enabled = true) {
        // The first notifier is gone before the second is built. Both use the same store object,
        // so no sync is needed between them. All three values are given, so a test may call this
        // again in a loop without leftovers.
        InviteQuizNotifier(prefs).save(enabled, std::move(quizzes), lastUsed);
        return std::make_unique<InviteQuizNotifier>(prefs);
    }
};

} // namespace

TEST_F(InviteQuizTest, StoredListReadsOnlyValidPresets) {
    struct Case {
        const char* what;
        std::optional<const char*> list; // none: absent
        std::optional<bool> enabled;
        QList<QuizPreset> quizzes;
        // May differ from the stored flag: true is stored in most rows, but it reads as false when
        // no valid quiz is left.
        bool wantEnabled;
    };
    // Bad entries are skipped one by one. Of the quizB entry, {"q":"","a":"x"} and 7, only quizB
    // remains and the flag stays true. When the text is no array, or no entry is valid, the list
    // is empty and the flag reads false.
    const Case cases[] = {
        {"absent", std::nullopt, true, {}, false},
        {"not JSON", "[{", true, {}, false},
        {"not an array", R"({"q":"a","a":"b"})", true, {}, false},
        {"a valid preset, an empty question and a number",
         R"([{"q":"Our cat?","a":"Mochi"},{"q":"","a":"x"},7])",
         true,
         {quizB},
         true},
        {"non-text members and missing keys",
         R"([{"q":1,"a":"x"},{"q":"x"},{"a":"x"},{"q":"x","a":null}])",
         true,
         {},
         false},
        {"enabled true with an empty list", "[]", true, {}, false},
        {"enabled absent", R"([{"q":"Our cat?","a":"Mochi"}])", std::nullopt, {quizB}, false},
        {"texts not trimmed", R"([{"q":" Spaces kept ","a":" as typed "}])", true, {quizC}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each row, as the rows with an absent key would otherwise find the
        // value of an earlier row.
        QTemporaryDir own;
        auto p = std::make_shared<SettingsPreferences>(own.filePath(QStringLiteral("prefs.ini")));
        if (c.list)
            p->setString(InviteQuizNotifier::listKey, QString::fromUtf8(*c.list));
        if (c.enabled)
            p->setBool(InviteQuizNotifier::enabledKey, *c.enabled);
        // Copied into a value, so it stays valid after the temporary notifier is gone.
        const InviteQuizSettings s = InviteQuizNotifier(p).state();
        EXPECT_EQ(s.quizzes, c.quizzes);
        EXPECT_EQ(s.enabled, c.wantEnabled);
        // The last-used key is not stored in any row, so this is its default.
        EXPECT_EQ(s.lastUsedIndex, 0);
    }
}

TEST_F(InviteQuizTest, DefaultQuizFallsBackToTheFirst) {
    struct Case {
        QList<QuizPreset> quizzes;
        int lastUsed;
        std::optional<QuizPreset> want;
    };
    // With two quizzes, index 1 gives quizB, while 9 and -1 lie outside the list and give quizA.
    // An empty list has no first quiz, so the result is none.
    const Case cases[] = {{{}, 0, std::nullopt},
                          {{quizA, quizB}, 1, quizB},
                          {{quizA, quizB}, 9, quizA},
                          {{quizA, quizB}, -1, quizA}};
    for (const Case& c : cases) {
        // Built directly, without a notifier, so the out-of-range index reaches defaultQuiz()
        // unchanged.
        const InviteQuizSettings s{true, c.quizzes, c.lastUsed};
        EXPECT_EQ(s.defaultQuiz(), c.want);
        // The flag is true in every row, so only the list decides here.
        EXPECT_EQ(s.active(), !c.quizzes.isEmpty());
    }
}

// Removing follows the quiz the last-used index pointed to, and falls back to 0 when that quiz goes.
TEST_F(InviteQuizTest, RemoveAtKeepsTheLastUsedQuiz) {
    struct Case {
        int lastUsed;
        int remove;
        int wantLastUsed;
        QList<QuizPreset> wantQuizzes;
    };
    // The index follows its quiz: removing entry 0 moves C from 2 to 1. Removing an entry behind
    // it leaves it alone, as with last used 0 and remove 1.
    const Case cases[] = {
        {2, 0, 1, {quizB, quizC}}, // still C
        {2, 2, 0, {quizA, quizB}},         {0, 1, 0, {quizA, quizC}},
        {1, 5, 1, {quizA, quizB, quizC}},  // out of range: nothing
        {1, -1, 1, {quizA, quizB, quizC}}, // negative: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "last used " << c.lastUsed << ", remove " << c.remove);
        auto notifier = storedWith({quizA, quizB, quizC}, c.lastUsed);
        notifier->removeAt(c.remove);
        EXPECT_EQ(notifier->state().lastUsedIndex, c.wantLastUsed);
        EXPECT_EQ(notifier->state().quizzes, c.wantQuizzes);
        EXPECT_EQ(InviteQuizNotifier(prefs).state(), notifier->state()); // stored as published
    }
}

TEST_F(InviteQuizTest, RemovingTheOnlyQuizTurnsQuizzesOff) {
    auto notifier = storedWith({quizA}, 0);
    // Makes sure quizzes were on, so that the false below comes from the removal.
    ASSERT_TRUE(notifier->state().enabled);
    notifier->removeAt(0);
    EXPECT_TRUE(notifier->state().quizzes.isEmpty());
    EXPECT_FALSE(notifier->state().enabled);
    // The flag is written as false, so a quiz added later does not turn quizzes on again by
    // itself.
    EXPECT_EQ(prefs->getBool(InviteQuizNotifier::enabledKey), false);
    // An empty list is stored as an empty array, the key is not removed.
    EXPECT_EQ(prefs->getString(InviteQuizNotifier::listKey), QStringLiteral("[]"));
}

TEST_F(InviteQuizTest, UpsertAppendsOutOfRangeAndReplacesInRange) {
    struct Case {
        std::optional<int> index;
        QList<QuizPreset> want;
    };
    // Only 0 and 1 are inside the two-quiz list and replace an entry. No index, 5, -1 and 2 all
    // append, so a bad index loses no quiz.
    const Case cases[] = {
        {std::nullopt, {quizA, quizB, quizC}},
        {5, {quizA, quizB, quizC}},
        {-1, {quizA, quizB, quizC}},
        {2, {quizA, quizB, quizC}}, // 2 == length: appended
        {0, {quizC, quizB}},
        {1, {quizA, quizC}},
    };
    for (const Case& c : cases) {
        // Starts turned off, to show that adding a quiz does not turn quizzes on.
        auto notifier = storedWith({quizA, quizB}, 1, false);
        notifier->upsert(quizC, c.index);
        EXPECT_EQ(notifier->state().quizzes, c.want);
        EXPECT_FALSE(notifier->state().enabled); // stays as it was
        // The index is kept as a number: after replacing entry 1 it points to quizC.
        EXPECT_EQ(notifier->state().lastUsedIndex, 1);
    }
}

TEST_F(InviteQuizTest, SaveKeepsQuizzesOffWithoutQuizzesAndOnceTurnedOff) {
    struct Case {
        const char* what;
        bool currentEnabled;
        QList<QuizPreset> current;
        // No value means that the caller leaves this part as it is. The same holds for the list
        // below.
        std::optional<bool> enabled;
        std::optional<QList<QuizPreset>> quizzes;
        bool want;
    };
    // Asking for true is not enough with an empty list, and emptying the list turns quizzes off
    // even when the flag is not passed. Filling a list does not turn them back on.
    const Case cases[] = {
        {"enabled with an empty list", false, {}, true, QList<QuizPreset>{}, false},
        {"turned on with quizzes", false, {quizA}, true, std::nullopt, true},
        {"turned off", true, {quizA}, false, std::nullopt, false},
        {"off stays off when only the list changes",
         false,
         {quizA},
         std::nullopt,
         QList<QuizPreset>{quizA, quizB},
         false},
        {"on stays on when only the list changes",
         true,
         {quizA},
         std::nullopt,
         QList<QuizPreset>{quizB},
         true},
        {"on with the list emptied", true, {quizA}, std::nullopt, QList<QuizPreset>{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto notifier = storedWith(c.current, 0, c.currentEnabled);
        notifier->save(c.enabled, c.quizzes);
        EXPECT_EQ(notifier->state().enabled, c.want);
        // The stored flag must agree with the published one, not hold what the caller asked for.
        EXPECT_EQ(prefs->getBool(InviteQuizNotifier::enabledKey), c.want);
    }
}

TEST_F(InviteQuizTest, StoredFormIsAnArrayOfQuestionThenAnswer) {
    auto notifier = storedWith({}, 0);
    notifier->save(true, QList<QuizPreset>{quizA, quizB}, 1);
    // Compared as text, so the order of keys counts too. QJsonObject writes its keys sorted, "a"
    // before "q", so building the list from plain QJsonObjects would fail here.
    EXPECT_EQ(prefs->getString(InviteQuizNotifier::listKey),
              QStringLiteral(R"([{"q":"Where did we meet?","a":"Busan"},{"q":"Our cat?","a":"Mochi"}])"));
    EXPECT_EQ(prefs->getInt(InviteQuizNotifier::lastUsedKey), 1);
    EXPECT_EQ(prefs->getBool(InviteQuizNotifier::enabledKey), true);
    // Unreadable stored text is replaced at the next write.
    prefs->setString(InviteQuizNotifier::listKey, QStringLiteral("not json"));
    // Built after the text was spoiled, so it starts from an empty list, and the next write holds
    // quizC alone without the two earlier quizzes.
    InviteQuizNotifier reread(prefs);
    EXPECT_TRUE(reread.state().quizzes.isEmpty());
    reread.upsert(quizC);
    EXPECT_EQ(InviteQuizNotifier(prefs).state().quizzes, QList<QuizPreset>{quizC});
}
