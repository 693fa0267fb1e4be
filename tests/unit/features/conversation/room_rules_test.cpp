/*
 * Checks, as tables of cases, the plain functions that decide how a room's rows look: which
 * messages and outbox rows are shown, where days and runs of one sender start, how many members
 * have not read a message, and a bubble's kind, image size, corners and badge reveal. Each test
 * builds its values in memory, calls the function under test and compares the result, with no
 * database or window. Content is written as raw JSON, so malformed fields reach the functions just
 * as well-formed ones do. Times come from a fixed UTC clock and a helper for days in March 2026,
 * which keeps day borders independent of the machine.
 */
#include "features/conversation/room_rules.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zeltavo;

namespace {

// Now is noon on 4 March 2026, so the days 3 to 5 used below lie around it. The grouping functions
// take the zone from this clock, which lets a test swap the zone and keep the same instant.
const LocalClock utc{QTimeZone::utc(),
                     [] { return QDateTime(QDate(2026, 3, 4), QTime(12, 0), QTimeZone::utc()); }};

// Gives seconds since the epoch, the unit the cases use for insertedAt: at(4, 10, 0, 20) and at(4,
// 10, 0, 40) are 20 seconds apart within one minute.
qint64 at(int day, int hour, int minute, int second = 0) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute, second), QTimeZone::utc()).toSecsSinceEpoch();
}

// The payload is pasted unescaped into the envelope, so it has to be a valid JSON value in
// Latin-1. Passing a null payload leaves contentJson unset, which is how a case asks for a message
// without content.
Message message(qint64 seq, const char* sender, qint64 insertedAt,
                const char* payload = R"({"type":"text","text":"hi"})") {
    Message m;
    m.roomId = QStringLiteral("r");
    m.seq = seq;
    m.senderId = QString::fromLatin1(sender);
    m.insertedAt = insertedAt;
    // Without this check a null payload would become an empty string and give {"v":1,"payload":},
    // which is broken JSON and not the missing content that the case means.
    if (payload)
        m.contentJson = QStringLiteral(R"({"v":1,"payload":%1})").arg(QString::fromLatin1(payload));
    return m;
}

const char* const systemJoin = R"({"type":"system","event":"member_joined","actor":"Ann"})";

} // namespace

// The payload decides only while the message is not deleted: the same handshake is hidden with
// deleted false and shown with deleted true. Content that is missing altogether does not hide a
// row either.
TEST(RoomShownRows, HandshakesUndecryptableAndReactionsAreHidden) {
    struct Case {
        const char* payload;
        bool deleted;
        bool shown;
    } cases[] = {
        {R"({"type":"text","text":"hi"})", false, true},
        {R"({"type":"mls_handshake"})", false, false},
        {R"({"type":"undecryptable"})", false, false},
        {R"({"reaction":{"target_seq":3,"action":"add"}})", false, false},
        {R"({"reaction":{"target_seq":3,"action":"remove"}})", false, false},
        // Not a reaction: its target is no integer.
        {R"({"reaction":{"target_seq":"3","action":"add"}})", false, true},
        // A deleted handshake has no payload left and shows as a deleted message.
        {R"({"type":"mls_handshake"})", true, true},
        {nullptr, false, true},
    };
    for (const Case& c : cases) {
        // Sequence, sender and time are the same throughout, so a differing result can come only
        // from the payload or the deleted flag.
        Message m = message(1, "a", 0, c.payload);
        m.deleted = c.deleted;
        EXPECT_EQ(isShownMessage(m), c.shown)
            << (c.payload ? c.payload : "no content") << " deleted " << c.deleted;
    }
}

// A queued row is hidden only on a clear match: the number 2 as version, or a valid reaction. The
// string "2" and text that does not parse as JSON both leave the row visible.
TEST(RoomShownRows, SecondVersionAndReactionOutboxRowsAreHidden) {
    struct Case {
        const char* content;
        bool shown;
    } cases[] = {
        {R"({"v":1,"payload":{"type":"text","text":"hi"}})", true},
        {R"({"v":2,"payload":{"type":"text","text":"hi"}})", false},
        {R"({"v":1,"payload":{"reaction":{"target_seq":7,"action":"add"}}})", false},
        {R"({"v":"2","payload":{"type":"text","text":"hi"}})", true},
        {"not json", true},
    };
    for (const Case& c : cases) {
        PendingMessage p;
        // The whole envelope comes from the case, not just the payload, because the version beside
        // the payload is part of what is tested.
        p.contentJson = QString::fromLatin1(c.content);
        EXPECT_EQ(isShownPending(p), c.shown) << c.content;
    }
}

