// Signing-key rotation: which proof the server asks for, the one-time code, the claim of the new
// token, and who may act on a rotation.
#include "server_fixture.h"

#include <QJsonArray>

namespace zeltavo::test {
namespace {

const QString oldKey = "b2xkLWtleS1vbGQta2V5LW9sZC1rZXktb2xkLWtleS0=";
const QString newKey = "bmV3LWtleS1uZXcta2V5LW5ldy1rZXktbmV3LWtleS0=";

// ServerFixture builds a fresh server before each test, so accounts and rotations never carry over
// and a nickname such as "Ada" can recur in several tests.
class RotationTest : public ServerFixture {
protected:
    // Hands back the raw answer without checking it, since callers expect refusals as well as
    // successes. The rotating device is the one whose token who.rest carries.
    HttpResult start(const Person& who, const QString& key = newKey) {
        return who.rest.post("/v1/devices/rotate",
                             {{"new_public_key", key}, {"key_packages", QJsonArray{"S1A=", "S1B="}}});
    }
    // Setting the address must come first, because the code read back in the second step belongs
    // to it. A failed ASSERT leaves this helper alone: the calling test runs on.
    void verifyRecoveryEmail(const Person& who) {
        // An address of its own: one that another account verified is in use.
        ASSERT_EQ(who.rest.put("/v1/me/recovery-email", {{"email", who.userId + "@example.org"}}).status,
                  200);
        ASSERT_EQ(
            who.rest.post("/v1/me/recovery-email/verify", {{"code", *server().lastRecoveryCode(who.userId)}})
                .status,
            200);
    }
    // Gives the key the server lists for this device, or an empty string if the device is not
    // listed. It signs in with who.token, so after a rotation the caller must pass a Person
    // holding the new token.
    QString keyOf(const Person& who) {
        for (const QJsonValue& entry : rest(who.token)
                                           .get("/v1/users/" + who.userId + "/device-keys")
                                           .json.value("device_keys")
                                           .toArray())
            if (entry.toObject().value("device_id").toString() == who.deviceId)
                return entry.toObject().value("public_key").toString();
        return {};
    }
};

TEST_F(RotationTest, TheProofAskedForDependsOnWhatTheAccountHas) {
    const Person lone = signUp("Lone");
    const HttpResult none = start(lone);
    EXPECT_EQ(none.status, 409);
    EXPECT_EQ(none.error(), "no_anchor");

    const Person twin = signUp("Twin");
    // The returned device is dropped: its existence is enough to move the answer from no_anchor to
    // tier_a.
    storyDevice(twin);
    const HttpResult tierA = start(twin);
    ASSERT_EQ(tierA.status, 200);
    EXPECT_EQ(tierA.json.value("auth").toString(), "tier_a");
    EXPECT_FALSE(tierA.json.value("rotation").toObject().value("id").toString().isEmpty());

    // An unverified address is no anchor; a verified one wins over another device.
    ASSERT_EQ(lone.rest.put("/v1/me/recovery-email", {{"email", "lone@example.org"}}).status, 200);
    // The address is set but its code was never sent back, so the refusal is the same as with no
    // address.
    EXPECT_EQ(start(lone).error(), "no_anchor");
    verifyRecoveryEmail(lone);
    verifyRecoveryEmail(twin);
    EXPECT_EQ(start(lone).json.value("auth").toString(), "email_otp");
    // Twin still has the second device and the tier_a rotation started above, so this shows both
    // the precedence of the address and that an open rotation does not block another start.
    EXPECT_EQ(start(twin).json.value("auth").toString(), "email_otp");

    // Two bodies fail on the key (missing, empty) and two on key_packages (a string instead of an
    // array, a number inside the array). Lone has a verified address by now, so the 400 cannot be
    // confused with the 409 for a missing anchor.
    for (const QJsonObject& bad :
         {QJsonObject{}, QJsonObject{{"new_public_key", ""}},
          QJsonObject{{"new_public_key", newKey}, {"key_packages", "S1A="}},
          QJsonObject{{"new_public_key", newKey}, {"key_packages", QJsonArray{1}}}}) {
        const HttpResult r = lone.rest.post("/v1/devices/rotate", bad);
        EXPECT_EQ(r.status, 400);
        EXPECT_FALSE(r.error().isEmpty());
    }
}

TEST_F(RotationTest, TheOneTimeCodeCompletesTheRotationWithANewTokenAndKey) {
    const Person ada = signUp("Ada");
    // Gives the device a known key first, so the check after the wrong code can show that nothing
    // was replaced.
    ASSERT_EQ(ada.rest.put("/v1/devices/signing-key", {{"public_key", oldKey}}).status, 200);
    verifyRecoveryEmail(ada);
    const HttpResult started = start(ada);
    ASSERT_EQ(started.status, 200);
    const QString id = started.json.value("rotation").toObject().value("id").toString();
    const HttpResult active = ada.rest.get("/v1/devices/rotate/active");
    EXPECT_EQ(active.json.value("rotation").toObject().value("id").toString(), id);
    // Claiming before the code is entered is not an error: it reports pending and leaves the
    // rotation open.
    EXPECT_EQ(ada.rest.post("/v1/devices/rotate/" + id + "/claim").json.value("status").toString(),
              "pending");

    const QString code = *server().rotationCode(id);
    // The guess can never match by chance: a real code of "000000" is answered with "111111", any
    // other with "000000".
    const HttpResult wrong = ada.rest.post("/v1/devices/rotate/" + id + "/otp",
                                           {{"code", code == "000000" ? "111111" : "000000"}});
    EXPECT_EQ(wrong.status, 422);
    EXPECT_EQ(keyOf(ada), oldKey);

    const HttpResult done = ada.rest.post("/v1/devices/rotate/" + id + "/otp", {{"code", code}});
    ASSERT_EQ(done.status, 200);
    const QString token = done.json.value("access_token").toString();
    ASSERT_FALSE(token.isEmpty());
    EXPECT_NE(token, ada.token);
    // Sent with the old token, and the answer is 409 rather than 401: completing the rotation does
    // not yet shut the old token out. This must stay ahead of the first request made with the new
    // one.
    EXPECT_EQ(ada.rest.post("/v1/devices/rotate/" + id + "/otp", {{"code", code}}).status, 409);

    // The new token works and retires the old one; the device's key is the new one.
    const RestClient renewed = rest(token);
    EXPECT_EQ(renewed.get("/v1/rooms").status, 200);
    EXPECT_EQ(ada.rest.get("/v1/rooms").status, 401);
    // Ada's own client and token are refused by now, so the lookup needs a Person rebuilt around
    // the new token.
    EXPECT_EQ(keyOf(Person{ada.userId, ada.deviceId, token, ada.nickname, renewed}), newKey);
    EXPECT_EQ(renewed.put("/v1/devices/signing-key", {{"public_key", newKey}}).status, 200);
    // isNull() is false for a missing field, so the server must send "rotation" with an explicit
    // null.
    EXPECT_TRUE(renewed.get("/v1/devices/rotate/active").json.value("rotation").isNull());
}

TEST_F(RotationTest, AnApprovedRotationIsClaimedWithTheOldToken) {
    const Person laptop = signUp("Ada");
    const Person phone = storyDevice(laptop);
    const HttpResult started = start(laptop);
    ASSERT_EQ(started.json.value("auth").toString(), "tier_a");
    const QString id = started.json.value("rotation").toObject().value("id").toString();
    EXPECT_FALSE(server().rotationCode(id).has_value());
    // With tier_a there is no code to compare, so the answer is 409 for the wrong kind of
    // rotation, not the 422 of a wrong code.
    const HttpResult noCode = laptop.rest.post("/v1/devices/rotate/" + id + "/otp", {{"code", "123456"}});
    EXPECT_EQ(noCode.status, 409);

    // Approval is made directly in the server's state. It takes effect once: the second call finds
    // nothing left to approve and returns false.
    EXPECT_TRUE(server().approveRotation(id));
    EXPECT_FALSE(server().approveRotation(id));
    // A lost answer does no harm: claiming again gives the same token.
    const HttpResult first = laptop.rest.post("/v1/devices/rotate/" + id + "/claim");
    const HttpResult again = laptop.rest.post("/v1/devices/rotate/" + id + "/claim");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.json.value("status").toString(), "completed");
    const QString token = first.json.value("access_token").toString();
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(again.json.value("access_token").toString(), token);
    // First use of the new token, after which the old one gets 401. Both claims with the old token
    // therefore have to come before it.
    EXPECT_EQ(rest(token).post("/v1/devices/rotate/" + id + "/claim").json.value("status").toString(),
              "completed");
    EXPECT_EQ(laptop.rest.get("/v1/rooms").status, 401);
    EXPECT_EQ(phone.rest.get("/v1/rooms").status, 200) << "the other device keeps its token";
}

TEST_F(RotationTest, OnlyTheRotatingDeviceActsOnItsRotation) {
    const Person laptop = signUp("Ada");
    const Person phone = storyDevice(laptop);
    const Person eve = signUp("Eve");
    // The phone alone would make this rotation tier_a, which has no code; the verified address is
    // what makes rotationCode() give one.
    verifyRecoveryEmail(laptop);
    const QString id = start(laptop).json.value("rotation").toObject().value("id").toString();
    const QString code = *server().rotationCode(id);

    // Each row is sent with the correct code, so the refusal depends on the caller or the id
    // alone. Another device of the same user gets 403, while a stranger gets the same 404 as for
    // an id that does not exist. The who references point at the locals above.
    const struct {
        const char* name;
        const Person& who;
        QString rotation;
        int status;
    } refused[] = {
        {"other device of the user", phone, id, 403},
        {"other user", eve, id, 404},
        {"unknown rotation", laptop, "00000000-0000-4000-8000-000000000000", 404},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(c.who.rest.post("/v1/devices/rotate/" + c.rotation + "/otp", {{"code", code}}).status,
                  c.status)
            << c.name;
        EXPECT_EQ(c.who.rest.post("/v1/devices/rotate/" + c.rotation + "/claim").status, c.status) << c.name;
    }
    EXPECT_TRUE(phone.rest.get("/v1/devices/rotate/active").json.value("rotation").isNull());
    // A JSON number is malformed input (400), not a wrong guess (422), and the rotation stays
    // open.
    EXPECT_EQ(laptop.rest.post("/v1/devices/rotate/" + id + "/otp", {{"code", 123456}}).status, 400);

    // Too many wrong codes end the rotation; a new start replaces it.
    const QString wrong = code == "000000" ? "111111" : "000000";
    // The fifth wrong code still answers 422; the end of the rotation shows on the next call,
    // where even the right code gets 409.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(laptop.rest.post("/v1/devices/rotate/" + id + "/otp", {{"code", wrong}}).status, 422);
    EXPECT_EQ(laptop.rest.post("/v1/devices/rotate/" + id + "/otp", {{"code", code}}).status, 409);
    EXPECT_EQ(laptop.rest.post("/v1/devices/rotate/" + id + "/claim").json.value("status").toString(),
              "failed");
    const QString next = start(laptop).json.value("rotation").toObject().value("id").toString();
    EXPECT_NE(next, id);
    // Before the new start this id still answered "failed"; once replaced it is unknown.
    EXPECT_EQ(laptop.rest.post("/v1/devices/rotate/" + id + "/claim").status, 404);
}

} // namespace
} // namespace zeltavo::test
