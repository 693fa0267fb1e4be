/*
 * Runs the signed-out screen: reveals the nickname form, signs up through the session notifier and
 * opens the link sheet. The busy flag keeps a second sign-up or the sheet from starting during a
 * sign-up, and is released only on failure.
 */
#include "features/onboarding/onboarding_controller.h"

#include "features/onboarding/onboarding_errors.h"
#include "providers.h"
#include "session_notifier.h"

namespace zeltavo {

OnboardingController::OnboardingController(QObject* parent) : ScreenController(parent) {}

void OnboardingController::showNicknameForm() {
    if (_nicknameFormShown)
        return;
    _nicknameFormShown = true;
    emit changed();
}

void OnboardingController::start(const QString& nickname) {
    const QString trimmed = nickname.trimmed();
    if (trimmed.isEmpty() || _busy || !providers())
        return;
    auto starting = _start(trimmed);
    Q_UNUSED(starting);
}

QCoro::Task<> OnboardingController::_start(QString nickname) {
    // Marks the turn before waiting; a failure that arrives after it has passed is dropped without
    // touching members.
    const Turn turn = lifeTurn();
    _busy = true;
    _errorKey.clear();
    emit changed();
    QString failure;
    try {
        auto signingUp = providers()->sessionNotifier().signUp(nickname);
        co_await std::move(signingUp);
        // Leaves without touching any member.
        co_return; // the new session replaces this screen
    } catch (const std::exception& error) {
        failure = signUpFailureKey(error);
    }
    if (!turn.current())
        co_return;
    _busy = false;
    _errorKey = failure;
    emit changed();
}

void OnboardingController::openLinkSheet() {
    Navigator* nav = navigator();
    if (!nav || _busy)
        return;
    auto opening = nav->openSheet(QStringLiteral("LinkDeviceSheet"));
    Q_UNUSED(opening);
}

} // namespace zeltavo
