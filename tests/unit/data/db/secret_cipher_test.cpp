/*
 * Checks that the quiz answer and the quiz secret key of an invite lie encrypted in the database
 * file, while reads through the database give the plain text back. Tests write with upsertMyInvite
 * and read with myInviteById; stored and putStored go past the sealing with raw SQL, to see or
 * swap what the file really holds. The key lives in the test keychain, and reopen() makes the
 * database forget its copy, so whatever follows depends on the keychain again. Several tests make
 * the keychain fail in one way and check that neither values nor key are lost.
 */
#include "data/db/secret_cipher.h"
#include "db_test_support.h"

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

const QString keyEntry = QString::fromLatin1(SecretCipher::keyEntry);

// Passing std::nullopt still leaves the field present, holding none, so an upsert clears the
// column; to leave a column untouched, a test must reset the field afterwards. The room is r1 for
// all invites, which lets one watch list them together.
MyInvitesCompanion quizInvite(const QString& id, std::optional<QString> answer,
                              std::optional<QString> secret) {
    MyInvitesCompanion c;
    c.id = id;
    c.roomId = QStringLiteral("r1");
    c.code = QStringLiteral("code");
    c.maxUses = 1;
    c.expiresAt = 2000000000;
    c.createdAt = 1700000000;
    c.quizQuestion = QStringLiteral("Which colour?");
    c.quizAnswer = answer;
    c.quizSecretKey = secret;
    c.quizPublicKey = QStringLiteral("public");
    return c;
}

class StoredSecrets : public DbTest {
protected:
    // The two secret columns as the file holds them.
    std::pair<std::optional<QString>, std::optional<QString>> stored(const QString& id) {
        // Needs no key, so it works while the keychain is locked. A missing row and a row with two
        // NULLs both give a pair of empty values.
        return raw<std::pair<std::optional<QString>, std::optional<QString>>>([id](SqliteConnection& c) {
            auto s = c.prepare(R"(SELECT "quiz_answer", "quiz_secret_key" FROM "my_invites" WHERE "id" = ?)");
            s->bind(1, id);
            if (!s->step())
                return std::pair<std::optional<QString>, std::optional<QString>>();
            return std::pair(s->optionalText(0), s->optionalText(1));
        });
    }
    // Overwrites the answer of an existing row and leaves the secret key alone. With an unknown id
    // the UPDATE matches nothing.
    void putStored(const QString& id, const QString& answer) {
        raw<void>([=](SqliteConnection& c) {
            auto s = c.prepare(R"(UPDATE "my_invites" SET "quiz_answer" = ? WHERE "id" = ?)");
            s->bind(1, answer);
            s->bind(2, id);
            s->run();
        });
    }
};

} // namespace

TEST_F(StoredSecrets, AreSealedInTheFileAndOpenTransparently) {
    runTask(db->upsertMyInvite(
        quizInvite(QStringLiteral("i1"), QStringLiteral("teal"), QStringLiteral("S3cr3t"))));
    runTask(db->upsertMyInvite(quizInvite(QStringLiteral("i2"), QStringLiteral("teal"), std::nullopt)));

    const auto [answer, secret] = stored(QStringLiteral("i1"));
    ASSERT_TRUE(answer && secret);
    // The prefix zvenc1: has 7 characters, so mid(7) is the Base64 part. For teal the least size
    // is 12 + 4 + 16 = 32 bytes; S3cr3t has two bytes more and passes the same bound.
    for (const QString& value : {*answer, *secret}) {
        EXPECT_TRUE(value.startsWith(QStringLiteral("zvenc1:")));
        EXPECT_FALSE(value.contains(QStringLiteral("teal")) || value.contains(QStringLiteral("S3cr3t")));
        // nonce, ciphertext and tag
        EXPECT_GE(QByteArray::fromBase64(value.mid(7).toLatin1()).size(), 12 + 4 + 16);
    }
    EXPECT_NE(*answer, *stored(QStringLiteral("i2")).first); // a fresh nonce per value
    // A secret that is none stays NULL in the file and is not sealed as an empty value.
    EXPECT_FALSE(stored(QStringLiteral("i2")).second);

    const MyInvite read = *runTask(db->myInviteById(QStringLiteral("i1")));
    EXPECT_EQ(read.quizAnswer, QStringLiteral("teal"));
    EXPECT_EQ(read.quizSecretKey, QStringLiteral("S3cr3t"));
    EXPECT_EQ(read.quizPublicKey, QStringLiteral("public"));
    // Lists are read on another path than single invites, so opening the values is checked there
    // too.
    const QList<MyInvite> listed = runTask(db->watchMyInvites(QStringLiteral("r1"))->first());
    ASSERT_EQ(listed.size(), 2);
    for (const MyInvite& invite : listed)
        EXPECT_EQ(invite.quizAnswer, QStringLiteral("teal"));

    // The key lives in the keychain, readable after first unlock on this device only.
    ASSERT_TRUE(keychain->contains(keyEntry));
    EXPECT_EQ(keychain->entries().value(keyEntry).access, KeychainAccess::AfterFirstUnlockThisDevice);
    EXPECT_EQ(QByteArray::fromBase64(keychain->value(keyEntry)->toLatin1()).size(), 32);

    // The same key opens the values after a restart.
    reopen();
    EXPECT_EQ(runTask(db->myInviteById(QStringLiteral("i1")))->quizSecretKey, QStringLiteral("S3cr3t"));
}

