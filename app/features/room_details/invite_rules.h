#pragma once

#include "core/l10n/app_localizations.h"
#include "data/chat_repository/chat_repository.h"
#include "data/db/db_rows.h"
#include "features/shared/time_format.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace zeltavo {

using RoomInviteSummary = ChatRepository::RoomInviteSummary;

// The newest of the user's own links that is not revoked, not expired and not full; a
// quiz-locked one still counts (it is refused when shared).
std::optional<MyInvite> activeInvite(const QList<MyInvite>& newestFirst, qint64 nowSeconds);
// The user's other open links besides the active one, newest first: normally none, but a link
// whose close failed when a new one replaced it stays open until it is closed from here.
QList<MyInvite> olderOpenInvites(const QList<MyInvite>& newestFirst, qint64 nowSeconds);
// Whether the row may be shared now: not revoked, not quiz-locked, not expired, not full.
bool isShareable(const MyInvite& row, qint64 nowSeconds);
// The room's open links that someone else made (or nobody known), in the server's order.
QList<RoomInviteSummary> otherOpenLinks(const QList<RoomInviteSummary>& links,
                                        const std::optional<QString>& ownUserId, const QDateTime& now);

// "#q=..." when the invite has both a quiz key and a question; else empty.
QString inviteQuizFragment(const MyInvite& invite);
// The link a joiner opens: the web link of the code, with the quiz fragment.
QString inviteLinkText(const MyInvite& invite);
QString inviteStatusLine(const MyInvite& invite, const AppLocalizations& catalog, const LocalClock& clock);
// The ready-made message handed to the share sheet and the clipboard.
QString inviteMessage(const Room& room, const MyInvite& invite, const AppLocalizations& catalog,
                      const LocalClock& clock);
// The row title and status of another member's link.
QString otherLinkTitle(const RoomInviteSummary& link, const QList<Member>& members,
                       const AppLocalizations& catalog);
QString otherLinkStatus(const RoomInviteSummary& link, const AppLocalizations& catalog,
                        const LocalClock& clock);

// The head count of a new link: the field's text against the room's member count.
class HeadCount {
public:
    static constexpr int maxPeople = 100;

    explicit HeadCount(int memberCount);

    int members() const { return _members; }
    int minPeople() const { return _minPeople; }
    const QString& text() const { return _text; }
    // Takes the field's text as edited (leading zeros are dropped first).
    void setText(const QString& text);
    // The number typed when it lies in minPeople..100; else none.
    std::optional<int> peopleValue() const;
    // The number typed (minPeople when it does not parse), clamped to minPeople..100.
    int effective() const;
    bool canStep(int delta) const;
    // Writes effective + delta, clamped.
    void step(int delta);
    QString caption(const AppLocalizations& catalog) const;
    // Seats of the link to be made; none while the number is out of range.
    std::optional<int> maxUses() const;

private:
    int _members;
    int _minPeople;
    QString _text;
};

// An edited head-count text without its leading zeros (a lone "0" becomes empty).
QString withoutLeadingZeros(const QString& text);

} // namespace zeltavo
