// Loading media: one download per file and install, shared by concurrent callers; the presigned
// fallback after a 404 and the expiry without one; no partial file left by any failure; and
// only the server's own media paths are ever fetched, the bearer token only by the API host.
#include "media_store_fixture.h"

namespace zeltavo::test {
namespace {

using LoadTest = MediaStoreTest;

TEST_F(LoadTest, DownloadsOnceThenServesTheCachedFileWithoutAskingAgain) {
    const QByteArray bytes = jpegBytes('a');
    const QString path = upload(bytes);

    const QString file = runTask(store().load(path));
    EXPECT_EQ(file, cachedFile(path));
    EXPECT_EQ(contentOf(file), bytes);
    EXPECT_TRUE(runTask(store().hasLocal(path)));
    EXPECT_EQ(server().mediaDownloads(path).fromApi, 1);

    // No revalidation: a file gone from the server is still served from the cache.
    server().deleteMedia(path);
    EXPECT_EQ(runTask(store().load(path)), file);
    EXPECT_EQ(server().mediaDownloads(path).fromApi, 1);
    EXPECT_TRUE(filesEndingIn(QStringLiteral(".part")).isEmpty());
}

TEST_F(LoadTest, ALargeFileArrivesWhole) {
    QByteArray bytes;
    for (int i = 0; i < (6 << 20) / 16; ++i)
        bytes += QByteArray::number(i, 16).rightJustified(16, '0');
    const QString path = upload(bytes, QStringLiteral("big.zip"));
    EXPECT_EQ(contentOf(runTask(store().load(path))), bytes);
}

TEST_F(LoadTest, ConcurrentLoadsShareOneDownloadAndAFailureIsNotRemembered) {
    const QByteArray bytes = jpegBytes('b');
    const QString path = upload(bytes);
    auto first = store().load(path);
    auto second = store().load(path);
    const QString a = runTask(std::move(first));
    const QString b = runTask(std::move(second));
    EXPECT_EQ(a, b);
    EXPECT_EQ(contentOf(a), bytes);
    EXPECT_EQ(server().mediaDownloads(path).fromApi, 1);

    // Both callers of a failed download get its failure; the next call asks again.
    const QString gone = upload(jpegBytes('c'));
    server().deleteMedia(gone);
    auto third = store().load(gone);
    auto fourth = store().load(gone);
    EXPECT_EQ(outcomeOf(std::move(third)), "MediaExpired");
    EXPECT_EQ(outcomeOf(std::move(fourth)), "MediaExpired");
    EXPECT_EQ(server().mediaDownloads(gone).fromApi, 1);
    EXPECT_EQ(outcomeOf(store().load(gone)), "MediaExpired");
    EXPECT_EQ(server().mediaDownloads(gone).fromApi, 2);
}

TEST_F(LoadTest, A404IsFetchedThroughThePresignedUrlWithoutTheMediaHeaders) {
    const QByteArray bytes = jpegBytes('d');
    const QString path = upload(bytes);
    // The storage copy lives on the API host itself: even there, the presigned URL goes bare.
    const QString presigned = server().presignMedia(path);
    ASSERT_FALSE(presigned.isEmpty());
    server().deleteMedia(path);
    setHook([presigned](const QString&) { return presigned; });

    const QString file = runTask(store().load(path));
    EXPECT_EQ(contentOf(file), bytes);
    EXPECT_EQ(hookCalls(), QStringList{path});
    const TestServer::MediaDownloads counted = server().mediaDownloads(path);
    EXPECT_EQ(counted.fromApi, 1);
    EXPECT_EQ(counted.fromStorage, 1);
    EXPECT_EQ(counted.storageAuthorized, 0);
}

TEST_F(LoadTest, No404FallbackMakesTheMediaExpired) {
    const struct Case {
        const char* name;
        bool hook;
    } cases[] = {{"no hook", false}, {"the hook gives none", true}};
    for (const Case& c : cases) {
        const QString path = upload(jpegBytes('e'));
        server().deleteMedia(path);
        ApiClient::presignedDownloadHook = nullptr;
        if (c.hook)
            setHook([](const QString&) { return std::nullopt; });
        EXPECT_EQ(outcomeOf(store().load(path)), "MediaExpired") << c.name;
        EXPECT_FALSE(runTask(store().hasLocal(path))) << c.name;
    }
}

TEST_F(LoadTest, NoFailureLeavesAPartialFile) {
    BrokenStorage broken;
    QTcpServer closed; // a port that answers nothing once closed
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString closedUrl = QStringLiteral("http://localhost:%1/object").arg(closed.serverPort());
    closed.close();

    const TestServer::Account eve = server().createUser(QStringLiteral("Eve"));
    const QString evesRoom = server().createRoom(eve.userId, QStringLiteral("Eve's"));
    const QString origin = QStringLiteral("http://") + server().hostAndPort();

    const struct Case {
        const char* name;
        bool otherRoom;                 // in a room the user is not a member of (403)
        std::optional<QString> hookUrl; // set: the hook answers this after the 404
        const char* expected;
        bool hookAsked;
    } cases[] = {
        {"404 and no hook", false, std::nullopt, "MediaExpired", false},
        {"403 is not a 404: no fallback", true, QStringLiteral("http://localhost:1/never"), "HttpError 403",
         false},
        {"the presigned URL answers 404", false, origin + "/storage/unknown", "HttpError 404", true},
        {"the presigned download breaks in the middle", false, broken.url(), "HttpError no response", true},
        {"the storage host is unreachable", false, closedUrl, "HttpError no response", true},
        {"the presigned URL is not http(s)", false, QStringLiteral("file:///etc/hostname"), "Argument", true},
    };
    for (const Case& c : cases) {
        QString path;
        if (c.otherRoom) {
            const ApiClient eves(Session(eve.userId, eve.deviceId, eve.nickname, eve.token));
            path = runTask(eves.uploadFile(evesRoom, localFile("x.jpg", jpegBytes('f')), "image/jpeg"));
        } else {
            path = upload(jpegBytes('g'));
            server().deleteMedia(path);
        }
        ApiClient::presignedDownloadHook = nullptr;
        const qsizetype askedBefore = hookCalls().size();
        if (c.hookUrl) {
            const QString url = *c.hookUrl;
            setHook([url](const QString&) { return url; });
        }
        // A leftover of an earlier run is overwritten by a download and deleted by a failure.
        write(cachedFile(path) + ".part", "stale");

        EXPECT_EQ(outcomeOf(store().load(path)), c.expected) << c.name;
        EXPECT_EQ(hookCalls().size() > askedBefore, c.hookAsked) << c.name;
        EXPECT_FALSE(QFileInfo::exists(cachedFile(path) + ".part")) << c.name;
        EXPECT_FALSE(QFileInfo::exists(cachedFile(path))) << c.name;
    }
}

TEST_F(LoadTest, OnlyTheServersOwnMediaPathsAreFetched) {
    // Media references arrive in other members' messages. Anything not of the upload form is
    // refused before a request exists, whichever host it names.
    HttpFixture elsewhere;
    elsewhere.setHandler([](const RecordedRequest&) { return CannedResponse::bytes(200, "not yours"); });
    const QString path = upload(jpegBytes('h'));
    const QString relative = *MediaStore::relativePathFor(path);
    const QString fileId = relative.section(u'/', 1);
    const struct Case {
        const char* name;
        QString reference;
    } cases[] = {
        {"another host", elsewhere.baseUrl() + path},
        {"the API host, absolute", QStringLiteral("http://") + server().hostAndPort() + path},
        {"another host's path on the API host", QStringLiteral("/v1/rooms/") + roomId()},
        {"upper-case extension", path.left(path.lastIndexOf(u'.')) + ".JPG"},
        {"a parent step", QStringLiteral("/uploads/") + roomId() + "/../" + fileId},
        {"a trailing line feed", path + u'\n'},
        {"a query", path + "?download=1"},
    };
    for (const Case& c : cases) {
        try {
            runTask(store().load(c.reference));
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const MediaArgumentError& e) {
            EXPECT_EQ(e.message(), "not a storable media url") << c.name;
        }
        EXPECT_FALSE(runTask(store().hasLocal(c.reference))) << c.name;
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    EXPECT_EQ(server().mediaDownloads(path).fromApi, 0);
    EXPECT_TRUE(filesUnder(cacheRoot()).isEmpty());
}

} // namespace
} // namespace zeltavo::test
