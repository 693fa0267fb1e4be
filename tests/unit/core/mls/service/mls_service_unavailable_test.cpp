// The native library absent: the bridge never initialises, and every operation gives its
// fixed answer without it. Rotation still starts, with no key packages.

#include "core/config.h"
#include "core/mls/mls_bridge.h"
#include "core/mls/mls_library_locator.h"
#include "core/mls/rekey_service.h"
#include "http_fixture.h"
#include "service_support.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <functional>

using namespace zeltavo;
using namespace zeltavo::test;
using namespace zeltavo::test::mls;

namespace {

// Every test here starts with the library directory variable pointing at an empty folder, so the
// first call that needs the library finds nothing to load. The table below then runs single
// operations in that state, while the later tests look at what stays on disk, at recovery after a
// wipe and at key rotation. Members are built before SetUp runs, so the variable must be in place
// by the first service call, not by the time the service is constructed.
class MlsServiceUnavailableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so nothing goes on with a folder
        // that could not be made.
        ASSERT_TRUE(empty.isValid());
        // Needs a process in which the library was never loaded (CTest gives each test one).
        if (MlsBridge::isInitialised())
            GTEST_SKIP() << "the bridge was initialised earlier in this process";
        qputenv(MlsLibraryLocator::directoryVariable, QFile::encodeName(empty.path()));
    }

    // Declared before the device, so it is destroyed after it, and the folder exists as long as
    // the service does.
    QTemporaryDir empty;
    Device alice{kAlice};
};

// One row per operation: what it gives while the library is missing.
struct Row {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Turns whatever the operation returns into text, so booleans, optionals, lists and void tasks
    // fit one table.
    std::function<QString(MlsService&)> run;
    const char* answer;
};

