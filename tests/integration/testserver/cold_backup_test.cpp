// The cold backup: raw bytes per account, a revision in "etag", and writes guarded by "if-match".
#include "server_fixture.h"

namespace zeltavo::test {
namespace {

class ColdBackupTest : public ServerFixture {
protected:
    // 64 KiB for one upload and 100 KiB for all stored bytes, small enough for the tests to cross
    // both limits with little data. The sizes in the last test depend on these numbers.
    TestServerLimits limits() const override {
        TestServerLimits l;
        l.maxUpload = 64 << 10;
        l.maxMediaTotal = 100 << 10;
        return l;
    }
    static HttpResult put(const Person& who, const QByteArray& bytes, const QByteArray& ifMatch) {
        QList<std::pair<QByteArray, QByteArray>> headers;
        // Null and empty differ here: a null value leaves the header out, while an empty one would
        // still be sent.
        if (!ifMatch.isNull())
            headers.append({"if-match", ifMatch});
        return who.rest.send("PUT", "/v1/devices/cold-backup", bytes, "application/octet-stream", headers);
    }
};

TEST_F(ColdBackupTest, EachWriteMustNameTheCurrentRevision) {
    const Person phone = signUp("Ada");
    const Person laptop = storyDevice(phone);
    const HttpResult empty = phone.rest.get("/v1/devices/cold-backup/status");
    ASSERT_EQ(empty.status, 200);
    EXPECT_FALSE(empty.json.value("exists").toBool());
    // With nothing stored the field is absent altogether, not zero, so a client has to look at
    // "exists" first.
    EXPECT_FALSE(empty.json.contains("revision"));
    EXPECT_EQ(phone.rest.get("/v1/devices/cold-backup").status, 404);

    QByteArray blob(5000, Qt::Uninitialized);
    // The pattern wraps through all byte values: i = 0 gives 1, i = 1 gives 14 and i = 20 gives
    // 261 - 256 = 5.
    for (int i = 0; i < blob.size(); ++i)
        blob[i] = char(i * 13 + 1);
    // Revision 0 stands for "nothing stored yet", so this write works only as the first one.
    const HttpResult first = put(phone, blob, "0");
    ASSERT_EQ(first.status, 200);
    const qint64 revision = first.json.value("revision").toInteger();
    EXPECT_GT(revision, 0);

    const HttpResult status = laptop.rest.get("/v1/devices/cold-backup/status");
    EXPECT_TRUE(status.json.value("exists").toBool());
    EXPECT_EQ(status.json.value("revision").toInteger(), revision);
    const HttpResult got = laptop.rest.get("/v1/devices/cold-backup");
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.body, blob);
    // The tag is the bare number without quotes, in the same form that "if-match" takes.
    EXPECT_EQ(got.header("etag"), QByteArray::number(revision));

    // The other device wrote first: the phone's view is stale.
    const HttpResult second = put(laptop, "newer", QByteArray::number(revision));
    ASSERT_EQ(second.status, 200);
    EXPECT_GT(second.json.value("revision").toInteger(), revision);
    // Names the revision that was current before the laptop's write, so it must not overwrite the
    // newer bytes.
    const HttpResult stale = put(phone, "older", QByteArray::number(revision));
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.error(), "revision_conflict");
    EXPECT_EQ(phone.rest.get("/v1/devices/cold-backup").body, "newer");

    // After a delete only revision 0 writes, and the old revision stays stale.
    EXPECT_EQ(phone.rest.del("/v1/devices/cold-backup").status, 200);
    EXPECT_FALSE(phone.rest.get("/v1/devices/cold-backup/status").json.value("exists").toBool());
    // Even the latest revision before the delete is refused, or a device that missed the delete
    // would bring the backup back.
    EXPECT_EQ(put(phone, "x", QByteArray::number(second.json.value("revision").toInteger())).status, 409);
    const HttpResult fresh = put(phone, "again", "0");
    ASSERT_EQ(fresh.status, 200);
    // Revisions keep growing across a delete instead of starting again, so a number remembered
    // from before cannot match the new backup.
    EXPECT_GT(fresh.json.value("revision").toInteger(), second.json.value("revision").toInteger());
}

TEST_F(ColdBackupTest, BadWritesAreRefusedAndAccountsAreKeptApart) {
    const Person ada = signUp("Ada");
    const Person bob = signUp("Bob");
    // A missing guard is 428, a malformed one 400. The last body has 65 * 1024 = 66560 bytes, just
    // over the limit of 65536, and its revision is right, so only the size refuses it.
    const struct {
        const char* name;
        QByteArray bytes;
        QByteArray ifMatch;
        int status;
    } refused[] = {
        {"no if-match", "x", QByteArray(), 428},
        {"quoted revision", "x", "\"0\"", 400},
        {"negative", "x", "-1", 400},
        {"not a number", "x", "abc", 400},
        {"empty body", "", "0", 400},
        {"too large", QByteArray(65 << 10, 'x'), "0", 413},
    };
    for (const auto& c : refused) {
        const HttpResult r = put(ada, c.bytes, c.ifMatch);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_FALSE(r.error().isEmpty()) << c.name;
    }
    // None of the refused writes may have stored anything, not even a part of the large one.
    EXPECT_FALSE(ada.rest.get("/v1/devices/cold-backup/status").json.value("exists").toBool());

    // 60 KiB fits the limit for one upload, but two of them make 120 KiB, over the total of 100
    // KiB. Bob is therefore refused because of what Ada stores.
    ASSERT_EQ(put(ada, QByteArray(60 << 10, 'a'), "0").status, 200);
    EXPECT_EQ(put(bob, QByteArray(60 << 10, 'b'), "0").status, 507) << "all stored bytes are bounded";
    EXPECT_EQ(bob.rest.get("/v1/devices/cold-backup").status, 404);
    // Deleting a backup that does not exist succeeds, and the next line shows that it leaves Ada's
    // in place.
    EXPECT_EQ(bob.rest.del("/v1/devices/cold-backup").status, 200);
    EXPECT_TRUE(ada.rest.get("/v1/devices/cold-backup/status").json.value("exists").toBool());
    EXPECT_EQ(rest().get("/v1/devices/cold-backup/status").status, 401);
}

} // namespace
} // namespace zeltavo::test
