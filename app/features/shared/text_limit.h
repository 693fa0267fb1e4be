#pragma once

#include <QObject>
#include <QString>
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

    // How many characters `text` holds.
    Q_INVOKABLE static int count(const QString& text);
    // `text` cut after its first `max` characters; unchanged when it holds no more (or max < 0).
    Q_INVOKABLE static QString clip(const QString& text, int max);
};

} // namespace zeltavo
