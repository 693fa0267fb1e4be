#include "root_controller.h"

namespace zeltavo {

RootController::RootController(QObject* parent) : QObject(parent) {}

QString RootController::title() const {
    return QStringLiteral("Zeltavo");
}

} // namespace zeltavo
