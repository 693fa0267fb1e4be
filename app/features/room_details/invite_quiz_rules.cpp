/*
 * Builds the value text of the quiz settings row from the settings and the catalog.
 */
#include "features/room_details/invite_quiz_rules.h"

namespace zeltavo {

QString inviteQuizRowValue(const InviteQuizSettings& settings, const AppLocalizations& catalog) {
    const std::optional<QuizPreset> quiz = settings.defaultQuiz();
    if (!settings.active() || !quiz)
        return catalog.quizOff();
    constexpr qsizetype limit = 10;
    QString question = quiz->question;
    if (question.size() > limit) {
        // With an emoji in units 10 and 11, a cut after 10 would keep half of it, so 9 units stay.
        const qsizetype keep = question.at(limit - 1).isHighSurrogate() ? limit - 1 : limit;
        question = question.left(keep) + QChar(0x2026);
    }
    return catalog.quizRowValue(settings.quizzes.size(), question);
}

} // namespace zeltavo
