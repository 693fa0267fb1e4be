#pragma once

#include <QString>

namespace zeltavo {

// Korean text wraps only at spaces: every run of non-space characters that holds a Hangul
// character gets an invisible word joiner (U+2060) between its user-perceived characters. Text
// without Hangul comes back unchanged; applying it twice changes nothing more.
QString keepWords(const QString& text);

} // namespace zeltavo
