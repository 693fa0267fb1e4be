/*
 * Drives the sheets for joining and for creating a room. In the join sheet, typed, prefilled,
 * scanned and handed-over texts all pass through takeCode, which keeps the code and its quiz in
 * step; runJoin then checks the input, awaits the repository and turns the outcome into an error,
 * an opened room or a snack. The create sheet keeps a secret flag that changes only after an
 * information sheet and a confirmation. The coroutines take a turn before awaiting and test it
 * afterwards, before they touch the controller again.
 */
#include "features/rooms/join_room_controller.h"

#include "core/invite.h"
#include "core/l10n/app_localizations.h"
#include "core/quiz.h"
#include "core/settings/pending_invite_notifier.h"
#include "data/chat_repository/chat_repository.h"
#include "features/rooms/rooms_rules.h"
#include "features/shared/shared_dialogs.h"
#include "providers.h"

#include <QVariantMap>

namespace zeltavo {

JoinRoomController::~JoinRoomController() {
    disconnect(_pendingLink);
}

void JoinRoomController::rootReady() {
    // Dropping the earlier link first keeps a single connection if this runs more than once, so
    // one invite is not taken over twice.
    disconnect(_pendingLink);
    _pendingLink = connect(&providers()->pendingInvite(), &NotifierBase::changed, this,
                           &JoinRoomController::onPendingInvite);
}

void JoinRoomController::setPrefill(const QString& prefill) {
    if (_prefill == prefill)
        return;
    _prefill = prefill;
    emit prefillChanged();
    takeCode(prefill);
}

// Returns true only on the step from no quiz to a quiz. Typing on in a text that already holds one
// gives false, so setCodeText does not pull the focus away at every key.
bool JoinRoomController::takeCode(const QString& text) {
    if (text == _code)
        return false;
    const bool hadQuiz = _quizPresent;
    _code = text;
    const std::optional<QuizFragment> quiz = QuizFragment::parse(text);
    _quizPresent = quiz.has_value();
    _question = quiz ? quiz->question : QString();
    emit codeTextChanged();
    return _quizPresent && !hadQuiz;
}

void JoinRoomController::setCodeText(const QString& text) {
    if (takeCode(text))
        emit focusAnswer();
}

void JoinRoomController::setAnswerText(const QString& text) {
    if (_answer == text)
        return;
    _answer = text;
    emit answerTextChanged();
    // Editing the answer clears its own error only; the code's error is passed back unchanged.
    if (!_answerError.isEmpty())
        setErrors(_codeError, {});
}

void JoinRoomController::setBusy(bool busy) {
    if (_busy == busy)
        return;
    _busy = busy;
    emit busyChanged();
}

// Both errors are set at once with one signal, so a caller that changes one has to pass the
// current value of the other.
void JoinRoomController::setErrors(QString code, QString answer) {
    if (_codeError == code && _answerError == answer)
        return;
    _codeError = std::move(code);
    _answerError = std::move(answer);
    emit errorsChanged();
}

void JoinRoomController::onPendingInvite() {
    const std::optional<QString> invite = providers()->pendingInvite().state();
    // Also ends the call when the change was the invite being cleared.
    if (!invite)
        return;
    // This sheet takes the invite over, so the root opens no second sheet for it; cleared after
    // the notifier's listeners have run.
    const QPointer<JoinRoomController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->providers())
                self->providers()->pendingInvite().setState(std::nullopt);
        },
        Qt::QueuedConnection);
    _code.clear(); // the same text again still counts as taken over
    takeCode(*invite);
    // The old code error belonged to the replaced text; the answer and its error are kept.
    setErrors({}, _answerError);
    if (_quizPresent)
        emit focusAnswer();
}

void JoinRoomController::join() {
    if (_busy)
        return;
    auto joining = runJoin();
    Q_UNUSED(joining);
}

