#pragma once

// Readable failure messages for the types these tests compare.

#include "core/l10n/app_locale.h"

#include <QString>

#include <optional>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace zeltavo {
inline void PrintTo(const AppLocale& l, std::ostream* os) {
    *os << l.languageTag().toStdString();
}
} // namespace zeltavo
