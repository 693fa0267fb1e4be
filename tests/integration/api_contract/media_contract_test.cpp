// Room media: this server keeps media itself, so the client's presigned path finds nothing and
// falls back to multipart uploads, whose paths the media store can cache and download.
#include "contract_fixture.h"

namespace zeltavo::test {
namespace {

// Adds reading uploaded media back to the contract fixture. `fetch` builds the request and hands
// over its task unawaited, so a test can also turn a failure into text, while `download` runs the
// task to its end for tests that compare bytes.
class MediaContract : public ApiContractTest {
protected:
    // A media download as the media store makes it: the media URL with the bearer authorization.
    static QCoro::Task<HttpResponse> fetch(const Account& who, const QString& path) {
        HttpRequest request = HttpRequest::get(Config::mediaUrl(path));
        request.absolute = true;
        request.wantBytes = true;
        // The header is set by hand because the `HttpClient` below is made with default options
        // and is given nothing of the account's session.
        request.headers.append({"authorization", "Bearer " + who.session.accessToken().toLatin1()});
        // The request keeps what it needs of the client alive until it ends.
        HttpClient media(HttpClient::Options{});
        // `fetch` is a plain function, not a coroutine, so `media` is destroyed on this return,
        // while the task may still be running.
        return media.send(std::move(request));
    }
    static QByteArray download(const Account& who, const QString& path) {
        return runTask(fetch(who, path)).body;
    }
};

// 138 bytes: ten from the hex text and 128 of filler. One of the ten is zero, so handling that
// stops at a NUL would show up in the comparison.
const QByteArray kJpeg = QByteArray::fromHex("ffd8ffe000104a464946") + QByteArray(128, '\x07');
// The bytes above 0x7f on the second line are not valid UTF-8, so a trip through text decoding
// would not give the same 35 bytes back.
const QByteArray kPdf = QByteArrayLiteral("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n");

TEST_F(MediaContract, UploadsAnswerMediaPathsThatMembersDownload) {
    const Account ada = signUp(QStringLiteral("Ada"));
    const Account bea = signUp(QStringLiteral("Bea"));
    const QString roomId = runTask(ada.api.createRoom(QStringLiteral("Garden"))).value("id").toString();
    const QString code = runTask(ada.api.createInvite(roomId, false, 5)).value("code").toString();
    ASSERT_TRUE(runTask(bea.api.joinRoom(code)).has_value());

    // The extension expected follows the mime type, not the file name or the content: "camera"
    // sent as image/png ends in .png although its bytes are `kJpeg`, and the unknown
    // application/x-weird ends in .bin. The large cases are 138 * 20000 = 2,760,000 and 35 * 60000
    // = 2,100,000 bytes.
    const struct Case {
        const char* name;
        bool image;
        const char* fileName;
        const char* mime;
        QByteArray bytes;
        const char* extension;
    } cases[] = {
        {"photo", true, "IMG_0001.jpg", "image/jpeg", kJpeg, ".jpg"},
        {"photo named by its type only", true, "camera", "image/png", kJpeg, ".png"},
        {"document", false, "Report.PDF", "application/pdf", kPdf, ".pdf"},
        {"unknown kind", false, "notes.weird", "application/x-weird", kPdf, ".bin"},
        // Larger than any JSON request may be.
        {"large photo", true, "big.jpg", "image/jpeg", kJpeg.repeated(20000), ".jpg"},
        {"large file", false, "big.zip", "application/zip", kPdf.repeated(60000), ".zip"},
    };
    for (const Case& c : cases) {
        const QString path = file(QLatin1String(c.fileName), c.bytes);
        const QString url = c.image ? runTask(ada.api.uploadImage(roomId, path, QLatin1String(c.mime)))
                                    : runTask(ada.api.uploadFile(roomId, path, QLatin1String(c.mime)));
        EXPECT_TRUE(isMediaPath(url)) << c.name << ": " << url.toStdString();
        EXPECT_TRUE(url.startsWith("/uploads/" + roomId + "/")) << c.name;
        EXPECT_TRUE(url.endsWith(QLatin1String(c.extension))) << c.name;
        // Bea downloads with her own token what Ada uploaded, which is why she had to join the
        // room first.
        EXPECT_EQ(download(bea, url), c.bytes) << c.name;
    }
}

TEST_F(MediaContract, WithoutPresignedStorageThePresignedPathsAnswerNothing) {
    const Account ada = signUp(QStringLiteral("Ada"));
    const QString roomId = runTask(ada.api.createRoom(QStringLiteral("Garden"))).value("id").toString();
    const QString url =
        runTask(ada.api.uploadImage(roomId, file("a.png", kJpeg), QStringLiteral("image/png")));
    // The two expectations below hold only for a server without presigned storage, so the test
    // stops here if the server reports it.
    ASSERT_FALSE(runTask(ada.api.listRooms()).r2Enabled);

    // The media sending then uploads through the API; the media store reports the media expired.
    EXPECT_EQ(runTask(ada.api.presignUpload(roomId, QStringLiteral("image/png"), kJpeg.size())),
              std::nullopt);
    // `url` belongs to an upload that has just succeeded, so the empty answer cannot come from
    // missing media.
    EXPECT_EQ(runTask(ada.api.presignDownload(url)), std::nullopt);
}

TEST_F(MediaContract, UploadsAreRefusedToOutsidersAndDownloadsOfGoneMediaAre404) {
    const Account ada = signUp(QStringLiteral("Ada"));
    const Account eve = signUp(QStringLiteral("Eve"));
    const QString roomId = runTask(ada.api.createRoom(QStringLiteral("Garden"))).value("id").toString();
    const QString path = file("a.jpg", kJpeg);
    const std::vector<RefusalRow> rows = {
        {"image into another's room",
         [&](const ApiClient& a) { return settled(a.uploadImage(roomId, path, "image/jpeg")); },
         "HttpError 403"},
        {"file into another's room",
         [&](const ApiClient& a) { return settled(a.uploadFile(roomId, path, "image/jpeg")); },
         "HttpError 403"},
        {"file into no room",
         [&](const ApiClient& a) { return settled(a.uploadFile(newId(), path, "image/jpeg")); },
         "HttpError 404"},
    };
    expectRows(eve.api, rows);
    EXPECT_EQ(outcomeOf(
                  [&](const ApiClient& a) {
                      // Ada is a member of the room, so only the empty content is left as the
                      // reason for the 400.
                      return settled(a.uploadFile(roomId, file("empty.bin", {}), "application/octet-stream"));
                  },
                  ada.api),
              "HttpError 400");

    const QString url = runTask(ada.api.uploadImage(roomId, path, QStringLiteral("image/jpeg")));
    // Downloading once before the delete shows that the path worked, so the 404 afterwards is due
    // to the removal.
    EXPECT_EQ(download(ada, url), kJpeg);
    server().deleteMedia(url);
    // The client passed in is ignored, since `fetch` makes its own; `outcomeOf` serves here only
    // to turn the failure into text.
    EXPECT_EQ(outcomeOf([&](const ApiClient&) { return settled(fetch(ada, url)); }, ada.api),
              "HttpError 404");
}

} // namespace
} // namespace zeltavo::test
