// The profile, the profile photo, the recovery e-mail, the account's devices and account deletion.
#include "server_fixture.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace zeltavo::test {
namespace {

// Drives the account endpoints under /v1/me over HTTP and checks the direct answers as well as
// what other accounts and devices then see. Each test signs up its own people, and its later
// requests build on the state left by earlier ones, so the order inside a test matters. Facts that
// the checked responses do not carry, such as an issued recovery code or the number of live
// sockets, are read or changed through server(). The upload limit is lowered for the whole class
// so that an oversized photo stays small.
class ProfileTest : public ServerFixture {
protected:
    // The limit is 64 << 10 = 65536 bytes. The photo test sends 65 << 10 = 66560 bytes and expects
    // 413, so the two numbers have to move together.
    TestServerLimits limits() const override {
        TestServerLimits l;
        l.maxUpload = 64 << 10;
        return l;
    }
};

TEST_F(ProfileTest, ProfileChangesAnswerTheUserAndShowInRooms) {
    const Person ada = signUp("Ada");
    const Person bob = signUp("Bob");
    const QString room = createRoom(ada, "R");
    // Bob has to share a room with Ada, because his room list is where he later sees her new
    // nickname.
    server().addMember(room, bob.userId);

    // The spaces around the nickname are deliberate: " Ada L " has to come back trimmed as "Ada
    // L".
    const HttpResult both = ada.rest.patch("/v1/me", {{"nickname", " Ada L "}, {"bio", "Engines"}});
    ASSERT_EQ(both.status, 200);
    const QJsonObject user = both.json.value("user").toObject();
    EXPECT_EQ(user.value("nickname").toString(), "Ada L");
    EXPECT_EQ(user.value("bio").toString(), "Engines");
    EXPECT_TRUE(user.value("avatar_url").isNull());

    // Absent keys are left alone; a null bio clears it.
    EXPECT_EQ(ada.rest.patch("/v1/me", {}).json.value("user").toObject().value("bio").toString(), "Engines");
    const HttpResult cleared = ada.rest.patch("/v1/me", {{"bio", QJsonValue::Null}});
    EXPECT_TRUE(cleared.json.value("user").toObject().value("bio").isNull());
    EXPECT_EQ(cleared.json.value("user").toObject().value("nickname").toString(), "Ada L");

    const QJsonArray rooms = bob.rest.get("/v1/rooms").json.value("rooms").toArray();
    ASSERT_EQ(rooms.size(), 1);
    bool seen = false;
    // Searches all members, so the test does not depend on the order in which the server lists
    // them.
    for (const QJsonValue& m : rooms.at(0).toObject().value("members").toArray())
        seen = seen || m.toObject().value("nickname").toString() == "Ada L";
    EXPECT_TRUE(seen);

    // Each body spoils one field: a nickname that is blank once trimmed, a number for a nickname,
    // a bio of 501 characters and a boolean bio. None of them may be silently ignored or
    // converted.
    for (const QJsonObject& bad : {QJsonObject{{"nickname", "  "}}, QJsonObject{{"nickname", 3}},
                                   QJsonObject{{"bio", QString(501, 'b')}}, QJsonObject{{"bio", true}}}) {
        const HttpResult r = ada.rest.patch("/v1/me", bad);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.error(), "invalid_field");
    }
    // Valid JSON whose top level is an array, so the refusal concerns the shape of the body and
    // not its syntax.
    EXPECT_EQ(ada.rest.send("PATCH", "/v1/me", QByteArray("[1]")).status, 400);
}

