// Group operations and the "mls10" envelope between real services on the stand-in library:
// round trip to the stored form, handshakes, own messages, undecryptable input, inbox files,
// welcome mismatch and the wipe.

#include "core/mls/mls_bridge.h"
#include "core/mls/mls_library_locator.h"
#include "service_support.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <openssl/evp.h>

using namespace zeltavo;
using namespace zeltavo::test::mls;
using zeltavo::test::runTask;

namespace {

// Runs group operations between devices with separate stores and checks the envelopes they send
// and the JSON they keep. SetUp gives Alice a room and leaves Bob outside it; admit brings a
// device in by key package, commit, merge and welcome. An envelope from encryptPayload or
// addMember goes through stored into the receiver's decryptContent, and the resulting bytes are
// compared. Where a test needs plaintext that the service itself would not send, it encrypts with
// the raw client taken from _ensureClient.
const QString kOtherRoom = QStringLiteral("0e0e0e0e-1111-4222-8333-444444444444");

// Checks a signature with OpenSSL, so the result does not depend on the library that made it. A
// key of the wrong length gives no EVP_PKEY, and the answer is then false.
bool ed25519Verifies(const QByteArray& key, const QByteArray& data, const QByteArray& signature) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(key.constData()),
                                                 size_t(key.size()));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest argument has to be null and the data is passed
    // in one call. The calls report failure as 0 or as a negative value, hence the comparison with
    // 1.
    const bool ok =
        pkey && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()),
                         size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                         size_t(data.size())) == 1;
    // Both free functions accept null, so the paths on which a step above failed need no branch.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

class MlsServiceOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MlsBridge::isInitialised())
            qputenv(MlsLibraryLocator::directoryVariable, QByteArray(ZELTAVO_TEST_MLS_REAL_DIR));
        ASSERT_TRUE(runTask(alice->available()));
        ASSERT_TRUE(runTask(bob->available()));
        // Only Alice gets the group here. A test that needs Bob in it calls admit first.
        runTask(alice->setupCreatedRoom(kRoom));
    }

    // `admin` adds `joiner` to the room, merges, and the joiner joins; gives the commit.
    static OrderedJsonObject admit(Device& admin, Device& joiner, const QString& room = kRoom) {
        const QString kp = *runTask(joiner->createKeyPackageB64());
        const std::optional<MlsAddResult> added = runTask(admin->addMember(room, kp));
        EXPECT_TRUE(added);
        // The added commit is merely pending until it is merged. Without this step the admin would
        // stay in the epoch before the joiner's, and neither could read the other's messages.
        runTask(admin->mergePending(room));
        EXPECT_TRUE(runTask(joiner->joinFromWelcome(room, added->welcomeB64)));
        // Members who were in the group before need this commit to follow the change; the joiner
        // does not, as the welcome already reflects it.
        return added->commitEnvelope;
    }

    // Returns the exact bytes the receiver would keep, so a comparison also covers key order and
    // spacing. The room and the number together select an inbox file too, which matters to tests
    // that plant one.
    static QByteArray stored(Device& to, const QJsonObject& content, qint64 seq = 1,
                             const QString& room = kRoom) {
        return runTask(to->decryptContent(room, seq, content)).toJson();
    }

    // The one form used for input that cannot be read. It gives no reason, so the cases below can
    // share it.
    static QByteArray undecryptable() {
        return R"({"v":2,"alg":"mls10","payload":{"type":"undecryptable"}})";
    }

    Device alice{kAlice};
    Device bob{kBob};
};

