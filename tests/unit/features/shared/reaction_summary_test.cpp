// Folding reactions into one summary per target: order of users and targets, removes, repeats,
// and items that are no reactions.

#include "features/shared/reaction_summary.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace zeltavo;

namespace {

// This payload is a text message that also carries a reaction, while the one from remove holds the
// reaction alone; the fold has to accept both shapes.
std::optional<OrderedJsonObject> add(int seq) {
    return OrderedJsonObject::parse(
        QStringLiteral(R"({"type":"text","text":"x","reaction":{"target_seq":%1,"action":"add"}})")
            .arg(seq)
            .toUtf8());
}
std::optional<OrderedJsonObject> remove(int seq) {
    return OrderedJsonObject::parse(
        QStringLiteral(R"({"reaction":{"target_seq":%1,"action":"remove"}})").arg(seq).toUtf8());
}
std::optional<OrderedJsonObject> payload(const char* text) {
    return OrderedJsonObject::parse(QByteArray(text));
}

// The payload may be nullopt, which stands for an item without a readable one; the fold must pass
// over it.
ReactionItem by(const char* sender, std::optional<OrderedJsonObject> p) {
    return ReactionItem{QString::fromLatin1(sender), std::move(p)};
}

// The count is taken from the list, so an expected summary can't contradict itself.
ReactionSummary summary(QStringList users, bool mine) {
    return ReactionSummary{int(users.size()), mine, users};
}

} // namespace

void PrintTo(const ReactionSummary& s, std::ostream* os) {
    *os << "{count " << s.count << ", mine " << s.mine << ", " << s.userIds.join(u',').toStdString() << "}";
}

// The first case step by step: A and B add, giving A, B; A's remove leaves B; A's second add goes
// to the end, giving B, A with a count of 2. In the last case target 0, a target given as the
// string "8" and the action "Add" with a capital are all ignored, so only B's own add for 8
// counts.
TEST(FoldReactions, foldsByTargetInOrder) {
    struct Case {
        const char* what;
        QList<ReactionItem> items;
        ReactionFold expected;
    };
    const QStringList ba{QStringLiteral("B"), QStringLiteral("A")};
    const Case cases[] = {
        {"re-adding after a remove goes to the end",
         {by("A", add(5)), by("B", add(5)), by("A", remove(5)), by("A", add(5))},
         {{5, summary(ba, true)}}},
        {"a remove without any add", {by("A", remove(7))}, {}},
        {"add then remove leaves nothing", {by("A", add(7)), by("A", remove(7))}, {}},
        {"a repeated add keeps the first place",
         {by("A", add(3)), by("B", add(3)), by("A", add(3))},
         {{3, summary({QStringLiteral("A"), QStringLiteral("B")}, true)}}},
        {"targets in the order first reacted to, emptied ones left out",
         {by("A", add(9)), by("A", add(2)), by("C", add(4)), by("C", remove(4)), by("C", add(9))},
         {{9, summary({QStringLiteral("A"), QStringLiteral("C")}, false)},
          {2, summary({QStringLiteral("A")}, false)}}},
        {"a target emptied and filled again keeps its place",
         {by("A", add(1)), by("C", add(2)), by("A", remove(1)), by("A", add(1))},
         {{1, summary({QStringLiteral("A")}, false)}, {2, summary({QStringLiteral("C")}, false)}}},
        {"someone else's remove takes nobody else off",
         {by("A", add(6)), by("C", remove(6))},
         {{6, summary({QStringLiteral("A")}, false)}}},
        {"no reactions are skipped",
         {by("A", payload(R"({"type":"text","text":"hi"})")), by("A", std::nullopt),
          by("A", payload(R"({"reaction":{"target_seq":0,"action":"add"}})")),
          by("A", payload(R"({"reaction":{"target_seq":"8","action":"add"}})")),
          by("A", payload(R"({"reaction":{"target_seq":8,"action":"Add"}})")), by("B", add(8))},
         {{8, summary({QStringLiteral("B")}, true)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The user is "B" in every case, so `mine` is expected exactly where B is among the users
        // of the target.
        const ReactionFold fold = foldReactions(c.items, QStringLiteral("B"));
        // Must stop the test on a mismatch, since the loop indexes both lists by the size of one.
        // Comparing by position also checks the order of the targets.
        ASSERT_EQ(fold.size(), c.expected.size());
        for (qsizetype i = 0; i < fold.size(); ++i) {
            EXPECT_EQ(fold[i].first, c.expected[i].first);
            EXPECT_EQ(fold[i].second, c.expected[i].second);
        }
    }
}

// Here the user is "A" and target 11 has only B's reaction, so `mine` is false.
TEST(FoldReactions, looksUpOneTarget) {
    const ReactionFold fold = foldReactions({by("A", add(4)), by("B", add(11))}, QStringLiteral("A"));
    // Stops the test before a null pointer could be dereferenced below. Target 5 lies between the
    // two known ones, 4 and 11, and has to give null, not a neighbour.
    ASSERT_NE(reactionSummaryFor(fold, 11), nullptr);
    EXPECT_EQ(*reactionSummaryFor(fold, 11), summary({QStringLiteral("B")}, false));
    EXPECT_EQ(reactionSummaryFor(fold, 5), nullptr);
}
