#pragma once

#include "core/settings/invite_quiz_settings.h"
#include "core/settings/state_notifier.h"
#include "platform/preferences.h"

#include <memory>
#include <optional>

namespace zeltavo {

// The saved invite quizzes: "invite_quiz_enabled", "invite_quiz_list" (a JSON array of
// {"q","a"}) and "invite_quiz_last_used".
class InviteQuizNotifier : public StateNotifier<InviteQuizSettings> {
public:
    static inline const QString enabledKey = QStringLiteral("invite_quiz_enabled");
    static inline const QString listKey = QStringLiteral("invite_quiz_list");
    static inline const QString lastUsedKey = QStringLiteral("invite_quiz_last_used");

    explicit InviteQuizNotifier(std::shared_ptr<Preferences> prefs, QObject* parent = nullptr);

    // Replaces the quiz at `index`; no index or one out of range appends.
    void upsert(QuizPreset preset, std::optional<int> index = std::nullopt);
    // An index out of range changes nothing. The last-used index follows the quiz it pointed
    // to, and falls back to 0 when that quiz is the one removed.
    void removeAt(int index);
    // Publishes the settings with each given part replaced, then stores all three. Quizzes stay
    // off once turned off, and are off whenever the list is empty.
    void save(std::optional<bool> enabled = std::nullopt,
              std::optional<QList<QuizPreset>> quizzes = std::nullopt,
              std::optional<int> lastUsedIndex = std::nullopt);

private:
    std::shared_ptr<Preferences> _prefs;
};

} // namespace zeltavo