TEST_F(StoredSecrets, PresenceRulesHoldForSealedColumns) {
    runTask(
        db->upsertMyInvite(quizInvite(QStringLiteral("i1"), QStringLiteral("teal"), QStringLiteral("k"))));
    MyInvitesCompanion update = quizInvite(QStringLiteral("i1"), std::nullopt, std::nullopt);
    update.quizAnswer.reset();      // absent: kept
    update.quizSecretKey.emplace(); // present as none: cleared
    // The row exists already, so this upsert updates it, and the two fields changed above show the
    // difference between an absent and an empty value.
    runTask(db->upsertMyInvite(update));
    const MyInvite read = *runTask(db->myInviteById(QStringLiteral("i1")));
    EXPECT_EQ(read.quizAnswer, QStringLiteral("teal"));
    EXPECT_FALSE(read.quizSecretKey);
}

TEST_F(StoredSecrets, ALockedKeychainRefusesTheWriteAndDestroysNothing) {
    runTask(
        db->upsertMyInvite(quizInvite(QStringLiteral("i1"), QStringLiteral("teal"), QStringLiteral("k"))));
    const QString key = *keychain->value(keyEntry);
    reopen(); // the key is no longer in memory

    keychain->setUnavailable(true);
    EXPECT_THROW(
        runTask(db->upsertMyInvite(quizInvite(QStringLiteral("i2"), QStringLiteral("x"), std::nullopt))),
        SecureStoreError);
    EXPECT_FALSE(stored(QStringLiteral("i2")).first); // nothing written, least of all in the clear
    // A locked keychain must give an error and not an empty answer: the value is intact, and a
    // caller told that there is none might act on it. Compare
    // ValuesThatNoLongerOpenReadAsNoneAndStay, where the key is truly gone.
    EXPECT_THROW(runTask(db->myInviteById(QStringLiteral("i1"))), SecureStoreError);
    // An invite without secrets needs no key.
    runTask(db->upsertMyInvite(quizInvite(QStringLiteral("i3"), std::nullopt, std::nullopt)));
    EXPECT_TRUE(runTask(db->myInviteById(QStringLiteral("i3"))));

    keychain->setUnavailable(false);
    // Had a new key been made while the old one was out of reach, the answer of i1 could no longer
    // be opened.
    EXPECT_EQ(*keychain->value(keyEntry), key);
    EXPECT_EQ(runTask(db->myInviteById(QStringLiteral("i1")))->quizAnswer, QStringLiteral("teal"));
}

TEST_F(StoredSecrets, AKeyEntryThatIsNotAKeyIsNeverReplaced) {
    keychain->set(keyEntry, QStringLiteral("garbage"), KeychainAccess::AfterFirstUnlockThisDevice);
    EXPECT_THROW(
        runTask(db->upsertMyInvite(quizInvite(QStringLiteral("i1"), QStringLiteral("x"), std::nullopt))),
        SecureStoreError);
    // The entry is kept as found, since overwriting it would destroy whatever it holds.
    EXPECT_EQ(keychain->value(keyEntry), QStringLiteral("garbage"));
    // The read succeeds in spite of the bad entry because there is no row, and so nothing to open.
    EXPECT_FALSE(runTask(db->myInviteById(QStringLiteral("i1"))));
}

