// Approvals (a request in a room that another member grants or denies) and owner bindings (an
// agent bound to an account through a bind code). Each decision is signed with the deciding
// device's registered signing key over bytes this server rebuilds; a signature that does not
// verify is refused with 403 "invalid_signature".
#include "test_server.h"

#include "json_input.h"
#include "request_error.h"
#include "server_state.h"
#include "signatures.h"

#include <QCryptographicHash>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>

#include <memory>

namespace zeltavo {

using namespace testserver;
using Method = QHttpServerRequest::Method;

namespace {

// Ten minutes, counted from offerBinding; both the lookup and the acceptance must fall within it.
constexpr int bindCodeLifetimeSecs = 10 * 60;
constexpr int maxSignatureLength = 1024;

// Returns the base64 text as it was sent, which is also the form kept on the approval or binding.
// The decoding here only rejects text that yields no bytes, such as "!!!!"; whether the signature
// matches is left to requireSignedBy.
QString signatureFrom(const QJsonObject& body) {
    const QString signature = requireString(body, QStringLiteral("signature"), maxSignatureLength);
    if (signature.isEmpty() || QByteArray::fromBase64(signature.toLatin1()).isEmpty())
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "signature"}});
    return signature;
}

// The labels that open the signed layouts; the client's must be the same.
constexpr QByteArrayView approvalGrantLabel{"zeltavo-approval-grant-v1"};
// The two labels differ so that a signature made over one layout cannot verify as the other.
constexpr QByteArrayView ownerBindingLabel{"zeltavo-owner-binding-v1"};

// The 16 bytes of one of this server's UUIDs.
QByteArray uuidBytes(const QString& uuid) {
    // Strips the hyphens and decodes the 32 hex digits, so "123e4567-e89b-12d3-a456-426614174000"
    // becomes the 16 bytes 12 3e 45 67 and so on. The signed layouts have no length fields and
    // depend on this fixed size.
    QString hex = uuid;
    hex.remove(QLatin1Char('-'));
    const QByteArray raw = QByteArray::fromHex(hex.left(32).toLatin1());
    // A wrong size means a stored id is not a UUID. The client did not cause that, hence 500
    // rather than 400.
    if (raw.size() != 16)
        throw RequestError(500, QStringLiteral("internal"));
    return raw;
}

// Rebuilds the signed bytes from the stored approval and the authenticated caller, so the request
// supplies only the signature. The layout is the 25-byte label, four ids of 16 bytes, the 32-byte
// SHA-256 fingerprint, one decision byte and the challenge, which therefore starts at offset 122.
QByteArray grantBytes(const Approval& approval, const Caller& signer, bool grant) {
    QByteArray out = approvalGrantLabel.toByteArray();
    out += uuidBytes(approval.id);
    out += uuidBytes(approval.roomId);
    out += uuidBytes(signer.userId());
    out += uuidBytes(signer.deviceId());
    out += QByteArray::fromBase64(approval.fingerprint.toLatin1());
    // Signing the decision keeps a signature for a denial (0) from being accepted as a grant (1).
    out += char(grant ? 1 : 0);
    out += QByteArray::fromBase64(approval.challenge.toLatin1());
    return out;
}

// The order is binding, owner, agent. The owner is the caller who is accepting, since ownerUserId
// is not filled in until the signature has been verified.
QByteArray bindingBytes(const OwnerBinding& binding, const Caller& owner) {
    QByteArray out = ownerBindingLabel.toByteArray();
    out += uuidBytes(binding.id);
    out += uuidBytes(owner.userId());
    out += uuidBytes(binding.agentId);
    const auto generation = static_cast<quint32>(binding.generation);
    // Writes the generation as four bytes, highest first, whatever the byte order of the machine:
    // 258 becomes 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((generation >> shift) & 0xff);
    out += QByteArray::fromBase64(binding.challenge.toLatin1());
    return out;
}

// No timer runs for approvals; the status turns to "expired" when someone next looks. Only a
// pending approval changes, so one granted in time stays granted after expiresAt has passed.
void refresh(Approval& approval) {
    if (approval.status == QLatin1String("pending") && approval.expiresAt < QDateTime::currentDateTimeUtc())
        approval.status = QStringLiteral("expired");
}

} // namespace

