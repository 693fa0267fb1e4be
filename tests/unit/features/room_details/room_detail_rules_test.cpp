/*
 * Checks the plain rules behind the room details page: what a viewer may do, what a prompt sends,
 * which confirmations are asked and how the member rows read. Most tests call a free function with
 * hand-made values and compare the result with the catalog's own strings, so a reworded
 * translation does not break them. The last test feeds the computed rows into the list model and
 * watches the signals it sends. The tests share no state, and small builders supply the catalog
 * and the members.
 */
#include "features/room_details/room_detail_rules.h"

#include "core/l10n/app_locale.h"

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>

using namespace zeltavo;

namespace {

AppLocalizations english() {
    return lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
}

// The alias, bio and avatar are left at their defaults, so a test sets just the fields its row
// depends on.
Member member(const char* id, const char* nick, const char* role = "member") {
    Member m;
    m.roomId = QStringLiteral("r");
    m.userId = QString::fromLatin1(id);
    m.nickname = QString::fromLatin1(nick);
    m.role = QString::fromLatin1(role);
    return m;
}

// Every row of the role × ended table.
struct MatrixCase {
    bool owner;
    bool ended;
    DetailAbilities expected;
};

// Builds one expected row of the table. The last two fields follow from deletes: an ended room is
// deleted after 1 confirmation without a leave note, an open one is left after 2 with the note.
// otherRowActions is fixed to true because it holds in all four cases.
DetailAbilities abilities(bool badge, bool renames, bool banner, bool invites, bool links, bool remove,
                          bool own, bool mute, bool deletes) {
    DetailAbilities a;
    a.photoBadge = badge;
    a.renames = renames;
    a.sealedBanner = banner;
    a.inviteSection = invites;
    a.otherLinks = links;
    a.removeByLongPress = remove;
    a.ownRowActions = own;
    a.otherRowActions = true;
    a.muteSwitch = mute;
    a.deletes = deletes;
    a.dangerConfirmations = deletes ? 1 : 2;
    a.leaveNote = !deletes;
    return a;
}

TEST(DetailMatrix, FollowsRoleAndEnded) {
    // The two ended rows are equal: once a room has ended, owner and member have the same
    // abilities. In an open room the owner gains the photo badge, renaming, the other links and
    // removal.
    const MatrixCase cases[] = {
        {true, false, abilities(true, true, false, true, true, true, true, true, false)},
        {false, false, abilities(false, false, false, true, false, false, true, true, false)},
        {true, true, abilities(false, false, true, false, false, false, false, false, true)},
        {false, true, abilities(false, false, true, false, false, false, false, false, true)},
    };
    // The whole struct is compared, so a newly added ability also needs a value in the builder
    // above, or it is checked against its default.
    for (const MatrixCase& c : cases)
        EXPECT_EQ(detailAbilities(c.owner, c.ended), c.expected)
            << "owner " << c.owner << " ended " << c.ended;
}

TEST(DetailPrompts, RenameSendsOnlyANewNonEmptyName) {
    // No result means the prompt was dismissed, while an empty string means it was confirmed with
    // nothing typed. Neither is sent, nor is the name the room already has.
    const struct {
        std::optional<QString> result;
        std::optional<QString> sent;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("Book club"), std::nullopt},
        {QStringLiteral("Book club 2"), QStringLiteral("Book club 2")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(renameToSend(c.result, QStringLiteral("Book club")), c.sent)
            << c.result.value_or("<none>").toStdString();
}

TEST(DetailPrompts, RoomNicknameClearsWithNoneAndSkipsTheSameValue) {
    using Sent = std::optional<std::optional<QString>>;
    // The two optional layers mean different things. An empty outer one sends nothing at all, and
    // a set outer one with an empty inner one sends a request to clear the nickname. Clearing
    // "Mimi" gives the second, while clearing a nickname that is already absent or stored as empty
    // gives the first.
    const struct {
        std::optional<QString> result;
        std::optional<QString> current;
        Sent sent;
    } cases[] = {
        {std::nullopt, QStringLiteral("Mimi"), Sent()},                      // dismissed
        {QStringLiteral("Mimi"), QStringLiteral("Mimi"), Sent()},            // same
        {QString(), std::nullopt, Sent()},                                   // none = none
        {QString(), QString(), Sent()},                                      // stored empty is none
        {QString(), QStringLiteral("Mimi"), Sent(std::optional<QString>())}, // cleared: none, not ""
        {QStringLiteral("Mi"), std::nullopt, Sent(std::optional<QString>(QStringLiteral("Mi")))},
        {QStringLiteral("Mi"), QStringLiteral("Mimi"), Sent(std::optional<QString>(QStringLiteral("Mi")))},
    };
    for (const auto& c : cases) {
        // Presence is compared before the value, since reading through an empty optional is
        // undefined. The inner comparison then still tells "no nickname" from an empty string.
        const Sent got = roomNicknameToSend(c.result, c.current);
        EXPECT_EQ(got.has_value(), c.sent.has_value()) << c.result.value_or("<none>").toStdString();
        if (got && c.sent) {
            EXPECT_EQ(*got, *c.sent);
        }
    }
}

TEST(DetailConfirmations, LeaveAndRemoveAskTwiceDeleteOnce) {
    const AppLocalizations l = english();
    const QList<ConfirmStep> leave = leaveConfirmations(QStringLiteral("Picnic"), l);
    ASSERT_EQ(leave.size(), 2);
    EXPECT_EQ(leave[0].title, l.leaveRoomConfirmTitle(QStringLiteral("Picnic")));
    EXPECT_EQ(leave[0].confirm, l.leaveRoomTitle());
    EXPECT_EQ(leave[1].title, l.leaveRoomConfirmAgainTitle());
    EXPECT_EQ(leave[1].confirm, l.leaveRoomConfirmAgainAction());
    // The second question repeats the explanation under a new title and a new button text, so the
    // reader still sees the consequences at the last step.
    EXPECT_EQ(leave[1].body, leave[0].body);

    const QList<ConfirmStep> remove = removeMemberConfirmations(QStringLiteral("Mina"), l);
    ASSERT_EQ(remove.size(), 2);
    EXPECT_EQ(remove[0].title, l.memberRemoveConfirmTitle(QStringLiteral("Mina")));
    EXPECT_EQ(remove[1].body, l.memberRemoveConfirmBody(QStringLiteral("Mina")));
    EXPECT_EQ(remove[1].confirm, l.memberRemoveConfirmAgainAction());

    const QList<ConfirmStep> del = deleteSealedConfirmations(QStringLiteral("Picnic"), l);
    ASSERT_EQ(del.size(), 1);
    EXPECT_EQ(del[0].title, l.deleteSealedRoomConfirmTitle(QStringLiteral("Picnic")));
    EXPECT_EQ(del[0].confirm, l.deleteSealedRoomTitle());
}

TEST(DetailMemberRows, TitlesSubtitlesAndActionsByRowAndState) {
    const AppLocalizations l = english();
    Member me = member("me", "Ana", "owner");
    // The alias on my own member must have no effect: the title below is expected to come from the
    // nickname "Ana".
    me.localAlias = QStringLiteral("ignored on my own row");
    Member mina = member("mina", "Mina");
    mina.localAlias = QStringLiteral("Sis");
    mina.bio = QStringLiteral("Gardener");
    mina.avatarUrl = QStringLiteral("/uploads/x");
    Member bo = member("bo", "Bo");
    // This alias is present but empty, which differs from having none. The row must still fall
    // back to the nickname, or it would have a blank title.
    bo.localAlias = QString();
    const QList<QJsonObject> waiting{QJsonObject{{"id", "j1"}, {"nickname", "Kai"}}};
    // This join has no nickname, which exercises the fallbacks: the unknown-member text as title
    // and "?" as the avatar name.
    const QList<QJsonObject> entering{QJsonObject{{"id", "j2"}}};

    // Viewed by "me" as owner of an open room, with mina in the set that gives a ring. Rows come
    // out as members, then waiting joins, then entering ones: 3 + 1 + 1 = 5.
    const QList<DetailMemberRow> open = detailMemberRows(
        {me, mina, bo}, waiting, entering, QStringLiteral("me"), {QStringLiteral("mina")}, true, false, l);
    ASSERT_EQ(open.size(), 5);
    EXPECT_EQ(open[0].title, l.meSuffix(QStringLiteral("Ana")));
    EXPECT_EQ(open[0].subtitle, QString());
    EXPECT_EQ(open[0].value, l.ownerRole());
    EXPECT_TRUE(open[0].chevron);
    EXPECT_FALSE(open[0].removable);
    EXPECT_EQ(open[1].title, QStringLiteral("Sis"));
    // When an alias replaces the title, the original nickname moves to the subtitle, ahead of the
    // bio and joined to it by a dot.
    EXPECT_EQ(open[1].subtitle,
              l.memberAliasOriginal(QStringLiteral("Mina")) + QStringLiteral(" · Gardener"));
    EXPECT_EQ(open[1].avatarName, QStringLiteral("Sis"));
    EXPECT_TRUE(open[1].ring);
    EXPECT_TRUE(open[1].removable);
    EXPECT_EQ(open[2].title, QStringLiteral("Bo")) << "an empty alias is none";
    EXPECT_FALSE(open[2].ring);
    EXPECT_EQ(open[3].title, QStringLiteral("Kai"));
    EXPECT_EQ(open[3].subtitle, l.joinWaitingMember());
    EXPECT_FALSE(open[3].chevron);
    EXPECT_EQ(open[4].title, l.unknownMember());
    EXPECT_EQ(open[4].avatarName, QStringLiteral("?"));
    EXPECT_EQ(open[4].subtitle, l.joinEnteringMember());

    const QList<DetailMemberRow> ended =
        detailMemberRows({me, mina}, {}, {}, QStringLiteral("me"), {}, true, true, l);
    EXPECT_FALSE(ended[0].chevron) << "my row in an ended room has no chevron and no tap";
    EXPECT_FALSE(ended[0].tappable);
    EXPECT_TRUE(ended[1].chevron) << "others keep the alias prompt";
    // The viewer is still passed as owner here, so it is the ended flag alone that takes removal
    // away.
    EXPECT_FALSE(ended[1].removable);

    const QList<DetailMemberRow> member_ =
        detailMemberRows({me, mina}, {}, {}, QStringLiteral("mina"), {}, false, false, l);
    // Row 0 is another person from mina's point of view. It is not removable because of the
    // viewer's role, not because it is the viewer's own row.
    EXPECT_FALSE(member_[0].removable) << "only owners remove";
}

// The list follows new rows by inserts, moves and changes, as the model tester checks.
TEST(DetailMemberRows, ModelFollowsChangesWithoutResets) {
    const AppLocalizations l = english();
    DetailMembersModel model;
    // In fatal mode the tester aborts at the first signal that disagrees with the model's
    // contents. A reset is legal to it, which is why resets are counted separately.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    const QList<Member> a{member("me", "Ana"), member("mina", "Mina")};
    model.applyRows(detailMemberRows(a, {}, {}, QStringLiteral("me"), {}, false, false, l));
    // One update both adds the waiting join's row and gives mina's row its ring, so an insert and
    // a change have to work together.
    model.applyRows(detailMemberRows(a, {QJsonObject{{"id", "j1"}}}, {}, QStringLiteral("me"),
                                     {QStringLiteral("mina")}, false, false, l));
    // The members swap places while the join's row disappears, taking the model from 3 rows to 2
    // by a move and a removal.
    model.applyRows(detailMemberRows({a[1], a[0]}, {}, {}, QStringLiteral("me"), {}, false, false, l));
    EXPECT_EQ(model.count(), 2);
    EXPECT_EQ(resets, 0);
}

} // namespace