// Day start and continuation look at the older neighbour, the meta line at the newer one. Minutes
// are compared as clock minutes and not as a distance: 10:00:50 and 10:01:05 are 15 seconds apart,
// yet the meta shows. A system line breaks a run on either side even when its sender is the same,
// and a message with no older neighbour starts a day.
TEST(RoomGrouping, NewDayContinuationAndMeta) {
    struct Case {
        const char* name;
        Message m;
        // Empty when there is no neighbour on that side.
        std::optional<Message> older;
        std::optional<Message> newer;
        bool newDay;
        bool continuation;
        bool meta;
    } cases[] = {
        {"alone", message(1, "a", at(4, 10, 0)), std::nullopt, std::nullopt, true, false, true},
        {"same sender, same minute, both sides", message(2, "a", at(4, 10, 0, 20)),
         message(1, "a", at(4, 10, 0)), message(3, "a", at(4, 10, 0, 40)), false, true, false},
        {"newer in the next minute", message(2, "a", at(4, 10, 0, 50)), message(1, "a", at(4, 10, 0)),
         message(3, "a", at(4, 10, 1, 5)), false, true, true},
        {"newer by someone else", message(2, "a", at(4, 10, 0)), message(1, "a", at(4, 10, 0)),
         message(3, "b", at(4, 10, 0)), false, true, true},
        {"older by someone else", message(2, "a", at(4, 10, 0)), message(1, "b", at(4, 10, 0)),
         message(3, "a", at(4, 10, 0)), false, false, false},
        {"older the day before", message(2, "a", at(4, 0, 5)), message(1, "a", at(3, 23, 59)), std::nullopt,
         true, false, true},
        {"older is a system line", message(2, "a", at(4, 10, 0)), message(1, "a", at(4, 10, 0), systemJoin),
         std::nullopt, false, false, true},
        {"newer is a system line", message(2, "a", at(4, 10, 0)), message(1, "a", at(4, 10, 0)),
         message(3, "a", at(4, 10, 0), systemJoin), false, true, true},
        {"a system line has no meta", message(2, "a", at(4, 10, 0), systemJoin), std::nullopt, std::nullopt,
         true, false, false},
    };
    for (const Case& c : cases) {
        // All three answers are checked for each case, since one neighbour can change one of them
        // and leave the others: a newer message from b brings the meta back but keeps the
        // continuation.
        EXPECT_EQ(startsNewDay(c.m, c.older, utc), c.newDay) << c.name;
        EXPECT_EQ(isContinuation(c.m, c.older, utc), c.continuation) << c.name;
        EXPECT_EQ(showsMeta(c.m, c.newer, utc), c.meta) << c.name;
    }
}

TEST(RoomGrouping, DaysFollowTheLocalZone) {
    // 23:30 and 00:30 UTC are one day in New York.
    const LocalClock newYork{QTimeZone("America/New_York"), utc.now};
    // In New York these instants are 19:30 and 18:30 on 4 March, five hours behind UTC, so only
    // the UTC clock sees a day border between them.
    const Message m = message(2, "a", at(5, 0, 30));
    const Message older = message(1, "a", at(4, 23, 30));
    EXPECT_TRUE(startsNewDay(m, older, utc));
    EXPECT_FALSE(startsNewDay(m, older, newYork));
}

