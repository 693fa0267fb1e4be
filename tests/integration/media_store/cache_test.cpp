// The cache around the downloads: puts after an upload, suspension, the usage per room, the
// clears (which never wait long for a hung download), and the copies handed out for opening.
#include "media_store_fixture.h"

#include <functional>

namespace zeltavo::test {
namespace {

using CacheTest = MediaStoreTest;

TEST_F(CacheTest, PutCachesAnUploadWithoutReplacingAnythingAndNeverFails) {
    const QByteArray sent = jpegBytes('p');
    const QString path = upload(sent);
    runTask(store().put(path, localFile("sent.jpg", sent)));
    EXPECT_EQ(contentOf(runTask(store().load(path))), sent);
    // No download was counted, so the load was served from the copy that put had placed in the
    // cache.
    EXPECT_EQ(server().mediaDownloads(path).fromApi, 0);

    // A cached file stays as it is.
    runTask(store().put(path, localFile("other.jpg", jpegBytes('q'))));
    EXPECT_EQ(contentOf(cachedFile(path)), sent);

    // Failures are swallowed, and leave nothing behind.
    const QString fresh = upload(jpegBytes('r'));
    // First the local file is missing, then the path is not one of the store's. Neither put
    // throws, since the upload it follows has already succeeded.
    runTask(store().put(fresh, testRoot() + "/no such file.jpg"));
    EXPECT_FALSE(runTask(store().hasLocal(fresh)));
    runTask(store().put(QStringLiteral("https://example.org/a.jpg"), localFile("a.jpg", sent)));
    EXPECT_TRUE(filesEndingIn(QStringLiteral(".put")).isEmpty());
    // The one file left is the first put's. Neither the failed puts nor their temporary .put
    // copies remain.
    EXPECT_EQ(filesUnder(cacheRoot()).size(), 1);
}

TEST_F(CacheTest, ASuspendedStoreNeitherLoadsNorWritesUntilResumed) {
    const QByteArray bytes = jpegBytes('s');
    const QString path = upload(bytes);
    // Clearing and suspending go together in one call, so that no load can fill the cache again
    // between the two.
    runTask(store().clearAll(/*suspend=*/true));
    EXPECT_TRUE(store().isSuspended());

    try {
        runTask(store().load(path));
        ADD_FAILURE() << "loaded while suspended";
    } catch (const MediaStoreSuspendedError& e) {
        EXPECT_EQ(e.message(), "media store suspended");
    }
    // While suspended, put does nothing and reports nothing, whereas load and materializeForOpen
    // end in the suspended error.
    runTask(store().put(path, localFile("s.jpg", bytes)));
    EXPECT_EQ(outcomeOf(store().materializeForOpen(path, QStringLiteral("s.jpg"))), "Suspended");
    EXPECT_FALSE(runTask(store().hasLocal(path)));

    // Only resume() lifts it: a clear from the storage screen in the meantime does not.
    runTask(store().clearAll());
    EXPECT_EQ(outcomeOf(store().load(path)), "Suspended");
    // The refusal comes before the network: the server saw no request for this path.
    EXPECT_EQ(server().mediaDownloads(path).fromApi, 0);
    EXPECT_TRUE(filesUnder(testRoot() + "/support").isEmpty());

    store().resume();
    EXPECT_EQ(contentOf(runTask(store().load(path))), bytes);
}

TEST_F(CacheTest, UsageCountsThePlainFilesOfEachRoomFolder) {
    EXPECT_TRUE(runTask(store().usageByRoom()).isEmpty());

    const QString a1 = upload(QByteArray(3000, 'a'));
    const QString a2 = upload(QByteArray(500, 'a'));
    runTask(store().load(a1));
    runTask(store().load(a2));
    const QString otherRoom = runTask(api().createRoom(QStringLiteral("Other"))).value("id").toString();
    const QString b = upload(QByteArray(700, 'b'), QStringLiteral("b.bin"), otherRoom);
    runTask(store().put(b, localFile("b.bin", QByteArray(700, 'b'))));
    // Unfinished files count; sub-folders and files beside the room folders do not; a room
    // folder holding only empty files is absent.
    write(cachedFile(a1) + ".part", QByteArray(11, 'x'));
    write(QFileInfo(cachedFile(a1)).absolutePath() + "/sub/deep.bin", QByteArray(5000, 'x'));
    write(cacheRoot() + "/stray.bin", QByteArray(4000, 'x'));
    const QString empty = QStringLiteral("11111111-2222-3333-4444-555555555555");
    write(cacheRoot() + u'/' + empty + "/empty.jpg", {});

    const QMap<QString, qint64> usage = runTask(store().usageByRoom());
    // The first room comes to 3511 bytes and the other to 700. The room with the empty file has no
    // entry at all, rather than one with 0.
    EXPECT_EQ(usage, (QMap<QString, qint64>{{roomId(), 3000 + 500 + 11}, {otherRoom, 700}}));
}

TEST_F(CacheTest, ClearRoomDeletesOnlyAWellFormedRoomsFolder) {
    const QString mine = upload(jpegBytes('m'));
    runTask(store().load(mine));
    const QString otherRoom = QStringLiteral("99999999-8888-7777-6666-555555555555");
    const QString otherFile = cacheRoot() + u'/' + otherRoom + "/f.jpg";
    write(otherFile, "other");

    // The same id in capitals is not the form the store uses for its folders, so it is refused and
    // the folder of that spelling stays.
    const QString upper = roomId().toUpper();
    write(cacheRoot() + u'/' + upper + "/f.jpg", "upper");
    // Joined to the cache path, these names would lead to its parent or to the cache itself, and a
    // clear of one room would delete far more.
    for (const QString& refused : {upper, QStringLiteral(".."), QString(), roomId() + "/.."}) {
        runTask(store().clearRoom(refused));
        EXPECT_TRUE(QFileInfo::exists(cachedFile(mine))) << refused.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(cacheRoot() + u'/' + upper + "/f.jpg"));

    runTask(store().clearRoom(QStringLiteral("00000000-0000-0000-0000-000000000000"))); // no media
    runTask(store().clearRoom(roomId()));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(cachedFile(mine)).absolutePath()));
    EXPECT_TRUE(QFileInfo::exists(otherFile));
    // keys() of a QMap comes in ascending order, so the expected ids are sorted before comparing.
    QStringList left{otherRoom, upper};
    left.sort();
    EXPECT_EQ(runTask(store().usageByRoom()).keys(), left);
}