// Needs _http to exist already. The handlers keep a pointer to this server, so it must outlive
// them. Each handler runs inside guarded, which supplies the Caller that the methods below check
// rights against.
void TestServer::registerApprovalRoutes() {
    QHttpServer& http = *_http;
    using Req = const QHttpServerRequest&;
    using Arg = const QString&;
    http.route("/v1/approvals/<arg>", Method::Get, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return getApproval(c, id); });
    });
    http.route("/v1/approvals/<arg>/grant", Method::Post, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return decideApproval(c, id, true, r); });
    });
    // Grant and deny share decideApproval and differ only in the flag, which also ends up in the
    // signed bytes.
    http.route("/v1/approvals/<arg>/deny", Method::Post, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return decideApproval(c, id, false, r); });
    });
    http.route("/v1/approvals/<arg>/revoke", Method::Post, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return revokeApproval(c, id); });
    });
    http.route("/v1/owner-bindings/code/<arg>", Method::Get, [this](Arg code, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return resolveBindCode(c, code); });
    });
    http.route("/v1/owner-bindings", Method::Post, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return acceptBinding(c, r); });
    });
    http.route("/v1/owner-bindings/mine", Method::Get, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return myBindings(c); });
    });
    http.route("/v1/owner-bindings/<arg>", Method::Delete, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return revokeBinding(c, id); });
    });
}

// ---- approvals -----------------------------------------------------------------------------

Approval& TestServer::requireVisibleApproval(const Caller& caller, const QString& approvalId) {
    // The routes that read or change an approval start here. The result refers to the stored
    // entry, so what decideApproval and revokeApproval write to it is kept without a further step.
    const auto it = _state->approvals.find(approvalId);
    if (it == _state->approvals.end())
        throw RequestError(404, QStringLiteral("approval_not_found"));
    // Only members of the approval's room see it or act on it.
    requireMemberRoom(caller, it->second.roomId);
    // Done before the caller sees the approval, so the status checks that follow can rely on
    // "expired" being up to date.
    refresh(it->second);
    return it->second;
}

// The signer is null until someone decides. The stored signature and the signer's device id are
// not part of this object.
QJsonObject TestServer::approvalJson(const Approval& approval) const {
    return {
        {"id", approval.id},
        {"room_id", approval.roomId},
        {"requester_user_id", approval.requesterUserId},
        {"fingerprint", approval.fingerprint},
        {"action", approval.action},
        {"max_uses", approval.maxUses},
        {"target_ref", approval.targetRef},
        {"status", approval.status},
        {"signer_user_id",
         approval.signerUserId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(approval.signerUserId)},
        {"used", approval.used},
        {"expires_at", isoTime(approval.expiresAt)},
        {"challenge", approval.challenge},
        {"inserted_at", isoTime(approval.insertedAt)},
    };
}

TestServer::Response TestServer::getApproval(const Caller& caller, const QString& approvalId) {
    // Counted before the checks, so reads of an unknown approval or by someone outside the room
    // are included.
    ++_approvalReads[approvalId];
    return Response(approvalJson(requireVisibleApproval(caller, approvalId)));
}

TestServer::Response TestServer::decideApproval(const Caller& caller, const QString& approvalId, bool grant,
                                                const Request& request) {
    // The checks run from who may decide, through the form of the body, to the state of the
    // approval. A malformed signature therefore gets 400 even when the approval is already closed.
    Approval& approval = requireVisibleApproval(caller, approvalId);
    // The member who asked cannot decide, not even to deny; it takes another member of the room.
    if (approval.requesterUserId == caller.userId())
        throw RequestError(403, QStringLiteral("not_allowed"));
    const QString signature = signatureFrom(bodyObject(request.body()));
    // Tested before the general check below, which would otherwise answer 409 for an expired
    // approval and hide why it closed.
    if (approval.status == QLatin1String("expired"))
        throw RequestError(410, QStringLiteral("approval_expired"));
    if (approval.status != QLatin1String("pending"))
        throw RequestError(409, QStringLiteral("approval_closed"));
    // The last step that can refuse the decision, placed before the first change, so a bad
    // signature leaves the approval pending and it can be tried again.
    requireSignedBy(caller, grantBytes(approval, caller, grant), signature);
    approval.status = grant ? QStringLiteral("granted") : QStringLiteral("denied");
    approval.signerUserId = caller.userId();
    approval.signerDeviceId = caller.deviceId();
    approval.signature = signature;
    // The event carries only the id, so a client that wants the new status has to fetch the
    // approval.
    broadcast(approval.roomId, QStringLiteral("approval:update"), {{"approval_id", approval.id}});
    return Response(approvalJson(approval));
}

