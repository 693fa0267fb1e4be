// Times of rooms and of the rooms list: the locale's own patterns in several catalogs, the local
// day of an injected time zone (daylight-saving changes included), and an injected "now".

#include "features/shared/time_format.h"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>

// Checks how instants become text for a given catalog, time zone and "now", and how two instants
// compare by local day and minute. Most tests build times with `at`, wrap a fixed "now" and its
// zone in a LocalClock through `clockAt`, and compare the results with literal texts, often for
// five catalogs at once through `expectTexts`. The last test names locales and skeletons directly,
// on threads of its own. PrintTo is in the global namespace, as QString is, because GoogleTest
// finds it by argument-dependent lookup and then shows readable text in failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace zeltavo;

namespace {

// The tag must be one that parse accepts, since its result is dereferenced without a check.
AppLocalizations catalogFor(const char* tag) {
    return lookupAppLocalizations(*AppLocale::parse(QString::fromLatin1(tag)));
}

// Berlin is one hour ahead of UTC in winter and two in summer, while Seoul stays at nine, so the
// gap between them is eight hours or seven. An id missing from the system's zone data gives an
// invalid zone, not an exception; the first test asserts that both are valid.
const QTimeZone berlin("Europe/Berlin");
const QTimeZone seoul("Asia/Seoul");

QDateTime at(const QTimeZone& zone, int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), zone);
}

// The zone comes from `now` itself, so passing the same instant converted to another zone moves
// the local day and clock. The lambda holds its own copy of `now`, because the clock outlives the
// argument.
LocalClock clockAt(const QDateTime& now) {
    return LocalClock{now.timeZone(), [now] { return now; }};
}

QString str(const char16_t* s) {
    return QString::fromUtf16(s);
}

// One text per catalog.
struct Texts {
    const char16_t* en;
    const char16_t* ko;
    const char16_t* ja;
    const char16_t* fr;
    const char16_t* zhHant;
};

void expectTexts(const Texts& t, const std::function<QString(const AppLocalizations&)>& format) {
    EXPECT_EQ(format(catalogFor("en")), str(t.en)) << "en";
    EXPECT_EQ(format(catalogFor("ko")), str(t.ko)) << "ko";
    EXPECT_EQ(format(catalogFor("ja")), str(t.ja)) << "ja";
    EXPECT_EQ(format(catalogFor("fr")), str(t.fr)) << "fr";
    EXPECT_EQ(format(catalogFor("zh-Hant")), str(t.zhHant)) << "zh-Hant";
}

} // namespace

TEST(TimeFormat, clockAndDateSeparatorInTheLocalesOwnForms) {
    ASSERT_TRUE(berlin.isValid() && seoul.isValid());
    const QDateTime time = at(berlin, 2025, 3, 15, 15, 7);
    const LocalClock inBerlin = clockAt(time);
    const LocalClock inSeoul = clockAt(time.toTimeZone(seoul));
    // English puts a narrow no-break space, U+202F, before AM and PM; an ordinary space would look
    // the same and fail.
    expectTexts({u"3:07\u202FPM", u"오후 3:07", u"15:07", u"15:07", u"下午3:07"},
                [&](const AppLocalizations& l) { return formatClock(time, l, inBerlin); });
    // The same instant, eight hours later on the wall clock of Seoul.
    expectTexts({u"11:07\u202FPM", u"오후 11:07", u"23:07", u"23:07", u"下午11:07"},
                [&](const AppLocalizations& l) { return formatClock(time, l, inSeoul); });
    expectTexts({u"Saturday, March 15, 2025", u"2025년 3월 15일 토요일", u"2025年3月15日土曜日",
                 u"samedi 15 mars 2025", u"2025年3月15日 星期六"},
                [&](const AppLocalizations& l) { return formatDateSeparator(time, l, inBerlin); });
    expectTexts({u"Sat, 3/15", u"3. 15. (토)", u"3/15(土)", u"sam. 15/03", u"3/15（週六）"},
                [&](const AppLocalizations& l) { return formatWeekdayDate(time, l, inBerlin); });
    // Past midnight in Seoul: the next day.
    const QDateTime late = at(berlin, 2025, 3, 15, 18, 30);
    // 18:30 in Berlin on March 15 is 17:30 UTC and 02:30 on March 16 in Seoul, so both the date
    // and the weekday move on.
    EXPECT_EQ(formatDateSeparator(late, catalogFor("en"), inSeoul), QStringLiteral("Sunday, March 16, 2025"));
    EXPECT_EQ(formatWeekdayDate(late, catalogFor("en"), inSeoul), QStringLiteral("Sun, 3/16"));
}