TEST_F(MlsServiceOpsTest, RoundTripBetweenTwoServicesGivesTheStoredForm) {
    EXPECT_TRUE(runTask(alice->isEncrypted(kRoom)));
    // Bob's store knows nothing of the group yet, which makes the same question after admit
    // meaningful.
    EXPECT_FALSE(runTask(bob->isEncrypted(kRoom)));
    const OrderedJsonObject commit = admit(alice, bob);
    // The pattern is anchored at both ends: the commit envelope holds the version, the algorithm,
    // the hint "none" and a Base64 ct, and nothing more.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral(
                        R"(^\{"v":2,"alg":"mls10","hint":"none","payload":\{"ct":"[A-Za-z0-9+/]+=*"\}\}$)"))
                    .match(QString::fromUtf8(commit.toJson()))
                    .hasMatch())
        << commit.toJson().constData();
    EXPECT_TRUE(runTask(bob->isEncrypted(kRoom)));

    const QList<MemberInfo> members = runTask(bob->listMembers(kRoom));
    // Fatal, because the next lines index the list.
    ASSERT_EQ(members.size(), 2);
    EXPECT_EQ(members[0].identity, kAlice);
    EXPECT_EQ(members[1].identity, kBob);

    const OrderedJsonObject wire =
        runTask(alice->encryptPayload(kRoom, parse(QByteArray(R"({"type":"text","text":"héllo"})"))));
    const QByteArray wireText = wire.toJson();
    // Without a hint argument the key is left out altogether, unlike the commit above and the
    // quiet message below.
    EXPECT_TRUE(wireText.startsWith(R"({"v":2,"alg":"mls10","payload":{"ct":")")) << wireText.constData();
    EXPECT_FALSE(wireText.contains("hello") || wireText.contains("llo"));
    // "text" stands before "type" because the payload was a QJsonObject, which sorts its keys,
    // before it was encrypted. The receiver keeps the order it gets and adds the sender at the
    // end.
    EXPECT_EQ(
        stored(bob, parse(wire)),
        QByteArray(R"({"v":2,"alg":"mls10","payload":{"text":"héllo","type":"text","_sender_device":")") +
            kAlice.toUtf8() + "\"}}");

    // Bob answers with a quiet reaction.
    const OrderedJsonObject quiet = runTask(bob->encryptPayload(
        kRoom, parse(QByteArray(R"({"type":"text","reaction":{"target_seq":1,"action":"add"}})")),
        QStringLiteral("quiet")));
    // The hint lies outside the encrypted payload, so it can be read without the group's keys.
    EXPECT_TRUE(quiet.toJson().startsWith(R"({"v":2,"alg":"mls10","hint":"quiet","payload":{"ct":")"));
    EXPECT_EQ(parse(stored(alice, parse(quiet), 2)).value("payload").toObject().value("_sender_device"),
              kBob);
}

TEST_F(MlsServiceOpsTest, APayloadCannotNameItsOwnSender) {
    admit(alice, bob);
    // Both claims go in through the normal sending path. This does not tell which side drops them;
    // the next test gets them past the sender's service.
    const OrderedJsonObject wire = runTask(alice->encryptPayload(
        kRoom, parse(QByteArray(
                   R"({"type":"text","text":"hi","_sender_device":"someone-else","_forged_sender":true})"))));
    EXPECT_EQ(stored(bob, parse(wire)),
              QByteArray(R"({"v":2,"alg":"mls10","payload":{"text":"hi","type":"text","_sender_device":")") +
                  kAlice.toUtf8() + "\"}}");
}

// A peer's payload is stored as the peer wrote it: its key order, its numbers (integers of any
// size, 12.0 as a real), its strings. Only every claim of a sender goes, and the library's
// sender is added last.
TEST_F(MlsServiceOpsTest, ThePayloadKeepsTheSendersTextAndLosesOnlyItsSenderClaims) {
    admit(alice, bob);
    // The raw client encrypts the bytes it is given, so the receiver gets spacing, duplicate keys
    // and escapes that a QJsonObject could not carry.
    const auto client = runTask(alice->_ensureClient());
    const QByteArray sender = R"("_sender_device":")" + kAlice.toUtf8() + "\"";
    const struct {
        const char* plaintext;
        const char* payload; // the stored payload without the closing sender member
    } cases[] = {
        {R"({"type":"text","zeta":1,"text":"hi","alpha":[3,2,1],"nested":{"b":1,"a":{"d":0,"c":true}}})",
         R"({"type":"text","zeta":1,"text":"hi","alpha":[3,2,1],"nested":{"b":1,"a":{"d":0,"c":true}},)"},
        {R"({"type":"text","big":9007199254740993,"huge":1234567890123456789,"max":9223372036854775807,"min":-9223372036854775808})",
         R"({"type":"text","big":9007199254740993,"huge":1234567890123456789,"max":9223372036854775807,"min":-9223372036854775808,)"},
        {R"({"type":"text","reaction":{"target_seq":12.0,"action":"add"},"f":1e300,"z":-0.0,"beyond":99999999999999999999})",
         R"({"type":"text","reaction":{"target_seq":12.0,"action":"add"},"f":1e300,"z":-0.0,"beyond":99999999999999999999,)"},
        {R"( {"type" : "text",  "text":"\u00e9\n\"q\""} )", R"({"type":"text","text":"\u00e9\n\"q\"",)"},
        {R"({"_sender_device":"someone-else","type":"text","_forged_sender":true,"text":"hi"})",
         R"({"type":"text","text":"hi",)"},
        {R"({"type":"text","_sender_device":"one","_sender_device":"two","_forged_sender":1,"_forged_sender":2})",
         R"({"type":"text",)"},
        {R"({"type":"text","_sender_d\u0065vice":"escaped","_forged_s\u0065nder":"escaped"})",
         R"({"type":"text",)"},
        {R"({"_sender_device":"only"})", R"({)"},
    };
    qint64 seq = 20;
    for (const auto& c : cases) {
        const QByteArray message = runTask(client->encrypt(kRoom.toUtf8(), QByteArray(c.plaintext)));
        // Builds by hand the envelope that encryptPayload would have made around the ciphertext.
        const QJsonObject content{{"v", 2},
                                  {"alg", "mls10"},
                                  {"payload", QJsonObject{{"ct", QString::fromLatin1(message.toBase64())}}}};
        // The expected text is put together from the head, the row's payload with its trailing
        // comma, the sender, and two braces that close the payload and the envelope.
        EXPECT_EQ(stored(bob, content, ++seq),
                  QByteArray(R"({"v":2,"alg":"mls10","payload":)") + c.payload + sender + "}}")
            << c.plaintext;
    }
}

