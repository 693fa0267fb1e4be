// Finding and opening the library and the one-time initialisation. The initialisation is
// process-wide, and CTest runs every test here in a process of its own; run directly, a test that
// finds the bridge already initialised skips itself.

#include "core/mls/mls_bridge.h"
#include "core/mls/mls_client.h"
#include "core/mls/mls_errors.h"
#include "core/mls/mls_library_locator.h"
#include "core/mls/mls_quiz.h"
#include "fixture_control.h"
#include "mls_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test::mls;
using zeltavo::test::runTask;

namespace {

// Drives the one-time start of the bridge through success, refusal and failure, and checks what
// each outcome leaves behind. A bridge test picks a library through the locator's directory
// variable, runs init, then reads the error text and isInitialised. Once an init has succeeded a
// second one is refused, so within a test the failing attempts come before a successful one. The
// two locator tests at the end ask for directories alone and load nothing.
#define REQUIRE_FRESH_PROCESS()                                                                              \
    if (MlsBridge::isInitialised())                                                                          \
    GTEST_SKIP() << "needs a process in which the bridge was never initialised"

// Runs init to its end and hands back the text of the Error it throws. If init succeeds, the test
// is marked as failed and the empty result makes the caller's text searches fail as well.
QString initFailure() {
    try {
        runTask(MlsBridge::init());
    } catch (const Error& e) {
        return e.message();
    }
    ADD_FAILURE() << "init succeeded";
    return {};
}

// Every public operation refuses at once, before returning a task, while uninitialised.
void expectEveryOperationRefused() {
    // Takes the call as a closure so that the throw is seen at the call itself. The task is not
    // awaited: an operation that kept its error inside the task would reach ADD_FAILURE.
    const auto refused = [](auto&& call) {
        try {
            auto task = call();
            ADD_FAILURE() << "the operation returned a task";
        } catch (const MlsBridgeStateError& e) {
            // The message has to name both the state and the call that ends it.
            EXPECT_TRUE(e.message().contains(QStringLiteral("not been initialised"))) << e.what();
            EXPECT_TRUE(e.message().contains(QStringLiteral("MlsBridge::init"))) << e.what();
        }
    };
    refused([] { return MlsClient::open(QStringLiteral("/tmp/x"), QStringLiteral("d")); });
    refused([] { return MlsClient::openSealed(QStringLiteral("/tmp/x"), QStringLiteral("d"), "k"); });
    refused([] { return quizKeypair(); });
    refused([] { return quizNormalize(QStringLiteral("a")); });
    refused([] { return quizSeal("p", "k", "a"); });
    refused([] { return quizOpen("s", "k", "a"); });
    EXPECT_THROW(MlsBridge::api(), MlsBridgeStateError);
}

} // namespace

