/*
 * Checks the short quiz value of the invite row: the off text, or the number of quizzes with the
 * default question cut to ten UTF-16 units. The expected strings come from the same catalog, so
 * new wording doesn't break the table.
 */
#include "features/room_details/invite_quiz_rules.h"

#include "core/l10n/app_locale.h"

#include <gtest/gtest.h>

using namespace zeltavo;

namespace {

InviteQuizSettings settings(bool enabled, QStringList questions, int lastUsed = 0) {
    InviteQuizSettings s;
    s.enabled = enabled;
    for (const QString& q : questions)
        s.quizzes.append({q, QStringLiteral("a")});
    s.lastUsedIndex = lastUsed;
    return s;
}

TEST(InviteQuizRowValue, OffUnlessActiveElseCountAndCutQuestion) {
    const AppLocalizations l = lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
    const QString ten = QStringLiteral("0123456789");
    // "012345678" then a pair whose high half is the tenth unit.
    const QString pairAtTen = QStringLiteral("012345678") + QString::fromUtf8("😀") + QStringLiteral("x");
    // pairAtTen has twelve units: nine digits, two for the emoji, one for x. A cut after ten would
    // split the pair, so nine digits and the ellipsis remain. A last-used index of 5 with two
    // quizzes falls back to the first question, and the count stays 2.
    const struct {
        const char* name;
        InviteQuizSettings s;
        QString shown;
    } cases[] = {
        {"off", settings(false, {QStringLiteral("Pet?")}), l.quizOff()},
        {"on without quizzes", settings(true, {}), l.quizOff()},
        {"ten units whole", settings(true, {ten}), l.quizRowValue(1, ten)},
        {"eleven cut", settings(true, {ten + u'x'}), l.quizRowValue(1, ten + QChar(0x2026))},
        {"pair kept whole", settings(true, {pairAtTen}),
         l.quizRowValue(1, QStringLiteral("012345678") + QChar(0x2026))},
        {"default is last used", settings(true, {QStringLiteral("A"), QStringLiteral("B")}, 1),
         l.quizRowValue(2, QStringLiteral("B"))},
        {"last used out of range", settings(true, {QStringLiteral("A"), QStringLiteral("B")}, 5),
         l.quizRowValue(2, QStringLiteral("A"))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inviteQuizRowValue(c.s, l), c.shown) << c.name;
}

} // namespace
