// Images and files sent by a real client against the real test server: the multipart and
// presigned upload paths and the fallbacks between them, the payloads on the wire and in the
// rows, the media cache, and the "mls10" rooms that must refuse before anything is uploaded.

#include "repo_harness.h"

#include "core/phoenix/phoenix_topic.h"
#include "data/chat_repository/state_error.h"
#include "data/media_store.h"

#include <QFile>
#include <QUuid>

namespace zeltavo::test {
namespace {

// Adds what media sends need to the repository fixture: a running client whose cache directories
// are the active ones, and local files to send. The media cache is reached through one shared
// instance, so the client last passed to online() decides which directories the cache checks read.
class MediaSendTest : public RepoFixture {
protected:
    void TearDown() override {
        // Set by a sync that saw presigned storage; it must not reach the next test's client.
        ApiClient::presignedDownloadHook = nullptr;
        // The override replaces the base version, so the base cleanup has to be called explicitly.
        RepoFixture::TearDown();
    }

    // A started client whose media cache lives in its own directories.
    RepoClient& online(const QString& nickname, const QString& roomId, RepoClient& c) {
        // Must come before start(): from then on the client may cache media, and it would land in
        // the directories an earlier test or client had set.
        MediaStore::instance().setDirectories(c.dirs);
        c.start();
        // Ready means two things: the room's topic is joined, and the activities still counted are
        // just the polling joins. With one groupless room still polling, both counts are 1 and the
        // wait ends. EXPECT is used because ASSERT returns without a value, which a function
        // returning a reference cannot do. The nickname serves only as the failure label.
        EXPECT_TRUE(waitUntil([&] {
            PhoenixClient* realtime = c.repo->realtimeForTesting();
            // Early turns of the wait may find no realtime client or no topic yet, so both are
            // tested before use.
            const auto topic = realtime ? realtime->existingTopic(QStringLiteral("room:") + roomId) : nullptr;
            // Join pollers of groupless rooms run until the request ends.
            return topic && topic->joined() && c.repo->_activities == c.repo->_pollingJoins.size();
        })) << nickname.toStdString();
        return c;
    }

