#include "features/shared/time_format.h"

#include <QHash>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>
#include <unordered_map>

namespace zeltavo {

namespace {

// The skeletons the app asks for: a locale's generator expands them all at once, and is made
// again only for another skeleton.
constexpr const char* knownSkeletons[] = {"jm", "Hm", "Md", "MEd", "MMMd", "yMd", "yMMMd", "yMMMMEEEEd"};

// Making a generator or a formatter reads much of the locale's data, so each thread keeps one
// formatter per locale (set to GMT), switched to each skeleton's pattern, and the patterns the
// locale's generator gave.
struct LocaleFormat {
    icu::Locale locale;
    std::unique_ptr<icu::SimpleDateFormat> format; // none when the locale's data cannot be had
    QHash<QByteArray, icu::UnicodeString> patterns;
    QByteArray applied;
};

// The pattern of `skeleton` in the locale, expanded by its generator on first use.
const icu::UnicodeString& patternFor(LocaleFormat& entry, const char* skeleton) {
    const QByteArray key = QByteArray::fromRawData(skeleton, qstrlen(skeleton));
    if (const auto found = entry.patterns.constFind(key); found != entry.patterns.cend())
        return *found;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(entry.locale, status));
    const auto expand = [&](const char* of) {
        UErrorCode expanded = status;
        icu::UnicodeString pattern;
        if (U_SUCCESS(expanded))
            pattern = generator->getBestPattern(icu::UnicodeString(of), expanded);
        if (U_FAILURE(expanded))
            pattern = icu::UnicodeString(of); // the skeleton itself is a usable pattern
        entry.patterns.insert(QByteArray(of), pattern);
    };
    if (entry.patterns.isEmpty())
        for (const char* known : knownSkeletons)
            expand(known);
    if (!entry.patterns.contains(key))
        expand(skeleton);
    return *entry.patterns.constFind(key);
}

const icu::SimpleDateFormat* formatFor(const QString& locale, const char* skeleton) {
    thread_local std::unordered_map<QString, LocaleFormat> formats;
    const auto [at, added] = formats.try_emplace(locale);
    LocaleFormat& entry = at->second;
    if (!entry.format) {
        if (!added)
            return nullptr;
        entry.locale = icu::Locale(locale.toUtf8().constData());
        UErrorCode status = U_ZERO_ERROR;
        entry.format =
            std::make_unique<icu::SimpleDateFormat>(patternFor(entry, skeleton), entry.locale, status);
        if (U_FAILURE(status)) {
            entry.format.reset();
            return nullptr;
        }
        entry.format->setTimeZone(*icu::TimeZone::getGMT());
        entry.applied = skeleton;
    } else if (entry.applied != skeleton) {
        entry.format->applyPattern(patternFor(entry, skeleton));
        entry.applied = skeleton;
    }
    return entry.format.get();
}

QDateTime localOf(const QDateTime& time, const LocalClock& clock) {
    return time.toTimeZone(clock.zone);
}

// The local wall-clock time is worked out by the caller (the injected zone decides), and handed
// to the formatter as the same wall-clock time in UTC, so that its own zone data plays no part.
QString formatWallIn(const QDateTime& local, const QString& locale, const char* skeleton) {
    const icu::SimpleDateFormat* format = formatFor(locale, skeleton);
    if (!format)
        return local.toString(Qt::ISODate);
    const QDateTime wall(local.date(), local.time(), QTimeZone::utc());
    icu::UnicodeString out;
    format->format(UDate(wall.toMSecsSinceEpoch()), out);
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

QString formatIn(const QDateTime& time, const AppLocalizations& catalog, const LocalClock& clock,
                 const char* skeleton) {
    return formatSkeletonIn(time, catalog.dateLocale(), skeleton, clock);
}

} // namespace

QString formatSkeletonIn(const QDateTime& time, const QString& locale, const char* skeleton,
                         const LocalClock& clock) {
    return formatWallIn(localOf(time, clock), locale, skeleton);
}

QString formatLocalClock(const QDateTime& local, const AppLocalizations& catalog) {
    const QString locale = catalog.dateLocale();
    // The clock reads only the hour and minute: each thread keeps the text of each minute of the
    // day once made, per locale (a room's rows repeat them, and so do the rooms).
    thread_local QHash<QString, QList<QString>> days;
    QList<QString>& day = days[locale];
    if (day.isEmpty()) {
        if (!formatFor(locale, "jm")) {
            days.remove(locale);
            return formatWallIn(local, locale, "jm");
        }
        day.resize(24 * 60);
    }
    const QTime at = local.time();
    QString& text = day[at.hour() * 60 + at.minute()];
    if (text.isNull())
        text = formatWallIn(QDateTime(QDate(2000, 1, 1), QTime(at.hour(), at.minute()), QTimeZone::utc()),
                            locale, "jm");
    return text;
}

QString formatClock(const QDateTime& time, const AppLocalizations& catalog, const LocalClock& clock) {
    return formatLocalClock(localOf(time, clock), catalog);
}

QString formatDateSeparator(const QDateTime& time, const AppLocalizations& catalog, const LocalClock& clock) {
    return formatIn(time, catalog, clock, "yMMMMEEEEd");
}

QString formatWeekdayDate(const QDateTime& time, const AppLocalizations& catalog, const LocalClock& clock) {
    return formatIn(time, catalog, clock, "MEd");
}

QString formatMonthDay(const QDateTime& time, const AppLocalizations& catalog, const LocalClock& clock) {
    return formatIn(time, catalog, clock, "MMMd");
}

QString formatMediumDate(const QDateTime& time, const AppLocalizations& catalog, const LocalClock& clock) {
    return formatIn(time, catalog, clock, "yMMMd");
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
