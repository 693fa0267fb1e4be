#pragma once

#include "core/l10n/app_localizations.h"

#include <QDateTime>
#include <QTimeZone>

#include <functional>

namespace zeltavo {

// Where "now" and "local" come from: by default the system's clock and time zone, read at each
// call; tests fix both.
struct LocalClock {
    QTimeZone zone = QTimeZone::systemTimeZone();
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
};

// Times of rooms and of the rooms list, in local time and in the catalog's date locale, from
// the locale's own patterns for a few fixed skeletons.

// Hour and minute in the locale's 12- or 24-hour form (skeleton "jm").
QString formatClock(const QDateTime& time, const AppLocalizations& catalog, const LocalClock& clock = {});
// The same of a time already in local time (as LocalClock::zone has it).
QString formatLocalClock(const QDateTime& local, const AppLocalizations& catalog);
// Weekday, day, month and year in full (skeleton "yMMMMEEEEd").
QString formatDateSeparator(const QDateTime& time, const AppLocalizations& catalog,
                            const LocalClock& clock = {});
// Short weekday, month and day (skeleton "MEd"), as beside a scrolled list.
QString formatWeekdayDate(const QDateTime& time, const AppLocalizations& catalog,
                          const LocalClock& clock = {});
// Today: the clock; the day before: the catalog's "yesterday"; else the month and day within
// the current year ("MMMd") and the numeric date with year outside it ("yMd").
QString formatListTime(const QDateTime& time, const AppLocalizations& catalog, const LocalClock& clock = {});

// `time` in local time for one skeleton in `locale` (a locale name such as "en_US").
QString formatSkeletonIn(const QDateTime& time, const QString& locale, const char* skeleton,
                         const LocalClock& clock = {});
// Month and day (skeleton "MMMd"), as the closing date of an invite.
QString formatMonthDay(const QDateTime& time, const AppLocalizations& catalog, const LocalClock& clock = {});

// Day, short month and year (skeleton "yMMMd"), as a device's last activity.
QString formatMediumDate(const QDateTime& time, const AppLocalizations& catalog,
                         const LocalClock& clock = {});

bool isSameLocalDay(const QDateTime& a, const QDateTime& b, const LocalClock& clock = {});
bool isSameMinute(const QDateTime& a, const QDateTime& b, const LocalClock& clock = {});

} // namespace zeltavo
