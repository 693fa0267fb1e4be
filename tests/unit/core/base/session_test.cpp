/*
 * Checks how a session is turned into JSON text and back, how server data is merged into it, and
 * how SessionStore keeps that text in a keychain. The store tests run against an in-memory
 * keychain that fixture and store share, so a test can plant entries, make the keychain fail or
 * garble writes, and then inspect what the store left behind. A load looks at the current key
 * first and falls back to the legacy key, moving what it finds there. load() reports bad text or
 * an unavailable keychain by throwing, while loadForStartup() answers none in both cases but
 * deletes only the unreadable text.
 */
#include "core/session.h"
#include "core/session_store.h"
#include "platform/memory_secure_store.h"
#include "run_task.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::runTask;

namespace {

// The avatar is left absent and so is the bio by default, which makes the result match storedText
// field for field.
Session sample(std::optional<QString> bio = std::nullopt) {
    return Session(QStringLiteral("u-1"), QStringLiteral("d-1"), QStringLiteral("Mina"),
                   QStringLiteral("tok"), bio, std::nullopt);
}

QJsonObject parse(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

// Serves both as the expected output of toJsonText() and as the planted keychain entry. It is
// compared byte for byte, so key order, spacing and the explicit nulls all matter.
const QByteArray storedText =
    R"({"user_id":"u-1","device_id":"d-1","nickname":"Mina","access_token":"tok","bio":null,"avatar_url":null})";

} // namespace

TEST(Session, JsonFormKeepsTheKeyOrderAndWritesAbsentFieldsAsNull) {
    EXPECT_EQ(sample().toJsonText(), storedText);
    const Session back = Session::fromJson(parse(sample().toJsonText()));
    EXPECT_EQ(back.nickname(), QStringLiteral("Mina"));
    EXPECT_FALSE(back.bio().has_value());
    EXPECT_FALSE(back.avatarUrl().has_value());
}

TEST(Session, FromJsonRejectsMissingOrMistypedFields) {
    // In order: no user_id, no access_token, a number as user_id, a number as bio, an object as
    // avatar_url. The first three rows omit bio and avatar_url, which is not itself an error; a
    // present value of the wrong type is.
    const QByteArray cases[] = {
        R"({"device_id":"d","nickname":"n","access_token":"t"})",
        R"({"user_id":"u","device_id":"d","nickname":"n"})",
        R"({"user_id":7,"device_id":"d","nickname":"n","access_token":"t"})",
        R"({"user_id":"u","device_id":"d","nickname":"n","access_token":"t","bio":3})",
        R"({"user_id":"u","device_id":"d","nickname":"n","access_token":"t","avatar_url":{}})",
    };
    for (const QByteArray& text : cases)
        EXPECT_THROW(Session::fromJson(parse(text)), FormatError) << text.constData();
}

TEST(Session, MergeUserKeepsIdentityAndFollowsTheServer) {
    const Session base(QStringLiteral("u"), QStringLiteral("d"), QStringLiteral("Old"), QStringLiteral("t"),
                       QStringLiteral("bio"), QStringLiteral("/a.png"));
    // A null nickname keeps the old one, since a session needs a name. The optional fields follow
    // the server instead: bio is cleared by its null, and "/a.png" is cleared because avatar_url
    // is absent from the object.
    const Session cleared = base.mergeUser(parse(R"({"nickname":null,"bio":null})"));
    EXPECT_EQ(cleared.nickname(), QStringLiteral("Old"));
    EXPECT_FALSE(cleared.bio());
    EXPECT_FALSE(cleared.avatarUrl());
    EXPECT_EQ(cleared.accessToken(), QStringLiteral("t"));

    // The user_id "x" in the server's object must not replace "u": a merge changes the profile,
    // not whose session it is.
    const Session renamed =
        base.mergeUser(parse(R"({"nickname":"New","bio":"hi","avatar_url":"/b.png","user_id":"x"})"));
    EXPECT_EQ(renamed.nickname(), QStringLiteral("New"));
    EXPECT_EQ(renamed.userId(), QStringLiteral("u"));
    EXPECT_EQ(renamed.avatarUrl(), QStringLiteral("/b.png"));
    EXPECT_THROW(base.mergeUser(parse(R"({"nickname":5})")), FormatError);

    const Session rotated = base.withAccessToken(QStringLiteral("t2"));
    EXPECT_EQ(rotated.accessToken(), QStringLiteral("t2"));
    EXPECT_EQ(rotated.bio(), QStringLiteral("bio"));
}

class SessionStoreTest : public ::testing::Test {
protected:
    // Declared before the store because members are initialised in declaration order and the store
    // is built from this pointer.
    std::shared_ptr<MemorySecureStore> keychain = std::make_shared<MemorySecureStore>();
    SessionStore store{keychain};
};

TEST_F(SessionStoreTest, SavesUnderTheCurrentKeyWithThisDeviceOnlyAccess) {
    runTask(store.save(sample()));
    // An ASSERT, because the value is dereferenced below and a missing entry has to stop the test
    // here.
    ASSERT_TRUE(keychain->contains(SessionStore::currentKey));
    EXPECT_EQ(keychain->entries()[SessionStore::currentKey].access,
              KeychainAccess::AfterFirstUnlockThisDevice);
    EXPECT_EQ(keychain->value(SessionStore::currentKey)->toUtf8(), storedText);
    const auto loaded = runTask(store.load());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->userId(), QStringLiteral("u-1"));
    EXPECT_FALSE(loaded->bio());
}

