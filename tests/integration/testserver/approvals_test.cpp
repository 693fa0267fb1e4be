// Approvals in a room and owner bindings of agents: who may see, decide, revoke and accept.
#include "server_fixture.h"

#include "core/approval_bytes.h"
#include "test_signer.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <map>

namespace zeltavo::test {
namespace {

// Well-formed base64 of 64 bytes that no key here produced. It serves the requests that are
// refused for another reason than the signature.
const QString signature = QString::fromLatin1(QByteArray(64, 's').toBase64());

// Sets up a room with an owner, a member and an agent, plus an outsider who is not in it. Each of
// the four has a registered signing key, so a refusal in the tests comes from the person's role or
// the approval's state.
class ApprovalsTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // Each person is created once and keeps its address for the whole test, which matters
        // because the signers are looked up by that address.
        owner = std::make_unique<Person>(signUp("Owner"));
        member = std::make_unique<Person>(signUp("Member"));
        agent = std::make_unique<Person>(signUp("Agent"));
        outsider = std::make_unique<Person>(signUp("Out"));
        room = createRoom(*owner, "R");
        server().addMember(room, member->userId);
        server().addMember(room, agent->userId);
        // Indexing the map creates the person's signer on first use, and later lookups return the
        // same key. The outsider gets one too, so a missing key cannot be what refuses them.
        for (const Person* who : {owner.get(), member.get(), agent.get(), outsider.get()})
            EXPECT_EQ(who->rest.put("/v1/devices/signing-key", {{"public_key", signers[who].publicKeyB64()}})
                          .status,
                      200);
    }
    // QJsonObject keeps its keys sorted, so the compact text starts with "action" and is identical
    // on each call. The fingerprint check relies on that when it hashes a second copy.
    static QByteArray canonical() {
        return QJsonDocument(
                   QJsonObject{{"v", 1}, {"action", "room.pin.set"}, {"target", "seq:4"}, {"max_uses", 1}})
            .toJson(QJsonDocument::Compact);
    }
    QString newApproval() { return server().createApproval(room, agent->userId, canonical()); }
    // Signed as the approval card does, over the record as a member sees it.
    HttpResult decide(const Person& who, const QString& id, const char* verb) {
        // Read through the owner whoever decides, because an outsider or a member who left gets
        // 403 and would have no challenge to sign.
        const QJsonObject record = owner->rest.get("/v1/approvals/" + id).json;
        // The verb is part of the signed bytes, true for "grant" and false for "deny", so a
        // signature made for one does not fit the other.
        const QByteArray bytes = grantBytes(
            GrantBytesArgs{id, room, who.userId, who.deviceId,
                           QByteArray::fromBase64(record.value("fingerprint").toString().toLatin1()),
                           QByteArrayView(verb) == "grant",
                           QByteArray::fromBase64(record.value("challenge").toString().toLatin1())});
        // The person passed in must be one of the fixture's own four objects. A copy has another
        // address, and the map would create a new signer whose key was never registered.
        return who.rest.post("/v1/approvals/" + id + "/" + verb,
                             {{"signature", signers[&who].signB64(bytes)}});
    }

    std::unique_ptr<Person> owner, member, agent, outsider;
    std::map<const Person*, TestSigner> signers;
    QString room;
};