TestServer::Response TestServer::revokeApproval(const Caller& caller, const QString& approvalId) {
    Approval& approval = requireVisibleApproval(caller, approvalId);
    // Pending, denied, expired and already revoked approvals all end here, so a second revoke gets
    // 409 rather than success.
    if (approval.status != QLatin1String("granted"))
        throw RequestError(409, QStringLiteral("approval_closed"));
    // Only the member who granted it takes it back.
    if (approval.signerUserId != caller.userId())
        throw RequestError(403, QStringLiteral("not_allowed"));
    approval.status = QStringLiteral("revoked");
    broadcast(approval.roomId, QStringLiteral("approval:update"), {{"approval_id", approval.id}});
    return Response(QJsonObject{});
}

QString TestServer::createApproval(const QString& roomId, const QString& requesterUserId,
                                   const QByteArray& canonical, std::chrono::seconds ttl) {
    // Without a known room that has the requester as a member, nothing is created and the returned
    // id is empty, so a caller should check for that.
    const auto room = _state->rooms.find(roomId);
    if (room == _state->rooms.end() || !room->second.member(requesterUserId))
        return {};
    // Bytes that are not a JSON object give an empty object here. The approval is still created,
    // with its three descriptive fields null.
    const QJsonObject canon = QJsonDocument::fromJson(canonical).object();
    const QString id = newId();
    // Indexing creates the entry. The status is not set below, so it comes from Approval's own
    // default, and only a "pending" approval can be decided.
    Approval& approval = _state->approvals[id];
    approval.id = id;
    approval.roomId = roomId;
    approval.requesterUserId = requesterUserId;
    approval.action = canon.value(QStringLiteral("action"));
    approval.maxUses = canon.value(QStringLiteral("max_uses"));
    approval.targetRef = canon.value(QStringLiteral("target"));
    // A missing key reads as undefined, and QJsonObject drops undefined values. Turning them into
    // null keeps the keys in approvalJson: {"action":"x"} yields "max_uses" and "target_ref" as
    // null.
    for (QJsonValue* value : {&approval.action, &approval.maxUses, &approval.targetRef})
        if (value->isUndefined())
            *value = QJsonValue::Null;
    // Hashes the bytes exactly as passed in, not the parsed object, so different spacing or key
    // order gives a different fingerprint.
    approval.fingerprint =
        QString::fromLatin1(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toBase64());
    approval.challenge = randomBase64(32);
    approval.insertedAt = QDateTime::currentDateTimeUtc();
    // A negative ttl creates an approval that has already expired and turns so on its first read.
    approval.expiresAt = approval.insertedAt.addSecs(ttl.count());
    return id;
}

void TestServer::expireApproval(const QString& approvalId) {
    const auto it = _state->approvals.find(approvalId);
    // Goes a full second back because refresh compares with a strict "less than". The status
    // itself changes at the next read, and only if it is still pending.
    if (it != _state->approvals.end())
        it->second.expiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
}

// ---- owner bindings ------------------------------------------------------------------------

QJsonObject TestServer::bindingJson(const OwnerBinding& binding) const {
    // The code, the challenge and the signature stay out of this object; resolveBindCode hands out
    // the challenge on its own. The owner is null until the binding is accepted.
    return {
        {"id", binding.id},
        {"agent", QJsonObject{{"id", binding.agentId}, {"nickname", binding.agentNickname}}},
        {"generation", binding.generation},
        {"status", binding.status},
        {"owner_user_id",
         binding.ownerUserId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(binding.ownerUserId)},
        {"inserted_at", isoTime(binding.insertedAt)},
    };
}

TestServer::Response TestServer::resolveBindCode(const Caller& caller, const QString& code) {
    // Goes from code to id to binding. A code missing from the index yields an empty id, which
    // matches no binding, so one check covers both lookups.
    const auto it = _state->bindings.find(_state->bindingByCode.value(code.trimmed().toLower()));
    if (it == _state->bindings.end())
        throw RequestError(404, QStringLiteral("bind_code_not_found"));
    OwnerBinding& binding = it->second;
    // An expired or taken code is as unknown as a wrong one.
    if (binding.status != QLatin1String("offered") || binding.codeExpiresAt < QDateTime::currentDateTimeUtc())
        throw RequestError(404, QStringLiteral("bind_code_not_found"));
    // acceptBinding demands this mark. Several accounts may look up the same code and be recorded;
    // the first to accept gets the binding and the others then receive 409.
    binding.resolvedBy.insert(caller.userId());
    return Response(QJsonObject{
        {"binding_id", binding.id},
        {"generation", binding.generation},
        {"challenge", binding.challenge},
        {"agent", QJsonObject{{"id", binding.agentId}, {"nickname", binding.agentNickname}}},
        {"expires_at", isoTime(binding.codeExpiresAt)},
    });
}

