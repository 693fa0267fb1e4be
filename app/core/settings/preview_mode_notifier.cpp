#include "core/settings/preview_mode_notifier.h"

namespace zeltavo {

PreviewModeNotifier::PreviewModeNotifier(std::shared_ptr<Preferences> prefs,
                                         std::shared_ptr<PushService> push, ApiSource api, QObject* parent)
    : StateNotifier(prefs->getString(key).value_or(QStringLiteral("content")), parent),
      _prefs(std::move(prefs)), _push(std::move(push)), _api(std::move(api)) {}

QCoro::Task<> PreviewModeNotifier::set(QString mode) {
    setState(mode);
    _prefs->setString(key, mode);
    // The service and the client are taken before the first wait: the notifier may be gone after it.
    const std::shared_ptr<PushService> push = _push;
    const ApiClient api = _api();
    auto syncing = push->syncPreviewMode(mode);
    co_await std::move(syncing);
    auto telling = api.setPreviewMode(mode);
    co_await std::move(telling);
}

} // namespace zeltavo
