/*
 * Holds the invite lifetime, limiting it to the known choices only when it is read from
 * preferences.
 */
#include "core/settings/invite_ttl_days_notifier.h"

namespace zeltavo {

namespace {

int stored(const Preferences& prefs) {
    const qint64 days = prefs.getInt(InviteTtlDaysNotifier::key).value_or(1);
    // Compared before narrowing to int, so a stored 4294967298 reads as 1 instead of wrapping to
    // 2.
    return days == 1 || days == 2 || days == 3 || days == 7 ? int(days) : 1;
}

} // namespace

InviteTtlDaysNotifier::InviteTtlDaysNotifier(std::shared_ptr<Preferences> prefs, QObject* parent)
    : StateNotifier(stored(*prefs), parent), _prefs(std::move(prefs)) {}

void InviteTtlDaysNotifier::set(int days) {
    setState(days);
    _prefs->setInt(key, days);
}

} // namespace zeltavo
