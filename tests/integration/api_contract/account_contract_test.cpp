// Account, profile, recovery e-mail and devices: sign-up, editing the profile and its photo,
// registering and verifying a recovery address, linking a second device and unlinking it,
// the preview mode, and deleting the account.
#include "contract_fixture.h"

#include "core/approval_bytes.h"
#include "test_signer.h"

namespace zeltavo::test {
namespace {

using AccountContract = ApiContractTest;

// 16 fixed bytes and 64 filler bytes, 80 in all; the photo test compares its download with them
// byte for byte.
const QByteArray kPng = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + QByteArray(64, '\x01');

TEST_F(AccountContract, SignUpAnswersASessionTheClientCanUse) {
    const Account ada = signUp(QStringLiteral("Ada"));
    EXPECT_TRUE(isUuid(ada.userId()));
    EXPECT_TRUE(isUuid(ada.deviceId()));
    EXPECT_EQ(ada.session.nickname(), "Ada");
    EXPECT_FALSE(ada.session.accessToken().isEmpty());
    EXPECT_EQ(ada.session.bio(), std::nullopt);
    EXPECT_EQ(ada.session.avatarUrl(), std::nullopt);

    // The token works at once, and the device shows up as this one, from the platform sent.
    const QList<QJsonObject> devices = runTask(ada.api.listMyDevices());
    // A fatal check, because the lines below index the first entry and an empty list must end the
    // test here.
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].value("id").toString(), ada.deviceId());
    EXPECT_EQ(devices[0].value("platform").toString(), "macos");
    // Comparing with a QJsonValue checks the type too: a missing key or the text "true" would
    // fail.
    EXPECT_EQ(devices[0].value("is_current"), QJsonValue(true));
    EXPECT_TRUE(timeOf(devices[0].value("last_seen_at")).isValid());

    // Two sign-ups are two users.
    const Account bea = signUp(QStringLiteral("Bea"));
    EXPECT_NE(bea.userId(), ada.userId());
    // The tokens are compared as well as the ids, so two users sharing one token would be caught.
    EXPECT_NE(bea.session.accessToken(), ada.session.accessToken());
}

