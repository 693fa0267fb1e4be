/*
 * Replays reaction messages in order to find who still reacts to each target. The fold keeps its
 * targets in a list for their order, with a hash from sequence number to list position beside it,
 * and turns what remains into summaries at the end.
 */
#include "features/shared/reaction_summary.h"

#include "core/reactions.h"

#include <QHash>

namespace zeltavo {

ReactionFold foldReactions(const QList<ReactionItem>& items, const QString& ownUserId) {
    // Targets in first-seen order, each with its senders in first-added order.
    QList<std::pair<qint64, QStringList>> targets;
    QHash<qint64, qsizetype> indexOf;
    for (const ReactionItem& item : items) {
        const std::optional<Reaction> reaction = reactionOf(item.payload);
        if (!reaction)
            continue;
        const auto found = indexOf.constFind(reaction->targetSeq);
        if (reaction->isAdd) {
            if (found == indexOf.cend()) {
                indexOf.insert(reaction->targetSeq, targets.size());
                targets.append({reaction->targetSeq, QStringList{item.senderId}});
            } else if (!targets[*found].second.contains(item.senderId)) {
                targets[*found].second.append(item.senderId);
            }
        } else if (found != indexOf.cend()) {
            // The target stays in the list even when its last sender leaves, so stored positions
            // remain valid and a later add finds it in its old place. A sender who adds again goes
            // to the end.
            targets[*found].second.removeAll(item.senderId);
        }
    }
    ReactionFold fold;
    for (const auto& [seq, users] : targets) {
        if (!users.isEmpty())
            fold.append({seq, ReactionSummary{int(users.size()), users.contains(ownUserId), users}});
    }
    return fold;
}

const ReactionSummary* reactionSummaryFor(const ReactionFold& fold, qint64 targetSeq) {
    // The result points into the fold and holds only while the fold lives unchanged.
    for (const auto& [seq, summary] : fold) {
        if (seq == targetSeq)
            return &summary;
    }
    return nullptr;
}

} // namespace zeltavo
