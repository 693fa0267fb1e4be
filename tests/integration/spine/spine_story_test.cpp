/*
 * Drives the app's service container against a test server with real rooms, messages and devices,
 * and follows a single account from its creation to its removal. Each stage builds on the one
 * before: signing up yields the session, the session yields the repository, and the synced room
 * then carries the traffic. A session change makes the container build new services, so the test
 * asks the container again after such a change and keeps the earlier instances only for
 * comparison. Checks set what the server holds beside what the local database, the keychain and
 * the disk hold.
 */
#include "core/mls/mls_service.h"
#include "core/mls/rekey_service.h"
#include "data/cold_backup_service.h"
#include "data/db/table_info.h"
#include "spine_fixture.h"

#include <QDir>
#include <QTimer>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

class SpineStoryTest : public SpineFixture {
protected:
    // Row counts of every table of the schema.
    std::map<std::string, qint64> rowCounts() {
        return runTask(providers->db()->runRaw<std::map<std::string, qint64>>(0, [](SqliteConnection& c) {
            std::map<std::string, qint64> counts;
            // The list comes from the schema itself, so a table added there is covered by the
            // deletion check without a change here.
            for (const TableInfo* t : AppDatabase::allSchemaEntities()) {
                auto s = c.prepare("SELECT COUNT(*) FROM " + zeltavo::quoted(t->name()));
                // A COUNT(*) query yields exactly one row, even for an empty table, so a single
                // step is enough.
                s->step();
                counts[t->name()] = s->integer(0);
            }
            return counts;
        }));
    }
    QList<qint64> localSeqs(const QString& roomId) {
        QList<qint64> seqs;
        for (const Message& m : runTask(providers->db()->roomMessages(roomId)))
            seqs << m.seq;
        return seqs;
    }
    QList<qint64> serverSeqs(const QString& roomId) {
        QList<qint64> seqs;
        for (const QJsonObject& m : server->storedMessages(roomId))
            seqs << m.value(QStringLiteral("seq")).toInteger();
        return seqs;
    }
};

// Shared ownership keeps the replaced services alive after the container drops them. Their
// addresses therefore cannot be reused, and the pointer comparisons in the test stay meaningful.
struct Services {
    std::shared_ptr<ChatRepository> repo;
    std::shared_ptr<MlsService> mls;
    std::shared_ptr<ColdBackupService> cold;
    std::shared_ptr<RekeyService> rekey;
    explicit Services(const Providers& p)
        : repo(p.repo()), mls(p.mls()), cold(p.coldBackup()), rekey(p.rekey()) {}
};

} // namespace

