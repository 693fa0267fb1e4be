/*
 * Converts quizzes to and from their stored JSON text and picks the quiz to offer by default.
 * Parsing is strict about the whole text but lenient about its items, so one bad item does not
 * cost the user the others.
 */
#include "core/settings/invite_quiz_settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace zeltavo {

std::optional<QuizPreset> QuizPreset::fromJson(const QJsonValue& item) {
    if (!item.isObject())
        return std::nullopt;
    const QJsonObject object = item.toObject();
    const QJsonValue q = object.value(QStringLiteral("q"));
    const QJsonValue a = object.value(QStringLiteral("a"));
    // A missing key yields an undefined value, which fails isString() just as a wrong type does.
    if (!q.isString() || !a.isString() || q.toString().isEmpty() || a.toString().isEmpty())
        return std::nullopt;
    return QuizPreset{q.toString(), a.toString()};
}

OrderedJsonObject QuizPreset::toJson() const {
    return OrderedJsonObject{{QStringLiteral("q"), question}, {QStringLiteral("a"), answer}};
}

std::optional<QuizPreset> InviteQuizSettings::defaultQuiz() const {
    if (quizzes.isEmpty())
        return std::nullopt;
    if (lastUsedIndex < 0 || lastUsedIndex >= quizzes.size())
        return quizzes.first();
    return quizzes.at(lastUsedIndex);
}

QByteArray InviteQuizSettings::listJson() const {
    OrderedJsonArray array;
    for (const QuizPreset& preset : quizzes)
        array.append(preset.toJson());
    return array.toJson();
}

std::optional<QList<QuizPreset>> InviteQuizSettings::parseList(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<QuizPreset> presets;
    // Skipped items close the gap: if the second of three is bad, the third lands at index 1, and
    // a last-used index of 2 then makes defaultQuiz() return the first.
    for (const QJsonValue& item : document.array())
        if (std::optional<QuizPreset> preset = QuizPreset::fromJson(item))
            presets.append(std::move(*preset));
    return presets;
}

} // namespace zeltavo