TEST_F(StoredSecrets, AKeyTheKeychainDoesNotKeepIsNotUsed) {
    // The keychain now stores something other than what it is given. A key used in spite of this
    // would seal values that nobody could open after the next start, so the write has to fail.
    keychain->setCorruptWrites(QStringLiteral("something else"));
    EXPECT_THROW(
        runTask(db->upsertMyInvite(quizInvite(QStringLiteral("i1"), QStringLiteral("x"), std::nullopt))),
        SecureStoreError);
    EXPECT_FALSE(runTask(db->myInviteById(QStringLiteral("i1"))));
}

TEST_F(StoredSecrets, ValuesThatNoLongerOpenReadAsNoneAndStay) {
    runTask(db->upsertMyInvite(quizInvite(QStringLiteral("i1"), QStringLiteral("teal"), std::nullopt)));
    runTask(db->upsertMyInvite(quizInvite(QStringLiteral("i2"), QStringLiteral("blue"), std::nullopt)));
    const QString sealedTeal = *stored(QStringLiteral("i1")).first;

    // A sealed value moved to another row does not open there.
    putStored(QStringLiteral("i2"), sealedTeal);
    // The text is intact and the key is the same, so only the change of row can keep it from
    // opening: a sealed value is tied to its place as well as to the key.
    EXPECT_FALSE(runTask(db->myInviteById(QStringLiteral("i2")))->quizAnswer);

    // The keychain lost the key: a new one is made, the old value stays stored unread.
    runTask(keychain->remove(keyEntry, SecretCipher::keyAccess));
    // Without this the key still in memory would go on opening the old value.
    reopen();
    EXPECT_FALSE(runTask(db->myInviteById(QStringLiteral("i1")))->quizAnswer);
    // Reading must not clear or rewrite what it cannot open; the stored text is the same,
    // character for character.
    EXPECT_EQ(stored(QStringLiteral("i1")).first, sealedTeal);
    runTask(db->upsertMyInvite(quizInvite(QStringLiteral("i3"), QStringLiteral("red"), std::nullopt)));
    EXPECT_EQ(runTask(db->myInviteById(QStringLiteral("i3")))->quizAnswer, QStringLiteral("red"));
}

TEST_F(StoredSecrets, ConcurrentFirstUsesMakeOneKey) {
    // Both upserts are made before either is waited for, so both can find the keychain without a
    // key.
    auto a = db->upsertMyInvite(quizInvite(QStringLiteral("i1"), QStringLiteral("a"), std::nullopt));
    auto b = db->upsertMyInvite(quizInvite(QStringLiteral("i2"), QStringLiteral("b"), std::nullopt));
    runTask(std::move(a));
    runTask(std::move(b));
    // Two writes would mean two keys, with the second replacing the first and the value sealed
    // under the first lost. After the reopening below, both answers must open with the one key
    // that was kept.
    EXPECT_EQ(keychain->writes(), 1);
    reopen();
    EXPECT_EQ(runTask(db->myInviteById(QStringLiteral("i1")))->quizAnswer, QStringLiteral("a"));
    EXPECT_EQ(runTask(db->myInviteById(QStringLiteral("i2")))->quizAnswer, QStringLiteral("b"));
}

TEST_F(StoredSecrets, SecretsOfAnEarlierBuildAreSealedOnOpening) {
    runTask(db->upsertMyInvite(quizInvite(QStringLiteral("i1"), std::nullopt, std::nullopt)));
    EXPECT_EQ(keychain->reads(), 0); // nothing to seal, nothing asked of the keychain
    // Puts plain text straight into the file, as if it had been written without sealing. There is
    // no WHERE because i1 is the only row.
    raw<void>([](SqliteConnection& c) {
        c.exec(R"(UPDATE "my_invites" SET "quiz_answer" = 'plain answer', "quiz_secret_key" = 'plain key')");
    });
    reopen();
    // Polls because the sealing may still be under way when reopen() returns. The answer is
    // present throughout, first plain and then sealed, so it can be dereferenced each time.
    ASSERT_TRUE(
        waitUntil([&] { return stored(QStringLiteral("i1")).first->startsWith(QStringLiteral("zvenc1:")); }));
    // Checked at once, without waiting again: when the answer is sealed, the secret key of the
    // same row must be too.
    EXPECT_TRUE(stored(QStringLiteral("i1")).second->startsWith(QStringLiteral("zvenc1:")));
    const MyInvite read = *runTask(db->myInviteById(QStringLiteral("i1")));
    EXPECT_EQ(read.quizAnswer, QStringLiteral("plain answer"));
    EXPECT_EQ(read.quizSecretKey, QStringLiteral("plain key"));
}