TEST(TimeFormat, clockOfEachMinuteInEachCatalog) {
    // Each minute's text is kept once made: asked again on another day and between the other
    // catalogs and minutes, each answer is still its own.
    struct Case {
        // Seconds are dropped, not rounded: 23:59:59 still reads 11:59 PM and 0:01:30 reads 12:01
        // AM.
        QTime local;
        const char16_t* en;
        const char16_t* ko;
        const char16_t* ja;
    };
    const Case cases[] = {
        {QTime(0, 0), u"12:00\u202FAM", u"오전 12:00", u"0:00"},
        {QTime(0, 1, 30), u"12:01\u202FAM", u"오전 12:01", u"0:01"},
        {QTime(12, 0), u"12:00\u202FPM", u"오후 12:00", u"12:00"},
        {QTime(13, 0), u"1:00\u202FPM", u"오후 1:00", u"13:00"},
        {QTime(23, 59, 59), u"11:59\u202FPM", u"오후 11:59", u"23:59"},
    };
    const AppLocalizations en = catalogFor("en");
    const AppLocalizations ko = catalogFor("ko");
    const AppLocalizations ja = catalogFor("ja");
    // The second pass asks for the same minutes 200 days later, on October 1. Berlin is then on
    // summer time, so a kept text must not depend on the date or the zone's offset.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            const QDateTime local(QDate(2025, 3, 15).addDays(pass * 200), c.local, berlin);
            SCOPED_TRACE(local.toString(Qt::ISODate).toStdString());
            EXPECT_EQ(formatLocalClock(local, en), str(c.en));
            EXPECT_EQ(formatLocalClock(local, ko), str(c.ko));
            EXPECT_EQ(formatLocalClock(local, ja), str(c.ja));
            // The same instant from Seoul's wall clock, seven or eight hours on, is another minute's.
            const LocalClock inSeoul = clockAt(local.toTimeZone(seoul));
            EXPECT_EQ(formatClock(local, en, inSeoul), formatLocalClock(local.toTimeZone(seoul), en));
            // A shift of seven or eight hours changes even a 12-hour text: 1:00 PM in March
            // becomes 9:00 PM. A kept text looked up by the unconverted time would fail here.
            EXPECT_NE(formatClock(local, en, inSeoul), str(c.en));
        }
    }
}

