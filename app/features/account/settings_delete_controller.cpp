/*
 * Compares the typed nickname with the expected one and, once they match, runs the account
 * deletion as a coroutine. Both setters feed update(), which keeps the match flag that canDelete()
 * combines with the busy flag. confirm() passes that gate and starts _delete(), which ends by
 * asking for the sheet to close or by clearing busy for another try.
 */
#include "features/account/settings_delete_controller.h"

#include "core/l10n/app_localizations.h"
#include "features/settings/settings_rules.h"
#include "features/shell/navigator.h"
#include "providers.h"
#include "session_notifier.h"

#include <exception>

namespace zeltavo {

SettingsDeleteController::SettingsDeleteController(QObject* parent) : ScreenController(parent) {}

void SettingsDeleteController::setNickname(const QString& nickname) {
    if (_nickname == nickname)
        return;
    _nickname = nickname;
    update();
    emit changed();
}

void SettingsDeleteController::setText(const QString& text) {
    if (_text == text)
        return;
    _text = text;
    emit textChanged();
    update();
}

void SettingsDeleteController::update() {
    const bool matches = deleteNicknameMatches(_text, _nickname);
    if (matches == _matches)
        return;
    _matches = matches;
    emit changed();
}

void SettingsDeleteController::confirm() {
    if (!canDelete() || !providers())
        return;
    auto deleting = _delete();
    Q_UNUSED(deleting);
}

QCoro::Task<> SettingsDeleteController::_delete() {
    const Turn turn = lifeTurn();
    _busy = true;
    emit changed();
    bool failed = false;
    try {
        auto deleting = providers()->sessionNotifier().deleteAccount();
        co_await std::move(deleting);
    } catch (const std::exception&) {
        failed = true;
    }
    // Comes before any member is touched, because the turn may have ended during the await.
    if (!turn.current())
        co_return;
    // A local step that failed after the server let the account go still signs out: nothing is
    // left to retry then, so the sheet goes as after a success.
    if (!failed || !providers()->session()) {
        // _busy stays true on this path, so canDelete() remains false and a second confirm() does
        // nothing while the sheet closes.
        emit closeRequested();
        co_return;
    }
    _busy = false;
    emit changed();
    if (Navigator* nav = navigator(); nav && catalog())
        nav->showSnack(catalog()->deleteFailedRetry());
}

} // namespace zeltavo
