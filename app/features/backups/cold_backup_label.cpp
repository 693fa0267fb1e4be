/*
 * Maps the backup state's latest value to its catalog text, asking for a missing value and a
 * failure before reading it.
 */
#include "features/backups/cold_backup_label.h"

#include "core/l10n/app_localizations.h"

namespace zeltavo {

QString coldBackupLabel(const ValueStream<ColdBackupState>& state, const AppLocalizations& texts) {
    if (!state.hasValue() || state.failed())
        return {};
    switch (state.value()) {
    case ColdBackupState::off:
        return texts.coldBackupOff();
    case ColdBackupState::on:
        return texts.coldBackupOn();
    case ColdBackupState::dormant:
        return texts.coldBackupDormant();
    }
    // Reached only by a value outside the three states.
    return {};
}

} // namespace zeltavo
