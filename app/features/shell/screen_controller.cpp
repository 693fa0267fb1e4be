/*
 * Holds the root a screen was given and answers every lookup through it, so without a root, or
 * once it is destroyed, lookups give null or empty text. Each turn keeps a number and a weak link
 * to a shared counter, and goes stale when the counter moves on or dies with the controller.
 */
#include "features/shell/screen_controller.h"

#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "providers.h"

#include <algorithm>

namespace zeltavo {

ScreenController::ScreenController(QObject* parent) : QObject(parent) {
    // beginTurn dereferences its counter unchecked, so every slot needs one from the start.
    for (auto& counter : _turns)
        counter = std::make_shared<int>(0);
}

ScreenController::~ScreenController() = default;

void ScreenController::setRoot(RootController* root) {
    if (_root == root)
        return;
    _root = root;
    emit rootChanged();
    if (_root)
        rootReady();
}

Providers* ScreenController::providers() const {
    return _root ? &_root->providers() : nullptr;
}

Navigator* ScreenController::navigator() const {
    return _root ? _root->navigator() : nullptr;
}

const AppLocalizations* ScreenController::catalog() const {
    return _root ? &_root->providers().locale().catalog() : nullptr;
}

QObject* ScreenController::catalogObject() const {
    return _root ? _root->providers().locale().catalogObject() : nullptr;
}

QString ScreenController::text(const char* key) const {
    const AppLocalizations* messages = catalog();
    return messages ? messages->message(QString::fromLatin1(key)).value_or(QString()) : QString();
}

ScreenController::Turn ScreenController::beginTurn(int slot) {
    // Out-of-range slots share the nearest counter: 9 uses slot 7, -1 uses slot 0.
    std::shared_ptr<int>& counter = _turns[std::clamp(slot, 0, 7)];
    ++*counter;
    return Turn(counter, *counter);
}

ScreenController::Turn ScreenController::lifeTurn() const {
    // Nothing increments _life, so only the controller's end makes this turn stale.
    return Turn(_life, *_life);
}

} // namespace zeltavo
