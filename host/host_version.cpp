/*
 * Stamps the build's version macro onto Qt's application object.
 */
#include "host_version.h"

#include <QCoreApplication>

namespace zeltavo {

void setHostApplicationVersion() {
    QCoreApplication::setApplicationVersion(QStringLiteral(ZELTAVO_VERSION));
}

} // namespace zeltavo
