/*
 * Tests how room media is loaded, opened and saved, from the pure rules up to the tile, picture
 * and viewer controllers and the platform helpers under them. MediaGates turns each load into a
 * promise that the test settles by hand, which makes late, failed and outdated answers repeatable.
 * MediaFixture joins those gates to an offline container whose root uses a recording launcher and
 * photo library, and collects the snack bars. Since coroutines resume through the event loop, a
 * test settles a promise first and then waits with waitUntil, or runs processEvents to show that
 * nothing changed.
 */
#include "core/config.h"
#include "core/l10n/locale_controller.h"
#include "data/media_image_loader.h"
#include "data/media_store.h"
#include "features/media/room_file_tile_controller.h"
#include "features/media/room_image_state.h"
#include "features/media/room_image_viewer_controller.h"
#include "features/media/room_media_rules.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "offline_container.h"
#include "platform/directories.h"
#include "platform/file_launcher.h"
#include "platform/memory_secure_store.h"
#include "platform/photo_library.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "recording_file_launcher.h"
#include "run_task.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace zeltavo;
using zeltavo::test::runTask;
using zeltavo::test::waitUntil;

namespace {

// The extension matters as well as the path: the tests below expect a pdf to be handed to the
// launcher and an sh file only to be saved.
const QString pathA =
    QStringLiteral("/uploads/11111111-1111-4111-8111-111111111111/aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa.png");
const QString pathB =
    QStringLiteral("/uploads/11111111-1111-4111-8111-111111111111/bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb.pdf");
const QString pathSh =
    QStringLiteral("/uploads/11111111-1111-4111-8111-111111111111/cccccccc-cccc-4ccc-8ccc-cccccccccccc.sh");

// Media answers the test settles by hand, so that it can order them.
struct MediaGates {
    // One list per path, in order of request, filled by both load and materializeForOpen. Settled
    // promises stay in it, so its length counts requests made, not requests still open.
    std::map<QString, std::vector<std::shared_ptr<QPromise<QString>>>> loads;
    // Answers for hasLocal; a path that was not set reads as false.
    std::map<QString, bool> cached;
    int hasLocalCalls = 0;
    std::function<QString(const QString&)> localFile;

