// Approvals and owner bindings: an agent in a room asks for approval, a member grants, denies
// or revokes it; an agent offers itself with a bind code, the user binds it and unbinds it.
// Decisions that the server takes are signed for real; refusals checked before the signature
// carry any base64 text.
#include "contract_fixture.h"

#include "core/approval_bytes.h"
#include "test_signer.h"

#include <QCryptographicHash>

#include <map>

namespace zeltavo::test {
namespace {

// Adds what approval tests share: a room with an agent that can ask, requests filed straight on
// the test server, and decision signatures made with a key per device. A test calls room first,
// then request, and signs with decisionSignature.
class ApprovalsContract : public ApiContractTest {
protected:
    // Ada's room with an agent account in it that files approval requests.
    struct Room {
        Account ada;
        Account agent;
        QString roomId;
    };
    Room room() {
        // The room id is left empty here and filled in once Ada has created the room.
        Room r{signUp(QStringLiteral("Ada")), signUp(QStringLiteral("Agent")), {}};
        r.roomId = runTask(r.ada.api.createRoom(QStringLiteral("Ops"))).value("id").toString();
        const QString code = runTask(r.ada.api.createInvite(r.roomId, false, 5)).value("code").toString();
        // A non-fatal check, because the fatal ASSERT macros only work in functions returning
        // void. After a failed join the room is still returned, without the agent in it.
        EXPECT_TRUE(runTask(r.agent.api.joinRoom(code)).has_value());
        return r;
    }
    // Files a request in the agent's name and returns its id. The JSON text is passed on byte for
    // byte, and its digest is taken over exactly these bytes.
    QString request(const Room& r,
                    const QByteArray& canonical = R"({"action":"deploy","max_uses":1,"target":"prod"})") {
        return server().createApproval(r.roomId, r.agent.userId(), canonical);
    }
    // Base64 of 64 equal bytes, made with no key. Each call that passes it is expected to be
    // refused.
    const QString kSignature = b64(QByteArray(64, '\x5a'));

