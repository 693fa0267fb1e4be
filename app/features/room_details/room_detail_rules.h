#pragma once

#include "core/l10n/app_localizations.h"
#include "data/db/db_rows.h"
#include "data/streams/row_models.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace zeltavo {

// What the details page offers, by the user's role and whether the room's membership ended.
struct DetailAbilities {
    bool photoBadge = false; // camera badge and room-photo sheet on the header avatar
    bool renames = false;    // the header's edit button renames (else: the local alias)
    bool sealedBanner = false;
    bool inviteSection = false;
    bool otherLinks = false; // other members' open links (when there are any)
    bool removeByLongPress = false;
    bool ownRowActions = false;   // own row: nickname prompt, own photo sheet, chevron
    bool otherRowActions = false; // other rows: alias prompt and chevron
    bool muteSwitch = false;
    bool deletes = false; // the danger row deletes (else: leaves)
    int dangerConfirmations = 0;
    bool leaveNote = false;
    bool operator==(const DetailAbilities&) const = default;
};
DetailAbilities detailAbilities(bool owner, bool ended);

// What a rename prompt sends: none when dismissed, empty, or the current name.
std::optional<QString> renameToSend(const std::optional<QString>& result, const QString& current);
// What the room-nickname prompt sends: none to send nothing; a value holding none clears it. An
// empty result means none; equal to the current one (none and empty count as equal) sends nothing.
std::optional<std::optional<QString>> roomNicknameToSend(const std::optional<QString>& result,
                                                         const std::optional<QString>& current);

// One confirm sheet of a destructive action.
struct ConfirmStep {
    QString title;
    QString body;
    QString confirm;
    bool operator==(const ConfirmStep&) const = default;
};
QList<ConfirmStep> leaveConfirmations(const QString& roomName, const AppLocalizations& catalog);
QList<ConfirmStep> deleteSealedConfirmations(const QString& roomName, const AppLocalizations& catalog);
QList<ConfirmStep> removeMemberConfirmations(const QString& memberName, const AppLocalizations& catalog);

// One row of the members list: a member, or a join request waiting at the door or entering.
struct DetailMemberRow {
    enum class Kind { me, other, waiting, entering };
    QString key; // unique in the list
    Kind kind = Kind::other;
    QString userId;
    QString title;
    QString subtitle;
    QString value;
    QString avatarName;
    QString avatarUrl;
    bool ring = false;
    bool chevron = false;
    bool tappable = false;
    bool removable = false;
    bool operator==(const DetailMemberRow&) const = default;
};

// The rows in the stream's order, then the waiting and the entering joins.
QList<DetailMemberRow> detailMemberRows(const QList<Member>& members, const QList<QJsonObject>& waiting,
                                        const QList<QJsonObject>& entering,
                                        const std::optional<QString>& ownUserId,
                                        const QSet<QString>& verified, bool owner, bool ended,
                                        const AppLocalizations& catalog);

const std::vector<RowRole<DetailMemberRow>>& detailMemberRoles();
template <> struct RowTraits<DetailMemberRow> : RoleTable<DetailMemberRow, detailMemberRoles> {
    static const QString& key(const DetailMemberRow& row) { return row.key; }
};
using DetailMembersModel = RowListModel<DetailMemberRow>;

} // namespace zeltavo
