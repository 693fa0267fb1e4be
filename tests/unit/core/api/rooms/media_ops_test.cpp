/*
 * Checks how media travels: multipart uploads through the API, and presigned transfers where the
 * API only hands out a storage URL. The table tests pin requests, status mappings and malformed
 * answers in the same way for each call. The presigned upload is then followed through both steps,
 * with the URL and headers from the first answer fed into the PUT. One fixture plays both API and
 * storage, so its recorded requests show what each side gets to see, above all that no bearer
 * token reaches storage.
 */
#include "room_api_test.h"

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

using A = const ApiClient&;

// Makes bytes in which lost, swapped or repeated blocks show up. Multiplying by 131, an odd
// number, gives 256 different values in each run of 256, and the shifted index changes the run:
// byte 0 is 0, while byte 256 is 0 ^ 1 = 1. The pattern repeats after 65536 bytes. It contains
// zero bytes, so code that treats the data as a C string would cut it short.
QByteArray patterned(int size) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 131) ^ (i >> 8));
    return data;
}

} // namespace

TEST_F(RoomApiTest, MediaOperationsSendTheirRequestAndReadTheirAnswer) {
    // The download path travels as one query value, so its & and = must become %26 and %3D; left
    // bare, the & would start a second parameter. A url of null and a missing url both mean that
    // there is no copy. The upload's size is sent as a JSON number, and the headers in the answer
    // are kept for the later PUT.
    expectExchanges({
        {"presign upload",
         [](A a) { return rendered(a.presignUpload(kRoom, QStringLiteral("image/png"), 123456)); },
         R"({"headers":{"content-type":"image/png","x-amz-acl":"private"},"put_url":"https://s.example/b/k?sig=1","url":"/uploads/k.png"})",
         "POST", kR + "/uploads/presign", R"({"mime":"image/png","size":123456})",
         "headers={content-type:image/png,x-amz-acl:private} put=https://s.example/b/k?sig=1 "
         "url=/uploads/k.png"},
        {"presign download, path as query",
         [](A a) { return rendered(a.presignDownload(QStringLiteral("/uploads/a b&c=d.png"))); },
         R"({"url":"https://s.example/a?sig=2"})", "GET",
         "/v1/media/presign?url=%2Fuploads%2Fa%20b%26c%3Dd.png", "", "https://s.example/a?sig=2"},
        {"presign download, no copy",
         [](A a) { return rendered(a.presignDownload(QStringLiteral("/uploads/x"))); }, R"({"url":null})",
         "GET", "/v1/media/presign?url=%2Fuploads%2Fx", "", "none"},
        {"presign download, no url key",
         [](A a) { return rendered(a.presignDownload(QStringLiteral("/uploads/x"))); }, "{}", "GET",
         "/v1/media/presign?url=%2Fuploads%2Fx", "", "none"},
    });
}

TEST_F(RoomApiTest, MediaStatusesAreMappedPerOperation) {
    // The upload row needs a file that can be read, so that its outcome comes from the 404 and not
    // from the disk.
    const QString file = writeFile(QStringLiteral("f.bin"), "x");
    // For presigning, 404 is an ordinary answer and gives "none". Another status such as 413 stays
    // an error, and for a direct upload even 404 does.
    expectMappings({
        {"presign upload: not available",
         [](A a) { return rendered(a.presignUpload(kRoom, QStringLiteral("image/png"), 1)); }, 404,
         R"({"error":"not_found"})", "none"},
        {"presign upload: other status",
         [](A a) { return rendered(a.presignUpload(kRoom, QStringLiteral("image/png"), 1)); }, 413,
         R"({"error":"too_large"})", "HttpError 413 too_large"},
        {"presign download: no copy",
         [](A a) { return rendered(a.presignDownload(QStringLiteral("/uploads/x"))); }, 404, "", "none"},
        {"upload: no mapping",
         [&](A a) { return rendered(a.uploadImage(kRoom, file, QStringLiteral("image/png"))); }, 404,
         R"({"error":"not_found"})", "HttpError 404 not_found"},
    });
}