// Kept first: it relies on no library of that name being loaded in the process yet.
TEST(MlsInit, AFailedInitKeepsNothingAndMayRunAgain) {
    // This is a macro and not a function because GTEST_SKIP returns from the function it stands
    // in; inside a helper it would leave the helper and let the test run on.
    REQUIRE_FRESH_PROCESS();
    QTemporaryDir empty;
    QTemporaryDir broken;
    ASSERT_TRUE(empty.isValid() && broken.isValid());
    // The file bears the library's name, so the locator finds it and the loader is what rejects
    // it.
    QFile junk(broken.filePath(QStringLiteral("libzeltavo_mls.so")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a shared library");
    // Closing writes the buffered bytes out before the loader reads the file.
    junk.close();

    // Nothing anywhere: the text lists every place tried, in order.
    qputenv(MlsLibraryLocator::directoryVariable, QFile::encodeName(empty.path()));
    const QString notFound = initFailure();
    // The entry gives the full path and says that the file does not exist, which sets it apart
    // from the file below that exists but does not open.
    EXPECT_TRUE(notFound.contains(empty.filePath(QStringLiteral("libzeltavo_mls.so")) +
                                  QStringLiteral(" (development location): does not exist")))
        << notFound.toStdString();
    EXPECT_TRUE(notFound.contains(QStringLiteral("(bundled)"))) << notFound.toStdString();
    EXPECT_TRUE(notFound.contains(QStringLiteral("(loader search)"))) << notFound.toStdString();
    // indexOf gives -1 for a missing text, which would pass as the smaller value. The contains
    // checks above rule that out.
    EXPECT_LT(notFound.indexOf(QStringLiteral("development location")),
              notFound.indexOf(QStringLiteral("loader search")));
    EXPECT_FALSE(MlsBridge::isInitialised());

    // A development library that does not open fails at once, without searching further.
    qputenv(MlsLibraryLocator::directoryVariable, QFile::encodeName(broken.path()));
    // Init reads the variable again on this attempt: the text now speaks of the new directory, so
    // the first failure left no remembered choice.
    const QString unloadable = initFailure();
    EXPECT_TRUE(unloadable.contains(QStringLiteral("development location"))) << unloadable.toStdString();
    EXPECT_TRUE(unloadable.contains(QStringLiteral("could not be opened"))) << unloadable.toStdString();
    EXPECT_FALSE(unloadable.contains(QStringLiteral("bundled"))) << unloadable.toStdString();
    EXPECT_FALSE(MlsBridge::isInitialised());
    expectEveryOperationRefused();

    // The good library comes last, because after it the failures above could no longer be provoked
    // in this process.
    initBridgeFrom(ZELTAVO_TEST_MLS_FIXTURE_DIR);
    EXPECT_TRUE(MlsBridge::isInitialised());
}

TEST(MlsInit, OperationsBeforeInitFailAtOnce) {
    REQUIRE_FRESH_PROCESS();
    expectEveryOperationRefused();
    // The refused calls must not start the bridge as a side effect.
    EXPECT_FALSE(MlsBridge::isInitialised());
}

TEST(MlsInit, ALibraryOfAnotherInterfaceIsRefused) {
    REQUIRE_FRESH_PROCESS();
    qputenv(MlsLibraryLocator::directoryVariable, ZELTAVO_TEST_MLS_BAD_HASH_DIR);
    // The second round shows that a refusal leaves no half-finished state: it has to report the
    // same mismatch, not an attempt to initialise twice.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // A library with the wrong interface counts as a state error, while the missing entry in
        // the next test is an MlsLibraryError. failureOf fails the test if the type is another
        // one.
        const QString text = failureOf<MlsBridgeStateError>([] { runTask(MlsBridge::init()); });
        EXPECT_TRUE(text.contains(QStringLiteral("1488640037"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("12345"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("different interface versions"))) << text.toStdString();
        EXPECT_FALSE(MlsBridge::isInitialised());
        expectEveryOperationRefused();
    }
}

TEST(MlsInit, AMissingEntryFailsInitAndSaysWhichLibrary) {
    REQUIRE_FRESH_PROCESS();
    qputenv(MlsLibraryLocator::directoryVariable, ZELTAVO_TEST_MLS_NO_REGISTER_DIR);
    const QString text = failureOf<MlsLibraryError>([] { runTask(MlsBridge::init()); });
    // The library opens here and fails later, when its entries are looked up. The text names the
    // entry and the directory, since several places may hold a library of the same name.
    EXPECT_TRUE(text.contains(QStringLiteral("zeltavo_mls_register_post"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(ZELTAVO_TEST_MLS_NO_REGISTER_DIR))) << text.toStdString();
    EXPECT_FALSE(MlsBridge::isInitialised());
}

TEST(MlsInit, InitialisingTwiceFailsAndKeepsTheFirstLibrary) {
    REQUIRE_FRESH_PROCESS();
    initBridgeFrom(ZELTAVO_TEST_MLS_FIXTURE_DIR);
    ASSERT_TRUE(MlsBridge::isInitialised());

    // The variable now leads to a different library, so if the refused init had switched over, the
    // call at the end would not get the fixture's answer.
    qputenv(MlsLibraryLocator::directoryVariable, ZELTAVO_TEST_MLS_REAL_DIR);
    const QString text = failureOf<MlsBridgeStateError>([] { runTask(MlsBridge::init()); });
    EXPECT_TRUE(text.contains(QStringLiteral("must not be initialised twice"))) << text.toStdString();
    EXPECT_TRUE(MlsBridge::isInitialised());

    // Still the fixture that answers.
    FixtureControl fixture(ZELTAVO_TEST_MLS_FIXTURE_PATH);
    // The queued reply is the action byte 0, the length 16 as four little-endian bytes (10 00 00
    // 00) and the 16 bytes of text, 21 bytes in total.
    fixture.pushReply(reply(0, bstr("from the fixture")));
    // Normalising "x" could not give this text, so equality proves that the fixture answered.
    EXPECT_EQ(runTask(quizNormalize(QStringLiteral("x"))), QStringLiteral("from the fixture"));
    // The count stays at one: the refused init registered nothing a second time.
    EXPECT_EQ(fixture.lifecycle().registrations, 1);
}

TEST(MlsLocator, LooksInTheDevelopmentDirectoryOnlyWhenToldOrInADevelopmentBuild) {
    // The variable belongs to the whole process, so its value is kept here and written back at the
    // end.
    const QByteArray saved = qgetenv(MlsLibraryLocator::directoryVariable);
    qputenv(MlsLibraryLocator::directoryVariable, "/opt/mls-dev");
    EXPECT_EQ(MlsLibraryLocator::developmentDirectory(), QStringLiteral("/opt/mls-dev"));
    qunsetenv(MlsLibraryLocator::directoryVariable);
#ifdef NDEBUG
    // The branch follows the NDEBUG of this test's own compilation, so the test and the library
    // have to be built with the same setting.
    EXPECT_TRUE(MlsLibraryLocator::developmentDirectory().isEmpty())
        << "a release build loads nothing relative to the working directory";
#else
    EXPECT_EQ(MlsLibraryLocator::developmentDirectory(),
              QDir::current().absoluteFilePath(QStringLiteral("build/lib")));
#endif
    qputenv(MlsLibraryLocator::directoryVariable, saved);
}

TEST(MlsLocator, BundledLocationsAreBesideTheAppLibraryAndTheExecutable) {
    const QString exeDir = QCoreApplication::applicationDirPath();
    // The order counts, since the lists are compared element by element. cleanPath resolves the
    // dots in the text alone: /x/bin/../lib becomes /x/lib.
    const QStringList expected = {QDir::cleanPath(QStringLiteral(ZELTAVO_TEST_APP_DIR)),
                                  QDir::cleanPath(exeDir),
                                  QDir::cleanPath(exeDir + QStringLiteral("/../lib"))};
    EXPECT_EQ(MlsLibraryLocator::bundledDirectories(), expected);
}
