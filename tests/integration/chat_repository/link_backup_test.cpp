// The chat history that travels with a device link: the first device seals and uploads it, the
// newly linked device takes it after its first room sync and the server copy goes.
#include "repo_harness.h"

#include "data/archive/chat_archive.h"

namespace zeltavo::test {
namespace {

using namespace std::chrono_literals;

class LinkBackup : public RepoFixture {
protected:
    // An "mls10" room: the server holds only ciphertexts, which a new device cannot read.
    void SetUp() override {
        RepoFixture::SetUp();
        alice = &client("alice");
        roomId = createMlsRoom(*server, *alice, {});
        alice->start();
        ASSERT_TRUE(pollUntil([&] { return alice->repo->_joinedTopics.contains("room:" + roomId); }));
        for (const char* text : {"one", "two", "three"})
            runTask(alice->repo->sendText(roomId, QString::fromLatin1(text)));
        ASSERT_TRUE(
            pollUntil([&] { return alice->messages(roomId).size() == 3 && alice->outbox().isEmpty(); }));
        runTask(alice->repo->setRoomAlias(roomId, QStringLiteral("Home")));
    }

    // The device holds alice's messages as she reads them.
    bool holdsAlicesChats(RepoClient& device) { return holdsAlicesChats(device, roomId); }
    bool holdsAlicesChats(RepoClient& device, const QString& room) {
        const QList<Message> mine = alice->messages(room);
        const QList<Message> theirs = device.messages(room);
        if (theirs.size() != mine.size())
            return false;
        for (qsizetype i = 0; i < mine.size(); ++i)
            if (theirs[i].seq != mine[i].seq || theirs[i].senderId != mine[i].senderId ||
                theirs[i].contentJson != mine[i].contentJson)
                return false;
        return true;
    }

    // A new device of alice's account, linked as the device-link flow does: the first device
    // makes a link code, the new one signs in with it.
    RepoClient& linkDevice() {
        const QString code = runTask(alice->api.createLinkCode()).value("code").toString();
        const Session linked = runTask(ApiClient().linkDevice(code));
        clients.push_back(std::make_unique<RepoClient>(TestServer::Account{
            linked.userId(), linked.deviceId(), linked.accessToken(), linked.nickname()}));
        RepoClient& device = *clients.back();
        device.build();
        return device;
    }
    static QDateTime inHalfAnHour() { return QDateTime::currentDateTime().addSecs(1800); }
    bool copyOnServer() const { return server->hasLinkBackup(alice->userId()); }

    RepoClient* alice = nullptr;
    QString roomId;
    const QByteArray key = ChatArchive::newKey();
};

TEST_F(LinkBackup, TheNewDeviceTakesTheChatsAfterItsFirstSyncAndTheServerCopyGoes) {
    runTask(alice->repo->publishLinkBackup(key));
    ASSERT_TRUE(copyOnServer());

    RepoClient& phone = linkDevice();
    auto importing = phone.repo->importLinkBackup(key, inHalfAnHour());
    ASSERT_TRUE(runTask(phone.repo->syncRooms()));
    const std::optional<ImportSummary> summary = runTask(std::move(importing));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->total(), 3);
    EXPECT_TRUE(holdsAlicesChats(phone));
    EXPECT_EQ(phone.room(roomId)->localAlias, QStringLiteral("Home")) << "local aliases travel too";
    EXPECT_TRUE(pollUntil([&] { return !copyOnServer(); }));
}

// The first sync of the new device skips a room it cannot apply: the backup merges what it can,
// keeps the server copy and merges the rest once a later sync has stored that room.
TEST_F(LinkBackup, ARoomTheFirstSyncSkippedKeepsTheCopyUntilItIsMerged) {
    const QString second = createMlsRoom(*server, *alice, {});
    ASSERT_TRUE(runTask(alice->repo->syncRooms()));
    for (const char* text : {"four", "five"})
        runTask(alice->repo->sendText(second, QString::fromLatin1(text)));
    ASSERT_TRUE(pollUntil([&] { return alice->messages(second).size() == 2 && alice->outbox().isEmpty(); }));
    runTask(alice->repo->publishLinkBackup(key));

    RepoClient& phone = linkDevice();
    server->setRoomListingOverride([&](QJsonObject& listing) {
        QJsonArray rooms = listing.value("rooms").toArray();
        for (qsizetype i = 0; i < rooms.size(); ++i) {
            QJsonObject room = rooms.at(i).toObject();
            if (room.value("id") == second)
                room.remove("members");
            rooms.replace(i, room);
        }
        listing.insert("rooms", rooms);
    });
    phone.repo->_linkImportWaitForTesting = [](std::chrono::milliseconds) { return 20ms; };
    auto importing = phone.repo->importLinkBackup(key, inHalfAnHour());
    ASSERT_TRUE(runTask(phone.repo->syncRooms()));
    ASSERT_FALSE(phone.room(second));
    ASSERT_TRUE(pollUntil([&] { return holdsAlicesChats(phone) && server->linkBackupDownloadCount() >= 3; }));
    EXPECT_TRUE(copyOnServer());

    server->setRoomListingOverride(nullptr);
    ASSERT_TRUE(runTask(phone.repo->syncRooms()));
    const std::optional<ImportSummary> summary = runTask(std::move(importing));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->total(), 5);
    EXPECT_TRUE(holdsAlicesChats(phone, second));
    EXPECT_TRUE(holdsAlicesChats(phone));
    EXPECT_TRUE(pollUntil([&] { return !copyOnServer(); }));
}

