#include "platform/directories.h"

#include <QDir>
#include <QStandardPaths>

namespace zeltavo {

namespace {
QString ensured(const QString& path) {
    QDir().mkpath(path);
    return path;
}
} // namespace

QString StandardDirectories::applicationSupport() const {
    return ensured(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QString StandardDirectories::documents() const {
    return ensured(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                   QStringLiteral("/Documents"));
}

QString StandardDirectories::temporary() const {
    return ensured(QStandardPaths::writableLocation(QStandardPaths::TempLocation) +
                   QStringLiteral("/zeltavo"));
}

QString RootedDirectories::applicationSupport() const {
    return ensured(_root + QStringLiteral("/support"));
}
QString RootedDirectories::documents() const {
    return ensured(_root + QStringLiteral("/documents"));
}
QString RootedDirectories::temporary() const {
    return ensured(_root + QStringLiteral("/tmp"));
}

} // namespace zeltavo