// Today gives the clock, yesterday the word, another day of the current year the month and day,
// and a day of another year the full date. Future days follow the same date rules, with no word
// for tomorrow.
TEST(TimeFormat, listTimeByCalendarDay) {
    struct Case {
        const char* what;
        QDateTime now;
        QDateTime time;
        Texts expected;
    };
    const Texts yesterday{u"Yesterday", u"어제", u"昨日", u"Hier", u"昨天"};
    // Elapsed hours cannot decide the day. After the spring change, 23 hours 40 minutes reach back
    // two calendar days (March 29, 23:50 to March 31, 0:30); after the autumn change, 25 hours 20
    // minutes are still yesterday. The year is compared the same way: two hours ahead, across New
    // Year, already shows the year.
    const Case cases[] = {
        {"earlier today",
         at(berlin, 2025, 3, 15, 10, 0),
         at(berlin, 2025, 3, 15, 8, 5),
         {u"8:05\u202FAM", u"오전 8:05", u"8:05", u"08:05", u"上午8:05"}},
        {"just after midnight, today",
         at(berlin, 2025, 3, 15, 0, 1),
         at(berlin, 2025, 3, 15, 0, 0),
         {u"12:00\u202FAM", u"오전 12:00", u"0:00", u"00:00", u"上午12:00"}},
        {"yesterday evening", at(berlin, 2025, 3, 15, 10, 0), at(berlin, 2025, 3, 14, 22, 30), yesterday},
        {"yesterday, the day after the clocks went forward", at(berlin, 2025, 3, 31, 0, 30),
         at(berlin, 2025, 3, 30, 0, 10), yesterday},
        {"two days, though under 48 hours across the change",
         at(berlin, 2025, 3, 31, 0, 30),
         at(berlin, 2025, 3, 29, 23, 50),
         {u"Mar 29", u"3월 29일", u"3月29日", u"29 mars", u"3月29日"}},
        {"yesterday, the day after the clocks went back", at(berlin, 2025, 10, 27, 0, 30),
         at(berlin, 2025, 10, 26, 0, 10), yesterday},
        {"two days, though under 48 hours after the change back",
         at(berlin, 2025, 10, 27, 0, 30),
         at(berlin, 2025, 10, 25, 23, 50),
         {u"Oct 25", u"10월 25일", u"10月25日", u"25 oct.", u"10月25日"}},
        {"yesterday in Seoul, still today in UTC", at(seoul, 2025, 6, 10, 8, 0),
         at(seoul, 2025, 6, 9, 23, 30), yesterday},
        {"earlier this year",
         at(berlin, 2025, 3, 15, 10, 0),
         at(berlin, 2025, 1, 5, 12, 0),
         {u"Jan 5", u"1월 5일", u"1月5日", u"5 janv.", u"1月5日"}},
        {"last December seen in January",
         at(berlin, 2026, 1, 3, 9, 0),
         at(berlin, 2025, 12, 20, 12, 0),
         {u"12/20/2025", u"2025. 12. 20.", u"2025/12/20", u"20/12/2025", u"2025/12/20"}},
        {"tomorrow",
         at(berlin, 2025, 3, 15, 10, 0),
         at(berlin, 2025, 3, 16, 9, 0),
         {u"Mar 16", u"3월 16일", u"3月16日", u"16 mars", u"3月16日"}},
        {"next year",
         at(berlin, 2025, 12, 31, 23, 0),
         at(berlin, 2026, 1, 1, 1, 0),
         {u"1/1/2026", u"2026. 1. 1.", u"2026/1/1", u"01/01/2026", u"2026/1/1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LocalClock clock = clockAt(c.now);
        expectTexts(c.expected, [&](const AppLocalizations& l) { return formatListTime(c.time, l, clock); });
    }
}

TEST(TimeFormat, sameDayAndSameMinuteInLocalTime) {
    struct Case {
        const char* what;
        QDateTime a;
        QDateTime b;
        QTimeZone zone;
        bool sameDay;
        bool sameMinute;
    };
    // This is 08:30:10 on June 10 in Seoul. Twenty hours earlier is 12:30:10 on June 9 there,
    // though the UTC day is the same. Adding 45 seconds stays inside the minute; adding 50 would
    // leave it.
    const QDateTime utcLate(QDate(2025, 6, 9), QTime(23, 30, 10), QTimeZone::utc());
    const Case cases[] = {
        {"seconds apart", at(berlin, 2025, 6, 9, 12, 0), at(berlin, 2025, 6, 9, 12, 0).addSecs(59), berlin,
         true, true},
        {"a minute apart", at(berlin, 2025, 6, 9, 12, 0), at(berlin, 2025, 6, 9, 12, 1), berlin, true, false},
        {"same minute a day apart", at(berlin, 2025, 6, 9, 12, 0), at(berlin, 2025, 6, 10, 12, 0), berlin,
         false, false},
        {"same UTC day, two days in Seoul", utcLate, utcLate.addSecs(-20 * 3600), seoul, false, false},
        {"two UTC days, one day in Seoul", utcLate, utcLate.addSecs(1800), seoul, true, false},
        {"the same minute across seconds", utcLate, utcLate.addSecs(45), seoul, true, true},
        {"the hour repeated when the clocks go back", at(berlin, 2025, 10, 26, 2, 30),
         at(berlin, 2025, 10, 26, 2, 30).addSecs(3600), berlin, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The real current time is used on purpose: the expected answers depend on the zone alone,
        // so they must hold whatever "now" is.
        const LocalClock clock{c.zone, [] { return QDateTime::currentDateTimeUtc(); }};
        EXPECT_EQ(isSameLocalDay(c.a, c.b, clock), c.sameDay);
        EXPECT_EQ(isSameMinute(c.a, c.b, clock), c.sameMinute);
    }
}

TEST(TimeFormat, eachSkeletonKeepsItsPatternWhateverCameBefore) {
    // A locale's skeletons may share a formatter: a 12-hour and a 24-hour clock, dates with and
    // without a year or weekday, and a skeleton outside those expanded up front, asked in either
    // order on a thread of their own (so that each order is the first use there), must each keep
    // their own text.
    const char* const skeletons[] = {"jm", "Hm", "yMd", "MMMd", "yMMMMEEEEd", "Ehm"};
    struct Case {
        const char* locale;
        // Texts match `skeletons` by position. A new skeleton needs a text in the same place in
        // each case, as one left out at the end becomes a null pointer.
        const char16_t* texts[std::size(skeletons)];
    };
    const Case cases[] = {
        {"en",
         {u"9:04\u202FPM", u"21:04", u"3/9/2025", u"Mar 9", u"Sunday, March 9, 2025", u"Sun 9:04\u202FPM"}},
        {"ko",
         {u"오후 9:04", u"21:04", u"2025. 3. 9.", u"3월 9일", u"2025년 3월 9일 일요일", u"(일) 오후 9:04"}},
        {"ja", {u"21:04", u"21:04", u"2025/3/9", u"3月9日", u"2025年3月9日日曜日", u"午後9:04 (日)"}},
        {"fr", {u"21:04", u"21:04", u"09/03/2025", u"9 mars", u"dimanche 9 mars 2025", u"dim. 9:04\u202FPM"}},
        {"zh_TW", {u"下午9:04", u"21:04", u"2025/3/9", u"3月9日", u"2025年3月9日 星期日", u"週日 下午9:04"}},
    };
    // An evening hour tells 21:04 from 9:04, and a day that differs from the month shows their
    // order, as in 3/9 and 09/03.
    const QDateTime time = at(berlin, 2025, 3, 9, 21, 4);
    const LocalClock inBerlin = clockAt(time);
    for (const bool reversed : {false, true}) {
        // Joining at once keeps the locals captured by reference alive and runs the two orders one
        // after the other. The trace is set inside the thread because GoogleTest keeps traces per
        // thread.
        std::thread([&] {
            for (const Case& c : cases) {
                for (size_t n = 0; n < std::size(skeletons); ++n) {
                    const size_t i = reversed ? std::size(skeletons) - 1 - n : n;
                    SCOPED_TRACE(std::string(c.locale) + " " + skeletons[i] + (reversed ? " reversed" : ""));
                    EXPECT_EQ(formatSkeletonIn(time, QString::fromLatin1(c.locale), skeletons[i], inBerlin),
                              str(c.texts[i]));
                }
            }
        }).join();
    }
}
