/*
 * Decodes the request an approval message carries, compares it with a stored record and picks the
 * texts and footer to show for the pair. The path starts at canonicalRequestOf, whose result feeds
 * the matching, the unknown-key check and the action label. approvalVerified builds on
 * approvalMatchesRecord and adds the room and the requester. Most answers are catalog keys that
 * still need translating, while counts and expiry come back as finished text. The functions keep
 * no state between calls.
 */
#include "features/approvals/approval_rules.h"

#include "core/api/http_client.h"
#include "core/base64.h"
#include "features/shared/time_format.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTimeZone>

#include <array>
#include <cmath>
#include <memory>

namespace zeltavo {

namespace {

// A key missing from this list makes approvalHasUnknownKeys true, which turns a pending card's
// buttons into the needsUpdate footer. The array size has to grow with the list.
constexpr std::array<const char*, 11> knownKeys = {"v",       "action",        "target",       "requester",
                                                   "room_id", "approver_axis", "envelope_ref", "work_id",
                                                   "ttl",     "max_uses",      "nonce"};

// Texts, numbers, truth values and null by value (absent is null); lists and objects never.
bool sameScalar(const QJsonValue& a, const QJsonValue& b) {
    const auto scalar = [](const QJsonValue& v) { return !v.isArray() && !v.isObject(); };
    if (!scalar(a) || !scalar(b))
        return false;
    // QJsonValue treats undefined and null as different types, so a field absent on one side and
    // null on the other would not compare equal without this step. Types still count afterwards:
    // the number 1 does not equal the text "1".
    const QJsonValue left = a.isUndefined() ? QJsonValue(QJsonValue::Null) : a;
    const QJsonValue right = b.isUndefined() ? QJsonValue(QJsonValue::Null) : b;
    return left == right;
}

} // namespace

CanonicalRequest canonicalRequestOf(const QJsonValue& canon) {
    CanonicalRequest request;
    if (!canon.isString())
        return request;
    const std::optional<QByteArray> bytes = decodeBase64(canon.toString(), Base64Alphabet::standard);
    if (!bytes)
        return request;
    // Hashed over the decoded bytes before any parsing, so key order and white space count.
    // Hashing re-serialized JSON could give another digest for the same request.
    request.digest = QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return request;
    // The object is kept even when the version check below fails: with "v" at 2 it is filled and
    // valid stays false. Readers therefore have to check valid before they use it.
    request.object = doc.object();
    const QJsonValue v = request.object.value(QStringLiteral("v"));
    request.valid = v.isDouble() && v.toDouble() == 1.0;
    return request;
}

bool approvalMatchesRecord(const CanonicalRequest& request, const QJsonObject& record) {
    if (!request.valid || !request.digest)
        return false;
    const QJsonValue fingerprint = record.value(QStringLiteral("fingerprint"));
    // The fingerprint has to be standard base64 with padding, 44 characters for the 32 digest
    // bytes. The same digest written in hex does not match.
    if (!fingerprint.isString() || fingerprint.toString() != QString::fromLatin1(request.digest->toBase64()))
        return false;
    const QJsonObject& canon = request.object;
    return sameScalar(record.value(QStringLiteral("action")), canon.value(QStringLiteral("action"))) &&
           sameScalar(record.value(QStringLiteral("max_uses")), canon.value(QStringLiteral("max_uses"))) &&
           sameScalar(record.value(QStringLiteral("target_ref")), canon.value(QStringLiteral("target")));
}

bool approvalVerified(const CanonicalRequest& request, const QJsonObject& record, const QString& roomId,
                      const QString& requesterUserId) {
    // recordText gives an optional, and an empty optional equals no QString. A record without
    // "room_id" therefore fails even against an empty roomId.
    return approvalMatchesRecord(request, record) && recordText(record, "room_id") == roomId &&
           recordText(record, "requester_user_id") == requesterUserId;
}

bool approvalHasUnknownKeys(const CanonicalRequest& request) {
    // False here means "not checked", not "all keys known"; an invalid request has to be caught
    // through valid.
    if (!request.valid)
        return false;
    for (auto it = request.object.begin(); it != request.object.end(); ++it) {
        const QString key = it.key();
        if (std::none_of(knownKeys.begin(), knownKeys.end(),
                         [&](const char* k) { return key == QLatin1String(k); }))
            return true;
    }
    return false;
}

QString approvalActionKey(const CanonicalRequest& request, const std::optional<QJsonObject>& record) {
    QJsonValue action;
    // The record is asked only when the request is invalid or has no "action" at all. An "action"
    // in the request that is not text still wins, reads as an empty string and ends in
    // approvalActionOutside.
    if (request.valid && request.object.contains(QStringLiteral("action")))
        action = request.object.value(QStringLiteral("action"));
    else if (record)
        action = record->value(QStringLiteral("action"));
    if (action.toString() == QLatin1String("room.invite.create"))
        return QStringLiteral("approvalActionInvite");
    if (action.toString() == QLatin1String("room.pin.set"))
        return QStringLiteral("approvalActionPin");
    return QStringLiteral("approvalActionOutside");
}

std::optional<QString> recordText(const QJsonObject& record, const char* key) {
    const QJsonValue value = record.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QString approvalStatusOf(const QJsonObject& record) {
    return recordText(record, "status").value_or(QStringLiteral("pending"));
}

QString approvalCountText(const QJsonValue& value) {
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return QStringLiteral("—");
    const double n = value.toDouble();
    // Whole numbers below 9e15 are under 2^53, where a double holds them exactly, so the cast
    // loses nothing: 3.0 gives "3". Others take the general format with six significant digits:
    // 2.5 gives "2.5" and 1e16 gives "1e+16".
    if (n == std::floor(n) && std::abs(n) < 9e15)
        return QString::number(qint64(n));
    return QString::number(n);
}

QString approvalExpiryText(const QJsonValue& value, const QString& locale, const QTimeZone& zone) {
    if (!value.isString())
        return QStringLiteral("—");
    const QDateTime instant = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!instant.isValid())
        return QStringLiteral("—");
    // Date and time go through the same clock, so both halves of the text refer to one zone.
    LocalClock clock;
    clock.zone = zone;
    return formatSkeletonIn(instant, locale, "Md", clock) + u' ' +
           formatSkeletonIn(instant, locale, "Hm", clock);
}

ApprovalFooter approvalFooterFor(const QString& status, bool isMine, bool loading, bool unknownKeys,
                                 bool signerIsMe) {
    const bool pending = status == QLatin1String("pending");
    // Buttons need all four conditions. With unknown keys the next case takes over, and it does so
    // for the user's own request and while loading too.
    if (pending && !isMine && !loading && !unknownKeys)
        return {ApprovalFooter::buttons, QString(), false, false};
    if (pending && unknownKeys)
        return {ApprovalFooter::needsUpdate, QString(), false, false};
    if (status == QLatin1String("granted"))
        return {ApprovalFooter::status, QStringLiteral("approvalStatusGranted"), true, signerIsMe};
    if (status == QLatin1String("denied"))
        return {ApprovalFooter::status, QStringLiteral("approvalStatusDenied"), false, false};
    if (status == QLatin1String("expired"))
        return {ApprovalFooter::status, QStringLiteral("approvalStatusExpired"), false, false};
    if (status == QLatin1String("revoked"))
        return {ApprovalFooter::status, QStringLiteral("approvalStatusRevoked"), false, false};
    // Reached by a pending request without unknown keys that is the user's own or still loading,
    // and by a status none of the cases above names.
    return {ApprovalFooter::status, QStringLiteral("approvalTapToSign"), false, false};
}

QString approvalDecideErrorKey(std::exception_ptr error) {
    try {
        // Rethrowing is the way to get at the type behind an exception_ptr. The pointer must not
        // be null, since rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const HttpError& e) {
        // An HttpError without a status becomes 0, matches neither case below and ends as
        // approvalFailed.
        const int status = e.status().value_or(0);
        if (status == 403 || status == 422)
            return QStringLiteral("approvalNotQualified");
        if (status == 410)
            return QStringLiteral("approvalStatusExpired");
        return QStringLiteral("approvalFailed");
    } catch (...) {
        return QStringLiteral("approvalFailed");
    }
}

} // namespace zeltavo
