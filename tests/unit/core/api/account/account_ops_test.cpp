/*
 * Checks the calls for registering, linking, profile, avatar, recovery email and devices by what
 * they send and what they make of the answer. Most cases are rows of one table: a call, a canned
 * answer, the expected method, path and body, and the outcome as text. The avatar upload has a
 * test of its own, because its body contains a boundary that is not known beforehand and has to be
 * taken apart first. That test sets the host override before it makes calls and takes it back at
 * its end.
 */
#include "api_op_table.h"

#include "core/api/url_path.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// Has the full UUID form, since revokeDevice puts the id into the path and refuses anything else:
// "../me" ends in FormatError with no request expected.
const QString kDevice = QStringLiteral("0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f");
// The answer wraps the record in "user", and the calls give back only what is inside. kUserShown
// is that inner object, so the two have to change together.
const QByteArray kUser = R"({"user":{"avatar_url":null,"bio":"B","nickname":"N"}})";
const QString kUserShown = QStringLiteral(R"({"avatar_url":null,"bio":"B","nickname":"N"})");
// Carries neither a bio nor an avatar; the session text shows each of them as "-", giving "session
// u1 d1 Ann t1 - -".
const QByteArray kNewSession = R"({"user_id":"u1","device_id":"d1","nickname":"Ann","access_token":"t1"})";

// Marks a profile field that is not to be changed. Such a field is left out of the body rather
// than sent as null: none with "B" sends {"bio":"B"}, and none twice sends {}.
const std::optional<QString> none = std::nullopt;

