#pragma once

#include <QByteArray>
#include <QStringView>

#include <optional>

namespace zeltavo {

enum class Base64Alphabet {
    standard, // "+" and "/"
    url,      // "-" and "_"
};

// The bytes of `text`, or none unless it is base64 of `alphabet` and nothing else: no white
// space, no character of the other alphabet, no lone character past a group of four, and "="
// only at the end, either none or exactly as many as fill the last group.
std::optional<QByteArray> decodeBase64(QStringView text, Base64Alphabet alphabet = Base64Alphabet::standard);

} // namespace zeltavo