    // The hooks point back to this object, so it has to outlive the controllers using them.
    RoomMediaHooks hooks() {
        RoomMediaHooks h;
        h.load = [this](QString path) -> QCoro::Task<QString> {
            auto promise = std::make_shared<QPromise<QString>>();
            promise->start();
            // The list and the suspended coroutine share ownership of the promise. Clearing
            // `loads` between cases therefore forgets a pending load without cancelling it.
            loads[path].push_back(promise);
            QFuture<QString> future = promise->future();
            const QString file = co_await future;
            co_return file;
        };
        h.hasLocal = [this](QString path) -> QCoro::Task<bool> {
            ++hasLocalCalls;
            co_return cached[path];
        };
        h.materializeForOpen = [this](QString path, QString) -> QCoro::Task<QString> {
            auto promise = std::make_shared<QPromise<QString>>();
            promise->start();
            // Shares the list with load: a tile that loaded and was then tapped has two entries,
            // and the last one is the copy made for opening.
            loads[path].push_back(promise);
            QFuture<QString> future = promise->future();
            const QString file = co_await future;
            co_return file;
        };
        return h;
    }
    // Looks up with find rather than operator[], so asking about a path adds no entry and
    // `loads.empty()` keeps its meaning.
    int waiting(const QString& path) const {
        auto it = loads.find(path);
        return it == loads.end() ? 0 : int(it->second.size());
    }
    // Settles the newest request unless `i` picks an older one. at() throws if the path was not
    // requested, so a load that failed to start shows up here.
    void succeed(const QString& path, const QString& file, int i = -1) {
        auto& list = loads.at(path);
        auto& p = i < 0 ? list.back() : list.at(i);
        p->addResult(file);
        p->finish();
    }
    void fail(const QString& path, std::exception_ptr error, int i = -1) {
        auto& list = loads.at(path);
        auto& p = i < 0 ? list.back() : list.at(i);
        p->setException(error);
        // The exception alone does not complete the future; finish() is what lets the awaiting
        // coroutine go on and rethrow it.
        p->finish();
    }
};

// make_exception_ptr keeps the concrete type, which is what the code under test uses to tell
// expired media from other failures.
std::exception_ptr expired() {
    return std::make_exception_ptr(MediaExpiredException());
}
std::exception_ptr otherError() {
    return std::make_exception_ptr(IoError(QStringLiteral("disk")));
}

TEST(RoomMediaRules, FilesDownloadByThemselvesUpToTheLimitAndAboveItOnlyWhenForcedOrCached) {
    // The limit is 8 × 1024 × 1024 = 8'388'608 bytes and is itself still inside: one byte more
    // gives nullopt, which means ask the cache. `force` answers true whatever the size, even for
    // an unknown one.
    const struct {
        qint64 size;
        bool force;
        std::optional<bool> fetch;
    } cases[] = {
        {0, false, true},
        {8'388'608, false, true},
        {8'388'609, false, std::nullopt}, // the cache decides
        {8'388'609, true, true},
        {500'000'000, false, std::nullopt},
        {-1, false, std::nullopt}, // an unknown size waits for a tap
        {-1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(fileFetchesAtOnce(c.size, c.force), c.fetch);
    }
}

TEST(RoomMediaRules, TileStatesGiveTheirStatusLineAndTap) {
    // Expired is the only settled state in which a tap does nothing. Failed and tapToFetch both
    // fetch, and ready opens the file; its empty key means no status line.
    const struct {
        MediaState state;
        FileStatusLine line;
        FileTap tap;
    } cases[] = {
        {MediaState::loading, {QStringLiteral("fileDownloading"), true}, FileTap::none},
        {MediaState::ready, {QString(), true}, FileTap::open},
        {MediaState::expired, {QStringLiteral("fileExpired"), false}, FileTap::none},
        {MediaState::failed, {QStringLiteral("fileLoadFailed"), false}, FileTap::fetch},
        {MediaState::tapToFetch, {QStringLiteral("fileTapToDownload"), true}, FileTap::fetch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.state));
        EXPECT_EQ(fileStatusLineFor(c.state), c.line);
        EXPECT_EQ(fileTapFor(c.state), c.tap);
    }
}

TEST(RoomMediaRules, ErrorsMapToTheirStateAndSnackBar) {
    EXPECT_EQ(stateForLoadError(expired()), MediaState::expired);
    // A suspended store is treated as an ordinary failure, not as expiry, so a file tile can be
    // tried again.
    EXPECT_EQ(stateForLoadError(std::make_exception_ptr(MediaStoreSuspendedError())), MediaState::failed);
    EXPECT_EQ(stateForLoadError(otherError()), MediaState::failed);

    EXPECT_EQ(openResultForExit(0), OpenResult{});
    EXPECT_EQ(openResultForExit(1), (OpenResult{QStringLiteral("fileOpenFailed"), false}));
    // Every exit code tried here other than 0 gives the same message, including a negative one.
    EXPECT_EQ(openResultForExit(-3), (OpenResult{QStringLiteral("fileOpenFailed"), false}));
    // Expiry has no message of its own: the flag is set instead, and in the opening test below the
    // tile then turns Expired without a snack bar.
    EXPECT_EQ(openResultForError(expired()), (OpenResult{QString(), true}));
    EXPECT_EQ(openResultForError(otherError()), (OpenResult{QStringLiteral("fileLoadFailed"), false}));

    EXPECT_EQ(saveErrorKey(expired()), QStringLiteral("imageExpired"));
    // Saving separates a refusal by the photo library from a failed load, so the user learns which
    // half went wrong.
    EXPECT_EQ(saveErrorKey(std::make_exception_ptr(PhotoLibraryError(QStringLiteral("denied")))),
              QStringLiteral("saveToPhotosFailed"));
    EXPECT_EQ(saveErrorKey(otherError()), QStringLiteral("imageLoadFailed"));
}

TEST(RoomMediaRules, SmallPicturesShowTheirNoticeWithoutCaption) {
    // With no measured size the caption is shown. Otherwise 88 is the smallest size that keeps it,
    // and 87.9 already loses it.
    EXPECT_TRUE(noticeShowsCaption(std::nullopt));
    EXPECT_TRUE(noticeShowsCaption(88));
    EXPECT_TRUE(noticeShowsCaption(300));
    EXPECT_FALSE(noticeShowsCaption(87.9));
    EXPECT_FALSE(noticeShowsCaption(40));
}

TEST(RoomImageState, LoadsStorablePathsOnceAndDropsTheAnswerOfAnEarlierUrl) {
    MediaGates gates;
    RoomImageState image;
    image.setHooks(gates.hooks());
    image.setUrl(pathA);
    EXPECT_TRUE(image.storable());
    EXPECT_EQ(image.state(), RoomImageState::Loading);
    // The load is requested inside setUrl, before the event loop runs; asserting it here protects
    // the settling calls further down.
    ASSERT_EQ(gates.waiting(pathA), 1);

    // A new url starts over; the first answer, arriving later, is dropped.
    const QString pathC = QStringLiteral(
        "/uploads/11111111-1111-4111-8111-111111111111/dddddddd-dddd-4ddd-8ddd-dddddddddddd.jpg");
    image.setUrl(pathC);
    gates.succeed(pathA, QStringLiteral("/tmp/a.png"));
    // Gives the outdated answer its chance to arrive. Only after that does a state still at
    // Loading show that it was dropped.
    QCoreApplication::processEvents();
    EXPECT_EQ(image.state(), RoomImageState::Loading);
    EXPECT_TRUE(image.localSource().isEmpty());
    gates.succeed(pathC, QStringLiteral("/tmp/c.jpg"));
    ASSERT_TRUE(waitUntil([&] { return image.state() == RoomImageState::Ready; }));
    EXPECT_EQ(image.localSource(), QUrl::fromLocalFile(QStringLiteral("/tmp/c.jpg")));

    // Changing the url drops the file at once.
    image.setUrl(pathA);
    EXPECT_EQ(image.state(), RoomImageState::Loading);
    EXPECT_TRUE(image.localSource().isEmpty());
}

TEST(RoomImageState, FailuresAreFinalAndOtherUrlsAreLeftToTheNetworkView) {
    // One gate and one picture per error, so that each count of requests starts from zero.
    const struct {
        std::exception_ptr error;
        int state;
    } cases[] = {
        {expired(), RoomImageState::Expired},
        {std::make_exception_ptr(MediaStoreSuspendedError()), RoomImageState::Failed},
        {otherError(), RoomImageState::Failed},
    };
    for (const auto& c : cases) {
        MediaGates gates;
        RoomImageState image;
        image.setHooks(gates.hooks());
        image.setUrl(pathA);
        gates.fail(pathA, c.error);
        ASSERT_TRUE(waitUntil([&] { return image.state() != RoomImageState::Loading; }));
        EXPECT_EQ(image.state(), c.state);
        // One more turn of the event loop, in which an automatic retry would add a second request.
        QCoreApplication::processEvents();
        EXPECT_EQ(gates.waiting(pathA), 1); // no retry
    }
    MediaGates gates;
    RoomImageState network;
    network.setHooks(gates.hooks());
    // A web address, a path outside /uploads/ and an upload path without proper ids: for none of
    // them may the media hooks be called, so the map must stay without even a key.
    for (const QString& url : {QStringLiteral("https://example.org/a.png"), QStringLiteral("/avatars/u.png"),
                               QStringLiteral("/uploads/short/x.png")}) {
        network.setUrl(url);
        EXPECT_FALSE(network.storable());
    }
    EXPECT_TRUE(gates.loads.empty());
}

// A launcher that records what it was handed and answers with a fixed exit code.
using RecordingLauncher = zeltavo::test::RecordingFileLauncher;

// Photo library double that hands the source path back as the saved place, or throws when `refuse`
// is set.
class FolderLibrary : public PhotoLibrary {
public:
    QCoro::Task<QString> addImage(QString path) override {
        // Recorded before the refusal is checked, so refused attempts are listed too.
        added.append(path);
        if (refuse)
            throw PhotoLibraryError(QStringLiteral("refused"));
        co_return path;
    }
    QStringList added;
    bool refuse = false;
};

const Session mina(QStringLiteral("00000000-0000-4000-8000-000000000001"),
                   QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("mina"),
                   QStringLiteral("token"));

// A real container (offline) with a root that uses the doubles above; snack bars recorded.
struct MediaFixture {
    // `navigator` refers into the container, which is fully built by the time this body runs.
    MediaFixture() {
        QObject::connect(&navigator, &Navigator::snackRequested,
                         [this](const QString& t) { snacks.append(t); });
    }
    // Static because it runs in the initializer of `container`, while the fixture itself is still
    // being built; it gets what it needs as arguments.
    static RootController::Hooks rootHooks(std::shared_ptr<FileLauncher> launcher,
                                           std::shared_ptr<PhotoLibrary> library, const QString& downloads) {
        RootController::Hooks hooks;
        hooks.fileLauncher = std::move(launcher);
        hooks.photoLibrary = std::move(library);
        hooks.downloadDirectory = downloads;
        return hooks;
    }
    std::unique_ptr<RoomFileTileController> tile(const QString& url, qint64 size,
                                                 const QString& name = QStringLiteral("notes")) {
        auto t = std::make_unique<RoomFileTileController>();
        t->setHooks(gates.hooks());
        t->setRoot(root.get());
        t->setUrl(url);
        t->setName(name);
        t->setSize(size);
        // Last, as the QML engine would do it: url and size must be known when the tile chooses
        // between loading, asking the cache and waiting.
        t->componentComplete();
        return t;
    }
    // Writes a small shell script under the given name. The file is closed, and so flushed, when
    // `f` leaves scope.
    QString localCopy(const QString& name) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\necho hi\n");
        return path;
    }
    // An unknown key gives an empty string, which the opening test reads as "no snack bar
    // expected".
    QString text(const char* key) const {
        return providers->locale().catalog().message(QString::fromLatin1(key)).value_or(QString());
    }

