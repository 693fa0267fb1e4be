#pragma once

#include "core/api/api_client.h"
#include "core/push_service.h"
#include "core/settings/state_notifier.h"
#include "platform/preferences.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace zeltavo {

// How much a notification shows ("content", "sender" or "off"), stored under "preview_mode"
// as it is and told to the server for this device.
class PreviewModeNotifier : public StateNotifier<QString> {
public:
    static inline const QString key = QStringLiteral("preview_mode");
    using ApiSource = std::function<ApiClient()>;

    PreviewModeNotifier(std::shared_ptr<Preferences> prefs, std::shared_ptr<PushService> push, ApiSource api,
                        QObject* parent = nullptr);

    // Publishes and stores the mode, then tells the push service and the server. A failure of
    // the server call reaches the caller with the new mode already in place.
    QCoro::Task<> set(QString mode);

private:
    std::shared_ptr<Preferences> _prefs;
    std::shared_ptr<PushService> _push;
    ApiSource _api;
};

} // namespace zeltavo
