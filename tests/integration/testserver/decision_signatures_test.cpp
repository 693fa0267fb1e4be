// Decisions signed with the deciding device's registered signing key: the server rebuilds the
// bytes the app builds (core/approval_bytes.h) and takes only a signature that verifies over
// them; anything else is refused with 403 "invalid_signature" and changes nothing.
#include "server_fixture.h"

#include "core/approval_bytes.h"
#include "test_signer.h"

#include <QCryptographicHash>

#include <functional>

namespace zeltavo::test {
namespace {

// Drives the three server calls that take a device signature: deciding an approval, accepting an
// owner binding and asking for a link code. SetUp signs up an owner whose device registers ownKey
// and an agent whose device registers none, and puts both in one room. The table tests start each
// row from the correct values, change one of them or the signing key, sign the resulting bytes and
// post the signature beside the unchanged ids. Each row gets a fresh approval, offer or nonce, so
// an earlier row cannot influence it.
class DecisionSignatures : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        owner = std::make_unique<Person>(signUp("Owner"));
        agent = std::make_unique<Person>(signUp("Agent"));
        room = createRoom(*owner, "R");
        server().addMember(room, agent->userId);
        // A fatal failure here makes gtest skip the test body, so no test runs with the owner's
        // key unregistered. The agent gets no key because the link code test needs a device
        // without one.
        ASSERT_EQ(registerKey(*owner, ownKey), 200);
    }
    static int registerKey(const Person& who, const TestSigner& key) {
        return who.rest.put("/v1/devices/signing-key", {{"public_key", key.publicKeyB64()}}).status;
    }
    // A reply without an "error" field leaves an empty string after the space, so success reads
    // "200 " and the expected values in the tables must keep that trailing space.
    static QString outcome(const HttpResult& r) {
        return QString::number(r.status) + QLatin1Char(' ') + r.json.value("error").toString();
    }

    std::unique_ptr<Person> owner, agent;
    QString room;
    TestSigner ownKey;
    // Not registered for anyone, so its signatures test the choice of key while the signed bytes
    // stay correct.
    TestSigner otherKey;
};

TEST_F(DecisionSignatures, AnApprovalIsDecidedOnlyWithTheDevicesOwnSignatureOverItsBytes) {
    const QByteArray canonical = R"({"v":1,"action":"room.pin.set","target":"seq:2","max_uses":1})";
    // What one row changes in the bytes the app would sign, or in who signs them.
    struct Bytes {
        QString approvalId;
        QString roomId;
        QString userId;
        QString deviceId;
        // The raw 32 bytes of the SHA-256 hash, not a hex or base64 form.
        QByteArray digest;
        bool grant;
        QByteArray challenge;
    };
    const struct Case {
        const char* what;
        bool grant; // what is asked for
        // Runs once the correct values are filled in. The digest row flips the lowest bit of the
        // first byte, so 0x41 would become 0x40.
        std::function<void(Bytes&)> edit;
        bool signWithOtherKey;
        QString expected;
    } cases[] = {
        {"a grant as the card signs it", true, [](Bytes&) {}, false, "200 "},
        {"a denial as the card signs it", false, [](Bytes&) {}, false, "200 "},
        {"a denial's signature asking for a grant", true, [](Bytes& b) { b.grant = false; }, false,
         "403 invalid_signature"},
        {"another key than the registered one", true, [](Bytes&) {}, true, "403 invalid_signature"},
        {"another approval's id", true,
         [](Bytes& b) { b.approvalId = QUuid::createUuid().toString(QUuid::WithoutBraces); }, false,
         "403 invalid_signature"},
        {"another room", true,
         [](Bytes& b) { b.roomId = QUuid::createUuid().toString(QUuid::WithoutBraces); }, false,
         "403 invalid_signature"},
        {"another device of the signer", true,
         [](Bytes& b) { b.deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces); }, false,
         "403 invalid_signature"},
        {"another request digest", true, [](Bytes& b) { b.digest[0] = char(b.digest[0] ^ 1); }, false,
         "403 invalid_signature"},
        {"an old challenge", true, [](Bytes& b) { b.challenge = QByteArray(32, 'c'); }, false,
         "403 invalid_signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new approval for each row, because the accepted rows leave theirs granted or denied
        // and the others must start from "pending".
        const QString id = server().createApproval(room, agent->userId, canonical);
        const QJsonObject record = owner->rest.get("/v1/approvals/" + id).json;
        // The values are matched to the fields of Bytes by position. Several are QStrings, so two
        // swapped lines would still compile and sign the wrong bytes.
        Bytes b{id,
                room,
                owner->userId,
                owner->deviceId,
                QCryptographicHash::hash(canonical, QCryptographicHash::Sha256),
                c.grant,
                QByteArray::fromBase64(record.value("challenge").toString().toLatin1())};
        c.edit(b);
        const QByteArray bytes = grantBytes(
            GrantBytesArgs{b.approvalId, b.roomId, b.userId, b.deviceId, b.digest, b.grant, b.challenge});
        const QString signature = (c.signWithOtherKey ? otherKey : ownKey).signB64(bytes);
        // The path keeps the real id and the decision asked for, even where the signed copy was
        // edited. In the third row it ends in /grant while the signed bytes carry grant = false.
        const HttpResult r = owner->rest.post("/v1/approvals/" + id + (c.grant ? "/grant" : "/deny"),
                                              {{"signature", signature}});
        EXPECT_EQ(outcome(r), c.expected);
        // Read back from the server, since the reply alone would not show a refused decision that
        // was stored anyway.
        const QString status = owner->rest.get("/v1/approvals/" + id).json.value("status").toString();
        if (c.expected.startsWith("200")) {
            EXPECT_EQ(status, c.grant ? "granted" : "denied");
        } else {
            EXPECT_EQ(status, "pending") << "a refused decision changes nothing";
        }
    }
}