TEST_F(ProfileTest, ProfilePhotoGetsAServerPathAnyoneSignedInCanRead) {
    // The first capture is the owner's user id, the second the stored file name. Neither
    // "../me.JPG" nor its upper-case extension can match, so a match also shows that the client's
    // file name was not used as the path.
    const QRegularExpression mediaPath("^/uploads/([0-9a-f\\-]{36})/([0-9a-f\\-]{36}\\.[a-z0-9]{2,5})$");
    const Person ada = signUp("Ada");
    const Person stranger = signUp("Eve");
    // The length 3 is given explicitly for the JPEG start bytes; the filler brings the photo to
    // 2003 bytes, well under the limit.
    const QByteArray photo = QByteArray("\xff\xd8\xff", 3) + QByteArray(2000, 'j');

    const HttpResult set = ada.rest.upload("/v1/me/avatar", "../me.JPG", "image/jpeg", photo);
    ASSERT_EQ(set.status, 200);
    const QString url = set.json.value("user").toObject().value("avatar_url").toString();
    const auto match = mediaPath.match(url);
    ASSERT_TRUE(match.hasMatch()) << qPrintable(url);
    EXPECT_EQ(match.captured(1), ada.userId);
    // Eve shares no room with Ada, so being signed in is enough to read the photo. The same path
    // without a token answers 401 below.
    const HttpResult got = stranger.rest.get(url);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.body, photo);
    EXPECT_EQ(rest().get(url).status, 401);

    // A new photo replaces the old one, which is gone.
    const HttpResult replaced = ada.rest.upload("/v1/me/avatar", "b.png", "image/png", QByteArray(100, 'p'));
    ASSERT_EQ(replaced.status, 200);
    const QString second = replaced.json.value("user").toObject().value("avatar_url").toString();
    EXPECT_NE(second, url);
    EXPECT_EQ(stranger.rest.get(url).status, 404);

    const struct {
        const char* name;
        QByteArray fileName;
        QByteArray type;
        QByteArray data;
        int status;
    } refused[] = {
        {"not an image", "notes.txt", "text/plain", "hello", 400},
        {"empty", "a.png", "image/png", "", 400},
        {"too large", "a.png", "image/png", QByteArray(65 << 10, 'x'), 413},
    };
    // These refusals run while the second photo is in place, and the removal below still starts
    // from that photo.
    for (const auto& c : refused)
        EXPECT_EQ(ada.rest.upload("/v1/me/avatar", c.fileName, c.type, c.data).status, c.status) << c.name;
    EXPECT_EQ(ada.rest.send("POST", "/v1/me/avatar", QByteArray("{}")).status, 400);

    const HttpResult removed = ada.rest.del("/v1/me/avatar");
    ASSERT_EQ(removed.status, 200);
    EXPECT_TRUE(removed.json.value("user").toObject().value("avatar_url").isNull());
    // Checks the second path, since the first was already gone after the replacement. Removing the
    // photo has to end access to the file as well as clear avatar_url.
    EXPECT_EQ(stranger.rest.get(second).status, 404);
}

TEST_F(ProfileTest, RecoveryEmailIsVerifiedWithTheIssuedCode) {
    const Person ada = signUp("Ada");
    // Asks the server again on every call, so each check below sees the state after the step
    // before it and not a saved copy.
    const auto status = [&] {
        return ada.rest.get("/v1/me/recovery-email").json.value("recovery_email").toObject();
    };
    EXPECT_FALSE(status().value("registered").toBool());
    EXPECT_FALSE(status().value("verified").toBool());
    EXPECT_TRUE(status().value("email").isNull());
    // With no address registered there is no code to compare with, and the answer is 404.
    EXPECT_EQ(ada.rest.post("/v1/me/recovery-email/verify", {{"code", "123456"}}).status, 404);

    // Text that is not an acceptable address answers 422, while a value of the wrong JSON type
    // further down answers 400.
    for (const char* bad : {"", "no-at-sign", "a@b", "two@@x.org", "sp ace@x.org", "@x.org"})
        EXPECT_EQ(ada.rest.put("/v1/me/recovery-email", {{"email", bad}}).status, 422) << bad;
    // Well formed apart from its length: 300 + 6 = 306 characters.
    EXPECT_EQ(
        ada.rest.put("/v1/me/recovery-email", {{"email", QString(300, QLatin1Char('a')) + "@x.org"}}).status,
        422);
    EXPECT_EQ(ada.rest.put("/v1/me/recovery-email", {{"email", 7}}).status, 400) << "not a text";
    ASSERT_EQ(ada.rest.put("/v1/me/recovery-email", {{"email", "ada@example.org"}}).status, 200);
    EXPECT_TRUE(status().value("registered").toBool());
    EXPECT_FALSE(status().value("verified").toBool());
    EXPECT_EQ(status().value("email").toString(), "ada@example.org");

    // The code is taken straight from the server, so the test needs no mailbox.
    const auto code = server().lastRecoveryCode(ada.userId);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->size(), 6);
    // Picks a guess that is certain to differ: "000000", or "111111" if the issued code happens to
    // be "000000".
    const QString wrong = *code == "000000" ? "111111" : "000000";
    const HttpResult refused = ada.rest.post("/v1/me/recovery-email/verify", {{"code", wrong}});
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.error(), "invalid_code");
    EXPECT_EQ(ada.rest.post("/v1/me/recovery-email/verify", {{"code", *code}}).status, 200);
    EXPECT_TRUE(status().value("verified").toBool());
    // A code works once; repeating it after success is a conflict (409), not an unknown code
    // (404).
    EXPECT_EQ(ada.rest.post("/v1/me/recovery-email/verify", {{"code", *code}}).status, 409);

    // Another user's code does nothing for this one.
    const Person bob = signUp("Bob");
    ASSERT_EQ(bob.rest.put("/v1/me/recovery-email", {{"email", "bob@example.org"}}).status, 200);
    // Only success is ruled out here; which refusal Bob gets is left open.
    EXPECT_NE(bob.rest.post("/v1/me/recovery-email/verify", {{"code", *code}}).status, 200);

    EXPECT_EQ(ada.rest.del("/v1/me/recovery-email").status, 200);
    EXPECT_FALSE(status().value("registered").toBool());
}

