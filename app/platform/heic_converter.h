#pragma once

#include <QString>

namespace zeltavo {

// Writes the primary picture of a HEIC or HEIF file as a JPEG at `target`: full size, the
// file's rotation and mirroring applied, no metadata kept. False on any failure (nothing is
// left at `target` then). Blocking: run it on a worker.
bool convertHeicToJpeg(const QString& source, const QString& target, int quality);

} // namespace zeltavo
