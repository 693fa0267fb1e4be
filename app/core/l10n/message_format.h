#pragma once

#include <QString>
#include <QStringView>

#include <span>

namespace zeltavo {

enum class MessageKey : quint16;

namespace l10n {

// One argument of a parameterised message: a text inserted as it is, or a count written in
// ASCII digits.
class MessageArg {
public:
    explicit MessageArg(QStringView text) : _text(text) {}
    explicit MessageArg(qint64 number) : _number(number), _isNumber(true) {}

    bool isNumber() const { return _isNumber; }
    qint64 number() const { return _number; }
    // Appends the argument's text.
    void appendTo(QString& out) const;

private:
    QStringView _text;
    qint64 _number = 0;
    bool _isNumber = false;
};

// A message's texts in one language. `one` is set only where the language has plural forms for
// it; it serves the count 1 and `other` every other count.
struct MessageTemplates {
    const char16_t* one;
    const char16_t* other;
};

// How many parameters a message takes; bit i of intMask is set when parameter i is a count.
struct MessageSignature {
    quint8 count;
    quint8 intMask;
};

struct CatalogTable {
    const char16_t* localeName;
    const MessageTemplates* templates; // indexed by MessageKey
};

// Puts the arguments into a template in one pass from left to right: {1} is the first argument.
// An argument's text is never scanned again, so a "{2}" or "%1" inside it stays as it is.
// A brace that does not name an argument is kept as written.
QString formatTemplate(QStringView tmpl, std::span<const MessageArg> args);

// The message's text in the table's language. The count that picks a plural form is the
// message's first int parameter.
QString formatMessage(const CatalogTable& table, MessageKey key, std::span<const MessageArg> args);

} // namespace l10n
} // namespace zeltavo