    // The file name matters, because a send may derive the media type and the URL's extension from
    // it. The QFile closes, and so flushes, on leaving the function, so the caller gets the path
    // of a completely written file.
    QString writeFile(RepoClient& c, const QString& name, const QByteArray& bytes) {
        const QString path = c.root->filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
};

// Goes through the API and not the repository, so tests create the room before online(), which
// waits for its topic to be joined. Without a mode the tests get a plain room.
QString createRoom(RepoClient& owner, const QString& name, std::optional<QString> mode = std::nullopt) {
    return runTask(owner.api.createRoom(name, std::move(mode))).value("id").toString();
}

// A file that cannot be opened gives an empty array, which fails the comparisons below because
// their expected bytes are not empty.
QByteArray cachedBytes(const QString& url) {
    const QString local = runTask(MediaStore::instance().load(url));
    QFile file(local);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The state error's text, or a failure of the test when the send did not fail with one.
std::optional<QString> stateErrorOf(QCoro::Task<> task) {
    // Only StateError is turned into text. Any other exception leaves the function and fails the
    // running test with its own message.
    try {
        runTask(std::move(task));
    } catch (const StateError& error) {
        return error.message();
    }
    // Reached when the task ended normally. ADD_FAILURE records the failure but does not return,
    // so the empty result below is still needed.
    ADD_FAILURE() << "no state error";
    return std::nullopt;
}

// Holds a room's queue until `gate` completes.
QCoro::Task<> holdQueue(std::shared_ptr<ChatRepository::Signal> gate) {
    // The gate is a by-value parameter so that the coroutine frame keeps the signal alive through
    // the wait. A coroutine lambda that captured it would depend on the closure still existing
    // when it resumes.
    auto waiting = ChatRepository::Signal::wait(gate);
    co_await std::move(waiting);
}

TEST(MediaMime, ImageTypeFollowsTheLastExtensionInAnyCase) {
    // Only the file name's last extension counts: "/a/b.png.gif" is a gif, while the dot in
    // "/a.png/photo" belongs to a directory. A missing, empty or unlisted extension, such as
    // ".tiff", falls back to image/jpeg.
    const QList<std::pair<QString, QString>> cases{
        {"/a/b.png", "image/png"},     {"/a/b.webp", "image/webp"},    {"/a/b.gif", "image/gif"},
        {"/a/b.heic", "image/heic"},   {"/a/b.HEIC", "image/heic"},    {"/a/b.PnG", "image/png"},
        {"/a/photo", "image/jpeg"},    {"/a/b.jpg", "image/jpeg"},     {"/a/b.tiff", "image/jpeg"},
        {"/a/b.png.gif", "image/gif"}, {"/a.png/photo", "image/jpeg"}, {"/a/b.", "image/jpeg"},
    };
    for (const auto& [path, mime] : cases)
        EXPECT_EQ(ChatRepository::_mimeOf(path), mime) << path.toStdString();
}

// Just after a start or a reconnect the room's channel is not joined yet and the server answers
// "unmatched topic": the photo joins the channel and goes, instead of failing back to the draft.
TEST_F(MediaSendTest, APhotoSentBeforeTheRoomsChannelIsJoinedGoesOnceItIs) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    online("alice", room, alice);
    // Leaving removes the topic altogether, as the next check confirms, so the send starts without
    // a channel and not with one that is still joining.
    runTask(alice.repo->_leaveRoomChannel(room));
    ASSERT_FALSE(alice.repo->realtimeForTesting()->existingTopic(QStringLiteral("room:") + room));

    // The test asks for no join itself, and runTask returns only once the send has ended, so the
    // checks below see the channel that was joined along the way.
    runTask(alice.repo->sendImage(room, writeFile(alice, "early.png", "early"), 2, 2,
                                  QStringLiteral("cm-early")));

    ASSERT_EQ(server->lastSeq(room), 1);
    EXPECT_EQ(server->message(room, 1)->value("client_msg_id"), "cm-early");
    const auto topic = alice.repo->realtimeForTesting()->existingTopic(QStringLiteral("room:") + room);
    ASSERT_TRUE(topic);
    EXPECT_TRUE(topic->joined());
    // Joined as the repository joins: the room's later events reach the client.
    server->sendEvent(room, alice.userId(),
                      QJsonObject{{"v", 1}, {"payload", QJsonObject{{"type", "text"}, {"text", "hi"}}}});
    // The event follows the photo and so has seq 2. Its row appears only if the repository handles
    // events on the new topic; a joined topic that merely answered the push would not be enough.
    EXPECT_TRUE(pollUntil([&] { return runTask(alice.db->messageAt(room, 2)).has_value(); }));
}

TEST_F(MediaSendTest, ImageAndFileInAPlainRoomGoThroughMultipartWithTheirPayloads) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    online("alice", room, alice);
    ASSERT_FALSE(alice.repo->_r2Enabled);

    // The length is given explicitly: the escape is one byte, since P is no hex digit, and "PNG
    // image bytes" adds 15, which makes 16.
    const QByteArray imageBytes("\x89PNG image bytes", 16);
    const QString image = writeFile(alice, "photo.HEIC", imageBytes);
    runTask(alice.repo->sendImage(room, image, 640, 480, QStringLiteral("cm-image")));

    const QByteArray fileBytes("%PDF-1.4 report");
    // The local name differs on purpose from the name passed to sendFile: the URL must end in .pdf
    // although the path ends in .tmp.
    const QString file = writeFile(alice, "upload.tmp", fileBytes);
    runTask(alice.repo->sendFile(room, file, "application/pdf", "Report.PDF", fileBytes.size()));

    EXPECT_EQ(server->presignCount(), 0);
    ASSERT_EQ(server->lastSeq(room), 2);