// The whole life of one account on this computer, through the container: sign-up, a profile
// change while messages flow both ways, a token rotation, and the account's deletion.
TEST_F(SpineStoryTest, SignUpProfileChangeMidTrafficRotationAndDeletion) {
    Providers& p = start();

    // Sign-up.
    runTask(notifier().signUp(QStringLiteral("mina")));
    ASSERT_TRUE(session());
    ASSERT_EQ(storedSession()->accessToken(), session()->accessToken());
    runTask(p.repoStarted());
    const Session friendAccount = storyAccount(QStringLiteral("friend"));
    const QString roomId = server->createRoom(friendAccount.userId(), QStringLiteral("Lunch"));
    server->addMember(roomId, session()->userId());
    ASSERT_TRUE(runTask(p.repo()->syncRooms()));
    ASSERT_TRUE(waitUntil([&] { return p.repo()->connected(); }));

    // Traffic both ways, with a profile change in the middle of it.
    const int perSide = 30;
    // Counts the friend's messages handed to the server, not what this computer has received. It
    // is declared before the timer that captures it by reference, so it is destroyed after it.
    int received = 0;
    QTimer friendTyping;
    QObject::connect(&friendTyping, &QTimer::timeout, [&] {
        // The texts run from "0" to "29", and the tick after the thirtieth message stops the
        // timer.
        if (received == perSide)
            return friendTyping.stop();
        server->sendEvent(
            roomId, friendAccount.userId(),
            QJsonObject{{"v", 1},
                        {"alg", "plain"},
                        {"payload", QJsonObject{{"type", "text"}, {"text", QString::number(received)}}}});
        ++received;
    });
    // The timer fires only while an event loop runs, so the friend's messages arrive in between
    // the awaited steps below.
    friendTyping.start(2);
    // Must be taken before the profile change in the loop, or both snapshots would hold the same
    // services.
    const Services before(p);
    std::vector<QCoro::Task<>> sends;
    for (int i = 0; i < perSide; ++i) {
        // With 30 per side this happens at i = 15, when "mine 0" to "mine 14" have been started
        // but not yet awaited, so some may still be under way as the services are replaced.
        if (i == perSide / 2)
            runTask(notifier().updateProfile(std::nullopt, QStringLiteral("at lunch")));
        // The repository is asked for afresh in each pass, so sends from i = 15 on go through the
        // one in place after the profile change.
        sends.push_back(p.repo()->sendText(roomId, QStringLiteral("mine %1").arg(i)));
    }
    for (QCoro::Task<>& send : sends)
        runTask(std::move(send));
    ASSERT_TRUE(waitUntil([&] { return received == perSide; }));

    // Every service was rebuilt for the new session value, and the old repository stopped.
    const Services after(p);
    EXPECT_TRUE(before.repo->disposed());
    EXPECT_NE(after.repo, before.repo);
    EXPECT_NE(after.mls, before.mls);
    EXPECT_NE(after.cold, before.cold);
    EXPECT_NE(after.rekey, before.rekey);
    EXPECT_EQ(p.session()->bio(), QStringLiteral("at lunch"));
    EXPECT_EQ(after.repo->session().bio(), QStringLiteral("at lunch"));

    // No message lost: the server holds each of the 60 once, and so does this computer.
    ASSERT_TRUE(waitUntil([&] { return server->storedMessages(roomId).size() >= 2 * perSide; },
                          std::chrono::seconds(20)));
    // The wait above ends at 60 or more, and this exact count then catches a message stored twice,
    // such as one sent again by the new repository.
    EXPECT_EQ(server->storedMessages(roomId).size(), 2 * perSide);
    // List equality covers order as well as content, so a gap, a duplicate or a swapped pair would
    // fail here.
    EXPECT_TRUE(waitUntil([&] { return localSeqs(roomId) == serverSeqs(roomId); }, std::chrono::seconds(20)))
        << localSeqs(roomId).size() << " of " << serverSeqs(roomId).size() << " messages here";
    // Nothing may be left waiting to be sent, or a later start could send it again.
    EXPECT_TRUE(waitUntil([&] { return runTask(providers->db()->allPending()).isEmpty(); }));

    // Token rotation through the rekey service: stored, published, and the rebuilt repository uses it.
    server->addDevice(session()->userId()); // the phone that approves
    const std::optional<QString> key = runTask(p.mls()->signingPublicKeyB64());
    ASSERT_TRUE(key);
    // Appending a letter gives a key that is sure to differ from the current one.
    const RekeyStarted rotation = runTask(p.rekey()->start(*key + QStringLiteral("x")));
    ASSERT_TRUE(rotation.needsApproval());
    ASSERT_TRUE(server->approveRotation(*rotation.id()));
    // Copied before completion is polled, because that call replaces the session and its token.
    const QString oldToken = session()->accessToken();
    ASSERT_TRUE(runTask(p.rekey()->pollCompletion(*rotation.id())));
    EXPECT_NE(session()->accessToken(), oldToken);
    EXPECT_EQ(storedSession()->accessToken(), session()->accessToken());
    EXPECT_EQ(p.repo()->session().accessToken(), session()->accessToken());
    EXPECT_TRUE(waitUntil([&] { return p.repo()->connected(); }));

    // Deletion: nothing of the account stays on this computer.
    runTask(notifier().deleteAccount());
    EXPECT_FALSE(session());
    EXPECT_FALSE(p.repo());
    EXPECT_FALSE(p.mls());
    EXPECT_FALSE(p.coldBackup());
    EXPECT_FALSE(p.rekey());
    // Reads the database directly after the account is gone, so a row left in any table is
    // reported with the table's name.
    for (const auto& [table, rows] : rowCounts())
        EXPECT_EQ(rows, 0) << table;
    // The directories themselves must be gone, not merely emptied.
    for (const char* store : {"mls", "mls_inbox"})
        EXPECT_FALSE(QDir(dirs->applicationSupport() + QLatin1Char('/') + QLatin1String(store)).exists())
            << store;
    EXPECT_EQ(keychain->inner.entries().keys(), QStringList{});
    // These headers are static and outlive the repository and the session, so they have to be
    // cleared explicitly.
    EXPECT_TRUE(ApiClient::mediaHeaders.isEmpty());
}