TEST_F(MlsServiceOpsTest, HandshakesListAddedAndRemovedDevices) {
    admit(alice, bob);
    Device carol(kCarol);
    const QString carolKey = *runTask(carol->signingPublicKeyB64());
    const OrderedJsonObject added = admit(alice, carol);
    // Bob was already a member, so he learns of Carol from the commit. The entry gives her device
    // and her signing key in Base64.
    EXPECT_EQ(
        stored(bob, parse(added), 5),
        QByteArray(R"({"v":2,"alg":"mls10","payload":{"type":"mls_handshake","added":[{"device_id":")") +
            kCarol.toUtf8() + R"(","key":")" + carolKey.toUtf8() + "\"}]}}");

    const std::optional<OrderedJsonObject> removed = runTask(alice->removeMember(kRoom, kCarol));
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->toJson().startsWith(R"({"v":2,"alg":"mls10","hint":"none","payload":{"ct":")"));
    // Alice merges her own commit here; Bob applies it by processing the envelope below.
    runTask(alice->mergePending(kRoom));
    // The entry for a removed device has its id and no key. Bob can read this commit because he
    // processed the one that added Carol first; each commit belongs to the epoch that the previous
    // one created.
    EXPECT_EQ(
        stored(bob, parse(*removed), 6),
        QByteArray(R"({"v":2,"alg":"mls10","payload":{"type":"mls_handshake","removed":[{"device_id":")") +
            kCarol.toUtf8() + "\"}]}}");
    // Back to two members, which shows that decryptContent moves Bob's group forward as well as
    // describing the change.
    EXPECT_EQ(runTask(bob->listMembers(kRoom)).size(), 2);
}

