/*
 * Reads and writes the display's text clipboard only when the running application is a
 * QGuiApplication; without one a read gives none and a write does nothing.
 */
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace zeltavo {

std::optional<QString> SystemClipboard::text() const {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    const QString text = QGuiApplication::clipboard()->text();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

void SystemClipboard::setText(const QString& text) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::clipboard()->setText(text);
}

} // namespace zeltavo