// clang-format off
const OpCase kAccountCases[] = {
    {"registerAnonymous", [](const ApiClient& a) { return shown(a.registerAnonymous(QStringLiteral("Ann"))); },
     ok(kNewSession), "POST", "/v1/auth/anonymous", R"({"nickname":"Ann","platform":"macos"})",
     "session u1 d1 Ann t1 - -", {}, false},
    {"registerAnonymous_withoutToken", [](const ApiClient& a) { return shown(a.registerAnonymous(QStringLiteral("Ann"))); },
     ok(R"({"user_id":"u1","device_id":"d1","nickname":"Ann"})"), "POST", "/v1/auth/anonymous",
     R"({"nickname":"Ann","platform":"macos"})", "ResponseFormatError", {}, false},
    {"registerAnonymous_notJson", [](const ApiClient& a) { return shown(a.registerAnonymous(QStringLiteral("Ann"))); },
     ok("welcome"), "POST", "/v1/auth/anonymous", R"({"nickname":"Ann","platform":"macos"})", "ResponseFormatError", {}, false},
    {"linkDevice", [](const ApiClient& a) { return shown(a.linkDevice(QStringLiteral("abcd2345"))); },
     ok(R"({"user_id":"u1","device_id":"d2","nickname":"Ann","access_token":"t2","bio":"hi","avatar_url":"/a.png"})"),
     "POST", "/v1/auth/link", R"({"code":"abcd2345","platform":"macos"})", "session u1 d2 Ann t2 hi /a.png", {}, false},
    {"linkDevice_404_propagates", [](const ApiClient& a) { return shown(a.linkDevice(QStringLiteral("abcd2345"))); },
     status(404, R"({"error":"not_found"})"), "POST", "/v1/auth/link", R"({"code":"abcd2345","platform":"macos"})",
     "HttpError 404", {}, false},
    {"deleteAccount", [](const ApiClient& a) { return shown(a.deleteAccount()); },
     status(204), "DELETE", "/v1/me", "", "done"},
    {"deleteAccount_401_propagates", [](const ApiClient& a) { return shown(a.deleteAccount()); },
     status(401), "DELETE", "/v1/me", "", "HttpError 401"},
    {"updateProfile_both", [](const ApiClient& a) { return shown(a.updateProfile(QStringLiteral("N"), QStringLiteral("B"))); },
     ok(kUser), "PATCH", "/v1/me", R"({"nickname":"N","bio":"B"})", kUserShown},
    {"updateProfile_bioOnly", [](const ApiClient& a) { return shown(a.updateProfile(none, QStringLiteral("B"))); },
     ok(kUser), "PATCH", "/v1/me", R"({"bio":"B"})", kUserShown},
    {"updateProfile_nicknameOnly", [](const ApiClient& a) { return shown(a.updateProfile(QStringLiteral("N"), none)); },
     ok(kUser), "PATCH", "/v1/me", R"({"nickname":"N"})", kUserShown},
    {"updateProfile_nothing", [](const ApiClient& a) { return shown(a.updateProfile(none, none)); },
     ok(kUser), "PATCH", "/v1/me", "{}", kUserShown},
    {"updateProfile_userNotObject", [](const ApiClient& a) { return shown(a.updateProfile(none, none)); },
     ok(R"({"user":"N"})"), "PATCH", "/v1/me", "{}", "ResponseFormatError"},
    {"deleteAvatar", [](const ApiClient& a) { return shown(a.deleteAvatar()); },
     ok(kUser), "DELETE", "/v1/me/avatar", "", kUserShown},
    {"deleteAvatar_emptyBody", [](const ApiClient& a) { return shown(a.deleteAvatar()); },
     status(200), "DELETE", "/v1/me/avatar", "", "ResponseFormatError"},
    {"getRecoveryEmail", [](const ApiClient& a) { return shown(a.getRecoveryEmail()); },
     ok(R"({"recovery_email":{"email":"a@b.c","verified":false}})"), "GET", "/v1/me/recovery-email", "",
     R"({"email":"a@b.c","verified":false})"},
    {"getRecoveryEmail_null", [](const ApiClient& a) { return shown(a.getRecoveryEmail()); },
     ok(R"({"recovery_email":null})"), "GET", "/v1/me/recovery-email", "", "ResponseFormatError"},
    {"setRecoveryEmail_bodyNotRead", [](const ApiClient& a) { return shown(a.setRecoveryEmail(QStringLiteral("a@b.c"))); },
     ok("accepted"), "PUT", "/v1/me/recovery-email", R"({"email":"a@b.c"})", "done"},
    {"verifyRecoveryEmail", [](const ApiClient& a) { return shown(a.verifyRecoveryEmail(QStringLiteral("123456"))); },
     ok("{}"), "POST", "/v1/me/recovery-email/verify", R"({"code":"123456"})", "done"},
    {"verifyRecoveryEmail_422_propagates", [](const ApiClient& a) { return shown(a.verifyRecoveryEmail(QStringLiteral("1"))); },
     status(422, R"({"error":"bad_code"})"), "POST", "/v1/me/recovery-email/verify", R"({"code":"1"})", "HttpError 422"},
    {"deleteRecoveryEmail", [](const ApiClient& a) { return shown(a.deleteRecoveryEmail()); },
     status(204), "DELETE", "/v1/me/recovery-email", "", "done"},
    {"listMyDevices", [](const ApiClient& a) { return shown(a.listMyDevices()); },
     ok(R"({"devices":[{"id":"d1"},{"id":"d2","platform":"ios"}]})"), "GET", "/v1/me/devices", "",
     R"([{"id":"d1"},{"id":"d2","platform":"ios"}])"},
    {"listMyDevices_elementNotObject", [](const ApiClient& a) { return shown(a.listMyDevices()); },
     ok(R"({"devices":[{"id":"d1"},"d2"]})"), "GET", "/v1/me/devices", "", "ResponseFormatError"},
    {"listMyDevices_missing", [](const ApiClient& a) { return shown(a.listMyDevices()); },
     ok("{}"), "GET", "/v1/me/devices", "", "ResponseFormatError"},
    {"revokeDevice", [](const ApiClient& a) { return shown(a.revokeDevice(kDevice)); },
     status(204), "DELETE", "/v1/me/devices/" + kDevice.toLatin1(), "", "done"},
    {"revokeDevice_notUuid_sendsNothing", [](const ApiClient& a) { return shown(a.revokeDevice(QStringLiteral("../me"))); },
     status(204), "", "", "", "FormatError"},
    {"setPreviewMode", [](const ApiClient& a) { return shown(a.setPreviewMode(QStringLiteral("hidden"))); },
     ok("{}"), "PATCH", "/v1/devices/me", R"({"preview_mode":"hidden"})", "done"},
    {"setPreviewMode_500_propagates", [](const ApiClient& a) { return shown(a.setPreviewMode(QStringLiteral("full"))); },
     status(500), "PATCH", "/v1/devices/me", R"({"preview_mode":"full"})", "HttpError 500"},
};
// clang-format on

class AccountOps : public OpTableTest {};

} // namespace

// The same body serves every row, so a further case needs only a new table entry. The rows also
// fix where the answer matters: setRecoveryEmail accepts a body that is not JSON, while
// deleteAvatar fails on an empty one even with status 200.
TEST_P(AccountOps, SendsTheRowAndGivesItsOutcome) {
    runRow();
}
// GoogleTest allows only ASCII letters, digits and underscores in the names of parameterized cases
// and wants them unique, so row names keep to that form.
INSTANTIATE_TEST_SUITE_P(Table, AccountOps, ::testing::ValuesIn(kAccountCases), caseName);

