#pragma once

#include "core/l10n/app_localizations.h"
#include "core/settings/invite_quiz_settings.h"

#include <QString>

namespace zeltavo {

// The settings row's value: "not used" unless quizzes are on and saved, else the count and the
// default question, cut after 10 UTF-16 units (9 where the 10th would split a surrogate pair).
QString inviteQuizRowValue(const InviteQuizSettings& settings, const AppLocalizations& catalog);

} // namespace zeltavo
