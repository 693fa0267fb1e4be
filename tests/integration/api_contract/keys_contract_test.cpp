// Device keys, signing-key rotation and the two backups: registering the signing key and
// reading it back from the directory, the refused key that starts a rotation, both ways of
// proving one, the link backup that travels with a device link and the cold backup with its
// revisions.
#include "contract_fixture.h"

namespace zeltavo::test {
namespace {

using KeysContract = ApiContractTest;

const QByteArray kBlob("ZVBA1\0\x01\x02\xff\r\n", 11);

TEST_F(KeysContract, TheSigningKeyIsRegisteredOnceAndPublishedInTheDirectory) {
    const Account ada = signUp(QStringLiteral("Ada"));
    const Account bea = signUp(QStringLiteral("Bea"));
    EXPECT_TRUE(runTask(bea.api.deviceKeys(ada.userId())).isEmpty());

    EXPECT_TRUE(runTask(ada.api.putSigningKey(QStringLiteral("QWRhS2V5PT0="))));
    // The same key again is fine (every repository start registers it); another one is refused.
    EXPECT_TRUE(runTask(ada.api.putSigningKey(QStringLiteral("QWRhS2V5PT0="))));
    EXPECT_FALSE(runTask(ada.api.putSigningKey(QStringLiteral("T3RoZXI="))));

    const QList<QJsonObject> keys = runTask(bea.api.deviceKeys(ada.userId()));
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0].value("device_id").toString(), ada.deviceId());
    // Kept as text exactly as registered: clients compare it with what they see in handshakes.
    EXPECT_EQ(keys[0].value("public_key").toString(), "QWRhS2V5PT0=");

    // A second device of the same user is listed beside the first once it has a key.
    const Account ada2 = linkDevice(ada);
    EXPECT_TRUE(runTask(ada2.api.putSigningKey(QStringLiteral("QWRhMg=="))));
    EXPECT_EQ(runTask(bea.api.deviceKeys(ada.userId())).size(), 2);
    EXPECT_EQ(outcomeOf([](const ApiClient& a) { return settled(a.deviceKeys(ApiContractTest::newId())); },
                        bea.api),
              "HttpError 404");
}

TEST_F(KeysContract, ARotationWithoutAnythingToProveItIsAConflict) {
    const Account ada = signUp(QStringLiteral("Ada"));
    ASSERT_TRUE(runTask(ada.api.putSigningKey(QStringLiteral("b2xk"))));
    EXPECT_EQ(runTask(ada.api.activeRotation()), std::nullopt);
    const std::vector<RefusalRow> rows = {
        {"the key it already has",
         [](const ApiClient& a) { return settled(a.startRotation(QStringLiteral("b2xk"), {})); },
         "RekeyConflict(key_unchanged)"},
        {"no recovery e-mail and no other device",
         [](const ApiClient& a) {
             return settled(a.startRotation(QStringLiteral("bmV3"), {QStringLiteral("a3A=")}));
         },
         "RekeyConflict(no_anchor)"},
    };
    expectRows(ada.api, rows);
    EXPECT_EQ(runTask(ada.api.activeRotation()), std::nullopt);
}

