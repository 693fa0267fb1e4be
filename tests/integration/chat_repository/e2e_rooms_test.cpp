// End-to-end stories of whole rooms: real clients, each with its own repository, database and
// MLS store, meet through an invite on the real server and talk through their repositories;
// afterwards every device holds the same room.
#include "e2e_story.h"

namespace zeltavo::test {
namespace {

class EndToEndRooms : public RepoFixture {
protected:
    // Every device stores `seq`; fails the story when one never gets it.
    void expectEveryoneHas(const QList<RepoClient*>& all, const QString& roomId, qint64 seq) {
        EXPECT_TRUE(eventually([&] { return allHave(all, roomId, seq); })) << "seq " << seq;
    }

    // The same messages (seq, sender, client message id) on every device as on the server, the
    // same payloads and reply links everywhere, nothing left in any outbox.
    void expectSameMessagesEverywhere(const QList<RepoClient*>& all, const QString& roomId) {
        const QList<Seen> server = seenByServer(*this->server, roomId);
        for (RepoClient* c : all) {
            EXPECT_EQ(seenBy(*c, roomId), server) << "device of " << who(*c);
            EXPECT_TRUE(c->outbox().isEmpty()) << "outbox of " << who(*c);
        }
        const QList<Message> reference = all.first()->messages(roomId);
        for (RepoClient* c : all) {
            const QList<Message> mine = c->messages(roomId);
            ASSERT_EQ(mine.size(), reference.size());
            for (qsizetype i = 0; i < mine.size(); ++i) {
                SCOPED_TRACE("seq " + std::to_string(mine[i].seq) + " on " + who(*c));
                EXPECT_EQ(mine[i].deleted, reference[i].deleted);
                EXPECT_EQ(mine[i].replyToSeq, reference[i].replyToSeq);
                EXPECT_EQ(mine[i].serverId, reference[i].serverId);
                const QString type = payloadOf(mine[i]).value("type").toString();
                // Handshakes differ by design: a commit reads as undecryptable to devices added later.
                if (type != QLatin1String("mls_handshake") && type != QLatin1String("undecryptable")) {
                    EXPECT_EQ(payloadOf(mine[i]), payloadOf(reference[i]));
                }
            }
        }
    }

    // Room card, name and pin alike on every device.
    void expectSameRoomEverywhere(const QList<RepoClient*>& all, const QString& roomId, const QString& name,
                                  const QString& preview, std::optional<qint64> cardSeq,
                                  std::optional<qint64> pinnedSeq) {
        const std::optional<Room> reference = all.first()->room(roomId);
        for (RepoClient* c : all) {
            SCOPED_TRACE(who(*c));
            const std::optional<Room> room = c->room(roomId);
            ASSERT_TRUE(room);
            EXPECT_EQ(room->name, name);
            EXPECT_EQ(room->lastMessagePreview.value_or(QString()), preview);
            if (cardSeq)
                EXPECT_EQ(room->lastSeq, *cardSeq);
            else
                EXPECT_EQ(room->lastSeq, reference->lastSeq);
            EXPECT_TRUE(room->lastActivityAt.has_value());
            EXPECT_FALSE(room->membershipEnded);
            EXPECT_EQ(room->pinnedSeq, pinnedSeq);
            if (pinnedSeq) {
                ASSERT_TRUE(room->pinnedMessageJson);
                EXPECT_EQ(parseObject(*room->pinnedMessageJson).value("seq").toInteger(), *pinnedSeq);
            }
        }
    }

    // Each person's read position, on every device: in the member rows, and in the device's own
    // room row for its own user.
    void expectReadPositions(const QList<RepoClient*>& all, const QString& roomId,
                             const QHash<QString, qint64>& readByUser) {
        for (RepoClient* seer : all)
            for (RepoClient* reader : all) {
                const qint64 expected = readByUser.value(reader->userId());
                EXPECT_TRUE(eventually(
                    [&] {
                        const std::optional<Member> row = memberRow(*seer, roomId, reader->userId());
                        return row && row->lastReadSeq == expected;
                    },
                    std::chrono::seconds(10)))
                    << who(*reader) << " as seen by " << who(*seer);
            }
        for (RepoClient* c : all)
            EXPECT_EQ(c->room(roomId)->myLastReadSeq, readByUser.value(c->userId())) << who(*c);
    }