    MediaGates gates;
    // The launcher, the library and the download folder come before `container`, because members
    // are initialized in this order and its initializer uses all three.
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::shared_ptr<FolderLibrary> library = std::make_shared<FolderLibrary>();
    QTemporaryDir downloads;
    zeltavo::test::OfflineContainer container{mina, rootHooks(launcher, library, downloads.path())};
    // These references are shortcuts into the container, which owns the objects; they have to
    // follow it.
    QTemporaryDir& dir = container.dir;
    std::unique_ptr<Providers>& providers = container.providers;
    Navigator& navigator = container.navigator;
    std::unique_ptr<RootController>& root = container.root;
    QStringList snacks;
};

TEST(RoomFileTile, TheSizeLimitDecidesBetweenDownloadingAndWaitingForATap) {
    MediaFixture f;
    // Just at the limit loads, one byte above waits, and the same size loads again once the cache
    // has it. Size 0 counts as small.
    const struct {
        qint64 size;
        bool cached;
        int expectLoads;
        int state;
    } cases[] = {
        {8'388'608, false, 1, RoomImageState::Loading},
        {8'388'609, false, 0, RoomImageState::TapToFetch},
        {8'388'609, true, 1, RoomImageState::Loading},
        {0, false, 1, RoomImageState::Loading},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        f.gates.loads.clear();
        f.gates.cached[pathB] = c.cached;
        auto tile = f.tile(pathB, c.size);
        // The cache question is asked through a coroutine, so the state and the number of loads
        // are awaited together instead of being read at once.
        ASSERT_TRUE(
            waitUntil([&] { return f.gates.waiting(pathB) == c.expectLoads && tile->state() == c.state; }));
    }
    // A tap on a waiting tile downloads it.
    f.gates.loads.clear();
    f.gates.cached[pathB] = false;
    auto large = f.tile(pathB, 9'000'000);
    ASSERT_TRUE(waitUntil([&] { return large->state() == RoomImageState::TapToFetch; }));
    EXPECT_EQ(large->statusKey(), QStringLiteral("fileTapToDownload"));
    // A tap overrules the limit and starts the load before returning, so the next two checks need
    // no waiting.
    large->tap();
    EXPECT_EQ(large->state(), RoomImageState::Loading);
    ASSERT_EQ(f.gates.waiting(pathB), 1);
    f.gates.succeed(pathB, QStringLiteral("/tmp/b.pdf"));
    ASSERT_TRUE(waitUntil([&] { return large->state() == RoomImageState::Ready; }));
    EXPECT_EQ(large->sizeText(), formatBytes(9'000'000));
}

