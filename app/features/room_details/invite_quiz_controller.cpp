/*
 * Backs the quiz page and its edit sheet with one quiz notifier: the one handed in through
 * useNotifier, else the container's. Reads go straight to the notifier's state, and writes go back
 * through its save, upsert and removeAt. The page passes the notifier's change signal on as its
 * own, so a change reported there makes QML read the properties again. The notifier is looked up
 * on each use and may be missing.
 */
#include "features/room_details/invite_quiz_controller.h"

#include "core/settings/invite_quiz_notifier.h"
#include "providers.h"

namespace zeltavo {

InviteQuizController::~InviteQuizController() {
    disconnect(_link);
}

InviteQuizNotifier* InviteQuizController::notifier() const {
    if (_own)
        return _own;
    Providers* p = providers();
    return p ? &p->inviteQuiz() : nullptr;
}

void InviteQuizController::useNotifier(InviteQuizNotifier* notifier) {
    _own = notifier;
    rootReady();
}

void InviteQuizController::rootReady() {
    // useNotifier runs this again, and without the disconnect the old notifier would go on
    // reporting changes here.
    disconnect(_link);
    if (InviteQuizNotifier* n = notifier())
        _link = connect(n, &NotifierBase::changed, this, &InviteQuizController::changed);
    emit changed();
}

bool InviteQuizController::enabled() const {
    const InviteQuizNotifier* n = notifier();
    return n && n->state().enabled;
}

QStringList InviteQuizController::questions() const {
    QStringList list;
    if (const InviteQuizNotifier* n = notifier())
        for (const QuizPreset& quiz : n->state().quizzes)
            list.append(quiz.question);
    return list;
}

void InviteQuizController::toggle(bool on) {
    auto toggling = toggleFlow(on);
    // Dropping the task does not stop the flow: a QCoro task starts at once and runs on by itself.
    Q_UNUSED(toggling);
}

QCoro::Task<> InviteQuizController::toggleFlow(bool on) {
    const Turn turn = lifeTurn();
    if (!notifier())
        co_return;
    if (on && notifier()->state().quizzes.isEmpty()) {
        auto editing = editFlow(-1);
        co_await std::move(editing);
        // While the sheet was open the page or the notifier may have gone, so both are checked
        // again before use.
        if (!turn.current() || !notifier())
            co_return;
        if (notifier()->state().quizzes.isEmpty()) {
            emit changed(); // the switch shows off again
            co_return;
        }
    }
    notifier()->save(on);
    emit changed();
}

void InviteQuizController::editQuiz(int index) {
    auto editing = editFlow(index);
    Q_UNUSED(editing);
}

// Ends when the sheet has closed, which toggleFlow relies on to look for a newly saved quiz.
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

InviteQuizNotifier* QuizEditController::notifier() const {
    if (_own)
        return _own;
    Providers* p = providers();
    return p ? &p->inviteQuiz() : nullptr;
}

void QuizEditController::useNotifier(InviteQuizNotifier* notifier) {
    _own = notifier;
    emit changed();
}

// Guards the at() calls below: with 2 quizzes, index 1 edits, while 2 or -1 means a new quiz.
bool QuizEditController::editing() const {
    const InviteQuizNotifier* n = notifier();
    return n && _index >= 0 && _index < n->state().quizzes.size();
}

QString QuizEditController::initialQuestion() const {
    return editing() ? notifier()->state().quizzes.at(_index).question : QString();
}

QString QuizEditController::initialAnswer() const {
    return editing() ? notifier()->state().quizzes.at(_index).answer : QString();
}

bool QuizEditController::save(const QString& question, const QString& answer) {
    const QString q = question.trimmed();
    const QString a = answer.trimmed();
    if (q.isEmpty() || a.isEmpty() || !notifier())
        return false;
    // An index that no longer points at a quiz is passed as none.
    notifier()->upsert({q, a}, editing() ? std::optional<int>(_index) : std::nullopt);
    return true;
}

void QuizEditController::remove() {
    if (editing())
        notifier()->removeAt(_index);
}

} // namespace zeltavo
