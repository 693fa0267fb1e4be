/*
 * Copies a file into a folder under the first free name, making the folder when needed and
 * reporting failure as an IoError.
 */
#include "platform/unique_copy.h"

#include "platform/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zeltavo {

namespace {
constexpr int maxNumberedNames = 1000;
}

// QFile::copy never overwrites, so a name taken meanwhile only moves on to the next number.
QString copyUnique(const QString& source, const QString& folder, const QString& base, const QString& ext) {
    if (!QDir().mkpath(folder))
        throw IoError(QStringLiteral("cannot create the folder"));
    if (!QFileInfo(source).isFile())
        throw IoError(QStringLiteral("no file to save"));
    const QDir dir(folder);
    // With "photo" and ".jpg" the tries run from "photo.jpg" over "photo (1).jpg" to "photo
    // (999).jpg".
    for (int n = 0; n < maxNumberedNames; ++n) {
        const QString name = n == 0 ? base + ext : QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(ext);
        const QString target = dir.filePath(name);
        if (QFileInfo::exists(target))
            continue;
        if (QFile::copy(source, target))
            return target;
        // No target after a failed copy means the name was not the obstacle, so further numbers
        // are not tried.
        if (!QFileInfo::exists(target))
            throw IoError(QStringLiteral("cannot copy the file"));
    }
    throw IoError(QStringLiteral("no free file name in the folder"));
}

} // namespace zeltavo