TEST_F(KeysContract, ARotationProvedWithTheMailedCodeGivesANewToken) {
    const Account ada = signUp(QStringLiteral("Ada"));
    ASSERT_TRUE(runTask(ada.api.putSigningKey(QStringLiteral("b2xk"))));
    runTask(ada.api.setRecoveryEmail(QStringLiteral("ada@example.org")));
    runTask(ada.api.verifyRecoveryEmail(*server().lastRecoveryCode(ada.userId())));
    // A fresh MLS store gives a new key, which the server refuses for this device.
    ASSERT_FALSE(runTask(ada.api.putSigningKey(QStringLiteral("bmV3"))));

    const QJsonObject started = runTask(
        ada.api.startRotation(QStringLiteral("bmV3"), {QStringLiteral("a3Ax"), QStringLiteral("a3Ay")}));
    EXPECT_EQ(started.value("auth").toString(), "email_otp");
    const QString rotationId = started.value("rotation").toObject().value("id").toString();
    ASSERT_FALSE(rotationId.isEmpty());
    const std::optional<QJsonObject> active = runTask(ada.api.activeRotation());
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->value("id").toString(), rotationId);
    EXPECT_EQ(active->value("status").toString(), "pending");

    // A wrong code answers no token; the claim reports the rotation still pending.
    const QString code = *server().rotationCode(rotationId);
    const QString wrong =
        code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    EXPECT_EQ(runTask(ada.api.rotationOtp(rotationId, wrong)), std::nullopt);
    const QJsonObject waiting = runTask(ada.api.rotationClaim(rotationId));
    EXPECT_EQ(waiting.value("status").toString(), "pending");
    EXPECT_FALSE(waiting.contains("access_token"));

    const std::optional<QString> token = runTask(ada.api.rotationOtp(rotationId, code));
    ASSERT_TRUE(token.has_value());
    EXPECT_NE(*token, ada.session.accessToken());
    EXPECT_EQ(runTask(ada.api.activeRotation()), std::nullopt);

    // The new token carries the new key; once it is used the old token is gone.
    const ApiClient rotated(ada.session.withAccessToken(*token));
    EXPECT_TRUE(runTask(rotated.putSigningKey(QStringLiteral("bmV3"))));
    EXPECT_EQ(outcomeOf([](const ApiClient& a) { return settled(a.listRooms()); }, ada.api), "HttpError 401");
    const QList<QJsonObject> keys = runTask(rotated.deviceKeys(ada.userId()));
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0].value("public_key").toString(), "bmV3");
}

TEST_F(KeysContract, ARotationApprovedByAnotherDeviceIsClaimed) {
    const Account ada = signUp(QStringLiteral("Ada"));
    const Account phone = linkDevice(ada);
    ASSERT_TRUE(runTask(phone.api.putSigningKey(QStringLiteral("b2xk"))));

    const QJsonObject started = runTask(phone.api.startRotation(QStringLiteral("bmV3"), {}));
    EXPECT_EQ(started.value("auth").toString(), "tier_a");
    const QString rotationId = started.value("rotation").toObject().value("id").toString();
    EXPECT_EQ(runTask(phone.api.rotationClaim(rotationId)).value("status").toString(), "pending");
    // A code means nothing to this kind of rotation, and another device cannot claim it.
    EXPECT_EQ(
        outcomeOf(
            [&](const ApiClient& a) { return settled(a.rotationOtp(rotationId, QStringLiteral("123456"))); },
            phone.api),
        "HttpError 409");
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.rotationClaim(rotationId)); }, ada.api),
              "HttpError 403");

    ASSERT_TRUE(server().approveRotation(rotationId));
    const QJsonObject claimed = runTask(phone.api.rotationClaim(rotationId));
    EXPECT_EQ(claimed.value("status").toString(), "completed");
    const QString token = claimed.value("access_token").toString();
    ASSERT_FALSE(token.isEmpty());
    const ApiClient rotated(phone.session.withAccessToken(token));
    EXPECT_EQ(runTask(rotated.listMyDevices()).size(), 2);
    EXPECT_EQ(outcomeOf([](const ApiClient& a) { return settled(a.rotationClaim(ApiContractTest::newId())); },
                        rotated),
              "HttpError 404");
}

TEST_F(KeysContract, TheLinkBackupIsHandedToTheNewDeviceOnce) {
    const Account ada = signUp(QStringLiteral("Ada"));
    EXPECT_EQ(runTask(ada.api.downloadLinkBackup()), std::nullopt);
    runTask(ada.api.uploadLinkBackup(kBlob));

    const Account laptop = linkDevice(ada);
    EXPECT_EQ(runTask(laptop.api.downloadLinkBackup()), kBlob);
    runTask(laptop.api.deleteLinkBackup());
    EXPECT_EQ(runTask(laptop.api.downloadLinkBackup()), std::nullopt);
    // Deleting what is gone already is fine.
    runTask(laptop.api.deleteLinkBackup());

    // Another account never sees it.
    runTask(ada.api.uploadLinkBackup(kBlob));
    EXPECT_EQ(runTask(signUp(QStringLiteral("Bea")).api.downloadLinkBackup()), std::nullopt);
}

