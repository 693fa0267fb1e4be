#pragma once

#include "features/shared/time_format.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace zeltavo {

// The rules of the message list's scroll overlay as plain functions of numbers. The list is laid
// out from the bottom: item 0 (the newest) sits at the bottom edge, higher indexes above it.

// The items on screen: first is the lowest (newest) one, last the topmost (oldest) one.
struct VisibleRange {
    int first = 0;
    int last = 0;
    bool operator==(const VisibleRange&) const = default;
};

// Where a laid-out item lies, as fractions of the viewport's height measured from its bottom
// edge: leading is the item's bottom, trailing its top.
struct ItemEdges {
    int index = 0;
    double leading = 0;
    double trailing = 0;
};

// Items count as visible when they overlap the viewport (trailing above 0, leading below 1); none
// when none does.
std::optional<VisibleRange> visibleRangeOf(const std::vector<ItemEdges>& items);

struct ScrollOverlayInput {
    std::optional<VisibleRange> range;
    int count = 0;     // every item of the list
    double height = 0; // of the overlay, which covers the list
    bool scrolling = false;
    // The thumb's top as a fraction of the height while it is dragged.
    std::optional<double> dragFraction;
    std::optional<QDateTime> newestDate; // of item 0
    std::optional<QDateTime> topDate;    // of item range->last
};

struct ScrollOverlayGeometry {
    // Below these sizes, or without a range or items, the overlay draws nothing.
    static constexpr double minimumHeight = 44;
    static constexpr double minimumThumb = 36;

    bool drawn = false; // false: every other field is zero
    double thumbHeight = 0;
    double travel = 0;     // how far the thumb's top can move
    double naturalTop = 0; // the thumb's top for the range alone
    double thumbTop = 0;   // the drag's top while one runs, else the natural one
    bool thumbShown = false;
    bool bubbleShown = false;
    double bubbleTop = 0;
    QString bubbleText;
    bool jumpShown = false;

    bool operator==(const ScrollOverlayGeometry&) const = default;
};

ScrollOverlayGeometry scrollOverlayGeometry(const ScrollOverlayInput& in, const AppLocalizations& catalog,
                                            const LocalClock& clock = {});

// One step of a thumb drag: the new top fraction after moving dy pixels from `fraction`, held
// within the track.
double dragStepFraction(double fraction, double dy, double height, double travel);
// The fraction the list jumps to for a thumb top fraction: 0 at the top of the track, 1 at the
// bottom (0 when the thumb cannot move).
double dragTrackFraction(double fraction, double height, double travel);
// The item under the thumb for a track fraction: the oldest at 0, the newest at 1; -1 without
// items.
int dragTargetIndex(double trackFraction, int count);

} // namespace zeltavo
