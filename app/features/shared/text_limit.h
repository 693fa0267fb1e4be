#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zeltavo {

// Length limits of text fields in characters as the user sees them: a limit never splits a
// surrogate pair, a combining sequence or an emoji sequence (Qt's maximumLength counts UTF-16
// units and cuts pairs in half).
class TextLimit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit TextLimit(QObject* parent = nullptr) : QObject(parent) {}

    // What an edit leaves in a limited field, and where the cursor goes.
    struct Edit {
        QString text;
        int cursor = 0;
        bool operator==(const Edit&) const = default;
    };

    // How many characters `text` holds.
    Q_INVOKABLE static int count(const QString& text);
    // `text` cut after its first `max` characters; unchanged when it holds no more (or max < 0).
    Q_INVOKABLE static QString clip(const QString& text, int max);

    // The user turned `before` into `after`, the cursor now at `cursor` (just after what came in).
    // What came in is kept only as far as it fits within `max` characters, whole characters from
    // its start; the text around it stays as it was. An edit that adds nothing (a deletion) is
    // kept as it is, even in a text that opened longer than the limit.
    static Edit edit(const QString& before, const QString& after, int cursor, int max);
    // The same for QML: {"text": ..., "cursor": ...}.
    Q_INVOKABLE static QVariantMap limitEdit(const QString& before, const QString& after, int cursor,
                                             int max);
};

} // namespace zeltavo