TEST_F(MlsServiceOpsTest, OwnCommitEchoedIsAHandshakeAndOwnMessageIsUndecryptable) {
    const OrderedJsonObject commit = admit(alice, bob);
    // Alice has already merged this commit and cannot process it again. It is still stored as a
    // handshake, but without the list of added devices that Bob would get.
    EXPECT_EQ(stored(alice, parse(commit)),
              QByteArray(R"({"v":2,"alg":"mls10","payload":{"type":"mls_handshake"}})"));

    const QJsonObject payload = parse(QByteArray(R"({"type":"text","text":"mine"})"));
    // Neither a missing hint nor "quiet" may make an unreadable message of her own pass as a
    // handshake.
    for (const std::optional<QString>& hint :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("quiet"))}) {
        const OrderedJsonObject own = runTask(alice->encryptPayload(kRoom, payload, hint));
        EXPECT_EQ(stored(alice, parse(own), 3), undecryptable());
    }
    // A commit envelope whose hint was stripped in transit is no longer taken as a commit.
    Device carol(kCarol);
    // Carol only supplies a key package and does not join, since the test needs nothing but a
    // second commit.
    const QString kp = *runTask(carol->createKeyPackageB64());
    const OrderedJsonObject next = runTask(alice->addMember(kRoom, kp))->commitEnvelope;
    runTask(alice->mergePending(kRoom));
    QJsonObject stripped = parse(next);
    // The ciphertext is unchanged, so the different result comes from the hint alone.
    stripped.remove(QStringLiteral("hint"));
    EXPECT_EQ(stored(alice, stripped, 4), undecryptable());
}

