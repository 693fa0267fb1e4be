/*
 * Decodes base64 strictly by judging length and padding first and then each character, so that
 * Qt's decoder sees only fully padded text of one alphabet.
 */
#include "core/base64.h"

namespace zeltavo {

std::optional<QByteArray> decodeBase64(QStringView text, Base64Alphabet alphabet) {
    // Empty text passes the checks and gives an empty array, not none.
    qsizetype data = text.size();
    while (data > 0 && text[data - 1] == u'=')
        --data;
    const qsizetype padding = text.size() - data;
    // One character past a group of four carries only six bits: no byte can come from it.
    if (data % 4 == 1)
        return std::nullopt;
    // Six data characters need two "=", seven need one and eight need none. "QQ==" and "QQ" both
    // pass, while "QQ=" is refused.
    const qsizetype needed = (4 - data % 4) % 4;
    if (padding != 0 && padding != needed)
        return std::nullopt;
    const bool url = alphabet == Base64Alphabet::url;
    const char16_t c62 = url ? u'-' : u'+';
    const char16_t c63 = url ? u'_' : u'/';
    QByteArray ascii;
    ascii.reserve(data + needed);
    for (qsizetype i = 0; i < data; ++i) {
        const char16_t c = text[i].unicode();
        const bool inAlphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                                (c >= u'0' && c <= u'9') || c == c62 || c == c63;
        // An "=" before the end is still among the data, so it is refused here too.
        if (!inAlphabet)
            return std::nullopt;
        ascii.append(char(c));
    }
    ascii.append(needed, '=');
    auto decoded = QByteArray::fromBase64Encoding(
        ascii, (url ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding) |
                   QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

} // namespace zeltavo
