#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <exception>
#include <optional>

namespace zeltavo {

// The canonical request an approval message carries as base64 of its JSON ("canon").
struct CanonicalRequest {
    // A JSON object whose "v" is 1.
    bool valid = false;
    QJsonObject object;
    // SHA-256 of the decoded bytes, JSON or not; none when "canon" is absent or not base64.
    std::optional<QByteArray> digest;
};

// Reads payload "canon"; any other type than text counts as absent.
CanonicalRequest canonicalRequestOf(const QJsonValue& canon);

// The record matches the request: its fingerprint is the digest, its action, max_uses and
// target_ref those of the request (absent equals null; lists and objects never match).
bool approvalMatchesRecord(const CanonicalRequest& request, const QJsonObject& record);
// ... and it names this room and this requester.
bool approvalVerified(const CanonicalRequest& request, const QJsonObject& record, const QString& roomId,
                      const QString& requesterUserId);
// A valid request with a key this version does not know.
bool approvalHasUnknownKeys(const CanonicalRequest& request);

// The catalog key of the action label: from the request when it names one, else the record's.
QString approvalActionKey(const CanonicalRequest& request, const std::optional<QJsonObject>& record);

// The record's text field, none when absent or not text.
std::optional<QString> recordText(const QJsonObject& record, const char* key);
// "pending" when absent or not text.
QString approvalStatusOf(const QJsonObject& record);
// A count of the record written as text; "—" when absent or not a number.
QString approvalCountText(const QJsonValue& value);
// The record's "expires_at" in local time, "Md" and "Hm" in `locale` joined by a blank; "—"
// when absent or unreadable.
QString approvalExpiryText(const QJsonValue& value, const QString& locale, const QTimeZone& zone);

// What the card shows below its scope line.
struct ApprovalFooter {
    enum Kind { buttons, needsUpdate, status };
    Kind kind = status;
    QString statusKey; // for status
    bool accent = false;
    bool revoke = false; // the granter's revoke button
    bool operator==(const ApprovalFooter&) const = default;
};
ApprovalFooter approvalFooterFor(const QString& status, bool isMine, bool loading, bool unknownKeys,
                                 bool signerIsMe);

// The snack bar key of a failed decision.
QString approvalDecideErrorKey(std::exception_ptr error);

} // namespace zeltavo
