/*
 * Guards ids on their way into request URLs: one function escapes an id, the others accept only
 * the hyphenated 36-character UUID form.
 */
#include "core/api/url_path.h"

#include "platform/error.h"

#include <QUrl>

namespace zeltavo {

// The escaped text is pure ASCII, so Latin-1 loses nothing: "a/b?c" becomes "a%2Fb%3Fc".
QString pathSegment(const QString& id) {
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

bool isCanonicalUuid(const QString& text) {
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != QLatin1Char('-'))
                return false;
        } else if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                     (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                     (c >= QLatin1Char('A') && c <= QLatin1Char('F')))) {
            return false;
        }
    }
    return true;
}

// Returns the caller's own string, so a reference to a temporary must not be kept.
const QString& requireUuid(const QString& text, const char* what) {
    if (!isCanonicalUuid(text))
        throw FormatError(QStringLiteral("%1 is not a UUID").arg(QLatin1String(what)));
    return text;
}

} // namespace zeltavo
