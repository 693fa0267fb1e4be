#pragma once

// For the settings screens' screenshots: hands the views of a scene the catalog and the screen's
// controller, and opens a sheet of the scene before the picture is taken.

#include "core/l10n/catalog_object.h"

#include <QObject>
#include <QQuickItem>
#include <QVariant>

#include <functional>
#include <vector>

namespace zeltavo::test {

inline QObject* namedIn(QQuickItem* frame, const char* name) {
    return frame->findChild<QObject*>(QString::fromLatin1(name));
}

// A scene's `ready`: gives the views named in `names` the catalog and `screen` (when given);
// opens the popup `popup` (when given) and holds once it is open.
inline std::function<bool(QQuickItem*)> givenViews(CatalogObject* catalog, std::vector<const char*> names,
                                                   QObject* screen, const char* popup = nullptr) {
    return [catalog, names, screen, popup](QQuickItem* frame) {
        for (const char* name : names) {
            QObject* view = namedIn(frame, name);
            if (!view)
                return false;
            if (!view->property("catalog").value<QObject*>()) {
                view->setProperty("catalog", QVariant::fromValue<QObject*>(catalog));
                if (screen)
                    view->setProperty("screen", QVariant::fromValue<QObject*>(screen));
            }
        }
        if (!popup)
            return true;
        QObject* sheet = namedIn(frame, popup);
        if (!sheet)
            return false;
        if (!sheet->property("visible").toBool())
            QMetaObject::invokeMethod(sheet, "open");
        return sheet->property("opened").toBool();
    };
}

} // namespace zeltavo::test