TEST_F(RoomApiTest, MediaAnswersOfTheWrongShapeFail) {
    const QString file = writeFile(QStringLiteral("f.bin"), "x");
    // The presigned headers are copied into a later request, so they are checked when the answer
    // is read: a value with a line break would add a header line of its own, and a name with a
    // space is not a valid header name. A download answer of null fails although {} is accepted,
    // because the answer must at least be an object.
    expectMalformed({
        {[](A a) { return rendered(a.presignUpload(kRoom, QStringLiteral("image/png"), 1)); },
         R"({"headers":[],"put_url":"https://s/x","url":"/u"})"},
        {[](A a) { return rendered(a.presignUpload(kRoom, QStringLiteral("image/png"), 1)); },
         R"({"headers":{"x-n":1},"put_url":"https://s/x","url":"/u"})"},
        {[](A a) { return rendered(a.presignUpload(kRoom, QStringLiteral("image/png"), 1)); },
         R"({"headers":{"x-a":"1\r\nauthorization: Bearer stolen"},"put_url":"https://s/x","url":"/u"})"},
        {[](A a) { return rendered(a.presignUpload(kRoom, QStringLiteral("image/png"), 1)); },
         R"({"headers":{"bad name":"1"},"put_url":"https://s/x","url":"/u"})"},
        {[](A a) { return rendered(a.presignUpload(kRoom, QStringLiteral("image/png"), 1)); },
         R"({"headers":{},"url":"/u"})"},
        {[](A a) { return rendered(a.presignUpload(kRoom, QStringLiteral("image/png"), 1)); },
         R"({"headers":{},"put_url":"https://s/x"})"},
        {[&](A a) { return rendered(a.uploadImage(kRoom, file, QStringLiteral("image/png"))); },
         R"({"path":"/u"})"},
        {[&](A a) { return rendered(a.uploadFile(kRoom, file, QStringLiteral("application/pdf"))); },
         R"({"url":7})"},
        {[](A a) { return rendered(a.presignDownload(QStringLiteral("/u"))); }, R"({"url":["x"]})"},
        {[](A a) { return rendered(a.presignDownload(QStringLiteral("/u"))); }, "null"},
    });
}

TEST_F(RoomApiTest, EveryMultipartUploadSendsTheFileAsOnePart) {
    const QByteArray data = patterned(70000);
    // The blank and the upper-case suffix matter: the part must be called file.pdf, so the suffix
    // is kept in lower case and the rest of the name is dropped.
    const QString path = writeFile(QStringLiteral("report final.PDF"), data);
    struct Case {
        const char* name;
        Call call;
        QByteArray type;
        QByteArray target;
        QByteArray answer;
        QString result;
    };
    // The calls share one file and differ in target, declared type and answer. The image row sends
    // image/jpeg under the name file.pdf, so the type comes from the argument and the suffix from
    // the local file.
    const Case cases[] = {
        {"image", [&](A a) { return rendered(a.uploadImage(kRoom, path, QStringLiteral("image/jpeg"))); },
         "image/jpeg", kR + "/uploads", R"({"url":"/uploads/9.jpg"})", "/uploads/9.jpg"},
        {"file", [&](A a) { return rendered(a.uploadFile(kRoom, path, QStringLiteral("application/pdf"))); },
         "application/pdf", kR + "/uploads", R"({"url":"/uploads/9.pdf"})", "/uploads/9.pdf"},
        {"room avatar",
         [&](A a) { return rendered(a.uploadRoomAvatar(kRoom, path, QStringLiteral("image/png"))); },
         "image/png", kR + "/avatar", R"({"room":{"id":"r"}})", R"({"id":"r"})"},
        {"member avatar",
         [&](A a) { return rendered(a.uploadMemberAvatar(kRoom, path, QStringLiteral("image/webp"))); },
         "image/webp", kR + "/me/avatar", R"({"member":{"id":"m"}})", R"({"id":"m"})"},
    };
    const ApiClient api = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the record, so that the single request expected below is this row's.
        fixture.clear();
        fixture.enqueue(CannedResponse::json(200, c.answer));
        EXPECT_EQ(outcome(c.call(api)), c.result);
        ASSERT_EQ(fixture.requests().size(), 1);
        const RecordedRequest& sent = fixture.last();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, c.target);
        EXPECT_EQ(sent.header("authorization"), "Bearer " + kToken);
        // The local name stays on this device; the server learns only the kind of file.
        expectOneFilePart(sent, "file.pdf", c.type, data);
        EXPECT_FALSE(sent.body.contains("report"));
    }
}

TEST_F(RoomApiTest, APresignedPutGoesStraightToStorageWithOnlyItsHeaders) {
    const QByteArray data = patterned(300000);
    const QString path = writeFile(QStringLiteral("big.png"), data);
    // The media headers and the client both carry a bearer token; neither may reach storage.
    ApiClient::mediaHeaders = {{QStringLiteral("authorization"), QStringLiteral("Bearer media-token")}};
    const ApiClient api = client();

    // The put_url points back at the fixture, so the PUT can be recorded too. Its query holds
    // escapes such as %2F and %3D, which decoding or a second encoding would change.
    fixture.enqueue(CannedResponse::json(
        200, R"({"headers":{"Content-Type":"image/png","x-amz-meta-room":"r1"},"put_url":")" +
                 fixture.baseUrl().toUtf8() +
                 R"(/bucket/obj%20key?X-Sig=a%2Fb%3D&exp=1","url":"/uploads/obj.png"})"));
    const std::optional<PresignedUpload> presigned =
        runTask(api.presignUpload(kRoom, QStringLiteral("image/png"), data.size()));
    // Presigning may give no value, so this must hold before the URL and headers are read.
    ASSERT_TRUE(presigned);
    fixture.enqueue(CannedResponse::json(200, ""));
    // A static call: it has no client to take a token from, and sends the headers the API handed
    // out.
    runTask(ApiClient::putPresigned(presigned->putUrl, path, presigned->headers));
    ApiClient::mediaHeaders.clear();

    // Exactly two, the presign call and then the PUT, so last() below is the one storage received.
    ASSERT_EQ(fixture.requests().size(), 2);
    const RecordedRequest& put = fixture.last();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.target, "/bucket/obj%20key?X-Sig=a%2Fb%3D&exp=1"); // the signature as given, not re-encoded
    EXPECT_FALSE(put.hasHeader("authorization"));
    EXPECT_EQ(put.header("content-type"), "image/png");
    EXPECT_EQ(put.header("x-amz-meta-room"), "r1");
    // The length is stated up front and matches the file, all 300000 bytes of it.
    EXPECT_EQ(put.header("content-length"), QByteArray::number(data.size()));
    EXPECT_EQ(put.body, data);
}

TEST_F(RoomApiTest, APresignedPutFailsOnItsOwn) {
    const QString path = writeFile(QStringLiteral("a.png"), "png");
    const QMap<QString, QString> headers{{QStringLiteral("content-type"), QStringLiteral("image/png")}};
    const QString put = fixture.baseUrl() + QStringLiteral("/bucket/k");

    // Storage answers in XML, which holds no error code the client reads, hence the "-" in the
    // outcome.
    fixture.enqueue(CannedResponse::bytes(403, "<Error>SignatureDoesNotMatch</Error>", "application/xml"));
    EXPECT_EQ(outcome(rendered(ApiClient::putPresigned(put, path, headers))),
              QStringLiteral("HttpError 403 -"));

    // Taken after the one PUT that really went out. The refusals that follow must leave this count
    // unchanged.
    const int sent = fixture.requests().size();
    // A missing local file is reported as IoError before a request is made, so storage never sees
    // an empty object.
    EXPECT_EQ(
        outcome(rendered(ApiClient::putPresigned(put, dir.filePath(QStringLiteral("gone.png")), headers))),
        QStringLiteral("IoError"));
    // Only web URLs: a file: URL would have the network layer write a local file.
    EXPECT_EQ(outcome(rendered(ApiClient::putPresigned(
                  QStringLiteral("file://") + dir.filePath(QStringLiteral("victim")), path, headers))),
              QStringLiteral("FormatError"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("victim"))));
    // A URL without scheme and host is refused, not resolved against the API host.
    EXPECT_EQ(outcome(rendered(ApiClient::putPresigned(QStringLiteral("/relative/k"), path, headers))),
              QStringLiteral("FormatError"));
    // The same line-break rule as for presigned answers, applied again here because callers can
    // pass headers of their own.
    EXPECT_EQ(outcome(rendered(ApiClient::putPresigned(
                  put, path, {{QStringLiteral("x-a"), QStringLiteral("1\nx-b: 2")}}))),
              QStringLiteral("FormatError"));
    // The missing file, both bad URLs and the bad header were all stopped before sending.
    EXPECT_EQ(fixture.requests().size(), sent);
}