// The avatar goes as one multipart part "file" named after the file, without its folders.
TEST(AccountAvatar, UploadsOneFilePartAndRefusesBadInputBeforeSending) {
    HttpFixture fixture;
    Config::overrideHostForTesting(fixture.hostAndPort());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Gives the path a folder that must not turn up in the file name sent; the second dot in
    // "me.small.png" shows that the name is not cut at the first one.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("photos")));
    const QString path = dir.filePath(QStringLiteral("photos/me.small.png"));
    // The explicit length keeps the zero byte inside the data, where a C string would end after 8
    // bytes. The 14 bytes are the 13 written out and the literal's own closing zero. Line breaks
    // and dashes are there because multipart bodies use them as syntax.
    const QByteArray content("\x89PNG\r\n\x1a\n\0\x01--x", 14);
    {
        // The inner block closes the file, so its content is written out before an upload reads
        // it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const ApiClient api(testSession());

    struct Case {
        const char* name;
        QString path;
        QString mime;
        QByteArray answer;
        QString expected;
        // Tells a refusal before sending from a failure on reading the answer: "user missing" ends
        // in an error too, but only after its request has gone out.
        bool sent;
    };
    const Case cases[] = {
        {"uploads", path, QStringLiteral("image/png"), kUser, kUserShown, true},
        {"user missing", path, QStringLiteral("image/png"), "{}", QStringLiteral("ResponseFormatError"),
         true},
        {"bad media type", path, QStringLiteral("image png"), kUser, QStringLiteral("FormatError"), false},
        {"missing file", dir.filePath(QStringLiteral("nope.png")), QStringLiteral("image/png"), kUser,
         QStringLiteral("IoError"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.clear();
        // Queued for refused rows as well, so that a request sent by mistake would get an ordinary
        // reply and be found among the recorded ones.
        fixture.enqueue(ok(c.answer));
        // The lambda captures these by reference; they live until the end of the loop body and so
        // outlast the call.
        const QString filePath = c.path;
        const QString mime = c.mime;
        EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return shown(a.uploadAvatar(filePath, mime)); }, api),
                  c.expected);
        if (!c.sent) {
            EXPECT_TRUE(fixture.requests().isEmpty());
            continue;
        }
        ASSERT_EQ(fixture.requests().size(), 1);
        const RecordedRequest& sent = fixture.last();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, "/v1/me/avatar");
        EXPECT_EQ(sent.header("authorization"), "Bearer tok-123");

        const QByteArray type = sent.header("content-type");
        ASSERT_TRUE(type.startsWith("multipart/form-data; boundary=")) << type.constData();
        // The 9 is the length of "boundary=".
        QByteArray boundary = type.mid(type.indexOf("boundary=") + 9);
        if (boundary.startsWith('"'))
            boundary = boundary.mid(1, boundary.size() - 2);
        const QByteArray delimiter = "--" + boundary;
        // Exactly one part between the first delimiter and the closing one.
        const qsizetype first = sent.body.indexOf(delimiter);
        ASSERT_GE(first, 0);
        // Skips the delimiter and the line break after it. With boundary X at the start of the
        // body, "--X" takes 3 bytes and CRLF 2, so the part starts at 5.
        const qsizetype partStart = first + delimiter.size() + 2;
        // The line break before the closing delimiter belongs to the delimiter, not to the file,
        // so the search includes it and the part ends in front of it.
        const qsizetype closing = sent.body.indexOf("\r\n" + delimiter + "--", partStart);
        ASSERT_GT(closing, partStart);
        // The next delimiter must be the closing one, which starts 2 bytes after its line break. A
        // second part would put another delimiter earlier.
        EXPECT_EQ(sent.body.indexOf(delimiter, partStart), closing + 2) << "more than one part";
        const QByteArray part = sent.body.mid(partStart, closing - partStart);
        const qsizetype headEnd = part.indexOf("\r\n\r\n");
        ASSERT_GT(headEnd, 0);
        const QList<QByteArray> partHeaders = part.left(headEnd).split('\n');
        QByteArray disposition, partType;
        for (const QByteArray& line : partHeaders) {
            // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes. Header names
            // are compared in lower case because their case carries no meaning; 20 and 13 are the
            // lengths of the two names with their colons.
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-disposition:"))
                disposition = l.mid(20).trimmed();
            else if (l.toLower().startsWith("content-type:"))
                partType = l.mid(13).trimmed();
        }
        EXPECT_EQ(disposition, R"(form-data; name="file"; filename="me.small.png")");
        EXPECT_EQ(partType, "image/png");
        // The 4 skips the blank line "\r\n\r\n"; everything after it has to equal the file byte
        // for byte.
        EXPECT_EQ(part.mid(headEnd + 4), content);
    }
    // The override outlives the local server, so it is taken back before later tests run.
    Config::overrideHostForTesting(std::nullopt);
}