    // The account's device signing key, registered on first use.
    const TestSigner& signerOf(const Account& who) {
        // try_emplace makes a new signer only when the device id is not in the map yet, so a
        // second decision from the same device finds the same key.
        const auto [it, fresh] = _signers.try_emplace(who.deviceId());
        // Only a fresh key is sent to the server, once per device; sending it on each call would
        // be needless.
        if (fresh) {
            EXPECT_TRUE(runTask(who.api.putSigningKey(it->second.publicKeyB64())));
        }
        // A std::map does not move its entries, so the reference stays valid when other devices
        // get their keys later.
        return it->second;
    }
    // The approval card's signature over the record as `who` reads it.
    QString decisionSignature(const Account& who, const QString& roomId, const QString& id, bool grant) {
        // The record is read anew for each signature, so the fingerprint and the challenge are the
        // ones the server holds for this request.
        const QJsonObject record = runTask(who.api.getApproval(id));
        // Both base64 fields are decoded first, because the raw bytes are signed. The grant flag
        // is part of them: a signature made for true does not fit a denial, so callers must give
        // decideApproval the same flag.
        return signerOf(who).signB64(grantBytes(
            GrantBytesArgs{id, roomId, who.userId(), who.deviceId(),
                           QByteArray::fromBase64(record.value("fingerprint").toString().toLatin1()), grant,
                           QByteArray::fromBase64(record.value("challenge").toString().toLatin1())}));
    }

private:
    // Keyed by device id. The test framework builds a new fixture object for each test, so no key
    // is carried from one test to the next.
    std::map<QString, TestSigner> _signers;
};

TEST_F(ApprovalsContract, AMemberGrantsAnApprovalAndRevokesItLater) {
    const Room r = room();
    const QString id = request(r);

    const QJsonObject pending = runTask(r.ada.api.getApproval(id));
    EXPECT_EQ(pending.value("id").toString(), id);
    EXPECT_EQ(pending.value("room_id").toString(), r.roomId);
    EXPECT_EQ(pending.value("requester_user_id").toString(), r.agent.userId());
    EXPECT_EQ(pending.value("status").toString(), "pending");
    // Read out of the request's JSON text, which names "deploy" by default.
    EXPECT_EQ(pending.value("action").toString(), "deploy");
    // The grant signs the request's digest and the challenge's bytes.
    EXPECT_EQ(QByteArray::fromBase64(pending.value("fingerprint").toString().toLatin1()).size(), 32);
    EXPECT_FALSE(QByteArray::fromBase64(pending.value("challenge").toString().toLatin1()).isEmpty());
    EXPECT_GT(timeOf(pending.value("expires_at")), QDateTime::currentDateTimeUtc());

    // The same id and the same flag go into the signature and the call; the two must agree.
    const QJsonObject granted =
        runTask(r.ada.api.decideApproval(id, true, decisionSignature(r.ada, r.roomId, id, true)));
    EXPECT_EQ(granted.value("id").toString(), id);
    EXPECT_EQ(granted.value("status").toString(), "granted");
    EXPECT_EQ(granted.value("signer_user_id").toString(), r.ada.userId());
    // Read back by the agent this time, so the one who asked sees the outcome too.
    EXPECT_EQ(runTask(r.agent.api.getApproval(id)).value("status").toString(), "granted");
    // Decided already: a second decision is a conflict.
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.decideApproval(id, false, kSignature)); },
                        r.ada.api),
              "HttpError 409");

    // Only the member who granted it takes it back, and only once.
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.revokeApproval(id)); }, r.agent.api),
              "HttpError 403");
    // The agent's attempt had to come before this one: afterwards the approval is no longer
    // granted, and a refusal could not be put down to who was asking.
    runTask(r.ada.api.revokeApproval(id));
    EXPECT_EQ(runTask(r.ada.api.getApproval(id)).value("status").toString(), "revoked");
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.revokeApproval(id)); }, r.ada.api),
              "HttpError 409");
}

TEST_F(ApprovalsContract, TheRecordRepeatsWhatTheCardVerifiesAgainstTheCanonicalRequest) {
    const Room r = room();
    // Two literals joined into one line of JSON. Its keys are not in alphabetical order, so a
    // digest taken after parsing and rewriting it with sorted keys would differ from the one
    // expected below.
    const QByteArray canonical = R"({"v":1,"action":"room.invite.create","target":"room-7",)"
                                 R"("requester":"agent","max_uses":3,"nonce":"n1"})";
    const QJsonObject record = runTask(r.ada.api.getApproval(request(r, canonical)));
    // The digest is taken over the canonical bytes as they are.
    EXPECT_EQ(record.value("fingerprint").toString(),
              b64(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256)));
    EXPECT_EQ(record.value("action").toString(), "room.invite.create");
    EXPECT_EQ(record.value("max_uses"), QJsonValue(3));
    // The request calls this field "target"; the record answers it as "target_ref".
    EXPECT_EQ(record.value("target_ref").toString(), "room-7");
    EXPECT_EQ(record.value("room_id").toString(), r.roomId);
    // Comes from the account that filed the request, not from the text "agent" under "requester"
    // in the JSON.
    EXPECT_EQ(record.value("requester_user_id").toString(), r.agent.userId());
    // The fallback of -1 tells a missing count from a real 0, which a plain toInteger would not.
    EXPECT_EQ(record.value("used").toInteger(-1), 0);
}

TEST_F(ApprovalsContract, ADenialHasTheShapeOfAGrant) {
    const Room r = room();
    const QString id = request(r);
    // false is given twice, to the call and to the bytes being signed, as the signature covers the
    // decision.
    const QJsonObject denied =
        runTask(r.ada.api.decideApproval(id, false, decisionSignature(r.ada, r.roomId, id, false)));
    EXPECT_EQ(denied.value("status").toString(), "denied");
    EXPECT_EQ(denied.value("signer_user_id").toString(), r.ada.userId());
    // keys() lists the names in sorted order, so this compares which fields exist, whatever their
    // order in the answer. The decision thus carries the same fields as a later read.
    EXPECT_EQ(denied.keys(), runTask(r.ada.api.getApproval(id)).keys());
    // A denial is not a grant: nothing to revoke.
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.revokeApproval(id)); }, r.ada.api),
              "HttpError 409");
}

