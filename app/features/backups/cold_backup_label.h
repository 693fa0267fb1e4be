#pragma once

#include "data/cold_backup_service.h"
#include "data/streams/value_stream.h"

#include <QString>

namespace zeltavo {

class AppLocalizations;

// The settings row's value for the backup state: empty while it loads or after a failure.
QString coldBackupLabel(const ValueStream<ColdBackupState>& state, const AppLocalizations& texts);

} // namespace zeltavo