TEST_F(MlsServiceOpsTest, UndecryptableInputsAreStoredAsSuch) {
    admit(alice, bob);
    // Bob is not in this second group, and its message is later presented to him under the first
    // room's id.
    const OrderedJsonObject forOtherRoomGroup = [&] {
        runTask(alice->setupCreatedRoom(kOtherRoom));
        return runTask(alice->encryptPayload(kOtherRoom, parse(QByteArray(R"({"type":"text"})"))));
    }();
    const OrderedJsonObject good =
        runTask(alice->encryptPayload(kRoom, parse(QByteArray(R"({"type":"text"})"))));
    QJsonObject tampered = parse(good);
    {
        // Decoded, changed by one bit in the middle and encoded again, so the value is still
        // Base64 of the right length and fails only in decryption.
        QByteArray ct = QByteArray::fromBase64(tampered["payload"].toObject()["ct"].toString().toLatin1());
        ct[ct.size() / 2] = char(ct[ct.size() / 2] ^ 0x01);
        // The whole payload is assigned because toObject returns a copy; a change made inside that
        // copy would be lost.
        tampered["payload"] = QJsonObject{{"ct", QString::fromLatin1(ct.toBase64())}};
    }
    struct Case {
        const char* name;
        QJsonObject content;
    };
    // A missing payload or ct counts as unreadable data and is stored as such. The wrong types
    // below throw instead, so {"payload":null} is an error although leaving the payload out is
    // not.
    const Case cases[] = {
        {"noPayload", parse(QByteArray(R"({"v":2,"alg":"mls10"})"))},
        {"noCt", parse(QByteArray(R"({"v":2,"alg":"mls10","payload":{}})"))},
        {"ctNotBase64", parse(QByteArray(R"({"v":2,"alg":"mls10","payload":{"ct":"%%%not base64"}})"))},
        {"ctGarbage", parse(QByteArray(R"({"v":2,"alg":"mls10","payload":{"ct":"AAAABBBBCCCC"}})"))},
        {"tampered", tampered},
        {"otherGroup", parse(forOtherRoomGroup)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stored(bob, c.content, 9), undecryptable()) << c.name;
    // Content of the wrong types is the caller's fault.
    for (const char* content : {R"({"payload":"x"})", R"({"payload":null})", R"({"payload":{"ct":5}})"})
        EXPECT_THROW(runTask(bob->decryptContent(kRoom, 9, parse(QByteArray(content)))), FormatError)
            << content;
}

TEST_F(MlsServiceOpsTest, PlaintextThatIsNotAJsonObjectIsUndecryptable) {
    admit(alice, bob);
    // Bypass the service's own encoding: the raw client sends what it likes.
    const auto client = runTask(alice->_ensureClient());
    // These decrypt correctly and fail afterwards: plain text, an array where an object is
    // required, and an object whose string holds the bytes FF FE, which do not occur in UTF-8.
    for (const QByteArray& plaintext :
         {QByteArray("not json"), QByteArray("[1,2]"), QByteArray("{\"a\":\"\xff\xfe\"}")}) {
        const QByteArray message = runTask(client->encrypt(kRoom.toUtf8(), plaintext));
        const QJsonObject content{{"v", 2},
                                  {"alg", "mls10"},
                                  {"payload", QJsonObject{{"ct", QString::fromLatin1(message.toBase64())}}}};
        EXPECT_EQ(stored(bob, content), undecryptable()) << plaintext.constData();
    }
}

TEST_F(MlsServiceOpsTest, InboxFileStandsInForDecryptionOnceAndIsRemoved) {
    admit(alice, bob);
    const QString inbox = bob.support() + QStringLiteral("/mls_inbox/");
    const QString path = inbox + kRoom + QStringLiteral("_42.json");
    // Fatal, since the rest of the test plants its file at this path and would prove nothing if
    // the service looked elsewhere.
    ASSERT_EQ(bob->inboxFilePath(kRoom, 42), path);
    ASSERT_TRUE(writeFile(path, R"({ "type": "text", "text": "from the inbox", "n": 9007199254740993 })"));
    // The message says "live" and the file says something else, so the stored text shows which of
    // the two was used.
    const OrderedJsonObject wire =
        runTask(alice->encryptPayload(kRoom, parse(QByteArray(R"({"type":"text","text":"live"})"))));

    // The file's object as it is: its key order and its integers.
    EXPECT_EQ(
        stored(bob, parse(wire), 42),
        QByteArray(
            R"({"v":2,"alg":"mls10","payload":{"type":"text","text":"from the inbox","n":9007199254740993}})"));
    // The used file goes, so the repeat below has to decrypt. That works because the first pass
    // took its answer from the file and left the ciphertext unprocessed.
    EXPECT_FALSE(QFile::exists(path));
    // The same message again decrypts normally.
    EXPECT_EQ(parse(stored(bob, parse(wire), 42)).value("payload").toObject().value("text"),
              QStringLiteral("live"));

    // A file that does not parse stays, and the message is decrypted.
    ASSERT_TRUE(writeFile(inbox + kRoom + QStringLiteral("_43.json"), "{broken"));
    const OrderedJsonObject next =
        runTask(alice->encryptPayload(kRoom, parse(QByteArray(R"({"type":"text","text":"next"})"))));
    EXPECT_EQ(parse(stored(bob, parse(next), 43)).value("payload").toObject().value("text"),
              QStringLiteral("next"));
    EXPECT_TRUE(QFile::exists(inbox + kRoom + QStringLiteral("_43.json")));
}

TEST_F(MlsServiceOpsTest, OnlyACanonicalRoomIdReachesTheInbox) {
    const QString inbox = bob.support() + QStringLiteral("/mls_inbox/");
    // The inbox has to exist on disk, otherwise the path with ".." would not resolve and the first
    // case would pass for the wrong reason.
    ASSERT_TRUE(QDir().mkpath(inbox));
    // This is where the inbox path plus "../secret" plus "_7.json" leads, one level above the
    // inbox.
    ASSERT_TRUE(
        writeFile(bob.support() + QStringLiteral("/secret_7.json"), R"({"type":"text","text":"outside"})"));
    // The ids are a climb out of the directory, a plain name, a proper id with a climb appended,
    // and an id without its hyphens. The last shows that the exact spelling counts and not just
    // the digits.
    for (const QString& room : {QStringLiteral("../secret"), QStringLiteral("room-1"),
                                QStringLiteral("7f3a0c1e-2b4d-4e6f-8a9b-0c1d2e3f4a5b/.."),
                                QStringLiteral("7f3a0c1e2b4d4e6f8a9b0c1d2e3f4a5b")}) {
        ASSERT_TRUE(
            writeFile(inbox + room + QStringLiteral("_7.json"), R"({"type":"text","text":"planted"})"));
        EXPECT_EQ(bob->inboxFilePath(room, 7), std::nullopt) << room.toStdString();
        // The content is empty, so anything other than the undecryptable form would have come from
        // the planted file.
        EXPECT_EQ(stored(bob, {}, 7, room), undecryptable()) << room.toStdString();
    }
    // A file that is used gets removed, so its presence is a second sign that it was left alone.
    EXPECT_TRUE(QFile::exists(bob.support() + QStringLiteral("/secret_7.json")));
}

TEST_F(MlsServiceOpsTest, JoinFromWelcomeRefusesAnotherRoomsGroupAndBadInput) {
    runTask(alice->setupCreatedRoom(kOtherRoom));
    const QString kp = *runTask(bob->createKeyPackageB64());
    const MlsAddResult added = *runTask(alice->addMember(kOtherRoom, kp));
    runTask(alice->mergePending(kOtherRoom));
    // A welcome to the other room presented for this one: joined, then deleted again.
    EXPECT_FALSE(runTask(bob->joinFromWelcome(kRoom, added.welcomeB64)));
    // The mismatch leaves nothing behind under either id: not under the requested room, nor under
    // the room that the group really belongs to.
    EXPECT_FALSE(runTask(bob->isEncrypted(kRoom)));
    EXPECT_FALSE(runTask(bob->isEncrypted(kOtherRoom)));
    // Input that is not Base64 and Base64 that is no welcome (three zero bytes) both give false,
    // so a caller needs no exception handling for a bad welcome.
    EXPECT_FALSE(runTask(bob->joinFromWelcome(kRoom, QStringLiteral("%%%"))));
    EXPECT_FALSE(runTask(bob->joinFromWelcome(kRoom, QStringLiteral("AAAA"))));
}

TEST_F(MlsServiceOpsTest, PendingCommitsMergeOrClear) {
    const QString kp = *runTask(bob->createKeyPackageB64());
    const MlsAddResult added = *runTask(alice->addMember(kRoom, kp));
    runTask(alice->clearPending(kRoom));
    // Clearing drops the pending commit, so Bob was not added and Alice is still the only member.
    EXPECT_EQ(runTask(alice->listMembers(kRoom)).size(), 1);
    runTask(alice->clearPending(kRoom)); // nothing pending: ignored
    // Merging with nothing pending is an error although clearing is not: a caller that merges
    // relies on a change taking place.
    EXPECT_THROW(runTask(alice->mergePending(kRoom)), Error);
    // A key package that is not Base64 throws here, whereas joinFromWelcome answers bad input with
    // false.
    EXPECT_THROW(runTask(alice->addMember(kRoom, QStringLiteral("%%%"))), FormatError);
    (void)added;
}

TEST_F(MlsServiceOpsTest, KeyPackagesAndSigning) {
    const std::optional<QStringList> five = runTask(bob->createKeyPackagesB64());
    ASSERT_TRUE(five);
    ASSERT_EQ(five->size(), 5);
    // The set drops duplicates, so a size of 5 means that the packages all differ. A key package
    // is meant for a single join.
    EXPECT_EQ(QSet<QString>(five->begin(), five->end()).size(), 5);
    for (const QString& kp : *five) {
        const std::optional<MemberInfo> info = runTask(alice->keyPackageInfo(kp));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->identity, kBob);
        // The packages differ, but each carries the device's one signing key, the same that
        // signingPublicKeyB64 reports.
        EXPECT_EQ(QString::fromLatin1(info->signatureKey.toBase64()), *runTask(bob->signingPublicKeyB64()));
    }
    // Looking into a package reports bad text and bad contents alike as no value, without
    // throwing.
    EXPECT_EQ(runTask(alice->keyPackageInfo(QStringLiteral("not base64 ?"))), std::nullopt);
    EXPECT_EQ(runTask(alice->keyPackageInfo(QStringLiteral("AAAA"))), std::nullopt);

    const std::optional<QString> signature = runTask(alice->signB64("approve 1"));
    ASSERT_TRUE(signature);
    // An Ed25519 signature is 64 bytes, so the decoded length also shows that the Base64 is
    // complete.
    EXPECT_EQ(QByteArray::fromBase64(signature->toLatin1()).size(), 64);
    EXPECT_NE(*runTask(alice->signB64("approve 2")), *signature);
    // A signature by this device's signing key over exactly those bytes.
    const QByteArray aliceKey = QByteArray::fromBase64(runTask(alice->signingPublicKeyB64())->toLatin1());
    const QByteArray bobKey = QByteArray::fromBase64(runTask(bob->signingPublicKeyB64())->toLatin1());
    const QByteArray raw = QByteArray::fromBase64(signature->toLatin1());
    EXPECT_TRUE(ed25519Verifies(aliceKey, "approve 1", raw));
    // The two negative checks show that the verification can fail: once for a changed text and
    // once for another device's key.
    EXPECT_FALSE(ed25519Verifies(aliceKey, "approve 2", raw));
    EXPECT_FALSE(ed25519Verifies(bobKey, "approve 1", raw));
}

