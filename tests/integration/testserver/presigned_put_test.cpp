// Presigned storage takes media of any size a room accepts, not only bodies the size of a JSON
// request: a larger PUT used to be refused before it reached the storage route.
#include "server_fixture.h"

namespace zeltavo::test {
namespace {

class PresignedPut : public ServerFixture {};

TEST_F(PresignedPut, AFileLargerThanAJsonBodyIsStoredWhole) {
    server().setPresignedUploads({true, true, false});
    const Person owner = signUp("Owner");
    const QString room = createRoom(owner, "R");
    const RestClient storage = rest(); // storage takes no bearer token
    for (const qint64 size : {qint64(TestServerLimits{}.maxJsonBody) + 1, qint64(10) << 20}) {
        SCOPED_TRACE(size);
        const HttpResult slot = owner.rest.post("/v1/rooms/" + room + "/uploads/presign",
                                                {{"mime", "application/pdf"}, {"size", size}});
        ASSERT_EQ(slot.status, 200);
        QList<std::pair<QByteArray, QByteArray>> headers;
        const QJsonObject issued = slot.json.value("headers").toObject();
        for (auto it = issued.begin(); it != issued.end(); ++it)
            if (it.key() != QLatin1String("content-type"))
                headers.append({it.key().toLatin1(), it.value().toString().toLatin1()});
        const QByteArray bytes(size, 'p');
        const QString putPath = QUrl(slot.json.value("put_url").toString()).path();
        EXPECT_EQ(
            storage.send("PUT", putPath, bytes, issued.value("content-type").toString().toLatin1(), headers)
                .status,
            200);
        const HttpResult stored = owner.rest.get(slot.json.value("url").toString());
        EXPECT_EQ(stored.status, 200);
        EXPECT_EQ(stored.body.size(), size);
    }
    EXPECT_EQ(server().presignedPutCount(), 2);
}

} // namespace
} // namespace zeltavo::test
