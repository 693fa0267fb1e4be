/*
 * Holds the choices for a new invite link: how many people may use it and, where allowed, which
 * saved quiz guards it. setup() sets the starting values, the steppers and the text field change
 * the count, and a sheet changes the quiz. create() or the nudge towards a first quiz ends the
 * dialog through finished() with a result map; no link is made here. The quiz is stored as a bare
 * index and checked against the saved list on each read.
 */
#include "features/room_details/invite_issue_controller.h"

#include "core/l10n/app_localizations.h"
#include "core/settings/invite_quiz_notifier.h"
#include "core/settings/invite_ttl_days_notifier.h"
#include "features/shared/shared_dialogs.h"
#include "features/shared/shared_views.h"
#include "providers.h"

#include <QTimer>

namespace zeltavo {

InviteIssueController::RepeatTimer InviteIssueController::qtTimer() {
    return [](std::chrono::milliseconds interval, std::function<void()> tick) -> std::unique_ptr<QObject> {
        auto timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(interval);
        // The timer is also the context object of the connection, so the callback goes when the
        // timer does. The caller owns the timer.
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(tick));
        timer->start();
        return timer;
    };
}

InviteIssueController::InviteIssueController(QObject* parent) : InviteIssueController(Hooks(), parent) {}

InviteIssueController::InviteIssueController(Hooks hooks, QObject* parent)
    : ScreenController(parent), _hooks(std::move(hooks)) {}

InviteIssueController::~InviteIssueController() {
    for (const QMetaObject::Connection& link : std::as_const(_links))
        disconnect(link);
}

void InviteIssueController::rootReady() {
    // Taking the old links out first lets this run again without a change being reported twice.
    for (const QMetaObject::Connection& link : std::exchange(_links, {}))
        disconnect(link);
    if (Providers* p = providers()) {
        _links.append(
            connect(&p->inviteTtlDays(), &NotifierBase::changed, this, &InviteIssueController::changed));
        _links.append(
            connect(&p->inviteQuiz(), &NotifierBase::changed, this, &InviteIssueController::changed));
    }
    emit changed();
}

void InviteIssueController::setup(int memberCount, bool quizAllowed, const QString& text, int quizIndex) {
    _count = HeadCount(memberCount);
    if (!text.isEmpty())
        _count.setText(text);
    _quizAllowed = quizAllowed;
    _selected = -1;
    if (quizAllowed) {
        const QList<QuizPreset> saved = quizzes();
        // A given index wins and is stored unchecked. Otherwise, if quizzes are active, the last
        // used one is taken when it still exists: with 3 saved, a last index of 2 stays 2, while 5
        // falls back to 0.
        if (quizIndex >= 0) {
            _selected = quizIndex;
        } else if (settings().active()) {
            const int last = settings().lastUsedIndex;
            _selected = last >= 0 && last < saved.size() ? last : 0;
        }
    }
    emit changed();
}

InviteQuizSettings InviteIssueController::settings() const {
    if (_hooks.quizSettings)
        return _hooks.quizSettings();
    const Providers* p = providers();
    return p ? p->inviteQuiz().state() : InviteQuizSettings();
}

QList<QuizPreset> InviteIssueController::quizzes() const {
    return settings().quizzes;
}

const AppLocalizations* InviteIssueController::l10n() const {
    return _hooks.catalog ? _hooks.catalog : catalog();
}

std::optional<QuizPreset> InviteIssueController::selectedQuiz() const {
    if (!_quizAllowed)
        return std::nullopt;
    const QList<QuizPreset> saved = quizzes();
    // The saved list can shrink after the choice. An index of 2 with only 2 quizzes left means no
    // quiz, and quizIndex() then reports -1.
    if (_selected < 0 || _selected >= saved.size())
        return std::nullopt;
    return saved.at(_selected);
}

int InviteIssueController::quizIndex() const {
    return selectedQuiz() ? _selected : -1;
}

void InviteIssueController::setQuizIndex(int index) {
    if (_selected == index)
        return;
    _selected = index;
    emit changed();
}

void InviteIssueController::setText(const QString& text) {
    _count.setText(text);
    // Also when nothing changed: the field shows the cleaned text again.
    emit changed();
}

QString InviteIssueController::caption() const {
    const AppLocalizations* l = l10n();
    return l ? _count.caption(*l) : QString();
}

