/*
 * Maps each theme to its stored text and back; the reverse lookup compares against the forward
 * mapping, so the texts are written down in one place.
 */
#include "core/theme/theme_id.h"

namespace zeltavo {

QString storageOf(ZThemeId id) {
    switch (id) {
    case ZThemeId::inkHanji:
        return QStringLiteral("ink_hanji");
    case ZThemeId::coolGray:
        return QStringLiteral("cool_gray");
    case ZThemeId::quietTeal:
        break;
    }
    return QStringLiteral("quiet_teal");
}

ZThemeId themeIdFromStorage(const QString& text) {
    for (ZThemeId id : allThemeIds)
        if (storageOf(id) == text)
            return id;
    return ZThemeId::quietTeal;
}

} // namespace zeltavo
