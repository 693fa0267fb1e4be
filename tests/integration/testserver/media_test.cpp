// Media uploads and downloads: server-made paths, membership on every read, bounded sizes.
#include "server_fixture.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace zeltavo::test {
namespace {

// The client stores only media paths of exactly this shape.
const QRegularExpression mediaPath("^/uploads/([0-9a-f\\-]{36})/([0-9a-f\\-]{36}\\.[a-z0-9]{2,5})$");

// The three bounds are small enough to be crossed with bodies built in memory, and far enough
// apart that each test request can run into one without touching the others. Every test works
// through real uploads, so a url under test is taken from the server's answer and never put
// together by hand, apart from the one that must not exist.
class MediaTest : public ServerFixture {
protected:
    TestServerLimits limits() const override {
        TestServerLimits l;
        l.maxJsonBody = 16 << 10;
        l.maxUpload = 64 << 10;
        // 200 KiB holds three files of 60 KiB (180 KiB) but not a fourth (240 KiB), which
        // SizesAreBounded relies on. Changing one bound means working out the sizes in that test
        // again.
        l.maxMediaTotal = 200 << 10;
        return l;
    }
};

TEST_F(MediaTest, AnUploadIsServedToMembersUnderAServerMadePath) {
    const Person a = storyPerson("Ada");
    const Person b = storyPerson("Bea");
    const Person outsider = storyPerson("Out");
    const QString roomId = server().createRoom(a.userId, "R");
    server().addMember(roomId, b.userId);
    // The 8 signature bytes and 3000 fillers give 3008 bytes that are not valid text, so the later
    // comparison of bodies also shows that nothing was converted on the way.
    const QByteArray image = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(3000, 'x');

    const HttpResult uploaded =
        a.rest.upload("/v1/rooms/" + roomId + "/uploads", "Holiday.PNG", "image/png", image);
    ASSERT_EQ(uploaded.status, 200);
    const QString url = uploaded.json.value("url").toString();
    // The first captured group is the room's id. The match is asserted because a failed one would
    // leave the captures empty.
    const auto match = mediaPath.match(url);
    ASSERT_TRUE(match.hasMatch()) << qPrintable(url);
    EXPECT_EQ(match.captured(1), roomId);
    EXPECT_TRUE(url.endsWith(".png"));

    const HttpResult got = b.rest.get(url);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.body, image);
    EXPECT_EQ(got.header("content-type"), "image/png");
    EXPECT_EQ(got.header("x-content-type-options"), "nosniff");
    // The two refusals differ: a signed-up person outside the room gets 403, while the fixture's
    // own client gets 401.
    EXPECT_EQ(outsider.rest.get(url).status, 403);
    EXPECT_EQ(rest().get(url).status, 401);
    EXPECT_EQ(outsider.rest.upload("/v1/rooms/" + roomId + "/uploads", "a.png", "image/png", image).status,
              403);
    // The path has the right shape and b is a member, so 404 can only mean that the room has no
    // such file.
    EXPECT_EQ(b.rest.get("/uploads/" + roomId + "/00000000-0000-4000-8000-000000000000.png").status, 404);

    // Whatever the client calls its file, the path is the server's own.
    const struct {
        QByteArray fileName;
        QByteArray type;
        // The expected ending follows the declared type, not the text after the last dot:
        // "a.%2e%2e" sent as image/webp must end in .webp, and a type the server does not know
        // falls back to .bin.
        QString extension;
    } names[] = {
        {"../../etc/passwd", "text/plain", ".txt"}, {"report.final.PDF", "application/pdf", ".pdf"},
        {"noextension", "image/jpeg", ".jpg"},      {"weird.<script>", "application/x-unknown", ".bin"},
        {"a.%2e%2e", "image/webp", ".webp"},
    };
    for (const auto& n : names) {
        // The same four bytes are sent under every type and must be accepted, so the declared type
        // is not checked against the content.
        const HttpResult r = a.rest.upload("/v1/rooms/" + roomId + "/uploads", n.fileName, n.type, "data");
        ASSERT_EQ(r.status, 200) << n.fileName.constData();
        const QString path = r.json.value("url").toString();
        EXPECT_TRUE(mediaPath.match(path).hasMatch()) << qPrintable(path);
        EXPECT_TRUE(path.endsWith(n.extension)) << qPrintable(path);
    }
}

