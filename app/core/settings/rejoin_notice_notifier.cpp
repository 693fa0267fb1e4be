/*
 * Mirrors one flag to preferences, starting as false when nothing is stored; set() publishes
 * before it stores.
 */
#include "core/settings/rejoin_notice_notifier.h"

namespace zeltavo {

RejoinNoticeNotifier::RejoinNoticeNotifier(std::shared_ptr<Preferences> prefs, QObject* parent)
    : StateNotifier(prefs->getBool(key).value_or(false), parent), _prefs(std::move(prefs)) {}

void RejoinNoticeNotifier::set(bool show) {
    setState(show);
    _prefs->setBool(key, show);
}

} // namespace zeltavo
