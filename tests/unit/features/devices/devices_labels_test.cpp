// The devices screen's labels: the last activity against an injected clock and zone, the
// platform names in every language, and the server's list as rows.
#include "core/l10n/app_locale.h"
#include "features/devices/devices_controller.h"

#include <QAbstractItemModelTester>
#include <QJsonObject>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace zeltavo;

namespace {

// Checks how the server's device entries become labels and rows, with time frozen at noon on 31
// March 2025 in Seoul. The last-seen label measures elapsed time against that clock and writes
// older dates in its zone; the platform label maps a raw value through the catalog. readDeviceRows
// yields rows carrying the same labels, and the last test passes them on to the list model to
// check how it changes from one list to the next.
AppLocalizations catalogOf(const char* language) {
    return lookupAppLocalizations(*AppLocale::parse(QString::fromLatin1(language)));
}

// These three globals build on each other and are initialised in the order they are written, so
// the order has to stay.
const QTimeZone seoul("Asia/Seoul");
const QDateTime now(QDate(2025, 3, 31), QTime(12, 0), seoul);
const LocalClock clock{seoul, [] { return now; }};

// Writes the instant in UTC, so now, noon in Seoul, becomes 2025-03-31T03:00:00.000Z.
QJsonValue iso(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

TEST(DeviceLastSeen, ElapsedWholeUnitsPickTheLabel) {
    const AppLocalizations en = catalogOf("en");
    struct Case {
        QJsonValue seen;
        QString expected;
    };
    // Elapsed time is cut down to whole units: 59 minutes 59 seconds is still "just now", and one
    // second short of 30 days is 29 days. From exactly 30 days the date is shown instead, here 31
    // March less 30 days, so 1 March. Absent, null, unparsable and non-string values all read as
    // never. 02:30Z is 11:30 in Seoul, half an hour ago.
    const Case cases[] = {
        {QJsonValue(), en.lastSeenNever()},
        {QJsonValue(QJsonValue::Null), en.lastSeenNever()},
        {QJsonValue(QStringLiteral("yesterday")), en.lastSeenNever()},
        {QJsonValue(17), en.lastSeenNever()},
        {iso(now.addSecs(3600)), en.lastSeenJustNow()}, // ahead of the clock
        {iso(now), en.lastSeenJustNow()},
        {iso(now.addSecs(-59 * 60 - 59)), en.lastSeenJustNow()},
        {iso(now.addSecs(-60 * 60)), QStringLiteral("Active 1 hour ago")},
        {iso(now.addSecs(-(23 * 60 + 59) * 60)), QStringLiteral("Active 23 hours ago")},
        {iso(now.addSecs(-24 * 3600)), QStringLiteral("Active 1 day ago")},
        {iso(now.addDays(-29)), QStringLiteral("Active 29 days ago")},
        {iso(now.addDays(-30).addSecs(1)), QStringLiteral("Active 29 days ago")},
        {iso(now.addDays(-30)), QStringLiteral("Active on Mar 1, 2025")},
        // The local date, not the UTC one: 08:00 in Seoul is the evening before in UTC.
        {iso(QDateTime(QDate(2024, 12, 25), QTime(8, 0), seoul)), QStringLiteral("Active on Dec 25, 2024")},
        // The server's form without milliseconds and with an offset.
        {QJsonValue(QStringLiteral("2025-03-31T02:30:00Z")), en.lastSeenJustNow()},
        {QJsonValue(QStringLiteral("2025-03-31T10:00:00+09:00")), QStringLiteral("Active 2 hours ago")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(deviceLastSeenLabel(c.seen, en, clock), c.expected) << c.seen.toString().toStdString();
}

TEST(DeviceLastSeen, TheDateIsInTheCatalogsDateLocale) {
    const QJsonValue seen = iso(QDateTime(QDate(2024, 12, 25), QTime(8, 0), seoul));
    // The expected sentence comes from the same catalog, so what is pinned here is the form of the
    // date inside it.
    EXPECT_EQ(deviceLastSeenLabel(seen, catalogOf("fr"), clock),
              catalogOf("fr").lastSeenOnDate("25 déc. 2024"));
    EXPECT_EQ(deviceLastSeenLabel(seen, catalogOf("ko"), clock),
              catalogOf("ko").lastSeenOnDate(QStringLiteral("2024년 12월 25일")));
}

TEST(DevicePlatform, LabelsInEveryLanguage) {
    for (const char* language : {"en", "es", "fr", "ja", "ko", "zh", "zh-Hant"}) {
        const AppLocalizations c = catalogOf(language);
        EXPECT_EQ(devicePlatformLabel(QStringLiteral("ios"), c), QStringLiteral("iPhone")) << language;
        EXPECT_EQ(devicePlatformLabel(QStringLiteral("macos"), c), QStringLiteral("Mac")) << language;
        EXPECT_EQ(devicePlatformLabel(QStringLiteral("android"), c), c.platformAndroid()) << language;
        // Matching is case-sensitive, so IOS is as unknown as a missing value or a number.
        for (const QJsonValue& other : {QJsonValue(QStringLiteral("linux")),
                                        QJsonValue(QStringLiteral("IOS")), QJsonValue(), QJsonValue(3)})
            EXPECT_EQ(devicePlatformLabel(other, c), c.platformUnknown()) << language;
    }
}

TEST(DeviceRows, ServerOrderThisDeviceWrappedAndUnusableEntriesLeftOut) {
    const AppLocalizations en = catalogOf("en");
    // Three of the six entries are dropped: the one without an id, the one whose id is a number,
    // and the second d-2, whose platform does not replace the first one's. An entry with nothing
    // but an id is kept and gets the unknown platform, no activity and not current.
    const QList<QJsonObject> answer{
        {{"id", "d-2"},
         {"platform", "android"},
         {"last_seen_at", iso(now.addDays(-2))},
         {"is_current", false}},
        {{"id", "d-1"}, {"platform", "macos"}, {"last_seen_at", iso(now)}, {"is_current", true}},
        {{"platform", "ios"}},
        {{"id", 7}, {"platform", "ios"}},
        {{"id", "d-2"}, {"platform", "ios"}},
        {{"id", "d-3"}},
    };
    const QList<DeviceRow> rows = readDeviceRows(answer, en, clock);
    // Label and title differ only for this device, whose title carries the suffix. It stays
    // second, as in the answer, and is not moved to the top.
    const QList<DeviceRow> expected{
        {"d-2", en.platformAndroid(), en.platformAndroid(), QStringLiteral("Active 2 days ago"), false},
        {"d-1", "Mac", QStringLiteral("Mac (this phone)"), en.lastSeenJustNow(), true},
        {"d-3", en.platformUnknown(), en.platformUnknown(), en.lastSeenNever(), false},
    };
    EXPECT_EQ(rows, expected);

    DevicesModel model;
    // Watches the model's signals during each change below and aborts the run if they do not agree
    // with its contents.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.applyRows(rows);
    // Goes from d-2, d-1, d-3 to d-1, d-2, so one step both drops a row and swaps the other two;
    // the next leaves d-1 alone.
    model.applyRows({rows.at(1), rows.at(0)});
    model.applyRows({rows.at(1)});
    ASSERT_EQ(model.rowCount(), 1);
    // Finds the role number by its name, so the test does not depend on the enum's values.
    EXPECT_EQ(model.data(model.index(0), model.roleNames().key("current")).toBool(), true);
}

} // namespace
