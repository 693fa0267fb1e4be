/*
 * Lays out the exact bytes for approval grants, owner bindings and link codes. Each layout starts
 * with its own context label, so one kind cannot pass for another, and ends with the caller's
 * challenge or nonce. Field order and widths are the format: changing either changes the bytes for
 * the same input.
 */
#include "core/approval_bytes.h"

#include "platform/error.h"

namespace zeltavo {

namespace {

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

QByteArray label(std::string_view text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

// Hyphens are dropped and either letter case is accepted, so differently written forms of one UUID
// give the same 16 bytes. Each digit pair makes one byte: "a7" is 10 * 16 + 7 = 167.
QByteArray uuidRaw(const QString& uuid) {
    QString hex = uuid;
    hex.remove(QLatin1Char('-'));
    if (hex.size() < 32)
        throw RangeError(QStringLiteral("UUID text has fewer than 32 digits"));
    QByteArray raw(16, '\0');
    for (int i = 0; i < 16; ++i) {
        const int high = hexValue(hex[2 * i]);
        const int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            throw FormatError(QStringLiteral("UUID text is not hexadecimal"));
        raw[i] = char((high << 4) | low);
    }
    return raw;
}

QByteArray grantBytes(const GrantBytesArgs& args) {
    const QByteArray approvalId = uuidRaw(args.approvalId);
    const QByteArray roomId = uuidRaw(args.roomId);
    const QByteArray userId = uuidRaw(args.signerUserId);
    const QByteArray deviceId = uuidRaw(args.signerDeviceId);
    // The digest goes in without a length prefix, so a fixed size keeps the decision byte and
    // challenge at fixed offsets.
    if (args.requestDigest.size() != 32)
        throw RangeError(QStringLiteral("request digest must be 32 bytes"));

    QByteArray out;
    out.reserve(122 + args.challenge.size());
    out += label(approvalGrantContext);
    out += approvalId;
    out += roomId;
    out += userId;
    out += deviceId;
    out += args.requestDigest;
    out += char(args.grant ? 1 : 0);
    out += args.challenge;
    return out;
}

QByteArray bindingBytes(const BindingBytesArgs& args) {
    const QByteArray bindingId = uuidRaw(args.bindingId);
    const QByteArray ownerId = uuidRaw(args.ownerUserId);
    const QByteArray agentId = uuidRaw(args.agentId);
    const auto generation = static_cast<std::uint32_t>(args.generation);

    QByteArray out;
    out.reserve(76 + args.challenge.size());
    out += label(ownerBindingContext);
    out += bindingId;
    out += ownerId;
    out += agentId;
    // Big-endian on every platform: generation 258 is written as 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((generation >> shift) & 0xff);
    out += args.challenge;
    return out;
}

// Unlike the other two layouts, ids go in as their text, so letter case and hyphens change the
// result.
QByteArray linkCodeBytes(const QString& userId, const QString& deviceId, const QByteArray& nonce) {
    QByteArray out = label(linkCodeContext);
    out += userId.toUtf8();
    out += deviceId.toUtf8();
    out += nonce;
    return out;
}

} // namespace zeltavo
