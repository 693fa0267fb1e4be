#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zeltavo {

// The text helpers that QML views call directly: `DisplayText.keepWords(text)`.
class DisplayText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The text with its Korean words kept whole when lines wrap.
    Q_INVOKABLE QString keepWords(const QString& text) const;
};

} // namespace zeltavo