TEST_F(SessionStoreTest, NothingStoredLoadsAsNone) {
    EXPECT_FALSE(runTask(store.load()));
}

TEST_F(SessionStoreTest, LegacyEntryIsMovedToTheCurrentKey) {
    keychain->set(SessionStore::legacyKey, QString::fromUtf8(storedText));
    const auto loaded = runTask(store.load());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->nickname(), QStringLiteral("Mina"));
    // The text is moved unchanged, and the legacy entry goes away once the current one holds it.
    EXPECT_EQ(keychain->value(SessionStore::currentKey), QString::fromUtf8(storedText));
    EXPECT_FALSE(keychain->contains(SessionStore::legacyKey));
}

TEST_F(SessionStoreTest, LegacyEntryStaysWhenTheCopyDoesNotReadBack) {
    keychain->set(SessionStore::legacyKey, QString::fromUtf8(storedText));
    keychain->setCorruptWrites(QStringLiteral("garbled"));
    const auto loaded = runTask(store.load());
    ASSERT_TRUE(loaded); // the legacy text is used all the same
    EXPECT_TRUE(keychain->contains(SessionStore::legacyKey));
}

TEST_F(SessionStoreTest, CurrentEntryWinsAndLeavesLegacyUntilClear) {
    keychain->set(SessionStore::currentKey, QString::fromUtf8(storedText));
    keychain->set(SessionStore::legacyKey,
                  QStringLiteral(R"({"user_id":"old","device_id":"d","nickname":"n","access_token":"t"})"));
    // With both entries present the user is "u-1", not "old". Loading does not tidy up the legacy
    // entry here; clear() removes both.
    EXPECT_EQ(runTask(store.load())->userId(), QStringLiteral("u-1"));
    EXPECT_TRUE(keychain->contains(SessionStore::legacyKey));
    runTask(store.clear());
    EXPECT_TRUE(keychain->entries().isEmpty());
}

TEST_F(SessionStoreTest, SavedSessionWithBioRoundTrips) {
    runTask(store.save(sample(QStringLiteral("hello"))));
    EXPECT_EQ(runTask(store.load())->bio(), QStringLiteral("hello"));
}

TEST_F(SessionStoreTest, UnreadableTextFailsLoadAndIsDeletedAtStartup) {
    // Three ways to be unreadable: not JSON, JSON that is an array rather than an object, and an
    // object lacking required fields.
    for (const QString& text :
         {QStringLiteral("not json"), QStringLiteral("[1,2]"), QStringLiteral(R"({"user_id":"u"})")}) {
        // Planted again in each round, because loadForStartup() removes both entries at the end of
        // the previous one.
        keychain->set(SessionStore::currentKey, text);
        keychain->set(SessionStore::legacyKey, text);
        EXPECT_THROW(runTask(store.load()), SessionFormatError);
        EXPECT_FALSE(runTask(store.loadForStartup()));
        EXPECT_FALSE(keychain->contains(SessionStore::currentKey)) << text.toStdString();
        EXPECT_FALSE(keychain->contains(SessionStore::legacyKey));
    }
}

TEST_F(SessionStoreTest, LockedKeychainAtStartupKeepsTheCredential) {
    keychain->set(SessionStore::currentKey, QString::fromUtf8(storedText));
    keychain->setUnavailable(true);
    EXPECT_THROW(runTask(store.load()), SecureStoreError);
    EXPECT_FALSE(runTask(store.loadForStartup()));
    // Being unable to read is not the same as holding bad text. A delete here would sign the user
    // out merely because the keychain was locked at startup.
    EXPECT_EQ(keychain->removes(), 0);
    keychain->setUnavailable(false);
    EXPECT_TRUE(runTask(store.loadForStartup()));
}