TEST_F(ApprovalsContract, ApprovalsAreRefusedToWhoeverMayNotDecide) {
    const Room r = room();
    const QString id = request(r);
    // A second request with the same JSON text but its own id. Only this one is expired, so the
    // other rows still meet a pending approval.
    const QString expired = request(r);
    server().expireApproval(expired);
    const Account eve = signUp(QStringLiteral("Eve"));

    // One row per refusal; the caller of each row is named in it.
    const struct Row {
        const char* name;
        // Each row names its own client because the callers differ; the pointers refer to accounts
        // that live until the end of the test.
        const ApiClient* api;
        ContractCall call;
        QString expected;
    } rows[] = {
        {"the requester decides its own request", &r.agent.api,
         [&](const ApiClient& a) { return settled(a.decideApproval(id, true, kSignature)); },
         "HttpError 403"},
        {"an outsider reads it", &eve.api, [&](const ApiClient& a) { return settled(a.getApproval(id)); },
         "HttpError 403"},
        {"an outsider grants it", &eve.api,
         [&](const ApiClient& a) { return settled(a.decideApproval(id, true, kSignature)); },
         "HttpError 403"},
        {"an unknown approval", &r.ada.api,
         [](const ApiClient& a) { return settled(a.getApproval(ApiContractTest::newId())); },
         "HttpError 404"},
        {"an expired approval", &r.ada.api,
         [&](const ApiClient& a) { return settled(a.decideApproval(expired, true, kSignature)); },
         "HttpError 410"},
    };
    // Each row expects a refusal, so none of them decides the request and changes what the next
    // row meets. The name is printed when a row fails.
    for (const Row& row : rows)
        EXPECT_EQ(outcomeOf(row.call, *row.api), row.expected) << row.name;
    // Expiry stops a decision but not reading: the record is still answered, with its own status.
    EXPECT_EQ(runTask(r.ada.api.getApproval(expired)).value("status").toString(), "expired");
}

