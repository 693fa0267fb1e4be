/*
 * Holds the invite quiz settings in memory and mirrors them to three preference keys. The
 * constructor builds the first state from those keys; upsert() and removeAt() edit a copy of the
 * list and pass it to save(), which publishes and then writes. An argument left out of save()
 * keeps its current value.
 */
#include "core/settings/invite_quiz_notifier.h"

namespace zeltavo {

namespace {

InviteQuizSettings stored(const Preferences& prefs) {
    InviteQuizSettings settings;
    if (const std::optional<QString> text = prefs.getString(InviteQuizNotifier::listKey))
        settings.quizzes = InviteQuizSettings::parseList(*text).value_or(QList<QuizPreset>());
    // An unreadable list becomes an empty one above, so a stored true then counts as off.
    settings.enabled =
        prefs.getBool(InviteQuizNotifier::enabledKey).value_or(false) && !settings.quizzes.isEmpty();
    settings.lastUsedIndex = int(prefs.getInt(InviteQuizNotifier::lastUsedKey).value_or(0));
    return settings;
}

} // namespace

// The base is initialised before _prefs, so prefs still holds the pointer when stored() reads
// through it.
InviteQuizNotifier::InviteQuizNotifier(std::shared_ptr<Preferences> prefs, QObject* parent)
    : StateNotifier(stored(*prefs), parent), _prefs(std::move(prefs)) {}

void InviteQuizNotifier::upsert(QuizPreset preset, std::optional<int> index) {
    QList<QuizPreset> quizzes = state().quizzes;
    if (!index || *index < 0 || *index >= quizzes.size())
        quizzes.append(std::move(preset));
    else
        quizzes[*index] = std::move(preset);
    save(std::nullopt, std::move(quizzes));
}

void InviteQuizNotifier::removeAt(int index) {
    const InviteQuizSettings& current = state();
    if (index < 0 || index >= current.quizzes.size())
        return;
    QList<QuizPreset> quizzes = current.quizzes;
    quizzes.removeAt(index);
    int lastUsed = current.lastUsedIndex;
    // With three quizzes and last used 2, removing index 0 moves that quiz to 1, so the index
    // drops to 1; removing index 2 resets it to 0.
    if (index < lastUsed)
        --lastUsed;
    else if (index == lastUsed)
        lastUsed = 0;
    save(std::nullopt, std::move(quizzes), lastUsed);
}

void InviteQuizNotifier::save(std::optional<bool> enabled, std::optional<QList<QuizPreset>> quizzes,
                              std::optional<int> lastUsedIndex) {
    // A reference to the live state: next must be complete before setState() replaces what it
    // refers to.
    const InviteQuizSettings& current = state();
    InviteQuizSettings next;
    next.quizzes = quizzes ? std::move(*quizzes) : current.quizzes;
    const bool turnedOff = enabled ? !*enabled : !current.enabled;
    next.enabled = !turnedOff && !next.quizzes.isEmpty();
    next.lastUsedIndex = lastUsedIndex.value_or(current.lastUsedIndex);
    setState(next);
    _prefs->setBool(enabledKey, next.enabled);
    _prefs->setString(listKey, QString::fromUtf8(next.listJson()));
    _prefs->setInt(lastUsedKey, next.lastUsedIndex);
}

} // namespace zeltavo
