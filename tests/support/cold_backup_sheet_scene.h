#pragma once

// The ready check of the chat-backup and profile sheets' screenshots: the scene's object
// "sheet" gets the catalog and the controller and opens (screenshot.h's viewsGiven), its
// spinners are held upright, and `loaded` holds.

#include "screenshot.h"

#include <QObject>
#include <QQuickItem>

#include <functional>

namespace zeltavo::test {

inline std::function<bool(QQuickItem*)> openedSheet(QObject* catalog, QObject* screen,
                                                    std::function<bool(QQuickItem*)> loaded = {}) {
    return [opened = viewsGiven(catalog, {"sheet"}, screen, "sheet"), loaded](QQuickItem* frame) {
        for (QObject* turn : frame->findChildren<QObject*>(QStringLiteral("spinnerTurn"))) {
            turn->setProperty("running", false);
            if (auto* ring = qobject_cast<QQuickItem*>(turn->parent()))
                ring->setRotation(0);
        }
        return opened(frame) && (!loaded || loaded(frame));
    };
}

} // namespace zeltavo::test