TEST_F(CacheTest, ClearAllDeletesTheCacheAndTheOpenCopiesAndTheCacheComesBack) {
    const QByteArray bytes = jpegBytes('c');
    const QString path = upload(bytes);
    const QString copy = runTask(store().materializeForOpen(path, QStringLiteral("c.jpg")));
    ASSERT_TRUE(QFileInfo::exists(copy));

    runTask(store().clearAll());
    // Without the argument a clear does not suspend, so the next load works at once and makes the
    // folders again.
    EXPECT_FALSE(store().isSuspended());
    EXPECT_FALSE(QFileInfo::exists(cacheRoot()));
    EXPECT_FALSE(QFileInfo::exists(openFolder()));

    EXPECT_FALSE(runTask(store().hasLocal(path)));
    EXPECT_EQ(contentOf(runTask(store().load(path))), bytes);
    // One download for the open copy before the clear and one for the load after it.
    EXPECT_EQ(server().mediaDownloads(path).fromApi, 2);
}

// Links planted in the cache or the open folder, or standing for them, are removed as links:
// what they point to, outside, stays.
TEST_F(CacheTest, ClearAllNeverDeletesOutsideItsFolders) {
    const QString outside = testRoot() + "/outside";
    const auto plant = [&](const QString& link, const QString& target) {
        // The folder that will hold the link is made first, because the clear of the row before
        // has removed it.
        QDir().mkpath(QFileInfo(link).absolutePath());
        ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
    };
    const struct {
        const char* name;
        std::function<void()> plantLinks;
    } cases[] = {
        {"a link to a folder inside the open folder", [&] { plant(openFolder() + "/dir", outside); }},
        {"a link to a file inside the open folder",
         [&] { plant(openFolder() + "/f.jpg", outside + "/keep.txt"); }},
        {"the open folder itself a link", [&] { plant(openFolder(), outside); }},
        {"a link inside a room's cache folder", [&] { plant(cacheRoot() + "/" + roomId() + "/x", outside); }},
        {"the cache itself a link", [&] { plant(cacheRoot(), outside); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The targets are made again for each row and before the links, so that a row does not
        // depend on what the one before left.
        QDir().mkpath(outside + "/inner");
        QFile keep(outside + "/keep.txt");
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        keep.write("mine");
        keep.close();
        QFile inner(outside + "/inner/deep.txt");
        ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
        inner.close();
        c.plantLinks();

        runTask(store().clearAll());
        EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
        EXPECT_TRUE(QFileInfo::exists(outside + "/inner/deep.txt"));
        // exists() follows a link, so it alone would report a dangling link as absent. isSymLink()
        // looks at the link itself.
        EXPECT_FALSE(QFileInfo(openFolder()).isSymLink() || QFileInfo::exists(openFolder()));
        EXPECT_FALSE(QFileInfo(cacheRoot()).isSymLink() || QFileInfo::exists(cacheRoot()));
    }
}

// A copy handed to another application is this user's alone, like the folder it lies in.
TEST_F(CacheTest, OpenCopiesAreReadableOnlyByThisUser) {
    const QString path = upload(jpegBytes('p'));
    const QString copy = runTask(store().materializeForOpen(path, QStringLiteral("p.jpg")));
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // Qt also reports separate bits for the current user. The mask keeps those for owner, group
    // and others, and of these only read and write for the owner may be set.
    EXPECT_EQ(QFileInfo(copy).permissions() &
                  (others | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
              QFile::ReadOwner | QFile::WriteOwner);
}

TEST_F(CacheTest, AClearGoesAheadPastAHungDownloadAndAPutCopyingMeanwhileLeavesNothing) {
    auto storage = std::make_unique<HttpFixture>();
    storage->setHandler([](const RecordedRequest&) { return CannedResponse::stalled(); });
    const QString hungPath = upload(jpegBytes('h'));
    server().deleteMedia(hungPath);
    const QString storageUrl = storage->baseUrl() + "/object";
    // Whatever address the hook is given, it answers with the storage that stalls, so the download
    // starts and gets no reply.
    setHook([storageUrl](const QString&) { return storageUrl; });
    auto hung = store().load(hungPath);
    // The request must have arrived before the clear begins, or the clear might find no download
    // to wait for.
    ASSERT_TRUE(waitUntil([&] { return storage->requests().size() == 1; }));

    // The put's copy runs while the clear waits for the hung download: it must not land.
    const QString putPath = upload(jpegBytes('u'));
    auto putting = store().put(putPath, localFile("u.jpg", jpegBytes('u')));
    // Started after the put but before the put is awaited, so that both are under way together.
    // The put must notice the clear and give up its copy without failing.
    auto clearing = store().clearAll(/*suspend=*/true);
    runTask(std::move(putting));
    EXPECT_FALSE(QFileInfo::exists(cachedFile(putPath)));
    EXPECT_TRUE(filesEndingIn(QStringLiteral(".put")).isEmpty());

    runTask(std::move(clearing));
    EXPECT_FALSE(QFileInfo::exists(cacheRoot()));
    // The download was not cancelled.
    EXPECT_FALSE(hung.isReady());

    // Taking the storage away drops the connection. The load then ends with an error, and its
    // .part file must go too, although the clear was over long before.
    storage.reset();
    EXPECT_EQ(outcomeOf(std::move(hung)), "HttpError no response");
    EXPECT_TRUE(filesEndingIn(QStringLiteral(".part")).isEmpty());
}

TEST_F(CacheTest, OpenCopiesGoIntoTheOpenFolderUnderAPlainDisplayName) {
    const QByteArray first = jpegBytes('1');
    const QByteArray second = jpegBytes('2');
    const QString a = upload(first);
    const QString b = upload(second);

    const QString copy = runTask(store().materializeForOpen(a, QStringLiteral("Holiday photo.jpg")));
    // The display name becomes the file name unchanged, space included, because it is what the
    // other application will show.
    EXPECT_EQ(copy, openFolder() + "/Holiday photo.jpg");
    EXPECT_EQ(contentOf(copy), first);
    // The same name again is replaced; the cached file stays.
    EXPECT_EQ(runTask(store().materializeForOpen(b, QStringLiteral("Holiday photo.jpg"))), copy);
    EXPECT_EQ(contentOf(copy), second);
    EXPECT_EQ(contentOf(cachedFile(a)), first);

    // A name that would lead out of the open folder is refused before anything is fetched.
    const QString fresh = upload(jpegBytes('3'));
    // Besides the ways upwards, this covers sub-folders, the names for a folder itself, the empty
    // name and the backslash, which separates folders on Windows.
    for (const QString& name :
         {QStringLiteral("../escape.jpg"), QStringLiteral("../../escape.jpg"), QStringLiteral("a/b.jpg"),
          QStringLiteral(".."), QStringLiteral("."), QString(), QStringLiteral("sub\\x.jpg")}) {
        EXPECT_EQ(outcomeOf(store().materializeForOpen(fresh, name)), "Argument") << name.toStdString();
    }
    // A bad name is found before the download, so it costs no request.
    EXPECT_EQ(server().mediaDownloads(fresh).fromApi, 0);
    EXPECT_TRUE(filesEndingIn(QStringLiteral("escape.jpg")).isEmpty());

    const QString gone = upload(jpegBytes('4'));
    server().deleteMedia(gone);
    EXPECT_EQ(outcomeOf(store().materializeForOpen(gone, QStringLiteral("gone.jpg"))), "MediaExpired");
    // A file that is gone from the server leaves no empty or partial copy under its display name.
    EXPECT_FALSE(QFileInfo::exists(openFolder() + "/gone.jpg"));
}

} // namespace
} // namespace zeltavo::test
