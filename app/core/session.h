#pragma once

#include "core/json/ordered_json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zeltavo {

// The signed-in identity of this device. An immutable value with no equality of its own:
// every change makes a new one.
class Session {
public:
    Session(QString userId, QString deviceId, QString nickname, QString accessToken,
            std::optional<QString> bio = std::nullopt, std::optional<QString> avatarUrl = std::nullopt);

    const QString& userId() const { return _userId; }
    const QString& deviceId() const { return _deviceId; }
    const QString& nickname() const { return _nickname; }
    const QString& accessToken() const { return _accessToken; }
    const std::optional<QString>& bio() const { return _bio; }
    const std::optional<QString>& avatarUrl() const { return _avatarUrl; }

    // Reads the server's sign-up or link answer, or the stored form. Throws FormatError when a
    // required key is not a text, or "bio"/"avatar_url" is present but neither text nor null.
    static Session fromJson(const QJsonObject& json);
    // All six keys in a fixed order; absent bio and avatar URL are written as null.
    OrderedJsonObject toJson() const;
    QByteArray toJsonText() const { return toJson().toJson(); }

    Session withAccessToken(const QString& token) const;
    // Applies a user object from the server: keeps ids and token, takes the nickname when it is
    // a text, and bio and avatar URL as given (absent or null clears them).
    Session mergeUser(const QJsonObject& user) const;

private:
    QString _userId;
    QString _deviceId;
    QString _nickname;
    QString _accessToken;
    std::optional<QString> _bio;
    std::optional<QString> _avatarUrl;
};

} // namespace zeltavo