TEST_F(DecisionSignatures, ADeviceWithoutARegisteredKeyCannotDecide) {
    const Person member = signUp("Member");
    // Membership is given so that being outside the room cannot be the cause of the refusal.
    server().addMember(room, member.userId);
    const QString id = server().createApproval(room, agent->userId, R"({"v":1})");
    // The signature covers "x" and not the grant bytes, yet the expected error is
    // signing_key_missing: the absent key is reported ahead of a bad signature.
    const HttpResult r =
        member.rest.post("/v1/approvals/" + id + "/grant", {{"signature", ownKey.signB64("x")}});
    EXPECT_EQ(outcome(r), "403 signing_key_missing");
    EXPECT_EQ(owner->rest.get("/v1/approvals/" + id).json.value("status").toString(), "pending");
}

TEST_F(DecisionSignatures, ABindingIsAcceptedOnlyWithTheOwnersSignatureOverItsBytes) {
    const struct Case {
        const char* what;
        // Edits the arguments of bindingBytes directly. The first row writes generation 2 and
        // expects a refusal, so a new offer has to carry another generation.
        std::function<void(BindingBytesArgs&)> edit;
        bool signWithOtherKey;
        QString expected;
    } cases[] = {
        {"another generation", [](BindingBytesArgs& b) { b.generation = 2; }, false, "403 invalid_signature"},
        {"another agent",
         [](BindingBytesArgs& b) { b.agentId = QUuid::createUuid().toString(QUuid::WithoutBraces); }, false,
         "403 invalid_signature"},
        {"another key than the registered one", [](BindingBytesArgs&) {}, true, "403 invalid_signature"},
        {"an approval's label over the same fields",
         [](BindingBytesArgs& b) { b.challenge.prepend("zeltavo-approval-grant-v1"); }, false,
         "403 invalid_signature"},
        {"the bytes as the agents screen signs them", [](BindingBytesArgs&) {}, false, "200 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TestServer::BindOffer offer = server().offerBinding("Helper");
        // The generation and the challenge come from resolving the code, as the offer is not read
        // for them here; the two ids come from the offer.
        const QJsonObject resolved = owner->rest.get("/v1/owner-bindings/code/" + offer.code).json;
        BindingBytesArgs b{offer.bindingId, owner->userId, offer.agentId,
                           resolved.value("generation").toInteger(),
                           QByteArray::fromBase64(resolved.value("challenge").toString().toLatin1())};
        // The label row puts its text in front of the challenge, so the signed challenge is longer
        // than the one the server handed out.
        c.edit(b);
        const QString signature = (c.signWithOtherKey ? otherKey : ownKey).signB64(bindingBytes(b));
        // Just the binding id and the signature are posted; the edited fields do not travel, so
        // the server has to compare against its own values.
        const HttpResult r = owner->rest.post("/v1/owner-bindings",
                                              {{"binding_id", offer.bindingId}, {"signature", signature}});
        EXPECT_EQ(outcome(r), c.expected);
        // The stored owner must agree with the reply: set after "200 ", absent after each refusal.
        EXPECT_EQ(server().bindingOwner(offer.bindingId).has_value(), c.expected.startsWith("200"));
    }
}

// A link code asked for with a challenge: the answer must be signed with the device's own key over
// the label, the user id, the device id and that nonce.
TEST_F(DecisionSignatures, ALinkCodeChallengeIsAnsweredOnlyWithTheDevicesOwnSignatureOverItsBytes) {
    struct Bytes {
        QString userId;
        QString deviceId;
        QByteArray nonce;
    };
    const struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        bool signWithOtherKey;
        QString expected;
    } cases[] = {
        {"the bytes as the screen signs them", [](Bytes&) {}, false, "200 "},
        {"another key than the registered one", [](Bytes&) {}, true, "403 invalid_signature"},
        {"another user", [](Bytes& b) { b.userId = QUuid::createUuid().toString(QUuid::WithoutBraces); },
         false, "403 invalid_signature"},
        {"another device", [](Bytes& b) { b.deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces); },
         false, "403 invalid_signature"},
        {"another nonce", [](Bytes& b) { b.nonce = QByteArray(32, 'n'); }, false, "403 invalid_signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Kept as the base64 text the server sent, because it is posted back unchanged. The
        // signature covers the decoded bytes, and the edits touch that decoded copy alone.
        const QString nonce =
            owner->rest.post("/v1/devices/link-codes/challenge").json.value("nonce").toString();
        Bytes bytes{owner->userId, owner->deviceId, QByteArray::fromBase64(nonce.toLatin1())};
        c.edit(bytes);
        const TestSigner& key = c.signWithOtherKey ? otherKey : ownKey;
        const QString signature = key.signB64(linkCodeBytes(bytes.userId, bytes.deviceId, bytes.nonce));
        EXPECT_EQ(
            outcome(owner->rest.post("/v1/devices/link-codes", {{"nonce", nonce}, {"signature", signature}})),
            c.expected);
    }
    // A device that registered no key cannot answer a challenge at all.
    const QString nonce = agent->rest.post("/v1/devices/link-codes/challenge").json.value("nonce").toString();
    // The bytes are right for the agent's user, device and nonce. ownKey is registered for the
    // owner's device, so what the agent lacks is a key of its own.
    const QString signature = ownKey.signB64(
        linkCodeBytes(agent->userId, agent->deviceId, QByteArray::fromBase64(nonce.toLatin1())));
    EXPECT_EQ(
        outcome(agent->rest.post("/v1/devices/link-codes", {{"nonce", nonce}, {"signature", signature}})),
        "403 signing_key_missing");
}

} // namespace
} // namespace zeltavo::test
