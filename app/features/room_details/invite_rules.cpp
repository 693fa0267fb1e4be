/*
 * Decides which invite links are open, and words links, share messages and the head count of a new
 * link. The free functions keep no state: time, clock and catalog come in as arguments. One test,
 * isOpen, stands behind the active, older and shareable links, so they agree for the same row and
 * time. HeadCount keeps the field's raw text and works the number out on each call, against a
 * lower bound fixed when it is built.
 */
#include "features/room_details/invite_rules.h"

#include "core/config.h"
#include "core/quiz.h"

#include <algorithm>

namespace zeltavo {

namespace {

QString closingDate(qint64 expiresAt, const AppLocalizations& catalog, const LocalClock& clock) {
    return formatMonthDay(QDateTime::fromSecsSinceEpoch(expiresAt, QTimeZone::utc()), catalog, clock);
}

// Both limits are strict: a row that expires exactly now is closed, and so is one with 3 of 3
// uses.
bool isOpen(const MyInvite& row, qint64 now) {
    return !row.revoked && row.expiresAt > now && row.useCount < row.maxUses;
}

} // namespace

std::optional<MyInvite> activeInvite(const QList<MyInvite>& newestFirst, qint64 nowSeconds) {
    for (const MyInvite& row : newestFirst)
        if (isOpen(row, nowSeconds))
            return row;
    return std::nullopt;
}

QList<MyInvite> olderOpenInvites(const QList<MyInvite>& newestFirst, qint64 nowSeconds) {
    QList<MyInvite> older;
    bool activeSeen = false;
    for (const MyInvite& row : newestFirst) {
        if (!isOpen(row, nowSeconds))
            continue;
        // The first open row is the one activeInvite returns, so it is left out; this holds only
        // while both get the same newest-first list and time.
        if (activeSeen)
            older.append(row);
        activeSeen = true;
    }
    return older;
}

bool isShareable(const MyInvite& row, qint64 nowSeconds) {
    return isOpen(row, nowSeconds) && !row.quizLocked;
}

QList<RoomInviteSummary> otherOpenLinks(const QList<RoomInviteSummary>& links,
                                        const std::optional<QString>& ownUserId, const QDateTime& now) {
    QList<RoomInviteSummary> open;
    for (const RoomInviteSummary& link : links) {
        // A link counts as the user's own only when both ids are known; with either missing it
        // stays in the list.
        if (link.createdBy && ownUserId && *link.createdBy == *ownUserId)
            continue;
        if (link.expiresAt > now && link.useCount < link.maxUses)
            open.append(link);
    }
    return open;
}

QString inviteQuizFragment(const MyInvite& invite) {
    if (!invite.quizPublicKey || !invite.quizQuestion)
        return {};
    QuizFragment fragment;
    fragment.publicKey = QByteArray::fromBase64(invite.quizPublicKey->toLatin1());
    fragment.question = *invite.quizQuestion;
    return fragment.encode();
}

QString inviteLinkText(const MyInvite& invite) {
    return Config::inviteUrl(invite.code) + inviteQuizFragment(invite);
}

QString inviteStatusLine(const MyInvite& invite, const AppLocalizations& catalog, const LocalClock& clock) {
    // A locked-out quiz replaces the whole line, since spots left and closing date no longer help.
    if (invite.quizLocked)
        return catalog.quizLockedOut();
    QString line = catalog.inviteStatusLine(invite.maxUses - invite.useCount,
                                            closingDate(invite.expiresAt, catalog, clock));
    if (invite.quizQuestion)
        line += catalog.quizLockedSuffix();
    return line;
}

QString inviteMessage(const Room& room, const MyInvite& invite, const AppLocalizations& catalog,
                      const LocalClock& clock) {
    const QString roomPhrase =
        room.name.isEmpty() ? catalog.inviteShareOurRoom() : catalog.inviteShareNamedRoom(room.name);
    const QString quizNote = invite.quizQuestion ? catalog.inviteShareQuizNote() + u'\n' : QString();
    // The AI note is left out for an mls10 room and added for any other mode.
    const QString aiNote =
        room.encryptionMode == QLatin1String("mls10") ? QString() : u'\n' + catalog.inviteShareAiNote();
    return catalog.inviteShareMessage(roomPhrase, closingDate(invite.expiresAt, catalog, clock),
                                      inviteLinkText(invite), quizNote, invite.code, aiNote);
}

QString otherLinkTitle(const RoomInviteSummary& link, const QList<Member>& members,
                       const AppLocalizations& catalog) {
    // Stays in place both when the maker is unknown and when the maker is not among the members.
    QString name = catalog.memberLeft();
    if (link.createdBy) {
        for (const Member& m : members) {
            if (m.userId != *link.createdBy)
                continue;
            name = m.localAlias && !m.localAlias->isEmpty() ? *m.localAlias : m.nickname;
            break;
        }
    }
    return catalog.closeMemberLink(name);
}

QString otherLinkStatus(const RoomInviteSummary& link, const AppLocalizations& catalog,
                        const LocalClock& clock) {
    return catalog.memberLinkStatus(link.maxUses - link.useCount,
                                    formatMonthDay(link.expiresAt, catalog, clock));
}

// With 5 members the field starts at 6, with 0 at 2; with 100 it stays at 100 instead of 101. The
// text is built from _minPeople, which must therefore be declared before it.
HeadCount::HeadCount(int memberCount)
    : _members(memberCount), _minPeople(std::clamp(memberCount + 1, 2, maxPeople)),
      _text(QString::number(_minPeople)) {}

void HeadCount::setText(const QString& text) {
    _text = withoutLeadingZeros(text);
}

std::optional<int> HeadCount::peopleValue() const {
    bool ok = false;
    // Empty text, letters and numbers too big for an int all fail here and give none.
    const int n = _text.toInt(&ok);
    if (!ok || n < _minPeople || n > maxPeople)
        return std::nullopt;
    return n;
}

// Lets the step buttons work from any text: with 5 members and "3" typed this gives 6, so plus
// writes 7 and minus is off.
int HeadCount::effective() const {
    bool ok = false;
    const int n = _text.toInt(&ok);
    return std::clamp(ok ? n : _minPeople, _minPeople, maxPeople);
}

bool HeadCount::canStep(int delta) const {
    return delta < 0 ? _minPeople < effective() : effective() < maxPeople;
}

void HeadCount::step(int delta) {
    _text = QString::number(std::clamp(effective() + delta, _minPeople, maxPeople));
}

QString HeadCount::caption(const AppLocalizations& catalog) const {
    const std::optional<int> people = peopleValue();
    if (!people)
        return catalog.peopleRangeError(_minPeople, maxPeople);
    // With 5 members, 6 reads as one more person and 10 as open until 10 people. With 0 or 1
    // members the text speaks of the people count alone.
    if (_members > 1)
        return *people == _members + 1 ? catalog.linkOneMore(_members)
                                       : catalog.linkUntilPeople(_members, *people);
    return *people == 2 ? catalog.linkOnePerson() : catalog.linkUpToPeople(*people);
}

std::optional<int> HeadCount::maxUses() const {
    const std::optional<int> people = peopleValue();
    if (!people)
        return std::nullopt;
    // 5 members and 10 people give 5 uses.
    return *people - _members;
}

QString withoutLeadingZeros(const QString& text) {
    qsizetype zeros = 0;
    while (zeros < text.size() && text.at(zeros) == u'0')
        ++zeros;
    return text.mid(zeros);
}

} // namespace zeltavo
