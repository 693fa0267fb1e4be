// The server goes away mid-conversation and comes back on the same address with all it had:
// what both people wrote meanwhile waits in their outboxes and then arrives exactly once on every
// device, in the server's order.
#include "e2e_story.h"

#include <QCoreApplication>

namespace zeltavo::test {
namespace {

class EndToEndOutage : public RepoFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(EndToEndOutage, MessagesWrittenDuringAnOutageArriveOnceEverywhereInTheServersOrder) {
    RepoClient& alice = client("Alice");
    RepoClient& bob = client("Bob");
    const QList<RepoClient*> all{&alice, &bob};
    QString roomId;
    ASSERT_NO_FATAL_FAILURE(meetInRoom(alice, {&bob}, GetParam(), &roomId));

    runTask(alice.repo->sendText(roomId, "before the outage"));
    runTask(bob.repo->sendText(roomId, "still before"));
    const qint64 before = server->lastSeq(roomId);
    ASSERT_TRUE(eventually([&] { return allHave(all, roomId, before); }));

    // The server goes the moment it has stored Bob's next message, most likely before its answer
    // left: the message then waits in Bob's outbox, stored on the server already, and must not
    // be stored twice when the outage is over.
    auto inFlight = bob.repo->sendText(roomId, "in flight");
    QElapsedTimer clock;
    clock.start();
    while (server->lastSeq(roomId) == before && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    server->stop();
    ASSERT_EQ(server->lastSeq(roomId), before + 1);
    const QString inFlightId = server->storedMessages(roomId).last().value("client_msg_id").toString();
    runTask(std::move(inFlight));
    ASSERT_TRUE(eventually([&] { return !alice.repo->connected() && !bob.repo->connected(); }));
    const QHash<RepoClient*, QStringList> written{
        {&alice, {"alice while down 1", "alice while down 2", "alice while down 3"}},
        {&bob, {"bob while down 1", "bob while down 2", "bob while down 3"}}};
    for (int i = 0; i < 3; ++i)
        for (RepoClient* c : all)
            runTask(c->repo->sendText(roomId, written[c][i]));
    // Clients keep knocking at the closed port for a while; nothing may get lost meanwhile.
    spin(std::chrono::milliseconds(300));
    EXPECT_EQ(server->lastSeq(roomId), before + 1);

    // Each outbox holds its writer's messages, in the order written.
    QHash<RepoClient*, QStringList> ids;
    for (RepoClient* c : all) {
        const QList<PendingMessage> outbox = c->outbox();
        QStringList texts;
        for (const PendingMessage& p : outbox) {
            EXPECT_EQ(p.roomId, roomId);
            if (p.clientMsgId == inFlightId)
                continue; // its answer may or may not have come before the cut
            texts.append(textOf(p.contentJson));
            ids[c].append(p.clientMsgId);
        }
        EXPECT_EQ(texts, written[c]) << "outbox of " << who(*c);
    }

    ASSERT_TRUE(server->restart());
    const qint64 expected = before + 7;
    EXPECT_TRUE(eventually([&] {
        return server->lastSeq(roomId) >= expected && alice.outbox().isEmpty() && bob.outbox().isEmpty() &&
               allHave(all, roomId, server->lastSeq(roomId));
    })) << "server at "
        << server->lastSeq(roomId);
    // Late resends would show up as doubles after a while.
    spin(std::chrono::milliseconds(500));
    ASSERT_EQ(server->lastSeq(roomId), expected) << "a message was stored twice";

    // Every device has exactly the server's messages, in its order, each once.
    const QList<Seen> onServer = seenByServer(*server, roomId);
    QStringList serverIds;
    for (const Seen& s : onServer)
        serverIds.append(s.clientMsgId);
    for (RepoClient* c : all)
        EXPECT_EQ(seenBy(*c, roomId), onServer) << "device of " << who(*c);
    for (RepoClient* writer : all)
        for (const QString& id : ids[writer])
            EXPECT_EQ(serverIds.count(id), 1) << id.toStdString();
    EXPECT_EQ(serverIds.count(inFlightId), 1);
    EXPECT_EQ(serverIds.indexOf(inFlightId), before) << "the message in flight kept its place";

    // Each writer's messages in the order written, readable on every device.
    for (RepoClient* writer : all) {
        QList<qint64> seqs;
        for (const QString& id : ids[writer])
            seqs.append(onServer[serverIds.indexOf(id)].seq);
        EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end())) << who(*writer);
        for (RepoClient* reader : all)
            for (int i = 0; i < 3; ++i) {
                const std::optional<Message> m = messageAt(*reader, roomId, seqs.value(i));
                ASSERT_TRUE(m && m->contentJson);
                EXPECT_EQ(textOf(*m->contentJson), written[writer][i]) << "on " << who(*reader);
                EXPECT_EQ(m->senderId, writer->userId());
            }
    }
    for (RepoClient* c : all)
        EXPECT_TRUE(c->repo->connected());
}

INSTANTIATE_TEST_SUITE_P(Modes, EndToEndOutage, ::testing::Values("plain", "mls10"));

} // namespace
} // namespace zeltavo::test
