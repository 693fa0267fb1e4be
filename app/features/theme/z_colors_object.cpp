/*
 * Replaces the whole palette and signals only when it differs.
 */
#include "features/theme/z_colors_object.h"

namespace zeltavo {

void ZColorsObject::setColors(const ZColors& colors) {
    if (colors == _colors)
        return;
    _colors = colors;
    emit changed();
}

} // namespace zeltavo
