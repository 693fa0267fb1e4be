/*
 * Works out what a room's details page shows and sends, from values passed in and with no state of
 * its own. The role and ended flags become a set of abilities, which detailMemberRows applies to
 * each member to build the list rows, joins included. The rename and nickname functions turn a
 * prompt's result into what to send, or into nothing. The confirmation functions list the sheets
 * to pass before a destructive action. Wording comes from the catalog, and detailMemberRoles
 * exposes the row fields to the list model by name.
 */
#include "features/room_details/room_detail_rules.h"

namespace zeltavo {

// An ended room drops everything that would change it and offers the banner and deletion instead.
// For example, an owner of a running room gets renames, removal and two confirmations; once it has
// ended, the same owner gets neither of the first two and one confirmation.
DetailAbilities detailAbilities(bool owner, bool ended) {
    DetailAbilities a;
    a.photoBadge = owner && !ended;
    a.renames = owner && !ended;
    a.sealedBanner = ended;
    a.inviteSection = !ended;
    a.otherLinks = owner && !ended;
    a.removeByLongPress = owner && !ended;
    a.ownRowActions = !ended;
    // Stays on in an ended room, unlike the own row's actions.
    a.otherRowActions = true;
    a.muteSwitch = !ended;
    a.deletes = ended;
    // Matches the list sizes below: deleteSealedConfirmations has one step and leaveConfirmations
    // has two. Change the count and the lists together.
    a.dangerConfirmations = ended ? 1 : 2;
    a.leaveNote = !ended;
    return a;
}

std::optional<QString> renameToSend(const std::optional<QString>& result, const QString& current) {
    // The null check has to come first, because the later tests dereference the result. The
    // comparison is exact, so a name that differs only in case or spaces is sent.
    if (!result || result->isEmpty() || *result == current)
        return std::nullopt;
    return result;
}

// The outer optional says whether to send, the inner one what to send. With current "Ann": a
// dismissed prompt or "Ann" gives an empty outer value, "" gives an outer value holding none, and
// "Bea" gives "Bea".
std::optional<std::optional<QString>> roomNicknameToSend(const std::optional<QString>& result,
                                                         const std::optional<QString>& current) {
    if (!result)
        return std::nullopt;
    const QString now = current.value_or(QString());
    if (*result == now)
        return std::nullopt; // an empty result and no nickname are the same
    // The inner empty optional is wrapped explicitly, since a bare nullopt would empty the outer
    // layer and mean that nothing is sent.
    if (result->isEmpty())
        return std::optional<std::optional<QString>>(std::optional<QString>());
    return std::optional<std::optional<QString>>(*result);
}

// The steps are in the order they are to be shown; both share one body, and only the first title
// names the room.
QList<ConfirmStep> leaveConfirmations(const QString& roomName, const AppLocalizations& catalog) {
    return {
        {catalog.leaveRoomConfirmTitle(roomName), catalog.leaveRoomConfirmBody(), catalog.leaveRoomTitle()},
        {catalog.leaveRoomConfirmAgainTitle(), catalog.leaveRoomConfirmBody(),
         catalog.leaveRoomConfirmAgainAction()}};
}

QList<ConfirmStep> deleteSealedConfirmations(const QString& roomName, const AppLocalizations& catalog) {
    return {{catalog.deleteSealedRoomConfirmTitle(roomName), catalog.deleteSealedRoomConfirmBody(),
             catalog.deleteSealedRoomTitle()}};
}

QList<ConfirmStep> removeMemberConfirmations(const QString& memberName, const AppLocalizations& catalog) {
    return {{catalog.memberRemoveConfirmTitle(memberName), catalog.memberRemoveConfirmBody(memberName),
             catalog.memberRemoveAction()},
            {catalog.memberRemoveConfirmAgainTitle(), catalog.memberRemoveConfirmBody(memberName),
             catalog.memberRemoveConfirmAgainAction()}};
}

namespace {

// Folds a missing text and an empty one into an empty string, so callers need a single isEmpty
// test.
QString nonEmpty(const std::optional<QString>& text) {
    return text && !text->isEmpty() ? *text : QString();
}

// Leaves userId empty and the ring, chevron, tappable and removable flags at false, so a join row
// offers no actions.
DetailMemberRow joinRow(const QJsonObject& join, bool entering, const AppLocalizations& catalog) {
    DetailMemberRow row;
    row.kind = entering ? DetailMemberRow::Kind::entering : DetailMemberRow::Kind::waiting;
    // The prefix keeps joins apart from each other's kind and from members: id "7" gives "w:7"
    // while waiting and "e:7" while entering. The id has to be a JSON string, as toString gives an
    // empty text for a number.
    row.key =
        (entering ? QStringLiteral("e:") : QStringLiteral("w:")) + join.value(QLatin1String("id")).toString();
    const QString nickname = join.value(QLatin1String("nickname")).toString();
    row.title = nickname.isEmpty() ? catalog.unknownMember() : nickname;
    row.avatarName = nickname.isEmpty() ? QStringLiteral("?") : nickname;
    row.subtitle = entering ? catalog.joinEnteringMember() : catalog.joinWaitingMember();
    return row;
}

} // namespace

QList<DetailMemberRow> detailMemberRows(const QList<Member>& members, const QList<QJsonObject>& waiting,
                                        const QList<QJsonObject>& entering,
                                        const std::optional<QString>& ownUserId,
                                        const QSet<QString>& verified, bool owner, bool ended,
                                        const AppLocalizations& catalog) {
    const DetailAbilities can = detailAbilities(owner, ended);
    QList<DetailMemberRow> rows;
    rows.reserve(members.size() + waiting.size() + entering.size());
    for (const Member& m : members) {
        DetailMemberRow row;
        // With no own id known, no row counts as the user's own and all members are treated as
        // others.
        const bool mine = ownUserId && m.userId == *ownUserId;
        const QString alias = nonEmpty(m.localAlias);
        row.kind = mine ? DetailMemberRow::Kind::me : DetailMemberRow::Kind::other;
        row.key = QStringLiteral("m:") + m.userId;
        row.userId = m.userId;
        QStringList parts;
        if (mine) {
            row.title = catalog.meSuffix(m.nickname);
        } else {
            // The alias replaces the nickname in the title, and the nickname then moves to the
            // subtitle so that it stays visible.
            row.title = alias.isEmpty() ? m.nickname : alias;
            if (!alias.isEmpty())
                parts.append(catalog.memberAliasOriginal(m.nickname));
        }
        if (const QString bio = nonEmpty(m.bio); !bio.isEmpty())
            parts.append(bio);
        // The join puts the separator only between parts, so a lone bio has none and a row with
        // neither part has an empty subtitle.
        row.subtitle = parts.join(QStringLiteral(" · "));
        if (m.role == QLatin1String("owner"))
            row.value = catalog.ownerRole();
        row.avatarName = alias.isEmpty() ? m.nickname : alias;
        row.avatarUrl = nonEmpty(m.avatarUrl);
        row.ring = verified.contains(m.userId);
        row.chevron = mine ? can.ownRowActions : can.otherRowActions;
        row.tappable = row.chevron;
        // The user's own row is never removable, even for the owner; that way out is leaving the
        // room.
        row.removable = !mine && can.removeByLongPress;
        rows.append(row);
    }
    for (const QJsonObject& join : waiting)
        rows.append(joinRow(join, false, catalog));
    for (const QJsonObject& join : entering)
        rows.append(joinRow(join, true, catalog));
    return rows;
}

const std::vector<RowRole<DetailMemberRow>>& detailMemberRoles() {
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const std::vector<RowRole<DetailMemberRow>> roles = {
        {"rowKey", [](const DetailMemberRow& r) { return QVariant(r.key); }},
        {"kind",
         [](const DetailMemberRow& r) {
             switch (r.kind) {
             case DetailMemberRow::Kind::me:
                 return QVariant(QStringLiteral("me"));
             case DetailMemberRow::Kind::other:
                 return QVariant(QStringLiteral("other"));
             case DetailMemberRow::Kind::waiting:
                 return QVariant(QStringLiteral("waiting"));
             // Leaves the switch for the shared return below, which gives the lambda a value on
             // every path. A new kind needs its own case, or it is reported as "entering".
             case DetailMemberRow::Kind::entering:
                 break;
             }
             return QVariant(QStringLiteral("entering"));
         }},
        {"userId", [](const DetailMemberRow& r) { return QVariant(r.userId); }},
        {"title", [](const DetailMemberRow& r) { return QVariant(r.title); }},
        {"subtitle", [](const DetailMemberRow& r) { return QVariant(r.subtitle); }},
        {"value", [](const DetailMemberRow& r) { return QVariant(r.value); }},
        {"avatarName", [](const DetailMemberRow& r) { return QVariant(r.avatarName); }},
        {"avatarUrl", [](const DetailMemberRow& r) { return QVariant(r.avatarUrl); }},
        {"ring", [](const DetailMemberRow& r) { return QVariant(r.ring); }},
        {"chevron", [](const DetailMemberRow& r) { return QVariant(r.chevron); }},
        {"tappable", [](const DetailMemberRow& r) { return QVariant(r.tappable); }},
        {"removable", [](const DetailMemberRow& r) { return QVariant(r.removable); }},
    };
    return roles;
}

} // namespace zeltavo