QCoro::Task<> JoinRoomController::runJoin() {
    if (_busy)
        co_return;
    const std::optional<QString> code = extractInviteCode(_code);
    if (!code) {
        setErrors(QStringLiteral("inviteCodeNotFound"), _answerError);
        co_return;
    }
    // Parsed again because the controller keeps only the question, while the join also needs the
    // quiz's public key.
    const std::optional<QuizFragment> quiz = QuizFragment::parse(_code);
    const QString answer = _answer.trimmed();
    // The answer is trimmed first, so one of only spaces counts as missing. Busy is not yet set
    // here, so the user can correct it and join again.
    if (quiz && answer.isEmpty()) {
        setErrors(_codeError, QStringLiteral("quizAnswerMissing"));
        emit focusAnswer();
        co_return;
    }
    // Set before the await, so a second press of the button or Enter returns at the busy check.
    setBusy(true);
    setErrors({}, {});
    const Turn turn = beginTurn();
    // A local guarded pointer, so navigation still works after closeRequested without reading this
    // object.
    const QPointer<Navigator> nav = navigator();
    const std::shared_ptr<ChatRepository> repo = providers() ? providers()->repo() : nullptr;
    std::optional<JoinOutcome> outcome;
    std::exception_ptr failure;
    // With no repository, the outcome stays empty and joinResultEffect decides what that means.
    if (repo) {
        try {
            // The answer and the public key go together: both are set with a quiz and both are
            // empty without one.
            auto joining = repo->joinRoom(*code, quiz ? std::optional<QString>(answer) : std::nullopt,
                                          quiz ? std::optional<QByteArray>(quiz->publicKey) : std::nullopt,
                                          _code.trimmed());
            outcome = co_await std::move(joining);
        } catch (...) {
            // Stored and handled below, because a co_await is not allowed in a handler and both
            // paths share the turn check.
            failure = std::current_exception();
        }
    }
    if (!turn.current())
        co_return; // the sheet went
    const JoinEffect effect =
        failure ? joinFailureEffect(failure) : joinResultEffect(outcome, quiz.has_value());
    switch (effect.kind) {
    case JoinEffect::codeError:
        setBusy(false);
        setErrors(effect.key, {});
        break;
    case JoinEffect::openRoom:
        // Busy stays set: the sheet is closing.
        emit closeRequested();
        if (nav)
            nav->pushPage(QStringLiteral("RoomScreen"), {{QStringLiteral("roomId"), effect.roomId}});
        break;
    case JoinEffect::closeWithSnack: {
        // Read before closeRequested, since closing the sheet may take this controller with it.
        const QString snack = text(effect.key.toLatin1().constData());
        emit closeRequested();
        if (nav)
            nav->showSnack(snack);
        break;
    }
    }
}

void JoinRoomController::scanAndJoin() {
    if (_busy)
        return;
    auto scanning = runScan();
    Q_UNUSED(scanning);
}

// A scanned text without a quiz is joined straight away, while one with a quiz waits for the
// user's answer. runJoin repeats the busy check, which matters if a join began during the scan.
QCoro::Task<> JoinRoomController::runScan() {
    const Turn turn = beginTurn(1);
    const QPointer<Navigator> nav = navigator();
    if (!nav)
        co_return;
    auto scanning =
        scanQrCode(*nav, root()->qrScanner(), catalogObject(), text("qrScanInviteHint"), text("qrScanTitle"));
    const std::optional<QString> scanned = co_await std::move(scanning);
    if (!scanned || !turn.current())
        co_return;
    takeCode(*scanned);
    if (!_quizPresent) {
        auto joining = runJoin();
        co_await std::move(joining);
        co_return;
    }
    emit focusAnswer();
}

void CreateRoomController::setSecretAllowed(bool allowed) {
    if (_secretAllowed == allowed)
        return;
    _secretAllowed = allowed;
    // Withdrawing the permission also resets the mode to open, so secret is never left set while
    // it is not allowed. The one signal covers both properties.
    if (!allowed)
        _secret = false;
    emit modeChanged();
}

QVariant CreateRoomController::resultFor(const QString& name) const {
    const QString trimmed = name.trimmed();
    // An invalid QVariant stands for a blank name, so "  " gives no result and " Den " gives the
    // name "Den".
    if (trimmed.isEmpty())
        return {};
    return QVariantMap{{QStringLiteral("aiFriendly"), !_secret}, {QStringLiteral("name"), trimmed}};
}

void CreateRoomController::showModeInfo() {
    auto showing = runModeInfo();
    Q_UNUSED(showing);
}

QCoro::Task<> CreateRoomController::runModeInfo() {
    const Turn turn = beginTurn();
    const QPointer<Navigator> nav = navigator();
    if (!nav)
        co_return;
    // The mode is fixed here, so both sheets and the final switch speak of the same change even if
    // _secret moves meanwhile.
    const bool secret = _secret;
    // The switch label is left empty where secret rooms are not allowed.
    const QVariantMap args{
        {QStringLiteral("catalog"), QVariant::fromValue(catalogObject())},
        {QStringLiteral("title"), text(secret ? "roomModeSecretInfoTitle" : "roomModeOpenInfoTitle")},
        {QStringLiteral("body"), text(secret ? "sealedToggleNote" : "roomModeAiLabel")},
        {QStringLiteral("switchLabel"),
         _secretAllowed ? text(secret ? "toOpenAction" : "toSecretAction") : QString()}};
    auto opening = nav->openSheet(QStringLiteral("RoomModeInfoSheet"), args);
    const QVariant result = co_await std::move(opening);
    // Only a boolean true goes on to the confirmation; a dismissed sheet or another type of result
    // leaves the mode alone.
    if (!turn.current() || !nav || !(result.typeId() == QMetaType::Bool && result.toBool()))
        co_return;
    auto asking = showZConfirmSheet(*nav, catalogObject(), text(secret ? "toOpenTitle" : "toSecretTitle"),
                                    text(secret ? "roomModeAiLabel" : "sealedToggleNote"),
                                    text(secret ? "toOpenAction" : "toSecretAction"));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !turn.current())
        co_return;
    // The permission is read again because it may have changed while the sheets were open: going
    // from open to secret then gives true && false, and the room stays open.
    _secret = !secret && _secretAllowed;
    emit modeChanged();
}

} // namespace zeltavo
