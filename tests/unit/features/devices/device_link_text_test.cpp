/*
 * Checks the plain functions behind the link screen: reading the server's answer, limiting the
 * expiry, working out the time left, and writing the countdown and the code. The current time is
 * passed in as an argument, so the results do not depend on the system clock. Malformed answers
 * have to end in a FormatError rather than a half-filled code.
 */
#include "features/devices/device_link_controller.h"
#include "platform/error.h"

#include <gtest/gtest.h>

using namespace zeltavo;
using namespace std::chrono_literals;

namespace {

TEST(DeviceLinkText, CountdownIsMinutesAndTwoDigitSeconds) {
    // Minutes are not carried into hours, so 3600 seconds read 60:00, and a negative rest is held
    // at 0:00. For 61 seconds, 61 / 60 gives 1 and the remainder 1 is padded to 01.
    const struct Case {
        std::chrono::seconds remaining;
        const char* shown;
    } cases[] = {
        {300s, "5:00"}, {299s, "4:59"}, {61s, "1:01"}, {60s, "1:00"},    {59s, "0:59"},
        {9s, "0:09"},   {0s, "0:00"},   {-5s, "0:00"}, {3600s, "60:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatCountdown(c.remaining), QLatin1String(c.shown)) << c.remaining.count();
}

TEST(DeviceLinkText, OnlyAnEightCharacterCodeIsSplitInTwo) {
    // Lengths seven and nine sit on either side of the one that is split; they and the empty code
    // come back unchanged.
    const struct Case {
        const char* code;
        const char* shown;
    } cases[] = {
        {"abcd2345", "abcd-2345"},
        {"abc2345", "abc2345"},
        {"abcd23456", "abcd23456"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(prettyLinkCode(QLatin1String(c.code)), QLatin1String(c.shown)) << c.code;
}

// The code is shown as valid for at most five minutes, and never past the server's expiry.
TEST(DeviceLinkText, ExpiryIsTheServersButAtMostFiveMinutesAhead) {
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);
    // The result is the earlier of the server's time and now + 300 seconds: 301 becomes 300, 120
    // stays. A time already passed is kept as it is, not raised to now.
    const struct Case {
        const char* what;
        QDateTime server;
        QDateTime shown;
    } cases[] = {
        {"far ahead", now.addSecs(3600), now.addSecs(300)},
        {"just past five minutes", now.addSecs(301), now.addSecs(300)},
        {"nearer", now.addSecs(120), now.addSecs(120)},
        {"already passed", now.addSecs(-10), now.addSecs(-10)},
        {"another time zone", now.addSecs(90).toOffsetFromUtc(9 * 3600), now.addSecs(90)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // QDateTime equality compares instants, so the +09:00 value matches its UTC counterpart.
        EXPECT_EQ(linkCodeExpiry(c.server, now), c.shown);
    }
    EXPECT_EQ(remainingUntil(now.addSecs(300), now), 300s);
    // 59.9 seconds are cut down to 59, not rounded up to 60.
    EXPECT_EQ(remainingUntil(now.addMSecs(59'900), now), 59s) << "whole seconds";
    EXPECT_EQ(remainingUntil(now.addSecs(-1), now), 0s) << "passed";
    EXPECT_EQ(remainingUntil(std::nullopt, now), 0s) << "no expiry";
}

TEST(DeviceLinkText, AnAnswerGivesTheCodeTheLinkWithItsKeyAndTheExpiry) {
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);
    const QJsonObject answer{{"code", "abcd2345"},
                             {"link_url", "zeltavo://link/abcd2345"},
                             {"expires_at", "2026-03-01T12:10:00.000Z"}};
    // The server's link has no key; the one passed in is appended as the #k= fragment. The answer
    // expires 600 seconds ahead, so the limit brings it to 300.
    const IssuedLinkCode issued = readIssuedLinkCode(answer, QStringLiteral("KEY"), now);
    EXPECT_EQ(issued.code, "abcd2345");
    EXPECT_EQ(issued.link, "zeltavo://link/abcd2345#k=KEY");
    EXPECT_EQ(issued.expiresAt, now.addSecs(300));

    for (const char* field : {"code", "link_url", "expires_at"}) {
        // Each round starts from a fresh copy of the good answer, so just one field is broken at a
        // time: first absent, then a number instead of a string.
        QJsonObject missing = answer;
        missing.remove(QLatin1String(field));
        EXPECT_THROW(readIssuedLinkCode(missing, QStringLiteral("KEY"), now), FormatError) << field;
        QJsonObject wrongType = answer;
        wrongType.insert(QLatin1String(field), 7);
        EXPECT_THROW(readIssuedLinkCode(wrongType, QStringLiteral("KEY"), now), FormatError) << field;
    }
    QJsonObject badTime = answer;
    // A string passes the type check but still has to parse as a date.
    badTime.insert(QStringLiteral("expires_at"), QStringLiteral("soon"));
    EXPECT_THROW(readIssuedLinkCode(badTime, QStringLiteral("KEY"), now), FormatError);
}

} // namespace
