#pragma once

#include <QPainterPath>
#include <QStringView>

namespace zeltavo {

// The outline described by SVG path data: moves, lines, cubic and quadratic curves (with their
// smooth forms) and elliptical arcs, absolute and relative, each command repeated implicitly by
// further numbers. Arcs become cubics of at most a quarter turn each. Malformed data (an unknown
// command, a missing or stray number, a path not starting with a move) gives an empty path.
QPainterPath svgPath(QStringView data);

} // namespace zeltavo
