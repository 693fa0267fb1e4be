/*
 * Links this device from typed or pasted text. The text is parsed into a code and an optional
 * backup key, then _link passes them to the session notifier and reports either linked or an error
 * key.
 */
#include "features/onboarding/link_device_controller.h"

#include "core/invite.h"
#include "features/onboarding/onboarding_errors.h"
#include "providers.h"
#include "session_notifier.h"

namespace zeltavo {

std::optional<LinkInput> parseLinkInput(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Text without a link code is taken whole as the code.
    return LinkInput{extractLinkCode(trimmed).value_or(trimmed), extractLinkBackupKey(trimmed)};
}

LinkDeviceController::LinkDeviceController(QObject* parent) : ScreenController(parent) {}

void LinkDeviceController::link(const QString& text) {
    std::optional<LinkInput> input = parseLinkInput(text);
    if (!input || _busy || !providers())
        return;
    auto linking = _link(std::move(*input));
    Q_UNUSED(linking);
}

QCoro::Task<> LinkDeviceController::_link(LinkInput input) {
    // Taken before the wait, so that a stale answer can be recognised before any member is
    // touched.
    const Turn turn = lifeTurn();
    _busy = true;
    _errorKey.clear();
    emit changed();
    QString failure;
    try {
        auto linking = providers()->sessionNotifier().linkDeviceWithBackup(input.code, input.backupKey);
        co_await std::move(linking);
    } catch (const std::exception& error) {
        failure = linkFailureKey(error);
    }
    if (!turn.current())
        co_return;
    if (failure.isEmpty()) {
        // Busy stays set after success, so a second link cannot start while the sheet closes.
        emit linked();
        co_return;
    }
    _busy = false;
    _errorKey = failure;
    emit changed();
}

} // namespace zeltavo