TEST(RoomFileTile, FailuresRetryOnATapExpiredIsFinalAndAStaleAnswerIsDropped) {
    MediaFixture f;
    auto tile = f.tile(pathB, 10);
    // Ten bytes is far below the limit, so the tile has already requested the file when it is
    // returned and there is a promise to fail.
    f.gates.fail(pathB, otherError());
    ASSERT_TRUE(waitUntil([&] { return tile->state() == RoomImageState::Failed; }));
    tile->tap();
    ASSERT_EQ(f.gates.waiting(pathB), 2);
    f.gates.fail(pathB, expired());
    ASSERT_TRUE(waitUntil([&] { return tile->state() == RoomImageState::Expired; }));
    // Two taps in a row show that expiry is final: the count stays at the two loads made before.
    tile->tap();
    tile->tap();
    EXPECT_EQ(f.gates.waiting(pathB), 2);
    EXPECT_FALSE(tile->tappable());

    // A tile without a media path fails at once, and again on every tap.
    auto nowhere = f.tile(QString(), 10);
    EXPECT_EQ(nowhere->state(), RoomImageState::Failed);
    nowhere->tap();
    EXPECT_EQ(nowhere->state(), RoomImageState::Failed);

    // The url changes while a load runs: its answer is dropped.
    auto moving = f.tile(pathA, 10);
    // The list of pathB already holds two requests from the first tile. This adds a third, and the
    // fail() below settles that newest one.
    moving->setUrl(pathB);
    f.gates.succeed(pathA, QStringLiteral("/tmp/a.png"));
    QCoreApplication::processEvents();
    EXPECT_EQ(moving->state(), RoomImageState::Loading);
    f.gates.fail(pathB, otherError());
    ASSERT_TRUE(waitUntil([&] { return moving->state() == RoomImageState::Failed; }));
}

