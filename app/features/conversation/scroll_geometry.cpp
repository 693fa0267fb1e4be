/*
 * Turns plain numbers about a list laid out from its bottom into what the overlay draws, and thumb
 * positions back into list items. The visible range feeds the geometry; a drag runs the other way,
 * from a pixel step to a top fraction, to a track fraction, to an index. Nothing here keeps state
 * between calls.
 */
#include "features/conversation/scroll_geometry.h"

#include <algorithm>
#include <cmath>

namespace zeltavo {

std::optional<VisibleRange> visibleRangeOf(const std::vector<ItemEdges>& items) {
    std::optional<VisibleRange> range;
    for (const ItemEdges& item : items) {
        if (!(item.trailing > 0 && item.leading < 1))
            continue;
        if (!range)
            range = VisibleRange{item.index, item.index};
        range->first = std::min(range->first, item.index);
        range->last = std::max(range->last, item.index);
    }
    return range;
}

ScrollOverlayGeometry scrollOverlayGeometry(const ScrollOverlayInput& in, const AppLocalizations& catalog,
                                            const LocalClock& clock) {
    ScrollOverlayGeometry g;
    const double h = in.height;
    if (!in.range || in.count <= 0 || !std::isfinite(h) || h < ScrollOverlayGeometry::minimumHeight)
        return g;
    const auto [first, last] = *in.range;
    g.drawn = true;
    const int shown = last - first + 1;
    // At height 400, 10 of 100 items give a thumb of 40; 5 of 100 would give 20 and are raised to
    // 36.
    g.thumbHeight = std::min(std::max(shown * h / in.count, ScrollOverlayGeometry::minimumThumb), h);
    g.travel = std::max(h - g.thumbHeight, 0.0);
    // With height 400, thumb 40 and 100 items, a range ending at item 9 gives 360, the full
    // travel; one ending at item 99 gives 0.
    g.naturalTop = std::clamp((1.0 - double(last + 1) / in.count) * h, 0.0, g.travel);
    g.thumbTop = in.dragFraction ? std::clamp(*in.dragFraction * h, 0.0, g.travel) : g.naturalTop;
    g.thumbShown = shown < in.count && (in.scrolling || in.dragFraction.has_value());

    // At the bottom of a conversation of today the bubble would only repeat today.
    const bool atTodaysBottom =
        first == 0 && !in.dragFraction && in.newestDate && isSameLocalDay(*in.newestDate, clock.now(), clock);
    if (g.thumbShown && !atTodaysBottom && in.topDate && in.topDate->isValid()) {
        g.bubbleShown = true;
        g.bubbleText = formatWeekdayDate(*in.topDate, catalog, clock);
        g.bubbleTop = std::clamp(g.thumbTop + g.thumbHeight / 2 - 14, 8.0, std::max(h - 36, 8.0));
    }
    g.jumpShown = first > 0;
    return g;
}

double dragStepFraction(double fraction, double dy, double height, double travel) {
    if (!(height > 0))
        return 0;
    // The limit is travel / height, not 1: with travel 360 of 400 the thumb's top stops at 0.9,
    // where its bottom meets the edge.
    return std::clamp(fraction + dy / height, 0.0, std::max(travel, 0.0) / height);
}

double dragTrackFraction(double fraction, double height, double travel) {
    if (!(height > 0) || !(travel > 0))
        return 0;
    return fraction / (travel / height);
}

int dragTargetIndex(double trackFraction, int count) {
    if (count <= 0)
        return -1;
    const double f = std::isfinite(trackFraction) ? trackFraction : 0;
    // The fraction is reversed because index 0 lies at the bottom: with 5 items, 0.25 gives 0.75 *
    // 4 = 3.
    return int(std::clamp<double>(std::round((1 - f) * (count - 1)), 0, count - 1));
}

} // namespace zeltavo