    // The image: the caller's client message id on the wire and in the row.
    const QJsonObject sentImage = *server->message(room, 1);
    EXPECT_EQ(sentImage.value("client_msg_id"), "cm-image");
    const QString imageUrl = sentImage.value("content")["payload"]["url"].toString();
    EXPECT_TRUE(imageUrl.startsWith(QStringLiteral("/uploads/%1/").arg(room))) << imageUrl.toStdString();
    EXPECT_TRUE(imageUrl.endsWith(".heic")) << imageUrl.toStdString();
    // Width and height are the caller's 640 and 480; these bytes hold no picture to measure. Both
    // sides are compared as parsed objects, so key order does not matter here.
    const QString imageContent =
        QStringLiteral(R"({"v":1,"alg":"plain","payload":{"type":"image","url":"%1","w":640,"h":480}})")
            .arg(imageUrl);
    EXPECT_EQ(sentImage.value("content").toObject(), parseObject(imageContent));
    const std::optional<Message> storedImage = runTask(alice.db->messageAt(room, 1));
    ASSERT_TRUE(storedImage);
    EXPECT_EQ(storedImage->clientMsgId, "cm-image");
    EXPECT_EQ(parseObject(*storedImage->contentJson), parseObject(imageContent));

    // The file: a new client message id, the name unchanged, the type the caller gave.
    const QJsonObject sentFile = *server->message(room, 2);
    // QUuid::fromString gives a null id for malformed text, so a non-null one shows that a
    // well-formed id was generated.
    EXPECT_FALSE(QUuid::fromString(sentFile.value("client_msg_id").toString()).isNull());
    const QString fileUrl = sentFile.value("content")["payload"]["url"].toString();
    EXPECT_TRUE(fileUrl.endsWith(".pdf")) << fileUrl.toStdString();
    const QString fileContent =
        QStringLiteral(R"({"v":1,"alg":"plain","payload":{"type":"file","url":"%1","name":"Report.PDF",)"
                       R"("size":%2,"mime":"application/pdf","text":"(파일) Report.PDF"}})")
            .arg(fileUrl)
            .arg(fileBytes.size());
    EXPECT_EQ(sentFile.value("content").toObject(), parseObject(fileContent));
    const std::optional<Message> storedFile = runTask(alice.db->messageAt(room, 2));
    ASSERT_TRUE(storedFile);
    EXPECT_EQ(parseObject(*storedFile->contentJson), parseObject(fileContent));
    EXPECT_EQ(storedFile->clientMsgId, sentFile.value("client_msg_id").toString());