TEST_F(LinkBackup, AFailedUploadFailsThePublish) {
    server->stop();
    EXPECT_THROW(runTask(alice->repo->publishLinkBackup(key)), HttpError);
    ASSERT_TRUE(server->restart());
    EXPECT_FALSE(copyOnServer());
}

TEST_F(LinkBackup, TheImportWaitsForTheFirstRoomSync) {
    runTask(alice->repo->publishLinkBackup(key));
    RepoClient& phone = linkDevice();
    auto importing = phone.repo->importLinkBackup(key, inHalfAnHour());
    // Without rooms the archive has nowhere to go: nothing is fetched before the sync.
    for (int turn = 0; turn < 20; ++turn) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_EQ(server->linkBackupDownloadCount(), 0);
    ASSERT_TRUE(runTask(phone.repo->syncRooms()));
    const std::optional<ImportSummary> summary = runTask(std::move(importing));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->total(), 3);
    EXPECT_EQ(server->linkBackupDownloadCount(), 1);
}

// Tries at once, then after 3 s nine times, then every 15 s while the deadline has not passed;
// a blob sealed with another key is never imported and stays for the key that opens it.
TEST_F(LinkBackup, AnotherKeyNeverImportsAndTheTriesFollowTheirScheduleUntilTheDeadline) {
    runTask(alice->repo->publishLinkBackup(key));
    RepoClient& phone = linkDevice();
    ASSERT_TRUE(runTask(phone.repo->syncRooms()));

    qint64 clockMs = QDateTime::currentMSecsSinceEpoch();
    const QDateTime deadline = QDateTime::fromMSecsSinceEpoch(clockMs + 50'000);
    QList<qint64> waits;
    phone.repo->setClockForTesting([&] { return clockMs; });
    phone.repo->_linkImportWaitForTesting = [&](std::chrono::milliseconds planned) {
        waits << planned.count();
        clockMs += planned.count();
        return 1ms;
    };
    const std::optional<ImportSummary> summary =
        runTask(phone.repo->importLinkBackup(ChatArchive::newKey(), deadline));
    EXPECT_FALSE(summary);
    QList<qint64> expected(9, 3000);
    expected << 15000 << 15000; // at 27 s and 42 s still before the deadline; at 57 s past it
    EXPECT_EQ(waits, expected);
    EXPECT_EQ(server->linkBackupDownloadCount(), 12);
    EXPECT_TRUE(copyOnServer());
    EXPECT_FALSE(holdsAlicesChats(phone));
}

TEST_F(LinkBackup, APassedDeadlineMakesExactlyOneTry) {
    const struct Case {
        const char* what;
        bool published;
        bool rightKey;
        bool imports;
    } cases[] = {
        {"nothing uploaded yet", false, true, false},
        {"sealed with another key", true, false, false},
        {"the right key", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runTask(alice->api.deleteLinkBackup());
        if (c.published)
            runTask(alice->repo->publishLinkBackup(key));
        RepoClient& phone = linkDevice();
        ASSERT_TRUE(runTask(phone.repo->syncRooms()));
        const int before = server->linkBackupDownloadCount();
        const std::optional<ImportSummary> summary = runTask(phone.repo->importLinkBackup(
            c.rightKey ? key : ChatArchive::newKey(), QDateTime::currentDateTime().addSecs(-1)));
        EXPECT_EQ(summary.has_value(), c.imports);
        EXPECT_EQ(server->linkBackupDownloadCount(), before + 1);
        EXPECT_EQ(holdsAlicesChats(phone), c.imports);
    }
}

TEST_F(LinkBackup, EndingTheRepositoryEndsAWaitingImportWithNone) {
    const struct Case {
        const char* what;
        bool synced; // waiting between tries; else waiting for the first sync
        bool drain;  // account deletion's shutdown instead of dispose
    } cases[] = {
        {"disposed before the first sync", false, false},
        {"disposed between tries", true, false},
        {"drained between tries", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepoClient& phone = linkDevice();
        if (c.synced) {
            ASSERT_TRUE(runTask(phone.repo->syncRooms()));
        }
        phone.repo->_linkImportWaitForTesting = [](std::chrono::milliseconds) { return 10min; };
        const int before = server->linkBackupDownloadCount();
        auto importing = phone.repo->importLinkBackup(key, inHalfAnHour()); // nothing uploaded
        if (c.synced) {
            ASSERT_TRUE(pollUntil([&] { return server->linkBackupDownloadCount() == before + 1; }));
        }
        runTask(c.drain ? phone.repo->shutdownAndDrain() : phone.repo->dispose());
        EXPECT_FALSE(runTask(std::move(importing)));
        EXPECT_EQ(server->linkBackupDownloadCount(), before + (c.synced ? 1 : 0));
    }
}

// Only a merged backup is deleted: one that opens but cannot be merged stays on the server.
TEST_F(LinkBackup, ABackupThatOpensButDoesNotMergeFailsTheImportAndStays) {
    const QByteArray blob =
        runTask(ChatArchive::sealBackup(QStringLiteral("{\"t\":\"room\",\"id\":5}\n"), key));
    runTask(alice->api.uploadLinkBackup(blob));
    RepoClient& phone = linkDevice();
    ASSERT_TRUE(runTask(phone.repo->syncRooms()));
    EXPECT_THROW(runTask(phone.repo->importLinkBackup(key, inHalfAnHour())), ArchiveFormatError);
    runTask(phone.repo->dispose()); // any deletion started would have ended by now
    EXPECT_TRUE(copyOnServer());
}

} // namespace
} // namespace zeltavo::test
