#include "features/shared/time_format.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace zeltavo {

namespace {

// Building a pattern generator reads the locale's data, so each (locale, skeleton) pattern is
// worked out once.
icu::UnicodeString patternFor(const QString& locale, const char* skeleton) {
    static QMutex mutex;
    static QHash<QString, QString> patterns;
    const QString key = locale + u'|' + QLatin1String(skeleton);
    QMutexLocker lock(&mutex);
    if (const auto found = patterns.constFind(key); found != patterns.cend())
        return icu::UnicodeString(reinterpret_cast<const UChar*>(found->utf16()), int32_t(found->size()));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.toUtf8().constData());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    icu::UnicodeString pattern;
    if (U_SUCCESS(status))
        pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    if (U_FAILURE(status))
        pattern = icu::UnicodeString(skeleton); // the skeleton itself is a usable pattern
    patterns.insert(key, QString(reinterpret_cast<const QChar*>(pattern.getBuffer()), pattern.length()));
    return pattern;
}

QDateTime localOf(const QDateTime& time, const LocalClock& clock) {
    return time.toTimeZone(clock.zone);
}

// The local wall-clock time is worked out here (the injected zone decides), and handed to the
// formatter as the same wall-clock time in UTC, so that its own zone data plays no part.
QString formatIn(const QDateTime& time, const AppLocalizations& catalog, const LocalClock& clock,
                 const char* skeleton) {
    const QDateTime local = localOf(time, clock);
    const QDateTime wall(local.date(), local.time(), QTimeZone::utc());
    const QString locale = catalog.dateLocale();
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(patternFor(locale, skeleton), icu::Locale(locale.toUtf8().constData()),
                                 status);
    if (U_FAILURE(status))
        return local.toString(Qt::ISODate);
    format.setTimeZone(*icu::TimeZone::getGMT());
    icu::UnicodeString out;
    format.format(UDate(wall.toMSecsSinceEpoch()), out);
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

} // namespace

QString formatClock(const QDateTime& time, const AppLocalizations& catalog, const LocalClock& clock) {
    return formatIn(time, catalog, clock, "jm");
}

QString formatDateSeparator(const QDateTime& time, const AppLocalizations& catalog, const LocalClock& clock) {
    return formatIn(time, catalog, clock, "yMMMMEEEEd");
}

QString formatListTime(const QDateTime& time, const AppLocalizations& catalog, const LocalClock& clock) {
    const QDate day = localOf(time, clock).date();
    const QDate today = localOf(clock.now(), clock).date();
    // Calendar days, not 24-hour spans: a daylight-saving change leaves them alone.
    const qint64 days = day.daysTo(today);
    if (days == 0)
        return formatClock(time, catalog, clock);
    if (days == 1)
        return catalog.yesterday();
    return formatIn(time, catalog, clock, day.year() == today.year() ? "MMMd" : "yMd");
}

bool isSameLocalDay(const QDateTime& a, const QDateTime& b, const LocalClock& clock) {
    return localOf(a, clock).date() == localOf(b, clock).date();
}

bool isSameMinute(const QDateTime& a, const QDateTime& b, const LocalClock& clock) {
    const QDateTime la = localOf(a, clock);
    const QDateTime lb = localOf(b, clock);
    return la.date() == lb.date() && la.time().hour() == lb.time().hour() &&
           la.time().minute() == lb.time().minute();
}

} // namespace zeltavo