QString shown(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
// Tells only whether a value is present. Its content doesn't matter here, since each optional is
// expected to be empty.
template <typename T> QString shownOptional(const std::optional<T>& v) {
    return v ? QStringLiteral("some") : QStringLiteral("none");
}
// Stands in for the result of a void task. Getting as far as this call shows that the task
// finished without throwing.
QString done() {
    return QStringLiteral("done");
}

// The name and answer pointers refer to string literals, so they stay valid when the rows are
// copied into the test parameters. Each row becomes a separate test with a fresh device, so the
// order of the rows has no effect.
const Row kRows[] = {
    {"available", [](MlsService& s) { return shown(runTask(s.available())); }, "false"},
    {"isEncrypted", [](MlsService& s) { return shown(runTask(s.isEncrypted(kRoom))); }, "false"},
    {"setupCreatedRoom",
     [](MlsService& s) {
         runTask(s.setupCreatedRoom(kRoom));
         return done();
     },
     "done"},
    {"joinFromWelcome",
     [](MlsService& s) { return shown(runTask(s.joinFromWelcome(kRoom, QStringLiteral("AAAA")))); }, "false"},
    {"discardGroup",
     [](MlsService& s) {
         runTask(s.discardGroup(kRoom));
         return done();
     },
     "done"},
    {"listMembers", [](MlsService& s) { return QString::number(runTask(s.listMembers(kRoom)).size()); }, "0"},
    {"addMember",
     [](MlsService& s) { return shownOptional(runTask(s.addMember(kRoom, QStringLiteral("AAAA")))); },
     "none"},
    {"removeMember", [](MlsService& s) { return shownOptional(runTask(s.removeMember(kRoom, kBob))); },
     "none"},
    {"mergePending",
     [](MlsService& s) {
         runTask(s.mergePending(kRoom));
         return done();
     },
     "done"},
    {"clearPending",
     [](MlsService& s) {
         runTask(s.clearPending(kRoom));
         return done();
     },
     "done"},
    {"keyPackageInfo",
     [](MlsService& s) { return shownOptional(runTask(s.keyPackageInfo(QStringLiteral("AAAA")))); }, "none"},
    {"createKeyPackageB64", [](MlsService& s) { return shownOptional(runTask(s.createKeyPackageB64())); },
     "none"},
    {"createKeyPackagesB64", [](MlsService& s) { return shownOptional(runTask(s.createKeyPackagesB64())); },
     "none"},
    {"signingPublicKeyB64", [](MlsService& s) { return shownOptional(runTask(s.signingPublicKeyB64())); },
     "none"},
    {"signB64", [](MlsService& s) { return shownOptional(runTask(s.signB64("x"))); }, "none"},
    {"encryptPayload",
     [](MlsService& s) {
         // The one row where the expected outcome is an exception. A normal return gives
         // "encrypted" and fails the comparison, and an exception of another type is not caught
         // here, so it fails the test too.
         try {
             runTask(s.encryptPayload(kRoom, {}));
             return QStringLiteral("encrypted");
         } catch (const MlsUnavailableError& e) {
             return e.message();
         }
     },
     "mls unavailable"},
    {"decryptContent",
     [](MlsService& s) {
         // The envelope comes back with its v and alg intact and only the payload replaced:
         // {"ct":"AAAA"} becomes {"type":"undecryptable"}.
         return QString::fromUtf8(
             runTask(s.decryptContent(kRoom, 1,
                                      parse(QByteArray(R"({"v":2,"alg":"mls10","payload":{"ct":"AAAA"}})"))))
                 .toJson());
     },
     R"({"v":2,"alg":"mls10","payload":{"type":"undecryptable"}})"},
    {"wipeLocalState",
     [](MlsService& s) {
         // A wipe also makes the next use look for the library again. The folder is still empty,
         // so the second round must end like the first.
         runTask(s.wipeLocalState());
         return done();
     },
     "done"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row.
// Without it, failures would show the row as raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from the fixture.
class UnavailableRowTest : public MlsServiceUnavailableTest, public ::testing::WithParamInterface<Row> {};

TEST_P(UnavailableRowTest, AnswersWithoutTheLibrary) {
    const Row& row = GetParam();
    // Twice: the first use tries to open, the second answers from the unavailable state.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(row.run(*alice.service), QString::fromUtf8(row.answer)) << "round " << round;
    // The same counter reaches 1 in the wipe test once the library opens, so zero here means that
    // neither round got that far.
    EXPECT_EQ(alice.counts->total(), 0);
    EXPECT_FALSE(MlsBridge::isInitialised());
}

// The generator gives readable names, such as
// Rows/UnavailableRowTest.AnswersWithoutTheLibrary/addMember, which can be used in a filter.
INSTANTIATE_TEST_SUITE_P(Rows, UnavailableRowTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MlsServiceUnavailableTest, CachesAreLeftAloneAndNothingIsWritten) {
    runTask(alice->discardGroup(kRoom));
    EXPECT_FALSE(runTask(alice->isEncrypted(kRoom)));
    EXPECT_TRUE(alice.keychain->entries().isEmpty());
    EXPECT_FALSE(QDir(alice.support() + QStringLiteral("/mls")).exists());
}

TEST_F(MlsServiceUnavailableTest, InboxFileIsUsedWhileTheLibraryIsMissing) {
    // The file name joins the room and the message number, so it must match the 3 passed to
    // decryptContent below.
    const QString path = alice.support() + QStringLiteral("/mls_inbox/") + kRoom + QStringLiteral("_3.json");
    ASSERT_TRUE(writeFile(path, R"({"type":"image","path":"/uploads/x"})"));
    const QJsonObject content = parse(QByteArray(R"({"v":2,"alg":"mls10","payload":{"ct":"AAAA"}})"));
    // The file's JSON becomes the payload, while v and alg come from the content that was passed
    // in.
    EXPECT_EQ(runTask(alice->decryptContent(kRoom, 3, content)).toJson(),
              QByteArray(R"({"v":2,"alg":"mls10","payload":{"type":"image","path":"/uploads/x"}})"));
    // Reading the inbox file uses it up, so the same call made again has no source left and falls
    // back to undecryptable.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(runTask(alice->decryptContent(kRoom, 3, content)).toJson(),
              QByteArray(R"({"v":2,"alg":"mls10","payload":{"type":"undecryptable"}})"));
}

TEST_F(MlsServiceUnavailableTest, WipeResetsSoTheNextUseTriesAgain) {
    // Made beforehand, so that its absence after the wipe proves a removal.
    ASSERT_TRUE(QDir().mkpath(alice.support() + QStringLiteral("/mls_inbox")));
    // This failed attempt puts the service in its unavailable state. Without it, the success at
    // the end would say nothing about the reset.
    EXPECT_FALSE(runTask(alice->available()));
    runTask(alice->wipeLocalState());
    EXPECT_FALSE(QDir(alice.support() + QStringLiteral("/mls_inbox")).exists());
    // The library is there now: the reset service tries again and opens.
    qputenv(MlsLibraryLocator::directoryVariable, QByteArray(ZELTAVO_TEST_MLS_REAL_DIR));
    EXPECT_TRUE(runTask(alice->available()));
    EXPECT_EQ(alice.counts->total(), 1);
}

TEST_F(MlsServiceUnavailableTest, RotationStartsWithoutKeyPackages) {
    HttpFixture fixture;
    // The override is global to the process, so the last line of the test clears it for whatever
    // runs next.
    Config::overrideHostForTesting(fixture.hostAndPort());
    // Queued before start, because the request made there needs an answer waiting. The "tier_a" in
    // it is what needsApproval is checked against.
    fixture.enqueue(CannedResponse::json(200, R"({"rotation":{"id":"r-1"},"auth":"tier_a"})"));
    RekeyService rekey(ApiClient(sessionFor(kAlice)), alice.service, {});
    const RekeyStarted started = runTask(rekey.start(QStringLiteral("bmV3LWtleQ==")));
    EXPECT_EQ(started.id(), QStringLiteral("r-1"));
    EXPECT_TRUE(started.needsApproval());
    // Missing key packages are sent as an empty array, not as null or a left-out field. The body
    // is compared byte for byte, so field order and spacing count as well.
    EXPECT_EQ(fixture.last().body, QByteArray(R"({"new_public_key":"bmV3LWtleQ==","key_packages":[]})"));
    Config::overrideHostForTesting(std::nullopt);
}

} // namespace