TEST(RoomFileTile, OpeningHandsOpenableFilesToTheLauncherAndOnlySavesOthers) {
    MediaFixture f;
    // `copy` is what materializeForOpen returns and `error` what it throws instead. `launched` is
    // true even for "opener missing", because the double records the file before it fails. Only
    // "gone" changes the state; after the other failures the tile stays Ready and can be tapped
    // again.
    const struct {
        const char* what;
        QString url;
        QString copy;
        int exitCode;
        bool launcherFails;
        std::exception_ptr error;
        bool launched;
        QString snack;
        int state;
    } cases[] = {
        {"opened", pathB, f.dir.filePath(QStringLiteral("notes.pdf")), 0, false, nullptr, true, QString(),
         RoomImageState::Ready},
        {"no app", pathB, f.dir.filePath(QStringLiteral("notes.pdf")), 3, false, nullptr, true,
         f.text("fileOpenFailed"), RoomImageState::Ready},
        {"opener missing", pathB, f.dir.filePath(QStringLiteral("notes.pdf")), 0, true, nullptr, true,
         f.text("fileLoadFailed"), RoomImageState::Ready},
        {"gone", pathB, QString(), 0, false, expired(), false, QString(), RoomImageState::Expired},
        {"copy failed", pathB, QString(), 0, false, otherError(), false, f.text("fileLoadFailed"),
         RoomImageState::Ready},
        // Kept from the launcher, saved, and the user told where it went.
        {"script", pathSh, f.localCopy(QStringLiteral("run.sh")), 0, false, nullptr, false,
         QStringLiteral("saved"), RoomImageState::Ready},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fixture, launcher and snack bars are shared by all cases, so whatever the checks count
        // is reset here.
        f.gates.loads.clear();
        f.snacks.clear();
        f.launcher->opened.clear();
        f.launcher->exitCode = c.exitCode;
        f.launcher->fail = c.launcherFails;
        auto tile = f.tile(c.url, 10, QStringLiteral("run"));
        f.gates.succeed(c.url, QStringLiteral("/cache/file"));
        ASSERT_TRUE(waitUntil([&] { return tile->state() == RoomImageState::Ready; }));
        tile->tap();
        // The first request was the load that made the tile Ready; the second is the copy asked
        // for by the tap, and it is the one settled next.
        ASSERT_EQ(f.gates.waiting(c.url), 2);
        if (c.error)
            f.gates.fail(c.url, c.error);
        else
            f.gates.succeed(c.url, c.copy);
        ASSERT_TRUE(waitUntil([&] { return !tile->opening(); }));
        // Lets results that are still queued arrive, so that an unexpected snack bar would be seen
        // by the checks below.
        QCoreApplication::processEvents();
        EXPECT_EQ(!f.launcher->opened.isEmpty(), c.launched);
        if (c.snack == QLatin1String("saved")) {
            // The place it went, named in the text.
            ASSERT_EQ(f.snacks.size(), 1);
            // Cuts off the nine characters before the place and has the catalog rebuild the
            // message from the rest. This matches only if the lead-in is nine characters long and
            // the place ends the text.
            EXPECT_EQ(f.snacks.first(), f.providers->locale().catalog().fileSavedTo(f.snacks.first().mid(9)));
            EXPECT_TRUE(f.snacks.first().endsWith(QStringLiteral("run.sh")))
                << f.snacks.first().toStdString();
        } else {
            EXPECT_EQ(f.snacks, c.snack.isEmpty() ? QStringList() : QStringList{c.snack});
        }
        EXPECT_EQ(tile->state(), c.state);
    }
    // The script went to the download folder under its own name, and nothing ran it.
    EXPECT_TRUE(QFile::exists(f.downloads.filePath(QStringLiteral("run.sh"))));
}