    void expectDeletedEverywhere(const QList<RepoClient*>& all, const QString& roomId, qint64 seq) {
        EXPECT_TRUE(eventually([&] {
            for (RepoClient* c : all) {
                const std::optional<Message> m = messageAt(*c, roomId, seq);
                if (!m || !m->deleted)
                    return false;
            }
            return true;
        })) << "tombstone of "
            << seq;
    }

    void expectPinEverywhere(const QList<RepoClient*>& all, const QString& roomId,
                             std::optional<qint64> seq) {
        EXPECT_TRUE(eventually([&] {
            for (RepoClient* c : all)
                if (c->room(roomId)->pinnedSeq != seq)
                    return false;
            return true;
        })) << "pin "
            << (seq ? *seq : 0);
    }
};

TEST_F(EndToEndRooms, ThreePeopleTalkInAPlainRoomAndEveryDeviceEndsTheSame) {
    RepoClient& alice = client("Alice");
    RepoClient& bob = client("Bob");
    RepoClient& carol = client("Carol");
    const QList<RepoClient*> all{&alice, &bob, &carol};
    for (RepoClient* c : all)
        c->start();

    const QString roomId = createRoomAs(alice, "Garden", "plain");
    const QString code = inviteCode(alice, roomId);
    joinPlainRoom(bob, code, roomId);
    joinPlainRoom(carol, code, roomId);
    for (RepoClient* c : all)
        runTask(c->repo->nudgeCatchUp());
    expectOnChannel(all, roomId);
    for (RepoClient* c : all) {
        ASSERT_TRUE(c->room(roomId)) << who(*c);
        EXPECT_EQ(c->room(roomId)->encryptionMode, "plain");
        for (RepoClient* member : all)
            EXPECT_TRUE(memberRow(*c, roomId, member->userId()));
    }

    // Texts all ways, a reply, reactions added and taken back, one more text.
    runTask(alice.repo->sendText(roomId, "hello from alice"));
    expectEveryoneHas(all, roomId, 1);
    runTask(bob.repo->sendText(roomId, "hi alice"));
    expectEveryoneHas(all, roomId, 2);
    runTask(carol.repo->sendText(roomId, "hey both"));
    expectEveryoneHas(all, roomId, 3);
    runTask(bob.repo->sendText(roomId, "reply to alice", 1));
    expectEveryoneHas(all, roomId, 4);
    runTask(carol.repo->sendReaction(roomId, 1, true, "Unlike"));
    expectEveryoneHas(all, roomId, 5);
    runTask(alice.repo->sendReaction(roomId, 2, true, "Unlike"));
    expectEveryoneHas(all, roomId, 6);
    runTask(alice.repo->sendReaction(roomId, 2, false, "Unlike"));
    expectEveryoneHas(all, roomId, 7);
    runTask(alice.repo->sendText(roomId, "second from alice"));
    expectEveryoneHas(all, roomId, 8);

    // Carol takes her text back; the owner pins, unpins and pins another.
    runTask(carol.repo->deleteMessage(roomId, 3));
    expectDeletedEverywhere(all, roomId, 3);
    runTask(alice.repo->pinMessage(roomId, 4));
    expectPinEverywhere(all, roomId, 4);
    runTask(alice.repo->unpinMessage(roomId));
    expectPinEverywhere(all, roomId, std::nullopt);
    runTask(alice.repo->pinMessage(roomId, 8));
    expectPinEverywhere(all, roomId, 8);

    // Alice read up to Bob's text, Bob everything, Carol nothing.
    runTask(alice.repo->markRead(roomId, 2));
    runTask(bob.repo->markRead(roomId, 8));
    expectReadPositions(all, roomId, {{alice.userId(), 2}, {bob.userId(), 8}, {carol.userId(), 0}});

    expectSameMessagesEverywhere(all, roomId);
    expectSameRoomEverywhere(all, roomId, "Garden", "second from alice", 8, 8);
    for (RepoClient* c : all) {
        SCOPED_TRACE(who(*c));
        const std::optional<Message> deleted = messageAt(*c, roomId, 3);
        EXPECT_TRUE(deleted->deleted);
        EXPECT_FALSE(deleted->contentJson.has_value());
        EXPECT_EQ(messageAt(*c, roomId, 4)->replyToSeq, 1);
        EXPECT_EQ(payloadOf(*messageAt(*c, roomId, 4)).value("text").toString(), "reply to alice");
        const QJsonObject added = payloadOf(*messageAt(*c, roomId, 6));
        EXPECT_EQ(added.value("text").toString(), QStringLiteral("\u2764\ufe0f"));
        EXPECT_EQ(added.value("reaction").toObject(), (QJsonObject{{"target_seq", 2}, {"action", "add"}}));
        const QJsonObject removed = payloadOf(*messageAt(*c, roomId, 7));
        EXPECT_EQ(removed.value("text").toString(), "Unlike");
        EXPECT_EQ(removed.value("reaction").toObject(),
                  (QJsonObject{{"target_seq", 2}, {"action", "remove"}}));
    }
    // Plain content is stored as the server keeps it.
    for (const QJsonObject& stored : server->storedMessages(roomId)) {
        if (stored.value("deleted").toBool())
            continue;
        const std::optional<Message> local = messageAt(alice, roomId, stored.value("seq").toInteger());
        EXPECT_EQ(parseObject(*local->contentJson), stored.value("content").toObject());
    }
    // Unread: Alice has Bob's reply after her position; Bob read all; Carol has every text of
    // the others (her own deleted one, the reactions and her own never count).
    const QHash<QString, qint64> unread{{alice.userId(), 1}, {bob.userId(), 0}, {carol.userId(), 4}};
    for (RepoClient* c : all)
        EXPECT_EQ(runTask(c->db->visibleUnreadCountOf(c->userId(), roomId)), unread.value(c->userId()))
            << who(*c);
}

TEST_F(EndToEndRooms, AnEncryptedRoomWorksTheSameAndTheServerNeverSeesAText) {
    RepoClient& alice = client("Alice");
    RepoClient& bob = client("Bob");
    RepoClient& carol = client("Carol");
    const QList<RepoClient*> all{&alice, &bob, &carol};

    // Admitted by hand before any repository runs: the joining flow is not the repository's yet.
    const QString roomId = createRoomAs(alice, "Vault", "mls10");
    const QString code = inviteCode(alice, roomId);
    admitToMlsRoom(alice, bob, code, roomId);
    admitToMlsRoom(alice, carol, code, roomId);
    ASSERT_EQ(server->lastSeq(roomId), 2) << "two commits";
    for (RepoClient* c : all)
        c->start();
    expectOnChannel(all, roomId);
    for (RepoClient* c : all) {
        ASSERT_TRUE(c->room(roomId)) << who(*c);
        EXPECT_EQ(c->room(roomId)->encryptionMode, "mls10");
        EXPECT_TRUE(allHave({c}, roomId, 2)) << "commits caught up by " << who(*c);
    }

    const QStringList texts{"the vault code is 4711", "meet at the north gate", "noted, code received",
                            "delete me please"};
    runTask(alice.repo->sendText(roomId, texts[0]));
    expectEveryoneHas(all, roomId, 3);
    runTask(bob.repo->sendText(roomId, texts[1]));
    expectEveryoneHas(all, roomId, 4);
    runTask(carol.repo->sendText(roomId, texts[2], 3));
    expectEveryoneHas(all, roomId, 5);
    runTask(bob.repo->sendReaction(roomId, 3, true, "Unlike"));
    expectEveryoneHas(all, roomId, 6);
    runTask(carol.repo->sendText(roomId, texts[3]));
    expectEveryoneHas(all, roomId, 7);
    runTask(carol.repo->deleteMessage(roomId, 7));
    expectDeletedEverywhere(all, roomId, 7);
    runTask(alice.repo->pinMessage(roomId, 4));
    expectPinEverywhere(all, roomId, 4);
    runTask(alice.repo->markRead(roomId, 4));
    runTask(carol.repo->markRead(roomId, 6));

    // Each device decrypted what the others sent, with the sending device named by the library.
    const QHash<qint64, RepoClient*> senders{{3, &alice}, {4, &bob}, {5, &carol}, {6, &bob}};
    for (RepoClient* c : all)
        for (auto it = senders.cbegin(); it != senders.cend(); ++it) {
            const std::optional<Message> m = messageAt(*c, roomId, it.key());
            ASSERT_TRUE(m && m->contentJson);
            const QJsonObject content = parseObject(*m->contentJson);
            EXPECT_EQ(content.value("v").toInt(), 2);
            EXPECT_EQ(content.value("alg").toString(), "mls10");
            const QJsonObject payload = content.value("payload").toObject();
            EXPECT_NE(payload.value("type").toString(), "undecryptable")
                << "seq " << it.key() << " on " << who(*c);
            if (c != it.value()) {
                EXPECT_EQ(payload.value("_sender_device").toString(), it.value()->deviceId())
                    << "seq " << it.key() << " on " << who(*c);
            }
        }
    for (RepoClient* c : all) {
        SCOPED_TRACE(who(*c));
        EXPECT_EQ(payloadOf(*messageAt(*c, roomId, 3)).value("text").toString(), texts[0]);
        EXPECT_EQ(payloadOf(*messageAt(*c, roomId, 4)).value("text").toString(), texts[1]);
        EXPECT_EQ(payloadOf(*messageAt(*c, roomId, 5)).value("text").toString(), texts[2]);
        EXPECT_EQ(messageAt(*c, roomId, 5)->replyToSeq, 3);
        EXPECT_EQ(payloadOf(*messageAt(*c, roomId, 6)).value("reaction").toObject(),
                  (QJsonObject{{"target_seq", 3}, {"action", "add"}}));
        EXPECT_FALSE(messageAt(*c, roomId, 7)->contentJson.has_value());
    }
    expectSameMessagesEverywhere(all, roomId);
    // The card is the newest text left: Carol's reply (the reaction and the deleted text give none).
    expectSameRoomEverywhere(all, roomId, "Vault", texts[2], std::nullopt, 4);
    // The commits were marked read as they came; then Alice read to 4 and Carol to 6.
    expectReadPositions(all, roomId, {{alice.userId(), 4}, {bob.userId(), 2}, {carol.userId(), 6}});
    const QHash<QString, qint64> unread{{alice.userId(), 1}, {bob.userId(), 2}, {carol.userId(), 0}};
    for (RepoClient* c : all)
        EXPECT_EQ(runTask(c->db->visibleUnreadCountOf(c->userId(), roomId)), unread.value(c->userId()))
            << who(*c);

    // The server holds ciphertext only: no text in any stored message, nor in the room listing
    // with its last and pinned message.
    QList<QByteArray> stored;
    for (const QJsonObject& m : server->storedMessages(roomId)) {
        stored.append(QJsonDocument(m).toJson(QJsonDocument::Compact));
        if (!m.value("deleted").toBool()) {
            EXPECT_EQ(m.value("content").toObject().value("v").toInt(), 2);
            EXPECT_TRUE(m.value("content").toObject().value("payload").toObject().value("ct").isString());
        }
    }
    for (const QJsonObject& room : runTask(alice.api.listRooms()).rooms)
        stored.append(QJsonDocument(room).toJson(QJsonDocument::Compact));
    ASSERT_EQ(stored.size(), 8);
    for (const QByteArray& raw : stored)
        for (const QString& text : texts)
            EXPECT_FALSE(raw.contains(text.toUtf8())) << text.toStdString() << " in " << raw.constData();
}

} // namespace
} // namespace zeltavo::test