// A member counts when the id differs from the sender's and lastReadSeq is below the message's
// seq. For seq 5 sent by a, b at 5 has read it and c at 4 has not, which gives 1. The sender need
// not be in the list: with x gone, a at 4 counts and b at 9 does not.
TEST(RoomUnread, CountsMembersOtherThanTheSenderBelowTheSeq) {
    const auto member = [](const char* id, qint64 read) {
        Member m;
        m.userId = QString::fromLatin1(id);
        m.lastReadSeq = read;
        return m;
    };
    struct Case {
        const char* name;
        qint64 seq;
        const char* sender;
        QList<Member> members;
        int unread;
    } cases[] = {
        {"nobody has read", 5, "a", {member("a", 0), member("b", 0), member("c", 0)}, 2},
        {"read up to it counts as read", 5, "a", {member("a", 0), member("b", 5), member("c", 4)}, 1},
        {"the sender never counts", 5, "a", {member("a", 0)}, 0},
        {"a sender who left", 5, "x", {member("a", 4), member("b", 9)}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unreadCount(message(c.seq, c.sender, 0), c.members), c.unread) << c.name;
}

// A type is honoured only if the fields it needs have the right JSON type, otherwise the bubble
// falls back to text. An image needs a string url and a sticker needs both set and id as strings.
// A file may lack its url, but a url that is an object turns it into text.
TEST(RoomBubbles, KindByPayloadWithMalformedFieldsAsText) {
    struct Case {
        const char* payload;
        BubbleKind kind;
    } cases[] = {
        {R"({"type":"text","text":"hi"})", BubbleKind::text},
        {R"({"type":"system","event":"member_joined"})", BubbleKind::system},
        {R"({"type":"image","url":"m/1","w":10,"h":10})", BubbleKind::image},
        {R"({"type":"image","url":7})", BubbleKind::text},
        {R"({"type":"image"})", BubbleKind::text},
        {R"({"type":"file","url":"m/2","name":"a.pdf"})", BubbleKind::file},
        {R"({"type":"file"})", BubbleKind::file},
        {R"({"type":"file","url":{"x":1}})", BubbleKind::text},
        {R"({"type":"sticker","set":"cats","id":"wave"})", BubbleKind::sticker},
        {R"({"type":"sticker","set":"cats"})", BubbleKind::text},
        {R"({"type":"sticker","set":"cats","id":3})", BubbleKind::text},
        {R"({"type":"sticker","set":["cats"],"id":"wave"})", BubbleKind::text},
        {R"({"type":"approval_request","device_id":"d"})", BubbleKind::approval},
        {R"({"type":7})", BubbleKind::text},
    };
    // The envelope here has no version, and its payload is still found.
    for (const Case& c : cases)
        EXPECT_EQ(bubbleKindOf(payloadOfContent(
                      QStringLiteral(R"({"payload":%1})").arg(QString::fromLatin1(c.payload)))),
                  c.kind)
            << c.payload;
    // Content without a usable payload ends up here as nullopt and is drawn as text.
    EXPECT_EQ(bubbleKindOf(std::nullopt), BubbleKind::text);
}

// Width is limited to 0.6 of the window and height follows in proportion: 2000 by 1000 in a window
// of 1000 gives 600 by 300. Only then is the height cut to the list's, with the width left alone,
// so 100 by 100000 gives 100 by 800. In the last case height divided by width would be 1e600, more
// than a double can hold, and the result must still be finite.
TEST(RoomBubbles, ImageSizeNeverDividesByZeroNorOutgrowsTheList) {
    struct Case {
        const char* dims;
        double windowWidth;
        double listHeight;
        double width;
        double height;
    } cases[] = {
        {R"("w":200,"h":100)", 1000, 800, 200, 100},
        {R"("w":2000,"h":1000)", 1000, 800, 600, 300},
        // Missing: 400 square, or the window's share when smaller.
        {"", 1000, 800, 400, 400},
        {"", 500, 800, 300, 300},
        // Zero, negative, text or null count as 400.
        {R"("w":0,"h":100)", 1000, 800, 400, 100},
        {R"("w":-5,"h":-5)", 1000, 800, 400, 400},
        {R"("w":"200","h":null)", 1000, 800, 400, 400},
        // A very tall picture is cropped to the list's height.
        {R"("w":100,"h":100000)", 1000, 800, 100, 800},
        {R"("w":1e-300,"h":1e300)", 1000, 800, 1e-300, 800},
    };
    for (const Case& c : cases) {
        QString dims = QString::fromLatin1(c.dims);
        // The comma is added only when there are dimensions. With none, it would trail after the
        // url and make the JSON invalid, and the case would no longer test an image with missing
        // sizes.
        const auto payload = payloadOfContent(QStringLiteral(R"({"payload":{"type":"image","url":"u"%1}})")
                                                  .arg(dims.isEmpty() ? dims : "," + dims));
        const QSizeF size = imageBubbleSize(payload, c.windowWidth, c.listHeight);
        // An overflow or a division by zero is reported here as a size that is not finite, besides
        // failing the comparisons below.
        EXPECT_TRUE(std::isfinite(size.width()) && std::isfinite(size.height())) << c.dims;
        EXPECT_DOUBLE_EQ(size.width(), c.width) << c.dims;
        EXPECT_DOUBLE_EQ(size.height(), c.height) << c.dims;
    }
}

// Of the four values, an own bubble tightens the fourth to 5 and, when it continues a run, the
// second too. Bubbles of others mirror this with the third and the first.
TEST(RoomBubbles, CornersTightenOnTheSendersSide) {
    struct Case {
        bool mine;
        bool continuation;
        BubbleCorners corners;
    } cases[] = {
        {true, false, {18, 18, 18, 5}},
        {true, true, {18, 5, 18, 5}},
        {false, false, {18, 18, 5, 18}},
        {false, true, {5, 18, 5, 18}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bubbleCorners(c.mine, c.continuation), c.corners) << c.mine << c.continuation;
}

// A drag changes the value by -dx / 120 and the result is held between 0 and 1: from 0, -60 gives
// 0.5; from 1, -30 would give 1.25 and stays 1; from 0.2, 120 would give -0.8 and becomes 0.
TEST(RoomBubbles, BadgeRevealFollowsLeftDragsAndClamps) {
    struct Case {
        double value;
        double dx;
        double after;
    } cases[] = {
        {0, -60, 0.5}, {0.5, -60, 1}, {1, -30, 1}, {1, 60, 0.5}, {0.2, 120, 0}, {0, 30, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(seqRevealAfterDrag(c.value, c.dx), c.after) << c.value << " " << c.dx;
}