TEST_F(ApprovalsTest, MembersSeeTheRecordAndAnotherMemberDecidesIt) {
    const QString id = newApproval();
    ASSERT_FALSE(id.isEmpty());
    const HttpResult got = member->rest.get("/v1/approvals/" + id);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.json.value("room_id").toString(), room);
    EXPECT_EQ(got.json.value("requester_user_id").toString(), agent->userId);
    EXPECT_EQ(got.json.value("status").toString(), "pending");
    EXPECT_EQ(got.json.value("action").toString(), "room.pin.set");
    EXPECT_EQ(got.json.value("target_ref").toString(), "seq:4");
    EXPECT_EQ(got.json.value("max_uses").toInt(), 1);
    // The fingerprint is the base64 of the SHA-256 over the exact canonical bytes, so a change of
    // a single space would break it.
    EXPECT_EQ(
        got.json.value("fingerprint").toString(),
        QString::fromLatin1(QCryptographicHash::hash(canonical(), QCryptographicHash::Sha256).toBase64()));
    EXPECT_EQ(QByteArray::fromBase64(got.json.value("challenge").toString().toLatin1()).size(), 32);

    EXPECT_EQ(outsider->rest.get("/v1/approvals/" + id).status, 403);
    EXPECT_EQ(member->rest.get("/v1/approvals/00000000-0000-4000-8000-000000000000").status, 404);
    // This and the agent's attempt carry correctly made signatures, so the 403 is about who is
    // asking.
    EXPECT_EQ(decide(*outsider, id, "grant").status, 403);
    EXPECT_EQ(decide(*agent, id, "grant").status, 403) << "the requester cannot approve itself";
    EXPECT_EQ(member->rest.post("/v1/approvals/" + id + "/grant", {}).status, 400);
    EXPECT_EQ(member->rest.post("/v1/approvals/" + id + "/grant", {{"signature", 5}}).status, 400);

    // The owner has to be in the room's channel before the grant, or the update would be sent
    // before there was a listener.
    auto socket = connectSocket(*owner);
    ASSERT_TRUE(socket->join(room));
    const HttpResult granted = decide(*member, id, "grant");
    ASSERT_EQ(granted.status, 200);
    EXPECT_EQ(granted.json.value("status").toString(), "granted");
    EXPECT_EQ(granted.json.value("signer_user_id").toString(), member->userId);
    const auto update = socket->waitEvent("room:" + room, "approval:update");
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->value("approval_id").toString(), id);
    // A second decision is refused even from another member and even when it is the opposite one.
    EXPECT_EQ(decide(*owner, id, "deny").status, 409) << "decided once";

    // Only the member who granted it takes it back.
    EXPECT_EQ(owner->rest.post("/v1/approvals/" + id + "/revoke").status, 403);
    EXPECT_EQ(member->rest.post("/v1/approvals/" + id + "/revoke").status, 200);
    EXPECT_EQ(owner->rest.get("/v1/approvals/" + id).json.value("status").toString(), "revoked");
    // Revoking is final too: the status is no longer "granted", so a repeat is a conflict.
    EXPECT_EQ(member->rest.post("/v1/approvals/" + id + "/revoke").status, 409);
}

TEST_F(ApprovalsTest, DenialsAndExpiryHaveTheirOwnStatus) {
    const QString denied = newApproval();
    const HttpResult r = decide(*owner, denied, "deny");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json.value("status").toString(), "denied");
    // Only a granted approval can be revoked, so even the person who denied it gets 409.
    EXPECT_EQ(owner->rest.post("/v1/approvals/" + denied + "/revoke").status, 409);

    const QString late = newApproval();
    // The server is told to expire the record, so the test does not have to wait for real time to
    // pass.
    server().expireApproval(late);
    // Too late to decide answers 410, but the record can still be read and says "expired".
    EXPECT_EQ(decide(*member, late, "grant").status, 410);
    EXPECT_EQ(member->rest.get("/v1/approvals/" + late).json.value("status").toString(), "expired");

    // A member who left no longer sees the room's approvals.
    const QString open = newApproval();
    ASSERT_EQ(member->rest.post("/v1/rooms/" + room + "/leave").status, 200);
    EXPECT_EQ(member->rest.get("/v1/approvals/" + open).status, 403);
    EXPECT_EQ(decide(*member, open, "grant").status, 403);
}