    // Both are on the server and in the cache without a download.
    EXPECT_FALSE(server->presignMedia(imageUrl).isEmpty());
    EXPECT_FALSE(server->presignMedia(fileUrl).isEmpty());
    // Asked before cachedBytes() calls load(), so that nothing load() does can make these checks
    // pass.
    EXPECT_TRUE(runTask(MediaStore::instance().hasLocal(imageUrl)));
    EXPECT_TRUE(runTask(MediaStore::instance().hasLocal(fileUrl)));
    EXPECT_EQ(cachedBytes(imageUrl), imageBytes);
    EXPECT_EQ(cachedBytes(fileUrl), fileBytes);
    // Read after the cache loads above, so a download caused by them would show up as well.
    EXPECT_EQ(server->mediaDownloads(imageUrl).fromApi, 0);
    EXPECT_EQ(server->mediaDownloads(fileUrl).fromApi, 0);
}

TEST_F(MediaSendTest, PresignedStorageTakesTheUploadWhileTheBackendOffersIt) {
    // Set before the client starts, because the repository learns from its sync whether to use
    // presigned storage. `listed` is what that sync reports, `served` whether a request for an
    // upload slot is then granted.
    server->setPresignedUploads({.listed = true, .served = true});
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    online("alice", room, alice);
    ASSERT_TRUE(alice.repo->_r2Enabled);

    const QByteArray bytes("GIF89a presigned");
    runTask(alice.repo->sendImage(room, writeFile(alice, "anim.gif", bytes), 8, 9, QStringLiteral("cm-gif")));

    EXPECT_EQ(server->presignCount(), 1);
    EXPECT_EQ(server->presignedPutCount(), 1);
    ASSERT_EQ(server->lastSeq(room), 1);
    const QJsonObject sent = *server->message(room, 1);
    EXPECT_EQ(sent.value("client_msg_id"), "cm-gif");
    const QString url = sent.value("content")["payload"]["url"].toString();
    EXPECT_TRUE(url.endsWith(".gif")) << url.toStdString();
    EXPECT_FALSE(server->presignMedia(url).isEmpty());
    EXPECT_TRUE(runTask(MediaStore::instance().hasLocal(url)));
    EXPECT_EQ(cachedBytes(url), bytes);
    EXPECT_TRUE(alice.repo->_r2Enabled);
}

TEST_F(MediaSendTest, PresignMissingFallsBackAndStaysOffUntilTheNextSyncReportsTheBackend) {
    server->setPresignedUploads({.listed = true, .served = false});
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    online("alice", room, alice);
    ASSERT_TRUE(alice.repo->_r2Enabled);

    // The sync promised presigned storage but the slot is refused. The same send still succeeds
    // through multipart and switches _r2Enabled off.
    runTask(alice.repo->sendImage(room, writeFile(alice, "one.png", "one"), 1, 1));
    ASSERT_EQ(server->lastSeq(room), 1);
    EXPECT_FALSE(alice.repo->_r2Enabled);
    EXPECT_FALSE(server->presignMedia(server->message(room, 1)->value("content")["payload"]["url"].toString())
                     .isEmpty());

    // Offered again, but this repository does not ask until a sync says so.
    server->setPresignedUploads({.listed = true, .served = true});
    runTask(alice.repo->sendFile(room, writeFile(alice, "two.txt", "two"), "text/plain", "two.txt", 3));
    ASSERT_EQ(server->lastSeq(room), 2);
    // The refused request of the first send is not counted, so 0 shows that the second send asked
    // for no slot although one would now be granted.
    EXPECT_EQ(server->presignCount(), 0);

    ASSERT_TRUE(runTask(alice.repo->syncRooms()));
    EXPECT_TRUE(alice.repo->_r2Enabled);
    runTask(alice.repo->sendImage(room, writeFile(alice, "three.png", "three"), 1, 1));
    ASSERT_EQ(server->lastSeq(room), 3);
    // One slot and one put, both from the third send: the sync alone switched presigned uploads
    // back on.
    EXPECT_EQ(server->presignCount(), 1);
    EXPECT_EQ(server->presignedPutCount(), 1);
}

TEST_F(MediaSendTest, FailingPresignedPutRetriesThroughMultipartAndKeepsPresignedOn) {
    server->setPresignedUploads({.listed = true, .served = true, .failPuts = true});
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    online("alice", room, alice);

    const QByteArray bytes("webp bytes");
    runTask(alice.repo->sendImage(room, writeFile(alice, "pic.webp", bytes), 2, 3));
    // The slot was granted but the put did not succeed, hence 1 and 0. Unlike a refused slot, a
    // failed put leaves _r2Enabled on, as checked below.
    EXPECT_EQ(server->presignCount(), 1);
    EXPECT_EQ(server->presignedPutCount(), 0);
    ASSERT_EQ(server->lastSeq(room), 1);
    const QString url = server->message(room, 1)->value("content")["payload"]["url"].toString();
    EXPECT_FALSE(server->presignMedia(url).isEmpty()); // the multipart copy
    EXPECT_EQ(cachedBytes(url), bytes);
    EXPECT_TRUE(alice.repo->_r2Enabled);

    // Leaving out failPuts lets puts succeed again. No sync follows, so the next send reaches
    // presigned storage only because the flag stayed on: slots go from 1 to 2, puts from 0 to 1.
    server->setPresignedUploads({.listed = true, .served = true});
    runTask(alice.repo->sendImage(room, writeFile(alice, "pic2.webp", bytes), 2, 3));
    EXPECT_EQ(server->presignCount(), 2);
    EXPECT_EQ(server->presignedPutCount(), 1);
}

TEST_F(MediaSendTest, MlsRoomRefusesBeforeAnyUploadThenSendsEncryptedOnceItMay) {
    // Presigned storage on: any upload attempt would ask for a slot first.
    server->setPresignedUploads({.listed = true, .served = true});
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    // Created with the mode alone, so no MLS group exists for it, unlike the room from
    // createMlsRoom below.
    const QString groupless = createRoom(alice, "no group", QStringLiteral("mls10"));
    const QString room = createMlsRoom(*server, alice, {&bob});
    online("alice", room, alice);
    ASSERT_EQ(alice.room(groupless)->encryptionMode, "mls10");
    const QString image = writeFile(alice, "secret.png", "secret pixels");

    EXPECT_EQ(stateErrorOf(alice.repo->sendImage(groupless, image, 1, 1)), "mls group unavailable");
    EXPECT_EQ(stateErrorOf(alice.repo->sendFile(groupless, image, "image/png", "s.png", 13)),
              "mls group unavailable");

    // The database record alone blocks the room; the test adds no such device to the group.
    runTask(alice.db->upsertUnverifiedLeaf(room, "device-x", "a2V5"));
    EXPECT_EQ(stateErrorOf(alice.repo->sendImage(room, image, 1, 1)), "room has unverified devices");
    EXPECT_EQ(stateErrorOf(alice.repo->sendFile(room, image, "image/png", "s.png", 13)),
              "room has unverified devices");
    // Still 0 after four refused sends, two in each room, so the refusal came before a slot was
    // requested.
    EXPECT_EQ(server->presignCount(), 0);
    EXPECT_EQ(server->roomPushCount("message:send"), 0);

    // Removing the record is enough: the same image now goes out in the same room without a
    // restart or a sync.
    runTask(alice.db->removeUnverifiedLeaf(room, "device-x"));
    runTask(alice.repo->sendImage(room, image, 4, 5, QStringLiteral("cm-secret")));
    ASSERT_EQ(server->lastSeq(room), 1);
    const QJsonObject sent = *server->message(room, 1);
    EXPECT_EQ(sent.value("client_msg_id"), "cm-secret");
    const QJsonObject wire = sent.value("content").toObject();
    EXPECT_EQ(wire.value("v"), 2);
    EXPECT_FALSE(wire.contains("hint"));

    // Bob reads the payload; alice stored it from her own plaintext.
    const OrderedJsonObject opened = runTask(bob.mls->decryptContent(room, 1, wire));
    QJsonObject payload = parseObject(QString::fromUtf8(opened.toJson())).value("payload").toObject();
    // The decrypted payload also carries this field, which is not part of the image's description
    // and would break the exact comparison below.
    payload.remove("_sender_device");
    const QString url = payload.value("url").toString();
    EXPECT_EQ(payload, (QJsonObject{{"type", "image"}, {"url", url}, {"w", 4}, {"h", 5}}));
    const std::optional<Message> stored = runTask(alice.db->messageAt(room, 1));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->clientMsgId, "cm-secret");
    // Compared as text, so here the key order counts too, unlike the parsed comparison in the
    // plain room test.
    EXPECT_EQ(*stored->contentJson,
              QStringLiteral(R"({"v":2,"alg":"mls10","payload":{"type":"image","url":"%1","w":4,"h":5}})")
                  .arg(url));
    EXPECT_TRUE(runTask(MediaStore::instance().hasLocal(url)));
}

TEST_F(MediaSendTest, RefusedSendFailsWithTheServersAnswerAndStoresNothing) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "secret", QStringLiteral("mls10"));
    online("alice", room, alice);
    // A row that takes the room for plain: the server takes the upload, then refuses the plain
    // envelope.
    storeRoomRow(alice, room, "plain");
    const std::optional<QString> error =
        stateErrorOf(alice.repo->sendImage(room, writeFile(alice, "p.png", "pixels"), 1, 1));
    ASSERT_TRUE(error);
    // The client's own prefix comes first and the server's reason is kept behind it, so the caller
    // can see why the send was refused.
    EXPECT_TRUE(error->startsWith("image send failed: ")) << error->toStdString();
    EXPECT_TRUE(error->contains("invalid_content")) << error->toStdString();
    // One push means that the refusal came from the server and that the send was not repeated. The
    // empty outbox below means nothing is left to be sent later.
    EXPECT_EQ(server->roomPushCount("message:send"), 1);
    EXPECT_EQ(server->lastSeq(room), 0);
    EXPECT_TRUE(alice.messages(room).isEmpty());
    EXPECT_TRUE(alice.outbox().isEmpty());
}

