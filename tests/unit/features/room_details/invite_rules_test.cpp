/*
 * Checks the rules for a room's invite links: which own link is active, which other links are
 * still open, the status line, the shared message and the head count that becomes a link's number
 * of uses. The rules are called on plain rows with one fixed moment, so neither expiry nor printed
 * dates depend on the day of the run. Link lists are given newest first, and that order decides
 * which link is the active one.
 */
#include "features/room_details/invite_rules.h"

#include "core/config.h"
#include "core/l10n/app_locale.h"
#include "core/quiz.h"

#include <gtest/gtest.h>

using namespace zeltavo;

namespace {

AppLocalizations english() {
    return lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
}

const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-14T10:30:00Z"), Qt::ISODate);

// The zone is fixed along with the time because the texts print a day: 10:30 UTC is already the
// next day in a zone 14 hours ahead.
LocalClock fixedClock() {
    LocalClock c;
    c.zone = QTimeZone::utc();
    c.now = [] { return now; };
    return c;
}

// The defaults give an open link with a day left and none of its three uses taken. An `expiresIn`
// of 0 puts the expiry exactly at `now`, which already counts as expired.
MyInvite invite(const char* id, qint64 expiresIn = 86400, qint64 maxUses = 3, qint64 useCount = 0) {
    MyInvite i;
    i.id = QString::fromLatin1(id);
    i.roomId = QStringLiteral("r");
    i.code = QStringLiteral("abcd2345");
    i.maxUses = maxUses;
    i.useCount = useCount;
    i.expiresAt = now.toSecsSinceEpoch() + expiresIn;
    return i;
}

TEST(InviteSelection, ActiveIsTheNewestOpenOwnLink) {
    const qint64 t = now.toSecsSinceEpoch();
    MyInvite revoked = invite("revoked");
    revoked.revoked = true;
    MyInvite locked = invite("locked");
    locked.quizLocked = true;
    // The active link is the first row that isn't revoked, expired or full. A quiz lock doesn't
    // disqualify it, so an older open link doesn't step in for a locked one.
    const struct {
        const char* name;
        QList<MyInvite> rows;
        std::optional<QString> active;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"newest first", {invite("new"), invite("old")}, QStringLiteral("new")},
        {"revoked skipped", {revoked, invite("old")}, QStringLiteral("old")},
        {"expired skipped", {invite("gone", 0), invite("old")}, QStringLiteral("old")},
        {"full skipped", {invite("full", 100, 2, 2), invite("old")}, QStringLiteral("old")},
        {"quiz-locked still active", {locked, invite("old")}, QStringLiteral("locked")},
    };
    for (const auto& c : cases) {
        const std::optional<MyInvite> got = activeInvite(c.rows, t);
        EXPECT_EQ(got ? std::optional<QString>(got->id) : std::nullopt, c.active) << c.name;
    }
    EXPECT_FALSE(isShareable(locked, t)) << "a quiz-locked link is refused when shared";
    EXPECT_TRUE(isShareable(invite("ok"), t));
    EXPECT_FALSE(isShareable(invite("gone", 0), t));
}

// The own links left open besides the active one: what the page offers to close again.
TEST(InviteSelection, OlderOpenLinksAreTheOpenOnesAfterTheActive) {
    const qint64 t = now.toSecsSinceEpoch();
    MyInvite revoked = invite("revoked");
    revoked.revoked = true;
    MyInvite locked = invite("locked");
    locked.quizLocked = true;
    // Expected is each open row after the active one, in list order. With {revoked, mid, old}, mid
    // becomes the active link and just old is left; a quiz-locked link still counts as open.
    const struct {
        const char* name;
        QList<MyInvite> rows;
        QStringList older;
    } cases[] = {
        {"none", {}, {}},
        {"only the active", {invite("new")}, {}},
        {"the replaced one closed", {invite("new"), revoked}, {}},
        {"a replaced one left open", {invite("new"), invite("old")}, {"old"}},
        {"several, newest first", {invite("new"), invite("mid"), invite("old")}, {"mid", "old"}},
        {"closed newest: the next is active", {revoked, invite("mid"), invite("old")}, {"old"}},
        {"expired and full skipped",
         {invite("new"), invite("gone", 0), invite("full", 100, 2, 2), invite("old")},
         {"old"}},
        {"quiz-locked still open", {invite("new"), locked}, {"locked"}},
        {"nothing open", {revoked, invite("gone", 0)}, {}},
    };
    for (const auto& c : cases) {
        QStringList ids;
        for (const MyInvite& row : olderOpenInvites(c.rows, t))
            ids << row.id;
        EXPECT_EQ(ids, c.older) << c.name;
        const std::optional<MyInvite> active = activeInvite(c.rows, t);
        // Without an active link there is nothing to exclude, so the check passes on its own.
        EXPECT_FALSE(active && ids.contains(active->id)) << c.name << ": the active link is not listed";
    }
}