TestServer::Response TestServer::acceptBinding(const Caller& caller, const Request& request) {
    const QJsonObject body = bodyObject(request.body());
    const QString bindingId = requireString(body, QStringLiteral("binding_id"), 64);
    const QString signature = signatureFrom(body);
    const auto it = _state->bindings.find(bindingId);
    if (it == _state->bindings.end())
        throw RequestError(404, QStringLiteral("binding_not_found"));
    OwnerBinding& binding = it->second;
    // The binding id is handed out only with the code: whoever did not look the code up has no
    // business accepting it.
    if (!binding.resolvedBy.contains(caller.userId()))
        throw RequestError(403, QStringLiteral("not_allowed"));
    if (binding.status != QLatin1String("offered"))
        throw RequestError(409, QStringLiteral("binding_closed"));
    // Covers a code that ran out between lookup and acceptance. This caller has already seen the
    // offer, so the answer can say so instead of pretending that it is unknown.
    if (binding.codeExpiresAt < QDateTime::currentDateTimeUtc())
        throw RequestError(410, QStringLiteral("bind_code_expired"));
    // The signature covers the generation and challenge from resolveBindCode along with the
    // caller's own id. Nothing has changed yet, so after a refusal the offer stays open.
    requireSignedBy(caller, bindingBytes(binding, caller), signature);
    binding.status = QStringLiteral("active");
    binding.ownerUserId = caller.userId();
    binding.signature = signature;
    // Frees the code for a later offer. The binding itself stays reachable through its id.
    _state->bindingByCode.remove(binding.code);
    return Response(QJsonObject{{"binding", bindingJson(binding)}});
}

TestServer::Response TestServer::myBindings(const Caller& caller) {
    QJsonArray bindings;
    // A revoked binding keeps its owner id, so the status has to be tested as well as the owner.
    for (const auto& [id, binding] : _state->bindings)
        if (binding.ownerUserId == caller.userId() && binding.status == QLatin1String("active"))
            bindings.append(bindingJson(binding));
    return Response(QJsonObject{{"bindings", bindings}});
}

TestServer::Response TestServer::revokeBinding(const Caller& caller, const QString& bindingId) {
    const auto it = _state->bindings.find(bindingId);
    if (it == _state->bindings.end())
        throw RequestError(404, QStringLiteral("binding_not_found"));
    // An offered binding has no owner yet, so this refuses everyone until it is accepted. The
    // owner may revoke repeatedly and gets success each time.
    if (it->second.ownerUserId != caller.userId())
        throw RequestError(403, QStringLiteral("not_allowed"));
    it->second.status = QStringLiteral("revoked");
    return Response(QJsonObject{});
}

TestServer::BindOffer TestServer::offerBinding(const QString& agentNickname) {
    const QString id = newId();
    OwnerBinding& binding = _state->bindings[id];
    binding.id = id;
    // Checks against the index, which still holds expired codes but no longer accepted ones. The
    // new code is added to it only at the end, so the loop does not collide with itself.
    do {
        binding.code = newCode();
    } while (_state->bindingByCode.contains(binding.code));
    binding.agentId = newId();
    // An empty argument leaves the nickname that OwnerBinding starts with. Status and generation
    // also keep their defaults, and the status must be "offered" for the code to resolve.
    if (!agentNickname.isEmpty())
        binding.agentNickname = agentNickname;
    binding.challenge = randomBase64(32);
    binding.insertedAt = QDateTime::currentDateTimeUtc();
    binding.codeExpiresAt = binding.insertedAt.addSecs(bindCodeLifetimeSecs);
    _state->bindingByCode.insert(binding.code, id);
    return {binding.code, binding.id, binding.agentId};
}

void TestServer::expireBindCode(const QString& code) {
    // Takes the code exactly as offerBinding returned it, without the trimming and lower-casing of
    // resolveBindCode. Once the binding is accepted its code is out of the index, and the call
    // does nothing.
    const auto it = _state->bindings.find(_state->bindingByCode.value(code));
    if (it != _state->bindings.end())
        it->second.codeExpiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
}

// Unknown, offered and revoked bindings all give an empty optional. The status must be tested
// because a revoked binding still carries its former owner.
std::optional<QString> TestServer::bindingOwner(const QString& bindingId) const {
    const auto it = _state->bindings.find(bindingId);
    if (it == _state->bindings.end() || it->second.status != QLatin1String("active"))
        return std::nullopt;
    return it->second.ownerUserId;
}

} // namespace zeltavo