// What changes while the upload runs is checked again in the room's queue, before encryption.
TEST_F(MediaSendTest, QueueStepRefusesWhatChangedAfterTheUpload) {
    server->setPresignedUploads({.listed = true, .served = true});
    struct Case {
        const char* name;
        bool dispose; // else an unverified device is recorded
        const char* error;
    };
    const QList<Case> cases{
        {"unverified", false, "room has unverified devices"},
        {"disposed", true, "image encrypt unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run against one server, so each gets its own accounts, named after the case.
        RepoClient& alice = client(QStringLiteral("alice-") + c.name);
        RepoClient& bob = client(QStringLiteral("bob-") + c.name);
        const QString room = createMlsRoom(*server, alice, {&bob});
        online(c.name, room, alice);
        // The server's counters carry over between cases, so the checks compare with these
        // starting values: the first case raises the put count from 0 to 1, and the second then
        // expects 2.
        const int puts = server->presignedPutCount();
        const int pushes = server->roomPushCount("message:send");

        auto gate = std::make_shared<ChatRepository::Signal>();
        auto holding = alice.repo->_enqueueRoomTask(room, [gate] { return holdQueue(gate); });
        // Fetched after the enqueue, so the room's queue exists. The shared pointer keeps it valid
        // for the size checks whatever the repository does with its map.
        const std::shared_ptr<SerialQueue> queue = alice.repo->_roomQueues.value(room);
        // Taken with the holding task already enqueued, so any growth after this comes from the
        // image's own queue step.
        const int queued = queue->size();
        auto sending = alice.repo->sendImage(room, writeFile(alice, "late.png", "late"), 1, 1);
        // Uploaded and cached, now waiting behind the held work.
        ASSERT_TRUE(pollUntil([&] { return queue->size() > queued; }));
        EXPECT_EQ(server->presignedPutCount(), puts + 1);

        // Disposal is started here but finished only after the gate opens, because the room's
        // queue is still held. The optional is empty in the other case, which disposes nothing.
        std::optional<QCoro::Task<>> disposing;
        if (c.dispose)
            disposing.emplace(alice.repo->dispose());
        else
            runTask(alice.db->upsertUnverifiedLeaf(room, "device-x", "a2V5"));
        // Opened only after the change is in place, so the image's queue step is certain to run
        // against the new state.
        gate->complete(true);
        runTask(std::move(holding));
        EXPECT_EQ(stateErrorOf(std::move(sending)), c.error);
        if (disposing)
            runTask(std::move(*disposing));
        // The put was already counted above, yet no message was pushed: the upload had happened
        // and only the sending was refused.
        EXPECT_EQ(server->roomPushCount("message:send"), pushes);
        EXPECT_EQ(server->lastSeq(room), 0);
    }
}

} // namespace
} // namespace zeltavo::test