TEST(InviteSelection, OtherLinksAreOpenOnesNotMine) {
    // `in` is the number of seconds until expiry, and `by` is null when the link names no creator.
    const auto link = [](const char* id, std::optional<QString> by, qint64 in, qint64 max, qint64 used) {
        return RoomInviteSummary{std::move(by), now.addSecs(in), QString::fromLatin1(id), max, used};
    };
    const QList<RoomInviteSummary> all{
        link("mine", QStringLiteral("me"), 100, 3, 0),   link("hers", QStringLiteral("mina"), 100, 3, 0),
        link("anon", std::nullopt, 100, 3, 0),           link("expired", QStringLiteral("mina"), 0, 3, 0),
        link("full", QStringLiteral("mina"), 100, 3, 3),
    };
    QStringList ids;
    // Leaves out the own link, the one expiring at this very moment and the one with 3 of 3 uses
    // taken. The link without a creator stays, since it can't be matched to the own id.
    for (const RoomInviteSummary& l : otherOpenLinks(all, QStringLiteral("me"), now))
        ids << l.id;
    EXPECT_EQ(ids, (QStringList{"hers", "anon"}));

    const AppLocalizations l = english();
    Member mina;
    mina.userId = QStringLiteral("mina");
    mina.nickname = QStringLiteral("Mina");
    EXPECT_EQ(otherLinkTitle(all[1], {mina}, l), l.closeMemberLink(QStringLiteral("Mina")));
    // A local alias wins over the nickname in the title. The link without a creator gets the text
    // for a member who left.
    mina.localAlias = QStringLiteral("Sis");
    EXPECT_EQ(otherLinkTitle(all[1], {mina}, l), l.closeMemberLink(QStringLiteral("Sis")));
    EXPECT_EQ(otherLinkTitle(all[2], {mina}, l), l.closeMemberLink(l.memberLeft()));
}

TEST(InviteStatus, LockedSeatsAndQuizSuffix) {
    const AppLocalizations l = english();
    // Two of five uses are taken, which leaves 3, and three days after March 14 is March 17.
    MyInvite plain = invite("a", 3 * 86400, 5, 2);
    EXPECT_EQ(inviteStatusLine(plain, l, fixedClock()), l.inviteStatusLine(3, QStringLiteral("Mar 17")));
    MyInvite quiz = plain;
    quiz.quizQuestion = QStringLiteral("Pet?");
    EXPECT_EQ(inviteStatusLine(quiz, l, fixedClock()),
              l.inviteStatusLine(3, QStringLiteral("Mar 17")) + l.quizLockedSuffix());
    // A lock replaces the whole line, seats and date included, where an open quiz just adds a
    // suffix.
    quiz.quizLocked = true;
    EXPECT_EQ(inviteStatusLine(quiz, l, fixedClock()), l.quizLockedOut());
}

