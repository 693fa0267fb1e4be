// Sign-up, authentication of REST and realtime, signing keys, device linking, link backup.
#include "server_fixture.h"

#include "core/approval_bytes.h"
#include "test_signer.h"

#include <QJsonArray>

namespace zeltavo::test {
namespace {

class AccountTest : public ServerFixture {};

TEST_F(AccountTest, SignUpAnswersAFreshSessionWithAnEmptyProfile) {
    const HttpResult r = rest().post("/v1/auth/anonymous", {{"nickname", "  Ada "}, {"platform", "macos"}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json.value("nickname").toString(), "Ada");
    // A key missing from the object would read as undefined, not null, so these checks also
    // require the server to send both fields.
    EXPECT_TRUE(r.json.value("bio").isNull());
    EXPECT_TRUE(r.json.value("avatar_url").isNull());
    for (const char* key : {"user_id", "device_id", "access_token"})
        EXPECT_FALSE(r.json.value(key).toString().isEmpty()) << key;

    const Person other = signUp("Bob");
    EXPECT_NE(other.token, r.json.value("access_token").toString());
    EXPECT_NE(other.userId, r.json.value("user_id").toString());

    // The cases are a missing nickname, one that is blank once trimmed, and one of the wrong JSON
    // type.
    for (const QJsonObject& bad :
         {QJsonObject{}, QJsonObject{{"nickname", "   "}}, QJsonObject{{"nickname", 7}}}) {
        const HttpResult refused = rest().post("/v1/auth/anonymous", bad);
        EXPECT_EQ(refused.status, 400);
        EXPECT_FALSE(refused.error().isEmpty());
    }
}

TEST_F(AccountTest, EveryAuthenticatedEndpointRefusesAMissingOrWrongToken) {
    const Person owner = signUp("Owner");
    const QString room = createRoom(owner, "R");
    // Several paths name things that do not exist, such as approval "x". They must still answer
    // 401, which shows that the token is checked before the lookup.
    const struct {
        QByteArray method;
        QString path;
    } endpoints[] = {
        {"GET", "/v1/rooms"},
        {"POST", "/v1/rooms"},
        {"PATCH", "/v1/rooms/" + room},
        {"GET", "/v1/rooms/" + room + "/messages"},
        {"POST", "/v1/rooms/" + room + "/invites"},
        {"GET", "/v1/invites/abcdefgh"},
        {"POST", "/v1/rooms/join"},
        {"PUT", "/v1/devices/signing-key"},
        {"GET", "/v1/users/" + owner.userId + "/device-keys"},
        {"POST", "/v1/join-requests/bootstrap"},
        {"GET", "/v1/join-requests/x"},
        {"POST", "/v1/rooms/" + room + "/mls/commits"},
        {"POST", "/v1/rooms/" + room + "/uploads"},
        {"GET", "/v1/devices/link-backup"},
        {"POST", "/v1/devices/link-codes"},
        {"GET", "/uploads/" + room + "/x.png"},
        {"PATCH", "/v1/me"},
        {"DELETE", "/v1/me"},
        {"GET", "/v1/me/recovery-email"},
        {"GET", "/v1/me/devices"},
        {"PATCH", "/v1/devices/me"},
        {"POST", "/v1/devices/rotate"},
        {"GET", "/v1/devices/rotate/active"},
        {"PUT", "/v1/devices/cold-backup"},
        {"GET", "/v1/devices/cold-backup/status"},
        {"GET", "/v1/approvals/x"},
        {"GET", "/v1/owner-bindings/mine"},
    };
    // In order: no header at all, an unknown token, a valid token under the wrong scheme, and the
    // right scheme with no token.
    const QByteArray wrongHeaders[] = {"", "Bearer not-a-token", "Basic " + owner.token.toLatin1(),
                                       "Bearer "};
    // 27 endpoints with 4 headers each make 108 requests, and the owner's account must survive
    // them all, DELETE /v1/me included.
    for (const auto& endpoint : endpoints) {
        for (const QByteArray& header : wrongHeaders) {
            QList<std::pair<QByteArray, QByteArray>> headers;
            // The empty entry means the header is left out, which is a different case from sending
            // it with an empty value.
            if (!header.isEmpty())
                headers.append({"authorization", header});
            // The body "{}" lacks the fields some endpoints need, so a 400 here would mean the
            // body was examined before the token.
            const HttpResult r =
                rest().send(endpoint.method, endpoint.path, QByteArray("{}"), "application/json", headers);
            EXPECT_EQ(r.status, 401) << endpoint.method.constData() << ' ' << qPrintable(endpoint.path);
            EXPECT_EQ(r.error(), "unauthorized");
        }
    }
}

TEST_F(AccountTest, IdentityComesFromTheTokenNeverFromTheBody) {
    const Person ada = signUp("Ada");
    const Person bob = signUp("Bob");
    // Bob's token with Ada's id in the body: the room must list Bob alone, as its owner.
    const HttpResult created = bob.rest.post("/v1/rooms", {{"name", "Mine"}, {"user_id", ada.userId}});
    ASSERT_EQ(created.status, 200);
    const QJsonArray members = created.json.value("room").toObject().value("members").toArray();
    ASSERT_EQ(members.size(), 1);
    EXPECT_EQ(members.at(0).toObject().value("user_id").toString(), bob.userId);
    EXPECT_EQ(members.at(0).toObject().value("role").toString(), "owner");

    const QString room = created.json.value("room").toObject().value("id").toString();
    auto socket = connectSocket(bob);
    ASSERT_TRUE(socket->join(room));
    // The same trick over the socket, where the sender has to be the person who opened the
    // connection.
    const QJsonObject reply = socket->request(
        "room:" + room, "message:send",
        {{"client_msg_id", newClientMsgId()}, {"content", plainText("hi")}, {"sender_id", ada.userId}});
    ASSERT_EQ(reply.value("status").toString(), "ok");
    EXPECT_EQ(reply.value("response").toObject().value("sender_id").toString(), bob.userId);
}

TEST_F(AccountTest, SigningKeyIsKeptVerbatimAndCannotBeSwapped) {
    const Person ada = signUp("Ada");
    const QString key = "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=";
    EXPECT_EQ(ada.rest.put("/v1/devices/signing-key", {{"public_key", key}}).status, 200);
    // Sending the same key again is accepted, so a client may repeat the call after a lost answer.
    EXPECT_EQ(ada.rest.put("/v1/devices/signing-key", {{"public_key", key}}).status, 200);
    // Only the first four characters change, so the length and the base64 form stay valid and the
    // 409 can come only from the key being different.
    const HttpResult swapped = ada.rest.put("/v1/devices/signing-key", {{"public_key", "AAAA" + key.mid(4)}});
    EXPECT_EQ(swapped.status, 409);
    EXPECT_FALSE(swapped.error().isEmpty());
    // The wrong type is answered with 400 even though a key is already stored, so the form is
    // checked before the conflict.
    EXPECT_EQ(ada.rest.put("/v1/devices/signing-key", {{"public_key", 12}}).status, 400);

    // A second device without a key is not in the directory.
    storyDevice(ada);
    const Person bob = signUp("Bob");
    const HttpResult keys = bob.rest.get("/v1/users/" + ada.userId + "/device-keys");
    ASSERT_EQ(keys.status, 200);
    const QJsonArray entries = keys.json.value("device_keys").toArray();
    // Ada now has two devices, and only the one that registered a key is listed.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.at(0).toObject().value("device_id").toString(), ada.deviceId);
    EXPECT_EQ(entries.at(0).toObject().value("public_key").toString(), key);

    EXPECT_EQ(bob.rest.get("/v1/users/nobody/device-keys").status, 404);
    const HttpResult rotation = ada.rest.get("/v1/devices/rotate/active");
    ASSERT_EQ(rotation.status, 200);
    // With no rotation started the answer is still 200, with the field present and null, so a
    // client can tell "none" from an unknown endpoint.
    EXPECT_TRUE(rotation.json.contains("rotation"));
    EXPECT_TRUE(rotation.json.value("rotation").isNull());
}

TEST_F(AccountTest, RealtimeUpgradeNeedsAValidTokenOnTheSocketPath) {
    const Person ada = signUp("Ada");
    // The first three cases vary the token on the right path, the last two vary the path with a
    // good token.
    const struct {
        const char* name;
        QByteArray token;
        QString path;
    } refused[] = {
        {"no token", "", "/socket/websocket"},
        {"wrong token", "nope", "/socket/websocket"},
        {"token of nobody", QByteArray(40, 'a'), "/socket/websocket"},
        {"good token, REST path", ada.token.toLatin1(), "/v1/rooms"},
        {"good token, unknown path", ada.token.toLatin1(), "/socket/other"},
    };
    for (const auto& c : refused) {
        RealtimeSocket socket;
        EXPECT_FALSE(socket.open(server().hostAndPort(), c.token, c.path)) << c.name;
        // This wait is expected to run out. It gives the server 200 ms to register a connection
        // wrongly, so the five cases take about a second together.
        EXPECT_FALSE(
            waitUntil([&] { return server().realtimeConnectionCount() > 0; }, std::chrono::milliseconds(200)))
            << c.name;
    }
    auto socket = connectSocket(ada);
    EXPECT_TRUE(socket->isOpen());
    // Polled rather than read once, since the server's count may change a moment after the client
    // sees the socket open.
    EXPECT_TRUE(waitUntil([&] { return server().realtimeConnectionCount() == 1; }));
    const QJsonObject heartbeat = socket->request("phoenix", "heartbeat");
    EXPECT_EQ(heartbeat.value("status").toString(), "ok");
    EXPECT_TRUE(heartbeat.value("response").toObject().isEmpty());
    socket->close();
    // Closing has to bring the count back to zero, so connections are not left behind on the
    // server.
    EXPECT_TRUE(waitUntil([&] { return server().realtimeConnectionCount() == 0; }));
}

TEST_F(AccountTest, DeviceLinkMakesANewDeviceOfTheSameAccountOnce) {
    const Person phone = signUp("Ada");
    const HttpResult challenge = phone.rest.post("/v1/devices/link-codes/challenge");
    ASSERT_EQ(challenge.status, 200);
    const QString nonce = challenge.json.value("nonce").toString();
    // Decoded to make sure the nonce is base64 with content, because the signature below covers
    // its raw bytes.
    ASSERT_FALSE(QByteArray::fromBase64(nonce.toLatin1()).isEmpty());

    // A nonce binds to the device it was given to, and goes with its signature.
    const Person stranger = signUp("Eve");
    // Neither this refusal nor the next one uses the nonce up: the phone still gets a code for it
    // below.
    EXPECT_EQ(stranger.rest.post("/v1/devices/link-codes", {{"nonce", nonce}, {"signature", "c2ln"}}).status,
              422);
    EXPECT_EQ(phone.rest.post("/v1/devices/link-codes", {{"nonce", nonce}}).status, 400);

    const TestSigner key;
    // The public key has to be registered before the signed request, as the server needs it to
    // check the signature.
    ASSERT_EQ(phone.rest.put("/v1/devices/signing-key", {{"public_key", key.publicKeyB64()}}).status, 200);
    // The signed bytes bind the account, the device and the decoded nonce together, so the base64
    // text itself must not be signed.
    const QString signature =
        key.signB64(linkCodeBytes(phone.userId, phone.deviceId, QByteArray::fromBase64(nonce.toLatin1())));
    const HttpResult link =
        phone.rest.post("/v1/devices/link-codes", {{"nonce", nonce}, {"signature", signature}});
    ASSERT_EQ(link.status, 200);
    const QString code = link.json.value("code").toString();
    EXPECT_EQ(code.size(), 8);
    EXPECT_EQ(link.json.value("link_url").toString(), "zeltavo://link/" + code);
    EXPECT_TRUE(QDateTime::fromString(link.json.value("expires_at").toString(), Qt::ISODate).isValid());
    // The very same request that succeeded above now fails, so it is the use of the nonce that
    // counts and not the signature.
    EXPECT_EQ(phone.rest.post("/v1/devices/link-codes", {{"nonce", nonce}, {"signature", signature}}).status,
              422)
        << "a nonce is good for one code";

    // Typed as shown on the phone: upper case with a hyphen.
    const QString typed = code.left(4).toUpper() + "-" + code.mid(4).toUpper();
    const HttpResult session = rest().post("/v1/auth/link", {{"code", typed}, {"platform", "macos"}});
    ASSERT_EQ(session.status, 200);
    EXPECT_EQ(session.json.value("user_id").toString(), phone.userId);
    // Linking adds a device: the user id stays the same while the device id is new, and the token
    // works at once.
    EXPECT_NE(session.json.value("device_id").toString(), phone.deviceId);
    EXPECT_EQ(session.json.value("nickname").toString(), "Ada");
    EXPECT_EQ(rest(session.json.value("access_token").toString()).get("/v1/rooms").status, 200);

    // The code is now sent in its plain form and still counts as used. A spent code answers 422,
    // one that was never issued 404.
    EXPECT_EQ(rest().post("/v1/auth/link", {{"code", code}, {"platform", "macos"}}).status, 422);
    EXPECT_EQ(rest().post("/v1/auth/link", {{"code", "zzzzzzzz"}, {"platform", "macos"}}).status, 404);
    // Nonce and signature go together or not at all: a request with neither gets a code, while the
    // nonce alone was a 400 above.
    EXPECT_EQ(phone.rest.post("/v1/devices/link-codes").status, 200) << "without a nonce and signature";
}

TEST_F(AccountTest, LinkBackupIsStoredPerAccountAsRawBytes) {
    const Person phone = signUp("Ada");
    // Another device of Ada's account, so what the phone stores must be readable here.
    const Person laptop = storyDevice(phone);
    const Person other = signUp("Bob");
    QByteArray blob(70000, Qt::Uninitialized);
    // The pattern wraps around: i = 0 gives 7, i = 1 gives 38 and i = 9 gives 286 - 256 = 30. As
    // 31 is odd, each byte value occurs, zero included, so text handling along the way would
    // damage the blob and show.
    for (int i = 0; i < blob.size(); ++i)
        blob[i] = char(i * 31 + 7);

    EXPECT_EQ(laptop.rest.get("/v1/devices/link-backup").status, 404);
    const HttpResult put =
        phone.rest.send("PUT", "/v1/devices/link-backup", blob, "application/octet-stream");
    ASSERT_EQ(put.status, 200);
    EXPECT_TRUE(put.isObject);
    const HttpResult got = laptop.rest.get("/v1/devices/link-backup");
    ASSERT_EQ(got.status, 200);
    // Byte for byte, so a base64 or JSON wrapping on either side would fail.
    EXPECT_EQ(got.body, blob);
    EXPECT_EQ(other.rest.get("/v1/devices/link-backup").status, 404);
    // Deleted by the laptop and gone for the phone as well, since the backup belongs to the
    // account and not to the device that wrote it.
    EXPECT_EQ(laptop.rest.del("/v1/devices/link-backup").status, 200);
    EXPECT_EQ(phone.rest.get("/v1/devices/link-backup").status, 404);
}

} // namespace
} // namespace zeltavo::test