TEST_F(MediaTest, DeletingTheMessageOfAFileMakesItGone) {
    const Person a = storyPerson("Ada");
    const QString roomId = server().createRoom(a.userId, "R");
    const QString url = a.rest.upload("/v1/rooms/" + roomId + "/uploads", "f.txt", "text/plain", "hello")
                            .json.value("url")
                            .toString();
    ASSERT_FALSE(url.isEmpty());
    auto socket = connectSocket(a);
    ASSERT_TRUE(socket->join(roomId));
    // The url in the payload is what ties the stored file to the message. The size of 5 is the
    // length of "hello".
    const QJsonObject content{{"v", 1},
                              {"alg", "plain"},
                              {"payload", QJsonObject{{"type", "file"},
                                                      {"url", url},
                                                      {"name", "f.txt"},
                                                      {"size", 5},
                                                      {"mime", "text/plain"},
                                                      {"text", "(파일) f.txt"}}}};
    const QJsonObject sent = socket->request("room:" + roomId, "message:send",
                                             {{"client_msg_id", newClientMsgId()}, {"content", content}});
    ASSERT_EQ(sent.value("status").toString(), "ok");
    // Reading the file once before the deletion shows that the later 404 comes from the deletion
    // and not from sending the message.
    EXPECT_EQ(a.rest.get(url).status, 200);
    ASSERT_EQ(socket
                  ->request("room:" + roomId, "message:delete",
                            {{"seq", sent.value("response").toObject().value("seq")}})
                  .value("status")
                  .toString(),
              "ok");
    EXPECT_EQ(a.rest.get(url).status, 404);

    // This file is never put in a message, so it is removed through the server directly.
    const QString other = a.rest.upload("/v1/rooms/" + roomId + "/uploads", "g.txt", "text/plain", "x")
                              .json.value("url")
                              .toString();
    server().deleteMedia(other);
    EXPECT_EQ(a.rest.get(other).status, 404);
}

TEST_F(MediaTest, SizesAreBounded) {
    const Person a = storyPerson("Ada");
    const QString roomId = server().createRoom(a.userId, "R");
    const QString path = "/v1/rooms/" + roomId + "/uploads";
    // 65 KiB is 66560 bytes, 1024 over the bound. The refused body must not count towards the
    // total either: 65 + 3 * 60 is 245 KiB, and the third upload below would then fail.
    EXPECT_EQ(a.rest.upload(path, "big.bin", "application/octet-stream", QByteArray(65 << 10, 'x')).status,
              413);
    EXPECT_EQ(a.rest.upload(path, "empty.bin", "application/octet-stream", QByteArray()).status, 400);
    // The store as a whole is bounded too.
    int accepted = 0;
    HttpResult last;
    // The total grows to 60, 120 and 180 KiB, and the fourth round would need 240. Breaking there
    // leaves the refusal in last; the bound of 6 only ends the loop if nothing is refused.
    for (int i = 0; i < 6; ++i) {
        last = a.rest.upload(path, "part.bin", "application/octet-stream", QByteArray(60 << 10, 'y'));
        if (last.status == 200)
            ++accepted;
        else
            break;
    }
    EXPECT_EQ(accepted, 3);
    EXPECT_EQ(last.status, 507);
    // The backup shares the store's total with the uploads. Its 60 KiB would pass the bound for a
    // single upload, so 507 is about the sum.
    EXPECT_EQ(
        a.rest.send("PUT", "/v1/devices/link-backup", QByteArray(60 << 10, 'z'), "application/octet-stream")
            .status,
        507);
    // Not a form, or a form without the "file" part.
    EXPECT_EQ(a.rest.send("POST", path, QByteArray("raw"), "application/octet-stream").status, 400);
    EXPECT_EQ(
        a.rest
            .send("POST", path,
                  QByteArray("--b\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n--b--\r\n"),
                  "multipart/form-data; boundary=b")
            .status,
        400);
    // A JSON body is held to the smaller bound of non-upload requests.
    EXPECT_EQ(a.rest.send("POST", "/v1/rooms", QByteArray(20 << 10, ' ')).status, 413);
}

} // namespace
} // namespace zeltavo::test