QString InviteIssueController::ttlLine() const {
    const AppLocalizations* l = l10n();
    const Providers* p = providers();
    // Either source of the days is enough. The container is dereferenced below only when the hook
    // is not set, and this test has made sure that it exists then.
    if (!l || (!p && !_hooks.ttlDays))
        return {};
    const int days = _hooks.ttlDays ? _hooks.ttlDays() : p->inviteTtlDays().state();
    return l->ttlOpenFor(inviteTtlLabel(days, *l));
}

QString InviteIssueController::quizLine() const {
    const AppLocalizations* l = l10n();
    if (!l || !_quizAllowed)
        return {};
    if (const std::optional<QuizPreset> quiz = selectedQuiz())
        return l->quizLockNote(quiz->question);
    return l->inviteQuizIntro() + QStringLiteral(" · ");
}

QString InviteIssueController::quizAction() const {
    const AppLocalizations* l = l10n();
    if (!l || !_quizAllowed)
        return {};
    return selectedQuiz() ? l->changeAction() : l->quizNudgeAction();
}

void InviteIssueController::step(int delta) {
    if (!_count.canStep(delta))
        return;
    _count.step(delta);
    emit changed();
}

void InviteIssueController::holdStep(int delta) {
    // Ends an earlier hold first, so two timers never step the count together. The first step
    // comes at once, the following ones every repeatInterval.
    releaseStep();
    if (!_count.canStep(delta))
        return;
    step(delta);
    _repeat = _hooks.repeatTimer(repeatInterval, [this, delta] {
        // Asked again on each tick, because the last step may have reached the bound or the text
        // may have been edited meanwhile.
        if (!_count.canStep(delta)) {
            releaseStep(); // stops by itself at the bound
            return;
        }
        step(delta);
    });
}

void InviteIssueController::releaseStep() {
    // Deferred: this may run inside the timer's own tick.
    if (QObject* timer = _repeat.release()) {
        QMetaObject::invokeMethod(timer, "stop", Qt::DirectConnection);
        timer->deleteLater();
    }
}

void InviteIssueController::openTtl() {
    Navigator* nav = navigator();
    Providers* p = providers();
    if (nav && p)
        showInviteTtlPicker(*nav, p->inviteTtlDays(), catalogObject());
}

void InviteIssueController::quizLineTapped() {
    if (!_quizAllowed)
        return;
    // Without a valid choice the tap goes to nudgeQuiz(), which still opens the picker if quizzes
    // are saved.
    if (selectedQuiz()) {
        auto picking = pickQuiz();
        Q_UNUSED(picking);
    } else {
        nudgeQuiz();
    }
}

void InviteIssueController::nudgeQuiz() {
    if (!quizzes().isEmpty()) {
        auto picking = pickQuiz();
        Q_UNUSED(picking);
        return;
    }
    // With nothing saved there is nothing to pick, so the dialog ends and passes its text along;
    // setup() accepts such a text to restore the count.
    emit finished(QVariantMap{{QStringLiteral("nudge"), true}, {QStringLiteral("text"), _count.text()}});
}

QCoro::Task<> InviteIssueController::pickQuiz() {
    const Turn turn = lifeTurn();
    const QPointer<Navigator> nav = navigator();
    if (!nav)
        co_return;
    QStringList questions;
    // The order must match quizzes(), since the sheet's answer is used as an index into that list.
    for (const QuizPreset& quiz : quizzes())
        questions.append(quiz.question);
    auto opening =
        nav->openSheet(QStringLiteral("InviteQuizPickSheet"),
                       {{QStringLiteral("questions"), questions}, {QStringLiteral("selected"), quizIndex()}});
    const QVariant picked = co_await std::move(opening);
    // An invalid or null answer means nothing was picked. Without this test toInt() would turn it
    // into 0 and select the first quiz.
    if (!turn.current() || !picked.isValid() || picked.isNull())
        co_return;
    setQuizIndex(picked.toInt());
}

void InviteIssueController::create() {
    // No value means the count cannot be used as a limit, so the dialog stays open.
    const std::optional<int> maxUses = _count.maxUses();
    if (!maxUses)
        return;
    if (_quizAllowed && !selectedQuiz()) {
        // A secret room's link always carries a quiz.
        nudgeQuiz();
        return;
    }
    // A stepper still held down must not go on changing the count once the result is sent.
    releaseStep();
    QVariantMap result{{QStringLiteral("maxUses"), *maxUses}};
    // Where quizzes are allowed this is a valid index, as the test above has returned otherwise;
    // -1 stands for a link without a quiz.
    result.insert(QStringLiteral("quizIndex"), _quizAllowed ? quizIndex() : -1);
    emit finished(result);
}

} // namespace zeltavo