TEST_F(MlsServiceOpsTest, DiscardGroupForgetsTheRoom) {
    // Asked before the discard, so the service has already answered true once and must give that
    // answer up.
    EXPECT_TRUE(runTask(alice->isEncrypted(kRoom)));
    runTask(alice->discardGroup(kRoom));
    EXPECT_FALSE(runTask(alice->isEncrypted(kRoom)));
    runTask(alice->discardGroup(kOtherRoom)); // no such group: ignored, cached false
    EXPECT_FALSE(runTask(alice->isEncrypted(kOtherRoom)));
    // A fresh service asks the store again.
    alice.renew();
    // This answer comes from the store, which shows that the group itself was deleted and not just
    // the service's memory of it.
    EXPECT_FALSE(runTask(alice->isEncrypted(kRoom)));
}

TEST_F(MlsServiceOpsTest, WipeDeletesStoresAndInboxesAndStartsAfresh) {
    QTemporaryDir container;
    // Alice's store lives in the container; application support has leftovers too.
    alice.hookDir = container.path();
    // SetUp has already opened a store in application support. The renewed service starts again
    // with the container as its base, which is why the room is created once more.
    alice.renew();
    ASSERT_TRUE(runTask(alice->available()));
    runTask(alice->setupCreatedRoom(kRoom));
    ASSERT_TRUE(writeFile(
        container.path() + QStringLiteral("/mls_inbox/") + kRoom + QStringLiteral("_1.json"), "{}"));
    // These make sure that both directories exist in the base that is not in use, so the wipe has
    // something to delete there.
    ASSERT_TRUE(QDir().mkpath(alice.support() + QStringLiteral("/mls")));
    ASSERT_TRUE(QDir().mkpath(alice.support() + QStringLiteral("/mls_inbox")));
    ASSERT_TRUE(QDir().mkpath(container.path() + QStringLiteral("/mls_stale_1700000000000")));
    ASSERT_TRUE(QDir().mkpath(container.path() + QStringLiteral("/other")));

    runTask(alice->wipeLocalState());
    // The wipe has to cover both bases, not just the one the service is using at the time.
    for (const QString& base : {container.path(), alice.support()})
        for (const char* name : {"/mls", "/mls_inbox"})
            EXPECT_FALSE(QDir(base + QLatin1String(name)).exists()) << base.toStdString() << name;
    // Only the store and the inbox go. A store set aside earlier and directories of other names
    // are left as they are.
    EXPECT_TRUE(QDir(container.path() + QStringLiteral("/mls_stale_1700000000000")).exists());
    EXPECT_TRUE(QDir(container.path() + QStringLiteral("/other")).exists());

    // The next operation opens a new store; the room is gone with the old one.
    const int opensBefore = alice.counts->total();
    // The same service object goes on working after the wipe: it opens again on demand and needs
    // no renew.
    EXPECT_FALSE(runTask(alice->isEncrypted(kRoom)));
    EXPECT_EQ(alice.counts->total(), opensBefore + 1);
    // The new store goes to the hook's directory again, so the wipe does not push the service back
    // to application support.
    EXPECT_EQ(alice->baseDir(), container.path());
    EXPECT_TRUE(QDir(container.path() + QStringLiteral("/mls")).exists());
}

} // namespace