TEST_F(AccountContract, ProfileEditsAnswerTheUserThatTheSessionMerges) {
    const Account ada = signUp(QStringLiteral("Ada"));

    const QJsonObject both =
        runTask(ada.api.updateProfile(QStringLiteral("Ada L."), QStringLiteral("Counts")));
    EXPECT_EQ(both.value("id").toString(), ada.userId());
    EXPECT_EQ(both.value("nickname").toString(), "Ada L.");
    EXPECT_EQ(both.value("bio").toString(), "Counts");
    // Only the presence of the key is asked for: no photo was uploaded, yet the answer must still
    // carry the field.
    EXPECT_TRUE(both.contains("avatar_url"));
    // mergeUser returns a new Session. Ada's account is const, so her own session keeps its
    // sign-up values and each later merge starts from those.
    const Session merged = ada.session.mergeUser(both);
    EXPECT_EQ(merged.nickname(), "Ada L.");
    EXPECT_EQ(merged.bio(), "Counts");

    // An absent key leaves its field alone; nothing at all changes nothing.
    const QJsonObject bioOnly = runTask(ada.api.updateProfile(std::nullopt, QStringLiteral("Weaves")));
    EXPECT_EQ(bioOnly.value("nickname").toString(), "Ada L.");
    // The bio went from "Counts" to "Weaves" while the nickname, passed as std::nullopt, stayed
    // "Ada L.".
    EXPECT_EQ(bioOnly.value("bio").toString(), "Weaves");
    const QJsonObject nicknameOnly = runTask(ada.api.updateProfile(QStringLiteral("Ada")));
    EXPECT_EQ(nicknameOnly.value("nickname").toString(), "Ada");
    EXPECT_EQ(nicknameOnly.value("bio").toString(), "Weaves");
    const QJsonObject nothing = runTask(ada.api.updateProfile());
    // Whole objects are compared, so a call without arguments may not alter even a field this test
    // never names.
    EXPECT_EQ(nothing, nicknameOnly);

    // An empty bio is sent as it is and clears it.
    const QJsonObject cleared = runTask(ada.api.updateProfile(std::nullopt, QString()));
    // The answer holds a JSON null, not an empty string. The call passed an optional holding an
    // empty QString, which differs from std::nullopt: that one would have left "Weaves" in place.
    EXPECT_EQ(cleared.value("bio"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(ada.session.mergeUser(cleared).bio(), std::nullopt);
}

TEST_F(AccountContract, AProfilePhotoIsAMediaPathUntilItIsRemoved) {
    const Account ada = signUp(QStringLiteral("Ada"));
    // The call answers the whole user, not just the path, so the result can go straight into
    // mergeUser.
    const QJsonObject withPhoto =
        runTask(ada.api.uploadAvatar(file("me.png", kPng), QStringLiteral("image/png")));
    const QString path = withPhoto.value("avatar_url").toString();
    EXPECT_TRUE(isMediaPath(path)) << path.toStdString();
    EXPECT_EQ(ada.session.mergeUser(withPhoto).avatarUrl(), path);

    // The photo is served where the client's configuration says media live, to anyone signed in.
    const Account bea = signUp(QStringLiteral("Bea"));
    HttpClient media(HttpClient::Options{});
    HttpRequest download = HttpRequest::get(Config::mediaUrl(path));
    download.absolute = true;
    download.wantBytes = true;
    // The header is put on by hand because this request goes through a bare HttpClient. It carries
    // Bea's token, not the owner's, which shows that another account can fetch the photo.
    download.headers.append({"authorization", "Bearer " + bea.session.accessToken().toLatin1()});
    EXPECT_EQ(runTask(media.send(download)).body, kPng);

    // The removal also answers the user, now with a null path that mergeUser turns into an absent
    // one.
    const QJsonObject without = runTask(ada.api.deleteAvatar());
    EXPECT_EQ(without.value("avatar_url"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(ada.session.mergeUser(without).avatarUrl(), std::nullopt);
    // The very request that returned the bytes above now fails, so removal takes the file out of
    // reach and not just the profile's path. The lambda ignores its ApiClient parameter; bea.api
    // only fills the place outcomeOf has for it.
    EXPECT_EQ(outcomeOf([&](const ApiClient&) { return settled(media.send(download)); }, bea.api),
              "HttpError 404");
}

TEST_F(AccountContract, ARecoveryAddressIsRegisteredThenVerifiedWithTheMailedCode) {
    const Account ada = signUp(QStringLiteral("Ada"));
    // With no address set the call still succeeds and answers both flags as false, rather than
    // failing with 404.
    const QJsonObject none = runTask(ada.api.getRecoveryEmail());
    EXPECT_EQ(none.value("registered"), QJsonValue(false));
    EXPECT_EQ(none.value("verified"), QJsonValue(false));

    // Registering alone sets only the first flag; the second stays false until the code is
    // confirmed.
    runTask(ada.api.setRecoveryEmail(QStringLiteral("ada@example.org")));
    const QJsonObject pending = runTask(ada.api.getRecoveryEmail());
    EXPECT_EQ(pending.value("registered"), QJsonValue(true));
    EXPECT_EQ(pending.value("verified"), QJsonValue(false));
    EXPECT_EQ(pending.value("email").toString(), "ada@example.org");

    // The test server hands over the last code for this user, which stands for reading the
    // mailbox.
    const std::optional<QString> code = server().lastRecoveryCode(ada.userId());
    ASSERT_TRUE(code.has_value());
    // Picks a code that cannot be the real one: a real code of "000000" gives "111111", and any
    // other gives "000000".
    const QString wrong =
        *code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    // The wrong code is tried first, so the success that follows also shows that one failed try
    // does not use up the real code.
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.verifyRecoveryEmail(wrong)); }, ada.api),
              "HttpError 404");
    runTask(ada.api.verifyRecoveryEmail(*code));
    EXPECT_EQ(runTask(ada.api.getRecoveryEmail()).value("verified"), QJsonValue(true));

    runTask(ada.api.deleteRecoveryEmail());
    EXPECT_EQ(runTask(ada.api.getRecoveryEmail()).value("registered"), QJsonValue(false));
}