// The six arguments of the message, for an open room and a secret one with a quiz.
TEST(InviteMessage, NamesTheRoomCarriesTheQuizAndTheAgentNote) {
    const AppLocalizations l = english();
    Room open;
    open.name = QStringLiteral("Picnic");
    // The alias is there to be ignored: the message goes to other people, so it has to carry the
    // room's own name, Picnic.
    open.localAlias = QStringLiteral("Our picnic");
    open.encryptionMode = QStringLiteral("plain");
    const MyInvite plain = invite("a", 86400);
    const QString openText = inviteMessage(open, plain, l, fixedClock());
    // In order: room phrase, expiry day, link, quiz note, bare code and agent note. The notes
    // bring their own line breaks, so an empty one leaves no blank line behind.
    EXPECT_EQ(openText, l.inviteShareMessage(l.inviteShareNamedRoom(QStringLiteral("Picnic")),
                                             QStringLiteral("Mar 15"), Config::inviteUrl(plain.code),
                                             QString(), plain.code, u'\n' + l.inviteShareAiNote()));
    EXPECT_TRUE(openText.endsWith(u'\n' + l.inviteShareAiNote()));
    EXPECT_FALSE(openText.contains(QStringLiteral("#q=")));

    // The name stays empty, and this encryption mode drops the agent note from the message.
    Room secret;
    secret.encryptionMode = QStringLiteral("mls10");
    secret.localAlias = QStringLiteral("Alias only");
    MyInvite quiz = invite("b", 86400);
    const QByteArray key(32, '\x07');
    quiz.quizPublicKey = QString::fromLatin1(key.toBase64());
    quiz.quizQuestion = QStringLiteral("Our cat's name?");
    const QString secretText = inviteMessage(secret, quiz, l, fixedClock());
    // The public key and the question travel in the fragment at the end of the link, so a quiz
    // link is longer than the plain invite address.
    const QString link = Config::inviteUrl(quiz.code) + QuizFragment{key, *quiz.quizQuestion}.encode();
    EXPECT_EQ(secretText, l.inviteShareMessage(l.inviteShareOurRoom(), QStringLiteral("Mar 15"), link,
                                               l.inviteShareQuizNote() + u'\n', quiz.code, QString()))
        << "an empty server name shares the neutral phrase even with a local alias";
    // Parses the whole message, not just the link: the fragment has to be found among the
    // surrounding text, and a question with spaces and an apostrophe has to come back unchanged.
    const std::optional<QuizFragment> parsed = QuizFragment::parse(secretText);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->publicKey, key);
    EXPECT_EQ(parsed->question, *quiz.quizQuestion);

    MyInvite keyOnly = quiz;
    keyOnly.quizQuestion.reset();
    EXPECT_EQ(inviteQuizFragment(keyOnly), QString()) << "a fragment needs both key and question";
}

// The head-count field of the issue sheet: start values, edits, captions and steps.
TEST(InviteHeadCount, CaptionsEditsAndBounds) {
    const AppLocalizations l = english();
    struct Case {
        const char* name;
        int members;
        const char* typed; // null: as opened
        std::optional<int> value;
        QString caption;
        std::optional<int> maxUses;
        bool minus;
        bool plus;
    };
    // `value` counts everyone in the room, while `maxUses` counts the newcomers: 10 people with 3
    // members give 7 uses. The field opens at the smallest allowed number, members plus one. A
    // number out of range has no value or uses, but a step back towards the range stays possible:
    // 0 allows plus, 150 allows minus. With 99 members just 100 is left, so both steps are off.
    const Case cases[] = {
        {"alone", 1, nullptr, 2, l.linkOnePerson(), 1, false, true},
        {"alone at 5", 1, "5", 5, l.linkUpToPeople(5), 4, true, true},
        {"three at 4", 3, nullptr, 4, l.linkOneMore(3), 1, false, true},
        {"three at 10", 3, "10", 10, l.linkUntilPeople(3, 10), 7, true, true},
        {"99 members", 99, nullptr, 100, l.linkOneMore(99), 1, false, false},
        {"007", 3, "007", 7, l.linkUntilPeople(3, 7), 4, true, true},
        {"0", 3, "0", std::nullopt, l.peopleRangeError(4, 100), std::nullopt, false, true},
        {"150", 3, "150", std::nullopt, l.peopleRangeError(4, 100), std::nullopt, true, false},
        {"below min", 3, "3", std::nullopt, l.peopleRangeError(4, 100), std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        // A new field for each case, so nothing typed earlier carries over; without typed text the
        // start value is checked.
        HeadCount h(c.members);
        if (c.typed)
            h.setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(h.peopleValue(), c.value) << c.name;
        EXPECT_EQ(h.caption(l), c.caption) << c.name;
        EXPECT_EQ(h.maxUses(), c.maxUses) << c.name;
        EXPECT_EQ(h.canStep(-1), c.minus) << c.name;
        EXPECT_EQ(h.canStep(+1), c.plus) << c.name;
    }

    HeadCount h(3);
    // Leading zeros are dropped from the text as well as from the value.
    h.setText(QStringLiteral("007"));
    EXPECT_EQ(h.text(), QStringLiteral("7"));
    h.setText(QStringLiteral("0"));
    EXPECT_EQ(h.text(), QString()) << "a lone zero empties the field";
    h.setText(QStringLiteral("150"));
    h.step(-1);
    EXPECT_EQ(h.text(), QStringLiteral("99")) << "minus from an out-of-range 150 steps from 100";
    // The smallest number is members plus one, held between 2 and 100: 150 members give 100, and 0
    // members give 2.
    EXPECT_EQ(HeadCount(150).minPeople(), 100);
    EXPECT_EQ(HeadCount(0).minPeople(), 2);
}

} // namespace