TEST_F(ApprovalsTest, ABindCodeBindsTheAgentToWhoeverResolvedAndAcceptedIt) {
    // Creates an agent with an open binding and a code for it. No owner exists until someone
    // resolves the code and accepts.
    const TestServer::BindOffer offer = server().offerBinding("Helper");
    EXPECT_EQ(owner->rest.get("/v1/owner-bindings/code/zzzzzzzz").status, 404);
    // Sent in upper case to show that the lookup ignores case.
    const HttpResult resolved = owner->rest.get("/v1/owner-bindings/code/" + offer.code.toUpper());
    ASSERT_EQ(resolved.status, 200);
    EXPECT_EQ(resolved.json.value("binding_id").toString(), offer.bindingId);
    EXPECT_EQ(resolved.json.value("generation").toInt(), 1);
    EXPECT_FALSE(QByteArray::fromBase64(resolved.json.value("challenge").toString().toLatin1()).isEmpty());
    EXPECT_EQ(resolved.json.value("agent").toObject().value("id").toString(), offer.agentId);
    EXPECT_EQ(resolved.json.value("agent").toObject().value("nickname").toString(), "Helper");

    // The challenge and the generation come from the resolved answer, so the code has to be
    // resolved before there is anything to sign.
    const QByteArray bytes = bindingBytes(BindingBytesArgs{
        offer.bindingId, owner->userId, offer.agentId, resolved.json.value("generation").toInteger(),
        QByteArray::fromBase64(resolved.json.value("challenge").toString().toLatin1())});
    const QJsonObject accept{{"binding_id", offer.bindingId},
                             {"signature", signers[owner.get()].signB64(bytes)}};
    // The outsider posts the owner's body unchanged. The valid signature does not help, because
    // this account has not looked the code up.
    EXPECT_EQ(outsider->rest.post("/v1/owner-bindings", accept).status, 403) << "never resolved the code";
    EXPECT_EQ(owner->rest.post("/v1/owner-bindings", {{"binding_id", offer.bindingId}}).status, 400);
    // An unknown binding is a 404, whatever the signature is.
    EXPECT_EQ(
        owner->rest.post("/v1/owner-bindings", {{"binding_id", "nope"}, {"signature", signature}}).status,
        404);
    // The refused attempts above leave the binding open, so the first correct one still succeeds.
    const HttpResult accepted = owner->rest.post("/v1/owner-bindings", accept);
    ASSERT_EQ(accepted.status, 200);
    EXPECT_EQ(server().bindingOwner(offer.bindingId), owner->userId);
    // The same body a second time is a conflict, as the binding already has its owner.
    EXPECT_EQ(owner->rest.post("/v1/owner-bindings", accept).status, 409);
    EXPECT_EQ(member->rest.get("/v1/owner-bindings/code/" + offer.code).status, 404) << "a used code is gone";

    const QJsonArray mine = owner->rest.get("/v1/owner-bindings/mine").json.value("bindings").toArray();
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine.at(0).toObject().value("id").toString(), offer.bindingId);
    EXPECT_EQ(mine.at(0).toObject().value("agent").toObject().value("nickname").toString(), "Helper");
    // The list holds the caller's own bindings, so the outsider's is empty, not refused.
    EXPECT_TRUE(outsider->rest.get("/v1/owner-bindings/mine").json.value("bindings").toArray().isEmpty());

    // Someone else's binding is refused with 403 and an unknown one with 404, and neither touches
    // the existing binding.
    EXPECT_EQ(outsider->rest.del("/v1/owner-bindings/" + offer.bindingId).status, 403);
    EXPECT_EQ(owner->rest.del("/v1/owner-bindings/unknown").status, 404);
    EXPECT_EQ(owner->rest.del("/v1/owner-bindings/" + offer.bindingId).status, 200);
    EXPECT_TRUE(owner->rest.get("/v1/owner-bindings/mine").json.value("bindings").toArray().isEmpty());
    // Removing the binding leaves the agent with no owner, on the server's side as well as in the
    // list.
    EXPECT_FALSE(server().bindingOwner(offer.bindingId).has_value());
}

TEST_F(ApprovalsTest, AnExpiredBindCodeCannotBeResolvedOrAccepted) {
    const TestServer::BindOffer offer = server().offerBinding("Helper");
    // Resolved while still valid, so that the owner counts as having seen the code and the refusal
    // below is due to expiry alone.
    ASSERT_EQ(owner->rest.get("/v1/owner-bindings/code/" + offer.code).status, 200);
    server().expireBindCode(offer.code);
    // For a lookup, an expired code looks the same as one that does not exist.
    EXPECT_EQ(member->rest.get("/v1/owner-bindings/code/" + offer.code).status, 404);
    // Accepting answers 410 rather than 404, since the binding itself is still known.
    EXPECT_EQ(
        owner->rest.post("/v1/owner-bindings", {{"binding_id", offer.bindingId}, {"signature", signature}})
            .status,
        410);
}

} // namespace
} // namespace zeltavo::test