TEST_F(ProfileTest, RecoveryCodeSurvivesOnlyAFewWrongGuesses) {
    const Person ada = signUp("Ada");
    ASSERT_EQ(ada.rest.put("/v1/me/recovery-email", {{"email", "ada@example.org"}}).status, 200);
    const QString code = *server().lastRecoveryCode(ada.userId);
    const QString wrong = code == "000000" ? "111111" : "000000";
    // Five wrong guesses use up the code. The sixth request carries the right one and still fails,
    // with code_expired.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ada.rest.post("/v1/me/recovery-email/verify", {{"code", wrong}}).status, 404);
    const HttpResult burnt = ada.rest.post("/v1/me/recovery-email/verify", {{"code", code}});
    EXPECT_EQ(burnt.status, 404);
    // A wrong guess and a burnt code share status 404, so only the error text tells them apart.
    EXPECT_EQ(burnt.error(), "code_expired");

    // Asking again issues a fresh code that works.
    ASSERT_EQ(ada.rest.put("/v1/me/recovery-email", {{"email", "ada@example.org"}}).status, 200);
    // The code is read again here because the one saved above stays burnt.
    EXPECT_EQ(
        ada.rest.post("/v1/me/recovery-email/verify", {{"code", *server().lastRecoveryCode(ada.userId)}})
            .status,
        200);
}

// The answers the sheet tells apart: an address another account verified, a code past its
// lifetime, a server whose mail is not set up.
TEST_F(ProfileTest, RecoveryEmailRefusalsAnswerAsTheRealServerDoes) {
    const Person ada = signUp("Ada");
    const Person bob = signUp("Bob");
    ASSERT_EQ(ada.rest.put("/v1/me/recovery-email", {{"email", "ada@example.org"}}).status, 200);
    // Only a verified address is taken; an unverified one blocks nobody.
    EXPECT_EQ(bob.rest.put("/v1/me/recovery-email", {{"email", "ada@example.org"}}).status, 200);
    ASSERT_EQ(
        ada.rest.post("/v1/me/recovery-email/verify", {{"code", *server().lastRecoveryCode(ada.userId)}})
            .status,
        200);
    const HttpResult taken = bob.rest.put("/v1/me/recovery-email", {{"email", " ADA@example.org "}});
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.error(), "email_in_use");
    EXPECT_EQ(ada.rest.put("/v1/me/recovery-email", {{"email", "ada@example.org"}}).status, 200)
        << "its own address again";

    ASSERT_EQ(bob.rest.put("/v1/me/recovery-email", {{"email", "bob@example.org"}}).status, 200);
    // Read before it is expired, so the request below sends the right code and only its age can
    // cause the refusal.
    const QString code = *server().lastRecoveryCode(bob.userId);
    server().expireRecoveryCode(bob.userId);
    const HttpResult expired = bob.rest.post("/v1/me/recovery-email/verify", {{"code", code}});
    EXPECT_EQ(expired.status, 404);
    EXPECT_EQ(expired.error(), "code_expired");

    server().setRecoveryEmailReady(false);
    const HttpResult notReady = bob.rest.put("/v1/me/recovery-email", {{"email", "bob@example.org"}});
    EXPECT_EQ(notReady.status, 503);
    // Mail is still switched off here, yet a bad address gets 422 and not 503.
    EXPECT_EQ(bob.rest.put("/v1/me/recovery-email", {{"email", "not an address"}}).status, 422)
        << "the address is judged first";
    server().setRecoveryEmailReady(true);
    EXPECT_EQ(bob.rest.put("/v1/me/recovery-email", {{"email", "bob@example.org"}}).status, 200);
}

