#pragma once

#include <QString>

namespace zeltavo {

// Copies `source` into `folder` (made when missing) under `base` + `ext`, or the first free
// numbered form " (1)", " (2)", ...; nothing is overwritten. The copy's path. Throws IoError.
// Blocking: run it on a worker.
QString copyUnique(const QString& source, const QString& folder, const QString& base, const QString& ext);

} // namespace zeltavo