TEST(RoomFileTile, NoAppCanOpenItIsShownOnlyWhileTheTileIsThere) {
    MediaFixture f;
    f.launcher->exitCode = 1;
    auto tile = f.tile(pathB, 10);
    f.gates.succeed(pathB, QStringLiteral("/cache/file"));
    ASSERT_TRUE(waitUntil([&] { return tile->state() == RoomImageState::Ready; }));
    tile->tap();
    // Destroyed while the copy is still pending. The open goes on without the tile, since the
    // launcher is still reached below, but the exit code 1 has nobody left to report to.
    tile.reset();
    f.gates.succeed(pathB, f.dir.filePath(QStringLiteral("notes.pdf")));
    ASSERT_TRUE(waitUntil([&] { return !f.launcher->opened.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.snacks.isEmpty());

    // A copy failure is told even after the tile went.
    auto other = f.tile(pathA, 10);
    f.gates.succeed(pathA, QStringLiteral("/cache/file"));
    ASSERT_TRUE(waitUntil([&] { return other->state() == RoomImageState::Ready; }));
    other->tap();
    other.reset();
    // Here the copy itself fails, and the message must appear although the tile is gone, so this
    // path may not depend on the tile being alive.
    f.gates.fail(pathA, otherError());
    ASSERT_TRUE(waitUntil([&] { return f.snacks.size() == 1; }));
    EXPECT_EQ(f.snacks.front(), f.text("fileLoadFailed"));
}

TEST(RoomImageViewer, SavingTellsHowItWentAndIsOfferedForMediaPathsOnly) {
    MediaFixture f;
    // `loadError` fails the load, while `refuse` lets the load succeed and makes the library
    // throw. The cases thus cover both halves of a save.
    const struct {
        const char* what;
        std::exception_ptr loadError;
        bool refuse;
        const char* snack;
    } cases[] = {
        {"saved", nullptr, false, "savedToPhotos"},
        {"gone", expired(), false, "imageExpired"},
        {"refused", nullptr, true, "saveToPhotosFailed"},
        {"other", otherError(), false, "imageLoadFailed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.gates.loads.clear();
        f.snacks.clear();
        // The library is shared by all cases, so the refusal is set anew each time.
        f.library->refuse = c.refuse;
        auto viewer = std::make_unique<RoomImageViewerController>();
        viewer->setHooks(f.gates.hooks());
        viewer->setRoot(f.root.get());
        viewer->setUrl(pathA);
        ASSERT_TRUE(viewer->canSave());
        viewer->save();
        viewer->save(); // one save at a time
        // Two calls to save() but one request: the second is ignored while the first runs.
        ASSERT_EQ(f.gates.waiting(pathA), 1);
        // The answer still shows after the viewer went.
        viewer.reset();
        if (c.loadError)
            f.gates.fail(pathA, c.loadError);
        else
            f.gates.succeed(pathA, QStringLiteral("/cache/a.png"));
        ASSERT_TRUE(waitUntil([&] { return f.snacks.size() == 1; }));
        EXPECT_EQ(f.snacks.front(), f.text(c.snack));
    }
    // Only root and url are set: whether saving is offered follows from the url alone, before any
    // media hook is needed.
    RoomImageViewerController network;
    network.setRoot(f.root.get());
    network.setUrl(QStringLiteral("https://example.org/a.png"));
    EXPECT_FALSE(network.canSave());
}

TEST(RoomMediaCache, PicturesFetchedByAddressAreKeptInTheAppsFolderAndGoWithTheMediaCache) {
    MediaFixture f;
    const QString kept = MediaImageLoader::instance().diskCacheDirectory();
    // The added slash makes this a test for being inside the folder; without it a sibling whose
    // name merely begins the same way would pass.
    ASSERT_TRUE(kept.startsWith(RootedDirectories(f.dir.path()).applicationSupport() + u'/'))
        << kept.toStdString();
    ASSERT_TRUE(QDir().mkpath(kept));
    // Stands in for a cached picture, so the test can follow one known file without any network.
    QFile picture(QDir(kept).filePath(QStringLiteral("abc")));
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    picture.write("png");
    picture.close();

    // What the account deletion runs.
    runTask(f.providers->clearMediaCache());
    // The store is one instance for the whole process. Resuming it keeps a suspension left by the
    // clearing from reaching later tests.
    MediaStore::instance().resume();
    EXPECT_FALSE(QFileInfo::exists(picture.fileName()));
}

TEST(PicturesFolderLibrary, SavesUnderANameThatNeverOverwrites) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("photo.png"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("png");
    file.close();
    // The test does not create this folder, so the first save has to.
    PicturesFolderLibrary library(dir.filePath(QStringLiteral("Pictures")));
    const QString first = runTask(library.addImage(source));
    const QString second = runTask(library.addImage(source));
    EXPECT_EQ(QFileInfo(first).fileName(), QStringLiteral("photo.png"));
    // The number goes before the extension, so the second copy keeps its file type and the first
    // is left as it was.
    EXPECT_EQ(QFileInfo(second).fileName(), QStringLiteral("photo (1).png"));
    // A missing source must surface as PhotoLibraryError, the type that saveErrorKey maps to the
    // photo message.
    EXPECT_THROW(runTask(library.addImage(dir.filePath(QStringLiteral("missing.png")))), PhotoLibraryError);
}

TEST(ProcessFileLauncher, ReadsTheExitCodeWithoutBlockingAndFailsWhenNothingStarts) {
    // The launcher appends the path as the last argument. With `sh -c script sh path`, the extra
    // "sh" becomes $0 and the path becomes $1.
    ProcessFileLauncher ok(QStringLiteral("sh"),
                           {QStringLiteral("-c"), QStringLiteral("exit 0"), QStringLiteral("sh")});
    ProcessFileLauncher refuses(QStringLiteral("sh"),
                                {QStringLiteral("-c"), QStringLiteral("exit 4"), QStringLiteral("sh")});
    // The path stays one argument: no shell reads it.
    ProcessFileLauncher echoes(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("test \"$1\" = 'a b;$(x)' && exit 7"), QStringLiteral("sh")});
    // An opener that cannot start has no exit code, so it must throw IoError rather than return a
    // number.
    ProcessFileLauncher missing(QStringLiteral("/nonexistent/opener"));
    EXPECT_EQ(runTask(ok.open(QStringLiteral("/tmp/x"))), 0);
    EXPECT_EQ(runTask(refuses.open(QStringLiteral("/tmp/x"))), 4);
    // The script exits with 7 only if $1 equals the odd name character for character; a path that
    // was split or expanded on the way would make `test` fail and give another code.
    EXPECT_EQ(runTask(echoes.open(QStringLiteral("a b;$(x)"))), 7);
    EXPECT_THROW(runTask(missing.open(QStringLiteral("/tmp/x"))), IoError);
}

} // namespace
