#pragma once

#include "core/json/ordered_json.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace zeltavo {

// One saved quiz question with its answer; neither is empty. Texts are kept exactly as typed.
struct QuizPreset {
    QString question;
    QString answer;

    // A stored item: an object whose "q" and "a" are non-empty texts; anything else is none.
    static std::optional<QuizPreset> fromJson(const QJsonValue& item);
    // {"q":question,"a":answer}, in this order.
    OrderedJsonObject toJson() const;

    bool operator==(const QuizPreset&) const = default;
};

// The user's quiz set-up for new invites. A value: every change makes a new one. Every write
// keeps `enabled` false while there is no quiz.
struct InviteQuizSettings {
    bool enabled = false;
    QList<QuizPreset> quizzes;
    int lastUsedIndex = 0;

    bool active() const { return enabled && !quizzes.isEmpty(); }
    // The quiz at lastUsedIndex, the first one when that index is out of range, none without quizzes.
    std::optional<QuizPreset> defaultQuiz() const;

    // The stored list: a JSON array of the presets' stored forms, in list order.
    QByteArray listJson() const;
    // The presets of a stored list; unreadable text (not JSON, not an array) gives none, items
    // that are no preset are skipped.
    static std::optional<QList<QuizPreset>> parseList(const QString& text);

    bool operator==(const InviteQuizSettings&) const = default;
};

} // namespace zeltavo
