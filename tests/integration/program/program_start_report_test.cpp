// The program's start-up report, as the cold-start benchmark reads it: with a stored session and
// rooms on file, the program quits once the rooms list has them and prints every stage.

#include "core/session_store.h"
#include "data/db/app_database.h"
#include "platform/directories.h"
#include "platform/keychain_secure_store.h"
#include "run_task.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

using namespace std::chrono_literals;

const QString me = QStringLiteral("00000000-0000-4000-8000-000000000001");

// Clears the stored session whatever the test's outcome: the program's other tests start signed out.
struct StoredSession {
    // The session goes into the keychain rather than the test's temporary folder, so deleting that
    // folder would leave it behind.
    StoredSession() {
        runTask(SessionStore(std::make_shared<KeychainSecureStore>())
                    .save(Session(me, QStringLiteral("00000000-0000-4000-8000-000000000002"),
                                  QStringLiteral("test"), QStringLiteral("test-token"))),
                30s);
    }
    ~StoredSession() { runTask(SessionStore(std::make_shared<KeychainSecureStore>()).clear(), 30s); }
};

} // namespace

TEST(Program, ReportsItsStartStagesOnceTheRoomsListHasItsRooms) {
    // Declared first and so destroyed last: the folder outlives the database, the stored session
    // and the child process that use it.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    {
        // This block destroys the database object before the program is started on the same
        // folder.
        const RootedDirectories dirs(root.path());
        auto db = AppDatabase::open(dirs, std::make_shared<KeychainSecureStore>());
        for (int i = 0; i < 3; ++i) {
            RoomsCompanion room;
            // The number is padded to twelve digits, so i = 2 gives an id ending in 000000000002.
            room.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
            room.name = QStringLiteral("Room %1").arg(i);
            room.encryptionMode = QStringLiteral("plain");
            room.lastActivityAt = 1700000000 + i;
            runTask(db->upsertRoom(room), 30s);
        }
    }
    // A failed ASSERT returns from the test body, and this object's destructor still runs then.
    const StoredSession session;

    QProcess program;
    // The child inherits the full environment, and only the three values below are replaced.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZELTAVO_DATA_DIR"), root.path());
    env.insert(QStringLiteral("ZELTAVO_API_HOST"), QStringLiteral("localhost:1")); // offline
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ZELTAVO_PROGRAM_EXE), {QStringLiteral("--exit-when-rooms-ready")});
    const bool ended = program.waitForFinished(60000);
    // The kill and second wait come before the assertion, so a hung program is gone before its
    // session and folder are removed.
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the program did not quit with the rooms list filled";
    EXPECT_EQ(program.exitCode(), 0);
    // Standard output must hold one JSON object and nothing else. Other text parses to an empty
    // object, whose room count reads as 0 and fails the next check.
    const QJsonObject report = QJsonDocument::fromJson(program.readAllStandardOutput().trimmed()).object();
    EXPECT_EQ(report.value(QStringLiteral("rooms")).toInt(), 3);
    // Milliseconds since the epoch exceed 32 bits, hence toInteger rather than toInt.
    EXPECT_GT(report.value(QStringLiteral("run_at_epoch_ms")).toInteger(), 0);
    for (const char* stage : {"keychain_ms", "mls_init_ms", "container_ms", "root_view_ms",
                              "database_open_ms", "rooms_query_ms", "models_filled_ms"}) {
        // Presence is asserted first because a missing value converts to 0, which would pass the
        // check below.
        ASSERT_TRUE(report.contains(QLatin1String(stage))) << stage;
        EXPECT_GE(report.value(QLatin1String(stage)).toDouble(), 0) << stage;
    }
}
