/*
 * Reads, writes and updates the signed-in identity. fromJson and mergeUser share the same checked
 * text readers, which throw FormatError on a wrong type, and toJson writes the keys that fromJson
 * reads, so a stored session can be loaded again. Updates work on a copy and leave the original
 * untouched.
 */
#include "core/session.h"

#include "platform/error.h"

namespace zeltavo {

namespace {

// A missing key yields an undefined value, which fails the same test as a wrong type. An empty
// text is accepted.
QString requiredText(const QJsonObject& json, const char* key) {
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isString())
        throw FormatError(QStringLiteral("session: \"%1\" must be a text").arg(QLatin1String(key)));
    return v.toString();
}

std::optional<QString> optionalText(const QJsonObject& json, const char* key) {
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw FormatError(QStringLiteral("session: \"%1\" must be a text or null").arg(QLatin1String(key)));
    return v.toString();
}

// Writes an explicit null rather than dropping the key, so the output has the same keys for every
// session.
OrderedJsonValue orNull(const std::optional<QString>& text) {
    return text ? OrderedJsonValue(*text) : OrderedJsonValue::null();
}

} // namespace

Session::Session(QString userId, QString deviceId, QString nickname, QString accessToken,
                 std::optional<QString> bio, std::optional<QString> avatarUrl)
    : _userId(std::move(userId)), _deviceId(std::move(deviceId)), _nickname(std::move(nickname)),
      _accessToken(std::move(accessToken)), _bio(std::move(bio)), _avatarUrl(std::move(avatarUrl)) {}

Session Session::fromJson(const QJsonObject& json) {
    // Read into locals first: the order of evaluation of constructor arguments is unspecified,
    // and the first missing key should be the one reported.
    QString userId = requiredText(json, "user_id");
    QString deviceId = requiredText(json, "device_id");
    QString nickname = requiredText(json, "nickname");
    QString token = requiredText(json, "access_token");
    std::optional<QString> bio = optionalText(json, "bio");
    std::optional<QString> avatar = optionalText(json, "avatar_url");
    return Session(std::move(userId), std::move(deviceId), std::move(nickname), std::move(token),
                   std::move(bio), std::move(avatar));
}

// The access token is written in plain text with the rest, so the result is as secret as the
// token.
OrderedJsonObject Session::toJson() const {
    return OrderedJsonObject{
        {QStringLiteral("user_id"), _userId},    {QStringLiteral("device_id"), _deviceId},
        {QStringLiteral("nickname"), _nickname}, {QStringLiteral("access_token"), _accessToken},
        {QStringLiteral("bio"), orNull(_bio)},   {QStringLiteral("avatar_url"), orNull(_avatarUrl)},
    };
}

Session Session::withAccessToken(const QString& token) const {
    Session copy = *this;
    copy._accessToken = token;
    return copy;
}

// Expects the full user object, not a partial change: {"bio": "x"} alone keeps the nickname but
// clears the avatar URL.
Session Session::mergeUser(const QJsonObject& user) const {
    // The fields are checked before anything is copied. An absent or null nickname keeps the old
    // one, while a number throws.
    std::optional<QString> nickname = optionalText(user, "nickname");
    std::optional<QString> bio = optionalText(user, "bio");
    std::optional<QString> avatar = optionalText(user, "avatar_url");
    Session copy = *this;
    if (nickname)
        copy._nickname = *nickname;
    copy._bio = std::move(bio);
    copy._avatarUrl = std::move(avatar);
    return copy;
}

} // namespace zeltavo
