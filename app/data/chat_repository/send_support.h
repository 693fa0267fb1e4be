#pragma once

#include "core/json/ordered_json.h"
#include "data/chat_repository/chat_repository.h"
#include "platform/error.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

// Small pieces shared by the send paths of the repository (texts and media).
namespace zeltavo::send_support {

// A disposed repository writes nothing; the caller must not take the message as sent or queued.
inline void requireLive(const ChatRepository& repo) {
    if (repo.disposed())
        throw Error(QStringLiteral("repository disposed"));
}

inline QJsonObject plainObject(const OrderedJsonObject& object) {
    return QJsonDocument::fromJson(object.toJson()).object();
}

inline std::optional<qint64> versionOf(const OrderedJsonObject& envelope) {
    const OrderedJsonValue* v = envelope.firstMember("v");
    return v ? v->integer() : std::nullopt;
}

} // namespace zeltavo::send_support
