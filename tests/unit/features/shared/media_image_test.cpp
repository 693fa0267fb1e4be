/*
 * Checks which photo references are fetched, which requests carry the authorization header, and
 * how pictures are kept in memory and on disk. One table test asks mediaImageRequest directly,
 * without any network; the others let MediaImage views load through the shared MediaImageLoader
 * from loopback servers and count the requests that arrive. The host override, the media headers
 * and the loader are shared by the whole process, so the fixture sets them before each test and
 * resets them afterwards. Request counts mean something only because every test starts with an
 * empty loader.
 */
#include "core/api/api_client.h"
#include "core/config.h"
#include "features/shared/media_image.h"
#include "http_fixture.h"
#include "run_task.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace zeltavo;
using zeltavo::test::CannedResponse;
using zeltavo::test::HttpFixture;
using zeltavo::test::waitUntil;

namespace {

// Both the header put in place by SetUp and the value expected on the servers, so the two can't
// drift apart.
const QByteArray token = "Bearer media-token";

// Encodes a plain picture in memory. The default 6 x 4 is the size that tests later expect of the
// decoded image, so changing it means changing them too.
QByteArray pngBytes(QColor color = Qt::red, QSize size = QSize(6, 4)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The API host and the media headers for one test, restored afterwards.
class MediaImageTest : public ::testing::Test {
protected:
    void useHost(const QString& host) { Config::overrideHostForTesting(host); }
    void SetUp() override {
        ApiClient::mediaHeaders = {{QStringLiteral("authorization"), QString::fromLatin1(token)}};
        // Pictures left by an earlier test would answer a load without a request and upset the
        // counts.
        MediaImageLoader::instance().clear();
        // googletest builds a new fixture object for each test, so `disk` is a new, empty
        // directory every time.
        MediaImageLoader::instance().setDiskCacheDirectory(disk.filePath(QStringLiteral("images")));
    }
    void TearDown() override {
        Config::overrideHostForTesting(std::nullopt);
        ApiClient::mediaHeaders.clear();
        MediaImageLoader::instance().clear();
        // The loader outlives the fixture, so it is taken off the directory here, while `disk`
        // still exists; the member is destroyed only after TearDown.
        MediaImageLoader::instance().setDiskCacheDirectory(QString());
    }
    QTemporaryDir disk;

    // Loads like a view does and waits for the answer.
    static MediaImage::Status load(MediaImage& view, const QString& photoUrl) {
        // The wait ends at the first status other than Loading, so setPhotoUrl has to leave the
        // view in Loading or already at its final status. If the wait gives up, Loading is
        // returned and the caller's comparison fails.
        view.setPhotoUrl(photoUrl);
        waitUntil([&] { return view.status() != MediaImage::Loading; });
        return view.status();
    }
};

// Bearer is a request with the token header, Bare a request with no headers at all, and Refused no
// request.
enum class Expect { Bearer, Bare, Refused };

TEST_F(MediaImageTest, TheTokenGoesOnlyToTheApiHostsOwnOrigin) {
    const struct {
        const char* host;
        const char* photoUrl;
        Expect expect;
        const char* url; // what is fetched, when something is
    } cases[] = {
        // An API host on the internet: https only.
        {"api.zeltavo.test", "/uploads/r1/f1.png", Expect::Bearer,
         "https://api.zeltavo.test/uploads/r1/f1.png"},
        {"api.zeltavo.test", "https://api.zeltavo.test/avatars/u1.png", Expect::Bearer,
         "https://api.zeltavo.test/avatars/u1.png"},
        {"api.zeltavo.test", "https://API.Zeltavo.test/avatars/u1.png", Expect::Bearer,
         "https://api.zeltavo.test/avatars/u1.png"},
        {"api.zeltavo.test", "http://api.zeltavo.test/avatars/u1.png", Expect::Bare,
         "http://api.zeltavo.test/avatars/u1.png"},
        {"api.zeltavo.test", "https://api.zeltavo.test:8443/a.png", Expect::Bare,
         "https://api.zeltavo.test:8443/a.png"},
        {"api.zeltavo.test", "https://cdn.example.org/a.png", Expect::Bare, "https://cdn.example.org/a.png"},
        {"api.zeltavo.test", "https://api.zeltavo.test.example.org/a.png", Expect::Bare,
         "https://api.zeltavo.test.example.org/a.png"},
        {"api.zeltavo.test", "https://api.zeltavo.test@example.org/a.png", Expect::Bare,
         "https://api.zeltavo.test@example.org/a.png"},
        // A path that looks protocol-relative is still a path on the API host.
        {"api.zeltavo.test", "//example.org/a.png", Expect::Bearer,
         "https://api.zeltavo.test//example.org/a.png"},
        {"api.zeltavo.test", "http:example.org/a.png", Expect::Refused, nullptr},
        {"api.zeltavo.test", "httpfoo", Expect::Refused, nullptr},
        {"api.zeltavo.test", "", Expect::Refused, nullptr},
        {"api.zeltavo.test", "file:///etc/passwd", Expect::Refused, nullptr},
        {"api.zeltavo.test", "ftp://api.zeltavo.test/a.png", Expect::Refused, nullptr},
        {"api.zeltavo.test", "data:image/png;base64,iVBORw0KGgo=", Expect::Refused, nullptr},
        {"api.zeltavo.test", "javascript:alert(1)", Expect::Refused, nullptr},
        {"api.zeltavo.test", "qrc:/qt/qml/Zeltavo/Main.qml", Expect::Refused, nullptr},
        // A development host: plain http on its own port.
        {"localhost:4000", "/uploads/r1/f1.png", Expect::Bearer, "http://localhost:4000/uploads/r1/f1.png"},
        {"localhost:4000", "http://localhost:4000/a.png", Expect::Bearer, "http://localhost:4000/a.png"},
        {"localhost:4000", "http://localhost:4001/a.png", Expect::Bare, "http://localhost:4001/a.png"},
        {"localhost:4000", "http://127.0.0.1:4000/a.png", Expect::Bare, "http://127.0.0.1:4000/a.png"},
        {"localhost:4000", "https://example.org/a.png", Expect::Bare, "https://example.org/a.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.photoUrl);
        // The host must be set before the request is built, since the same reference gives
        // different results under different hosts.
        useHost(QString::fromLatin1(c.host));
        const std::optional<MediaImageRequest> request = mediaImageRequest(QString::fromUtf8(c.photoUrl));
        if (c.expect == Expect::Refused) {
            EXPECT_FALSE(request.has_value());
            // Refused rows have a null url, so the comparisons below must not be reached for them.
            continue;
        }
        ASSERT_TRUE(request.has_value());
        // QUrl lowercases the host, so the reference with "API.Zeltavo.test" matches the lowercase
        // address in its row.
        EXPECT_EQ(request->url, QUrl(QString::fromLatin1(c.url)));
        const HeaderList expected =
            c.expect == Expect::Bearer ? HeaderList{{"authorization", token}} : HeaderList{};
        EXPECT_EQ(request->headers, expected);
    }
}

// Two loopback servers: the API host ("localhost:PORT") and somewhere else.
class MediaImageLoopbackTest : public MediaImageTest {
protected:
    // The base class goes first, then the host is pointed at the port this server really listens
    // on. The API server answers in red and the other in blue.
    void SetUp() override {
        MediaImageTest::SetUp();
        useHost(api.hostAndPort());
        api.setHandler([](const zeltavo::test::RecordedRequest&) {
            return CannedResponse::bytes(200, pngBytes(), "image/png");
        });
        elsewhere.setHandler([](const zeltavo::test::RecordedRequest&) {
            return CannedResponse::bytes(200, pngBytes(Qt::blue), "image/png");
        });
    }
    HttpFixture api;
    HttpFixture elsewhere;
};

// Looks at what arrives on the wire, where the table above looks only at the request that was
// built.
TEST_F(MediaImageLoopbackTest, EachServerReceivesTheTokenOnlyWhenItIsTheApiHost) {
    const QString apiPort = QString::number(api.port());
    const struct {
        QString photoUrl;
        HttpFixture* server;
        bool bearer;
    } cases[] = {
        {QStringLiteral("/uploads/r1/f1.png"), &api, true},
        {QStringLiteral("http://localhost:%1/avatars/u1.png").arg(apiPort), &api, true},
        // The same server under another name is another host.
        {QStringLiteral("http://127.0.0.1:%1/avatars/u2.png").arg(apiPort), &api, false},
        {QStringLiteral("http://localhost:%1/avatars/u3.png").arg(elsewhere.port()), &elsewhere, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photoUrl.toStdString());
        // The counts below are per case, so the requests of the previous one are dropped from both
        // servers.
        api.clear();
        elsewhere.clear();
        MediaImage view;
        ASSERT_EQ(load(view, c.photoUrl), MediaImage::Ready);
        EXPECT_TRUE(view.source().toString().startsWith(QStringLiteral("image://zmedia/")));
        ASSERT_EQ(c.server->requests().size(), 1);
        // Together with the line above, this shows that the other server received nothing.
        EXPECT_EQ(api.requests().size() + elsewhere.requests().size(), 1);
        EXPECT_EQ(c.server->last().hasHeader("authorization"), c.bearer);
        if (c.bearer) {
            EXPECT_EQ(c.server->last().header("authorization"), token);
        }
        const QImage image = MediaImageLoader::instance().image(view.source().path().mid(1));
        EXPECT_EQ(image.size(), QSize(6, 4));
    }
}

TEST_F(MediaImageLoopbackTest, RefusedReferencesAndRedirectsFetchNothingElsewhere) {
    // A redirect from the API host would carry the token to where it points: not followed.
    api.setHandler([this](const zeltavo::test::RecordedRequest&) {
        return CannedResponse::redirect(302, elsewhere.baseUrl().toUtf8() + "/stolen.png");
    });
    // The ftp address names the API server's own port, so a load that ignored the scheme would
    // show up among its requests.
    const QString refused[] = {QStringLiteral("ftp://localhost:%1/a.png").arg(api.port()),
                               QStringLiteral("file:///etc/hostname")};
    for (const QString& photoUrl : refused) {
        SCOPED_TRACE(photoUrl.toStdString());
        MediaImage view;
        EXPECT_EQ(load(view, photoUrl), MediaImage::Error);
        EXPECT_TRUE(view.source().isEmpty());
    }
    EXPECT_TRUE(api.requests().isEmpty());

    MediaImage redirected;
    EXPECT_EQ(load(redirected, QStringLiteral("/uploads/r1/moved.png")), MediaImage::Error);
    // One request proves that the reference itself was accepted and that the error came from the
    // redirect.
    EXPECT_EQ(api.requests().size(), 1);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(MediaImageLoopbackTest, ViewsOfOnePhotoShareOneFetchAndItsDecodedImage) {
    MediaImage first;
    MediaImage second;
    first.setPhotoUrl(QStringLiteral("/uploads/r1/shared.png"));
    // Asked for before the test waits for the first answer, so this view has to join the fetch
    // under way. `later` covers the other case, a photo that is already loaded.
    second.setPhotoUrl(QStringLiteral("/uploads/r1/shared.png"));
    ASSERT_TRUE(waitUntil(
        [&] { return first.status() == MediaImage::Ready && second.status() == MediaImage::Ready; }));
    EXPECT_EQ(first.source(), second.source());
    MediaImage later;
    EXPECT_EQ(load(later, QStringLiteral("/uploads/r1/shared.png")), MediaImage::Ready);
    EXPECT_EQ(api.requests().size(), 1);
}

TEST_F(MediaImageLoopbackTest, AFailedFetchIsTriedAgainAndNotAPictureIsAnError) {
    // The handler from SetUp is taken out so that the three queued answers are served, in this
    // order.
    api.setHandler(nullptr);
    api.enqueue(CannedResponse::bytes(500, "busy"));
    api.enqueue(CannedResponse::bytes(200, "not a picture", "image/png"));
    api.enqueue(CannedResponse::bytes(200, pngBytes(), "image/png"));
    const QString photo = QStringLiteral("/uploads/r1/flaky.png");
    // A new view of the same photo each time. The first error comes from status 500, the second
    // from a body that calls itself image/png with status 200 but can't be decoded. Three requests
    // in all show that neither failure was remembered.
    for (const MediaImage::Status expected : {MediaImage::Error, MediaImage::Error, MediaImage::Ready}) {
        MediaImage view;
        EXPECT_EQ(load(view, photo), expected);
    }
    EXPECT_EQ(api.requests().size(), 3);
}

TEST_F(MediaImageLoopbackTest, AnAnswerForAnEarlierPhotoDoesNotReplaceTheCurrentOne) {
    api.setHandler([](const zeltavo::test::RecordedRequest& request) {
        CannedResponse response = CannedResponse::bytes(200, pngBytes(), "image/png");
        // Only the slow photo is held back, so the fast answer arrives while the slow one is still
        // pending.
        if (request.path.endsWith("slow.png"))
            response.delayMs = 300;
        return response;
    });
    MediaImage view;
    view.setPhotoUrl(QStringLiteral("/uploads/r1/slow.png"));
    EXPECT_EQ(load(view, QStringLiteral("/uploads/r1/fast.png")), MediaImage::Ready);
    const QUrl fast = view.source();
    // A second view of the slow photo joins its fetch: once it is ready, the slow answer is in.
    MediaImage probe;
    EXPECT_EQ(load(probe, QStringLiteral("/uploads/r1/slow.png")), MediaImage::Ready);
    // One request for each photo; a third would mean that the probe had started a fetch of its own
    // and its being ready said nothing about the first one.
    EXPECT_EQ(api.requests().size(), 2);
    EXPECT_EQ(view.source(), fast);
    EXPECT_EQ(view.photoUrl(), QStringLiteral("/uploads/r1/fast.png"));
}

TEST_F(MediaImageLoopbackTest, LargePhotosAreKeptAtMost2048PixelsOnTheirLongEdge) {
    api.setHandler([](const zeltavo::test::RecordedRequest&) {
        return CannedResponse::bytes(200, pngBytes(Qt::green, QSize(3000, 1000)), "image/png");
    });
    MediaImage view;
    ASSERT_EQ(load(view, QStringLiteral("/uploads/r1/panorama.png")), MediaImage::Ready);
    const QSize kept = MediaImageLoader::instance().image(view.source().path().mid(1)).size();
    EXPECT_EQ(kept.width(), 2048);
    // The scale is 2048 / 3000, so the height becomes 1000 x 2048 / 3000 = 682.67; the tolerance
    // of 1 allows for rounding either way.
    EXPECT_NEAR(kept.height(), 683, 1);
}

} // namespace

// By default a view fetches from other hosts without the token; with apiHostOnly such a photo ends
// in Error and no request is made. The https row has the right name and port and fails on the
// scheme alone.
TEST_F(MediaImageLoopbackTest, PicturesOfMessagesAreFetchedOnlyFromTheApiHost) {
    const QString apiPort = QString::number(api.port());
    const struct {
        QString photoUrl;
        bool fetched;
    } cases[] = {
        {QStringLiteral("/uploads/r1/f1.png"), true},
        {QStringLiteral("/some/other/path.png"), true},
        {QStringLiteral("http://localhost:%1/pictures/a.png").arg(apiPort), true},
        // Another port, another name of the same machine: not the API host.
        {QStringLiteral("http://localhost:%1/pictures/b.png").arg(elsewhere.port()), false},
        {QStringLiteral("http://127.0.0.1:%1/pictures/c.png").arg(apiPort), false},
        {QStringLiteral("https://localhost:%1/pictures/d.png").arg(apiPort), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photoUrl.toStdString());
        api.clear();
        elsewhere.clear();
        MediaImage view;
        // Set before the photo, because giving the view its photo is what starts the load.
        view.setApiHostOnly(true);
        EXPECT_EQ(load(view, c.photoUrl), c.fetched ? MediaImage::Ready : MediaImage::Error);
        EXPECT_EQ(api.requests().size(), c.fetched ? 1 : 0);
        EXPECT_TRUE(elsewhere.requests().isEmpty());
    }
}

TEST_F(MediaImageLoopbackTest, AFetchedPictureIsReadFromDiskOnceTheMemoryIsEmpty) {
    MediaImage first;
    ASSERT_EQ(load(first, QStringLiteral("/uploads/r1/kept.png")), MediaImage::Ready);
    ASSERT_EQ(api.requests().size(), 1);

    MediaImageLoader::instance().clear();
    // From here on a request would end in Error, so Ready can come only from the copy on disk.
    api.setHandler([](const zeltavo::test::RecordedRequest&) { return CannedResponse::bytes(500, "down"); });
    MediaImage again;
    ASSERT_EQ(load(again, QStringLiteral("/uploads/r1/kept.png")), MediaImage::Ready);
    EXPECT_EQ(api.requests().size(), 1);
    EXPECT_EQ(MediaImageLoader::instance().image(again.source().path().mid(1)).size(), QSize(6, 4));

    // Only whole pictures are kept: a failed or undecodable fetch leaves nothing behind.
    zeltavo::test::runTask(MediaImageLoader::instance().clearAll());
    // With the disk emptied as well, the same photo has to be fetched again, and this time its
    // bytes are no picture.
    api.setHandler([](const zeltavo::test::RecordedRequest&) {
        return CannedResponse::bytes(200, "not a picture", "image/png");
    });
    MediaImage broken;
    EXPECT_EQ(load(broken, QStringLiteral("/uploads/r1/kept.png")), MediaImage::Error);
    EXPECT_TRUE(QDir(MediaImageLoader::instance().diskCacheDirectory()).isEmpty());
}
