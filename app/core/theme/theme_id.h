#pragma once

#include <QString>

#include <array>

namespace zeltavo {

// The colour themes, in their order; the index is the order.
enum class ZThemeId { quietTeal, inkHanji, coolGray };

inline constexpr std::array<ZThemeId, 3> allThemeIds = {ZThemeId::quietTeal, ZThemeId::inkHanji,
                                                        ZThemeId::coolGray};

// The text the preference "theme_id" holds for a theme.
QString storageOf(ZThemeId id);
// The theme whose storage text is exactly `text`; anything else is the default, quietTeal.
ZThemeId themeIdFromStorage(const QString& text);

} // namespace zeltavo
