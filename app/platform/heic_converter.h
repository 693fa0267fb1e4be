#pragma once

#include <QImage>
#include <QString>

namespace zeltavo {

// The primary picture of a HEIC or HEIF file, the file's rotation and mirroring applied; a null
// image on any failure. Blocking: run it on a worker.
QImage decodeHeic(const QString& source);

// Writes the primary picture of a HEIC or HEIF file as a JPEG at `target`: at most maxSide on
// its longer side (never enlarged), the file's rotation and mirroring applied, no metadata kept.
// False on any failure (nothing is left at `target` then). Blocking: run it on a worker.
bool convertHeicToJpeg(const QString& source, const QString& target, int quality, int maxSide = 10000);

} // namespace zeltavo
