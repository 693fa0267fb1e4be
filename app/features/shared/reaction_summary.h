#pragma once

#include "core/json/ordered_json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace zeltavo {

// The folded hearts of one message: who of them still stands, in the order each first added it.
struct ReactionSummary {
    int count = 0;
    bool mine = false;
    QStringList userIds;
    bool operator==(const ReactionSummary&) const = default;
};

// One message as the fold reads it: its sender and its decoded payload (none when it has none).
struct ReactionItem {
    QString senderId;
    std::optional<OrderedJsonObject> payload;
};

// Target sequence number and its summary, in the order the targets were first reacted to.
using ReactionFold = QList<std::pair<qint64, ReactionSummary>>;

// Folds the items in list order (oldest first, then the outbox with the own user as sender):
// an add puts the sender on the target (once, keeping the first place), a remove takes the
// sender off. Items that are no reaction are skipped; targets left with nobody are left out.
ReactionFold foldReactions(const QList<ReactionItem>& items, const QString& ownUserId);

// The summary of one target in a fold, or null.
const ReactionSummary* reactionSummaryFor(const ReactionFold& fold, qint64 targetSeq);

} // namespace zeltavo
