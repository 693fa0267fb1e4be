/*
 * Serves the invite quiz switch, the question list and the editing of one quiz straight from the
 * container's inviteQuiz() notifier, with no copy of its own. A flip of the switch runs
 * toggleFlow(), which leads through the editing sheet first when no quiz exists yet.
 * QuizEditController writes by list position: an index inside the list replaces that quiz, another
 * one, such as -1, hands upsert() no position.
 */
#include "features/settings/invite_quiz_controller.h"

#include "core/settings/invite_quiz_notifier.h"
#include "providers.h"

namespace zeltavo {

InviteQuizController::~InviteQuizController() {
    disconnect(_link);
}

void InviteQuizController::rootReady() {
    // Drops the link of an earlier call, so that a repeated rootReady() does not send changed()
    // twice for one change.
    disconnect(_link);
    _link = connect(&providers()->inviteQuiz(), &NotifierBase::changed, this, &InviteQuizController::changed);
    emit changed();
}

bool InviteQuizController::enabled() const {
    const Providers* p = providers();
    return p && p->inviteQuiz().state().enabled;
}

QStringList InviteQuizController::questions() const {
    QStringList list;
    if (const Providers* p = providers())
        for (const QuizPreset& quiz : p->inviteQuiz().state().quizzes)
            list.append(quiz.question);
    return list;
}

void InviteQuizController::toggle(bool on) {
    auto toggling = toggleFlow(on);
    Q_UNUSED(toggling);
}

QCoro::Task<> InviteQuizController::toggleFlow(bool on) {
    const Turn turn = lifeTurn();
    if (!providers())
        co_return;
    // Only switching on needs a quiz. If the sheet closes and the list is still empty, save() is
    // not reached and the switch goes back.
    if (on && providers()->inviteQuiz().state().quizzes.isEmpty()) {
        auto editing = editFlow(-1);
        co_await std::move(editing);
        // The controller may have gone out of use while the sheet was open, so the turn is checked
        // before the container is read again.
        if (!turn.current())
            co_return;
        if (providers()->inviteQuiz().state().quizzes.isEmpty()) {
            emit changed(); // the switch shows off again
            co_return;
        }
    }
    providers()->inviteQuiz().save(on);
    emit changed();
}

void InviteQuizController::editQuiz(int index) {
    auto editing = editFlow(index);
    Q_UNUSED(editing);
}

QCoro::Task<> InviteQuizController::editFlow(int index) {
    const QPointer<Navigator> nav = navigator();
    if (!nav)
        co_return;
    auto opening = nav->openSheet(QStringLiteral("QuizEditSheet"), {{QStringLiteral("index"), index}});
    co_await std::move(opening);
}

void QuizEditController::setIndex(int index) {
    if (_index == index)
        return;
    _index = index;
    emit changed();
}

bool QuizEditController::editing() const {
    const Providers* p = providers();
    // With two quizzes, 0 and 1 are edits, while -1 and 2 are not.
    return p && _index >= 0 && _index < p->inviteQuiz().state().quizzes.size();
}

QString QuizEditController::initialQuestion() const {
    return editing() ? providers()->inviteQuiz().state().quizzes.at(_index).question : QString();
}

QString QuizEditController::initialAnswer() const {
    return editing() ? providers()->inviteQuiz().state().quizzes.at(_index).answer : QString();
}

bool QuizEditController::save(const QString& question, const QString& answer) {
    const QString q = question.trimmed();
    const QString a = answer.trimmed();
    // The trimmed texts are tested, so blanks alone count as empty and nothing is written.
    if (q.isEmpty() || a.isEmpty() || !providers())
        return false;
    // editing() is asked again at this moment: if the list has shrunk below the index since the
    // sheet opened, no position is passed.
    providers()->inviteQuiz().upsert({q, a}, editing() ? std::optional<int>(_index) : std::nullopt);
    return true;
}

void QuizEditController::remove() {
    if (editing())
        providers()->inviteQuiz().removeAt(_index);
}

} // namespace zeltavo
