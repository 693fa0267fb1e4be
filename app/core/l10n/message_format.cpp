/*
 * Turns a catalog entry and its arguments into the text to show. A message is looked up by its key
 * in two parallel tables, one for the texts and one for the signature, then the singular or
 * general form is chosen and its placeholders are filled.
 */
#include "core/l10n/message_format.h"

#include "app_localizations_messages.h"

#include <string>

namespace zeltavo::l10n {

void MessageArg::appendTo(QString& out) const {
    if (_isNumber)
        out += QString::number(_number); // always ASCII digits, never grouped
    else
        out += _text;
}

QString formatTemplate(QStringView tmpl, std::span<const MessageArg> args) {
    QString out;
    out.reserve(tmpl.size() + 16 * qsizetype(args.size()));
    const qsizetype n = tmpl.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = tmpl[i];
        // {1} to {999}; "{0}" and "{01}" name no argument.
        if (c == u'{' && i + 1 < n && tmpl[i + 1] >= u'1' && tmpl[i + 1] <= u'9') {
            // Three digits at most are read: "{12}" gives 1, then 1 * 10 + 2 = 12, while "{1234}"
            // stops at the 4, finds no closing brace and is copied as written.
            qsizetype j = i + 1;
            qint64 index = 0;
            while (j < n && j - i <= 3 && tmpl[j] >= u'0' && tmpl[j] <= u'9')
                index = index * 10 + (tmpl[j++].unicode() - u'0');
            if (j > i + 1 && j < n && tmpl[j] == u'}' && index >= 1 && index <= qint64(args.size())) {
                args[std::size_t(index - 1)].appendTo(out);
                i = j + 1;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

QString formatMessage(const CatalogTable& table, MessageKey key, std::span<const MessageArg> args) {
    const auto index = std::size_t(key);
    const MessageTemplates& forms = table.templates[index];
    const MessageSignature& sig = kMessageSignatures[index];
    const char16_t* chosen = forms.other;
    if (forms.one) {
        // Only the first count decides: with intMask 2 and arguments (text, 1), parameter 0 is
        // passed over and parameter 1 picks the singular.
        for (std::size_t p = 0; p < sig.count && p < args.size(); ++p) {
            if (sig.intMask & (1u << p)) {
                if (args[p].isNumber() && args[p].number() == 1)
                    chosen = forms.one;
                break;
            }
        }
    }
    // The string refers to the catalog's characters without copying them, so the table must
    // outlive it.
    if (sig.count == 0)
        return QString::fromRawData(reinterpret_cast<const QChar*>(chosen),
                                    qsizetype(std::char_traits<char16_t>::length(chosen)));
    return formatTemplate(QStringView(chosen), args);
}

} // namespace zeltavo::l10n