TEST_F(AccountContract, ALinkedDeviceIsTheSameUserAndCanBeUnlinked) {
    const Account ada = signUp(QStringLiteral("Ada"));

    // The device-link screen signs the challenge; the code it gets is shown and put in a link.
    const QString nonce = runTask(ada.api.linkCodeChallenge());
    EXPECT_FALSE(QByteArray::fromBase64(nonce.toLatin1()).isEmpty());
    const TestSigner key;
    // The public key is registered before the link code is asked for, so the server has it when
    // the signature arrives. A failure ends the test, as the later steps build on it.
    ASSERT_TRUE(runTask(ada.api.putSigningKey(key.publicKeyB64())));
    // The signature covers the decoded bytes of the nonce together with the user and device ids,
    // while createLinkCode sends the nonce back as the base64 text it came in.
    const QString signature =
        key.signB64(linkCodeBytes(ada.userId(), ada.deviceId(), QByteArray::fromBase64(nonce.toLatin1())));
    const QJsonObject link = runTask(ada.api.createLinkCode(nonce, signature));
    const QString code = link.value("code").toString();
    EXPECT_EQ(code.size(), 8);
    EXPECT_EQ(link.value("link_url").toString(), "zeltavo://link/" + code);
    const QDateTime expires = timeOf(link.value("expires_at"));
    EXPECT_GT(expires, QDateTime::currentDateTimeUtc());
    // The clock is read again after the code was made, so a lifetime of 300 seconds passes with at
    // least a second to spare.
    EXPECT_LE(expires, QDateTime::currentDateTimeUtc().addSecs(301));
    // A nonce serves once.
    EXPECT_EQ(
        outcomeOf([&](const ApiClient& a) { return settled(a.createLinkCode(nonce, signature)); }, ada.api),
        "HttpError 422");

    // A client without a session: the new device has no token yet, and the code alone makes it a
    // device of Ada's.
    const ApiClient anonymous;
    const Session second = runTask(anonymous.linkDevice(code));
    EXPECT_EQ(second.userId(), ada.userId());
    EXPECT_NE(second.deviceId(), ada.deviceId());
    EXPECT_EQ(second.nickname(), "Ada");
    // A link code serves once.
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.linkDevice(code)); }, anonymous),
              "HttpError 422");
    // A code that never existed answers 404, whereas the used one above answers 422, so a caller
    // can tell the two apart.
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.linkDevice(QStringLiteral("zzzzzzzz"))); },
                        anonymous),
              "HttpError 404");

    const QList<QJsonObject> devices = runTask(ada.api.listMyDevices());
    ASSERT_EQ(devices.size(), 2);
    // The new device is second because the list follows the order of linking, with the sign-up
    // device first. It is not the current one, since Ada's first device is asking.
    EXPECT_EQ(devices[1].value("id").toString(), second.deviceId());
    EXPECT_EQ(devices[1].value("is_current"), QJsonValue(false));

    // The current device cannot unlink itself; the other one can be unlinked, and its token dies.
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.revokeDevice(ada.deviceId())); }, ada.api),
              "HttpError 409");
    runTask(ada.api.revokeDevice(second.deviceId()));
    EXPECT_EQ(runTask(ada.api.listMyDevices()).size(), 1);
    // The client is built from the session linkDevice returned, so the call carries the unlinked
    // device's own token.
    EXPECT_EQ(outcomeOf([](const ApiClient& a) { return settled(a.listMyDevices()); }, ApiClient(second)),
              "HttpError 401");
    // Once unlinked, the device is simply unknown: repeating the call gives 404, not the 409 kept
    // for the current device.
    EXPECT_EQ(
        outcomeOf([&](const ApiClient& a) { return settled(a.revokeDevice(second.deviceId())); }, ada.api),
        "HttpError 404");
}

TEST_F(AccountContract, DevicesAreListedInTheOrderTheyWereLinked) {
    const Account ada = signUp(QStringLiteral("Ada"));
    // Signing up already made one device, so it must head the expected list.
    QStringList made{ada.deviceId()};
    // Twenty more are added directly on the server, 21 in all. A list ordered by something else,
    // such as the ids, would hardly match by chance.
    for (int i = 0; i < 20; ++i)
        made.append(server().addDevice(ada.userId()).deviceId);
    QStringList listed;
    for (const QJsonObject& device : runTask(ada.api.listMyDevices()))
        listed.append(device.value("id").toString());
    // Comparing the whole lists catches a missing or repeated device as well as a wrong order.
    EXPECT_EQ(listed, made);
}

TEST_F(AccountContract, ThePreviewModeIsKeptPerDevice) {
    const Account ada = signUp(QStringLiteral("Ada"));
    // A new device starts with "content", before any mode was set.
    EXPECT_EQ(runTask(ada.api.listMyDevices())[0].value("preview_mode").toString(), "content");
    // The three modes the setting offers.
    for (const char* mode : {"sender", "off", "content"}) {
        // "content" comes last in the row, so setting it is a real change back from "off"; placed
        // first, it would only repeat the starting value.
        runTask(ada.api.setPreviewMode(QLatin1String(mode)));
        EXPECT_EQ(runTask(ada.api.listMyDevices())[0].value("preview_mode").toString(), QLatin1String(mode));
    }
}

TEST_F(AccountContract, ADeletedAccountTakesItsTokensAndRoomsWithIt) {
    const Account ada = signUp(QStringLiteral("Ada"));
    const Account bea = signUp(QStringLiteral("Bea"));
    const QString roomId = runTask(ada.api.createRoom(QStringLiteral("Garden"))).value("id").toString();
    const QString code = runTask(ada.api.createInvite(roomId, false, 5)).value("code").toString();
    // joinRoom answers an optional. Without a value Bea is not in the room, and the member count
    // at the end would prove nothing.
    ASSERT_TRUE(runTask(bea.api.joinRoom(code)).has_value());

    runTask(bea.api.deleteAccount());
    // Account deletion in the app tolerates 401 and 404 when it repeats itself.
    EXPECT_EQ(outcomeOf([](const ApiClient& a) { return settled(a.deleteAccount()); }, bea.api),
              "HttpError 401");
    // A call unrelated to the account is refused too, so the token itself is dead and not just the
    // second deletion.
    EXPECT_EQ(outcomeOf([](const ApiClient& a) { return settled(a.listRooms()); }, bea.api), "HttpError 401");

    const QList<QJsonObject> rooms = runTask(ada.api.listRooms()).rooms;
    // The room belongs to Ada and outlives Bea's account.
    ASSERT_EQ(rooms.size(), 1);
    // The room had two members before the deletion; only Ada is left.
    EXPECT_EQ(rooms[0].value("members").toArray().size(), 1);
}

} // namespace
} // namespace zeltavo::test