TEST_F(ApprovalsContract, AnAgentIsBoundWithItsCodeAndUnbound) {
    const Account ada = signUp(QStringLiteral("Ada"));
    // The test server makes both the agent and its code, so no agent account has to sign up here.
    const TestServer::BindOffer offer = server().offerBinding(QStringLiteral("Helper"));

    // The agents screen signs the binding id, the agent id, the generation and the challenge.
    const QJsonObject resolved = runTask(ada.api.resolveBindCode(offer.code));
    EXPECT_EQ(resolved.value("binding_id").toString(), offer.bindingId);
    EXPECT_TRUE(isUuid(resolved.value("binding_id").toString()));
    // The generation must be a JSON number, not a string of digits, because it goes into the
    // signed bytes as an integer.
    EXPECT_TRUE(resolved.value("generation").isDouble());
    EXPECT_GE(resolved.value("generation").toInteger(-1), 0);
    EXPECT_FALSE(QByteArray::fromBase64(resolved.value("challenge").toString().toLatin1()).isEmpty());
    EXPECT_EQ(resolved.value("agent").toObject().value("id").toString(), offer.agentId);
    EXPECT_TRUE(isUuid(offer.agentId));
    EXPECT_EQ(resolved.value("agent").toObject().value("nickname").toString(), "Helper");

    // Looking the code up binds nothing yet; the list stays empty until acceptBinding.
    EXPECT_TRUE(runTask(ada.api.myBindings()).isEmpty());
    // The generation and the challenge come from the lookup, so resolveBindCode must run before
    // signing. The challenge is decoded, as its bytes are signed and not its text.
    const QString signature = signerOf(ada).signB64(bindingBytes(BindingBytesArgs{
        offer.bindingId, ada.userId(), offer.agentId, resolved.value("generation").toInteger(),
        QByteArray::fromBase64(resolved.value("challenge").toString().toLatin1())}));
    const QJsonObject accepted = runTask(ada.api.acceptBinding(offer.bindingId, signature));
    EXPECT_EQ(accepted.value("binding").toObject().value("id").toString(), offer.bindingId);
    EXPECT_EQ(accepted.value("binding").toObject().value("status").toString(), "active");
    // Checked on the server as well as in the answer, so the binding is known to be stored under
    // Ada.
    EXPECT_EQ(server().bindingOwner(offer.bindingId), ada.userId());

    const QJsonArray mine = runTask(ada.api.myBindings());
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine[0].toObject().value("id").toString(), offer.bindingId);
    EXPECT_EQ(mine[0].toObject().value("agent").toObject().value("nickname").toString(), "Helper");

    // A taken code is as unknown as a wrong one; only the owner unbinds.
    const Account eve = signUp(QStringLiteral("Eve"));
    // Eve makes all four calls while Ada's binding is active. The third fails with 403 because Eve
    // never resolved the code herself.
    const std::vector<RefusalRow> rows = {
        {"a taken code", [&](const ApiClient& a) { return settled(a.resolveBindCode(offer.code)); },
         "HttpError 404"},
        {"an unknown code",
         [](const ApiClient& a) { return settled(a.resolveBindCode(QStringLiteral("zzzzzzzz"))); },
         "HttpError 404"},
        {"accepting without having looked the code up",
         [&](const ApiClient& a) { return settled(a.acceptBinding(offer.bindingId, kSignature)); },
         "HttpError 403"},
        {"unbinding another's agent",
         [&](const ApiClient& a) { return settled(a.revokeBinding(offer.bindingId)); }, "HttpError 403"},
    };
    // Has to run before Ada unbinds the agent, since the last row needs a binding that belongs to
    // someone else.
    expectRows(eve.api, rows);

    runTask(ada.api.revokeBinding(offer.bindingId));
    EXPECT_TRUE(runTask(ada.api.myBindings()).isEmpty());
    // An id that was never issued gives 404, while Eve got 403 for a binding that exists but is
    // not hers.
    EXPECT_EQ(outcomeOf([](const ApiClient& a) { return settled(a.revokeBinding(ApiContractTest::newId())); },
                        ada.api),
              "HttpError 404");
}

TEST_F(ApprovalsContract, AnExpiredBindCodeCannotBeUsed) {
    const Account ada = signUp(QStringLiteral("Ada"));
    const TestServer::BindOffer offer = server().offerBinding(QString());
    // Ada looks the code up while it is still valid. That is why accepting it later fails with 410
    // for the expiry and not with the 403 that Eve got for skipping the lookup.
    const QJsonObject resolved = runTask(ada.api.resolveBindCode(offer.code));
    // An agent without a nickname: the screen copes with its absence.
    const QJsonValue nickname = resolved.value("agent").toObject().value("nickname");
    // Either a missing key or a JSON null will do, but an empty string would fail.
    EXPECT_TRUE(nickname.isUndefined() || nickname.isNull());

    server().expireBindCode(offer.code);
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.resolveBindCode(offer.code)); }, ada.api),
              "HttpError 404");
    // The expired offer is reached by its binding id here and answers 410, while looking up its
    // code gives 404 like an unknown one.
    EXPECT_EQ(
        outcomeOf([&](const ApiClient& a) { return settled(a.acceptBinding(offer.bindingId, kSignature)); },
                  ada.api),
        "HttpError 410");
    // The refused accept must leave nothing behind, not even a binding that is inactive but
    // listed.
    EXPECT_TRUE(runTask(ada.api.myBindings()).isEmpty());
}

} // namespace
} // namespace zeltavo::test