TEST_F(ProfileTest, DevicesAreListedAndAnotherOneCanBeUnlinked) {
    const Person phone = signUp("Ada");
    const Person laptop = storyDevice(phone);
    const Person bob = signUp("Bob");

    const HttpResult listed = laptop.rest.get("/v1/me/devices");
    ASSERT_EQ(listed.status, 200);
    const QJsonArray devices = listed.json.value("devices").toArray();
    ASSERT_EQ(devices.size(), 2);
    for (const QJsonValue& value : devices) {
        const QJsonObject d = value.toObject();
        // Compares both ways: true for the laptop that asks, false for the phone.
        EXPECT_EQ(d.value("is_current").toBool(), d.value("id").toString() == laptop.deviceId);
        EXPECT_TRUE(QDateTime::fromString(d.value("last_seen_at").toString(), Qt::ISODate).isValid());
        if (d.value("id").toString() == phone.deviceId) {
            EXPECT_EQ(d.value("platform").toString(), "macos");
        }
    }

    EXPECT_EQ(laptop.rest.patch("/v1/devices/me", {{"preview_mode", "sender"}}).status, 200);
    for (const QJsonValue& bad : {QJsonValue("loud"), QJsonValue(1), QJsonValue(QJsonValue::Null)})
        EXPECT_EQ(laptop.rest.patch("/v1/devices/me", {{"preview_mode", bad}}).status, 400);

    // Only another device of one's own account can be unlinked.
    const struct {
        const char* name;
        // A reference, so the rows use the people declared above, who outlive the table.
        const Person& who;
        QString deviceId;
        int status;
    } refused[] = {
        {"own current device", phone, phone.deviceId, 409},
        {"another account's device", bob, phone.deviceId, 404},
        {"unknown device", phone, "00000000-0000-4000-8000-000000000000", 404},
    };
    // Another account's device answers 404 just like an unknown one, so the reply does not reveal
    // that it exists.
    for (const auto& c : refused)
        EXPECT_EQ(c.who.rest.del("/v1/me/devices/" + c.deviceId).status, c.status) << c.name;

    auto socket = connectSocket(laptop);
    // The connection has to be counted before the unlink; otherwise the later wait for 0 could
    // succeed without a socket ever having been open.
    ASSERT_TRUE(waitUntil([&] { return server().realtimeConnectionCount() == 1; }));
    EXPECT_EQ(phone.rest.del("/v1/me/devices/" + laptop.deviceId).status, 200);
    EXPECT_EQ(laptop.rest.get("/v1/rooms").status, 401);
    // The unlink also has to drop the open socket, not only refuse the laptop's next request. The
    // count falls a little later, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return server().realtimeConnectionCount() == 0; }));
    EXPECT_EQ(phone.rest.get("/v1/me/devices").json.value("devices").toArray().size(), 1);
}

TEST_F(ProfileTest, DeletingTheAccountLeavesRoomsAndEndsEveryToken) {
    const Person ada = signUp("Ada");
    // A second device of the same account shows that deletion ends every token, not just the one
    // that asked for it.
    const Person second = storyDevice(ada);
    const Person bob = signUp("Bob");
    const QString room = createRoom(bob, "R");
    server().addMember(room, ada.userId);
    auto watcher = connectSocket(bob);
    // Joined before the deletion, so that the member:left event reaches this socket.
    ASSERT_TRUE(watcher->join(room));
    ASSERT_EQ(ada.rest.send("PUT", "/v1/devices/link-backup", QByteArray("blob"), "application/octet-stream")
                  .status,
              200);

    EXPECT_EQ(ada.rest.del("/v1/me").status, 200);
    const auto left = watcher->waitEvent("room:" + room, "member:left");
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->value("user_id").toString(), ada.userId);
    EXPECT_FALSE(server().isMember(room, ada.userId));
    for (const Person* p : {&ada, &second})
        EXPECT_EQ(p->rest.get("/v1/rooms").status, 401);
    // The token died with the account, so a repeated deletion already fails at sign-in with 401.
    EXPECT_EQ(ada.rest.del("/v1/me").status, 401);
    // Bob has to ask, since none of Ada's tokens work any more. His own session is checked last to
    // show that the deletion did not touch it.
    EXPECT_EQ(bob.rest.get("/v1/users/" + ada.userId + "/device-keys").status, 404);
    EXPECT_EQ(bob.rest.get("/v1/rooms").status, 200);
}

} // namespace
} // namespace zeltavo::test
