#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zeltavo {

// The logic behind the root view; the root view's QML creates it.
class RootController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title CONSTANT)

public:
    explicit RootController(QObject* parent = nullptr);

    // The application title, shown on the home page.
    QString title() const;
};

} // namespace zeltavo