TEST_F(KeysContract, BackupsLargerThanAnyJsonBodyGoThrough) {
    const Account ada = signUp(QStringLiteral("Ada"));
    QByteArray big(3 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 131 % 251);

    runTask(ada.api.uploadLinkBackup(big));
    EXPECT_EQ(runTask(linkDevice(ada).api.downloadLinkBackup()), big);
    const std::optional<qint64> revision = runTask(ada.api.uploadColdBackup(big, 0));
    ASSERT_TRUE(revision.has_value());
    EXPECT_EQ(runTask(ada.api.downloadColdBackup())->bytes, big);
    EXPECT_EQ(runTask(ada.api.coldBackupStatus()).value("size").toInteger(), big.size());
}

TEST_F(KeysContract, TheColdBackupMovesFromRevisionToRevision) {
    const Account ada = signUp(QStringLiteral("Ada"));
    const Account phone = linkDevice(ada);

    const QJsonObject empty = runTask(ada.api.coldBackupStatus());
    EXPECT_EQ(empty.value("exists"), QJsonValue(false));
    EXPECT_EQ(runTask(ada.api.downloadColdBackup()), std::nullopt);

    // No backup stands for revision 0.
    const std::optional<qint64> first = runTask(ada.api.uploadColdBackup(kBlob, 0));
    ASSERT_TRUE(first.has_value());
    const QJsonObject status = runTask(phone.api.coldBackupStatus());
    EXPECT_EQ(status.value("exists"), QJsonValue(true));
    EXPECT_EQ(status.value("revision").toInteger(), *first);

    // The revision read with the download is the one to expect in the next upload.
    const std::optional<ColdBackupBlob> downloaded = runTask(phone.api.downloadColdBackup());
    ASSERT_TRUE(downloaded.has_value());
    EXPECT_EQ(downloaded->bytes, kBlob);
    EXPECT_EQ(downloaded->revision, *first);
    const std::optional<qint64> second =
        runTask(phone.api.uploadColdBackup(kBlob + "2", downloaded->revision));
    ASSERT_TRUE(second.has_value());
    EXPECT_GT(*second, *first);

    // The first device still expects the old revision: its write is refused, nothing changes.
    EXPECT_EQ(runTask(ada.api.uploadColdBackup(kBlob + "stale", *first)), std::nullopt);
    EXPECT_EQ(runTask(ada.api.downloadColdBackup())->bytes, kBlob + "2");

    // Two devices writing on the same revision at once: one write wins, the other is told.
    const qint64 current = runTask(ada.api.downloadColdBackup())->revision;
    auto fromAda = ada.api.uploadColdBackup(kBlob + "a", current);
    auto fromPhone = phone.api.uploadColdBackup(kBlob + "p", current);
    const std::optional<qint64> adaWrote = runTask(std::move(fromAda));
    const std::optional<qint64> phoneWrote = runTask(std::move(fromPhone));
    ASSERT_NE(adaWrote.has_value(), phoneWrote.has_value());
    const std::optional<ColdBackupBlob> kept = runTask(ada.api.downloadColdBackup());
    EXPECT_EQ(kept->bytes, adaWrote ? kBlob + "a" : kBlob + "p");
    EXPECT_EQ(kept->revision, adaWrote ? *adaWrote : *phoneWrote);

    // After a delete the status says none exists, so the next upload expects 0 again.
    runTask(ada.api.deleteColdBackup());
    EXPECT_EQ(runTask(ada.api.coldBackupStatus()).value("exists"), QJsonValue(false));
    EXPECT_EQ(runTask(ada.api.downloadColdBackup()), std::nullopt);
    EXPECT_EQ(runTask(ada.api.uploadColdBackup(kBlob, kept->revision)), std::nullopt);
    const std::optional<qint64> fresh = runTask(ada.api.uploadColdBackup(kBlob, 0));
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(runTask(ada.api.downloadColdBackup())->revision, *fresh);
}

} // namespace
} // namespace zeltavo::test
