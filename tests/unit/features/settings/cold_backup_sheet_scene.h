#pragma once

// The ready check of the chat-backup and profile sheets' screenshots: the scene's object
// "sheet" gets the catalog and the controller, opens, and has its spinners held upright.

#include <QObject>
#include <QQuickItem>
#include <QVariant>

#include <functional>

namespace zeltavo::test {

inline std::function<bool(QQuickItem*)> openedSheet(QObject* catalog, QObject* screen,
                                                    std::function<bool(QQuickItem*)> loaded = {}) {
    return [catalog, screen, loaded](QQuickItem* frame) {
        QObject* sheet = frame->findChild<QObject*>(QStringLiteral("sheet"));
        if (!sheet)
            return false;
        if (!sheet->property("catalog").value<QObject*>()) {
            sheet->setProperty("catalog", QVariant::fromValue<QObject*>(catalog));
            sheet->setProperty("screen", QVariant::fromValue<QObject*>(screen));
        }
        if (!sheet->property("visible").toBool())
            QMetaObject::invokeMethod(sheet, "open");
        for (QObject* turn : frame->findChildren<QObject*>(QStringLiteral("spinnerTurn"))) {
            turn->setProperty("running", false);
            if (auto* ring = qobject_cast<QQuickItem*>(turn->parent()))
                ring->setRotation(0);
        }
        return sheet->property("opened").toBool() && (!loaded || loaded(frame));
    };
}

} // namespace zeltavo::test
