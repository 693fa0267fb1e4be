// Where the library is looked for, on each platform, and how a search through those places
// goes. macOS frameworks are opened by relative path, which the loader here resolves against the
// working directory: a test puts the fixture library at those paths in a directory of its own.

#include "core/mls/mls_errors.h"
#include "core/mls/mls_library_locator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zeltavo;
using Candidate = MlsLibraryCandidate;
using Kind = MlsLibraryCandidate::Kind;
using Platform = MlsLibraryLocator::Platform;

namespace {

// Checks the locator in two halves: candidates turns a platform and some directories into an
// ordered list, even for paths that do not exist, and open walks such a list and loads a library.
// The first test compares whole lists, so the macOS rules can be checked on another platform. The
// MacSearch tests then pass the macOS list to the real loader from a temporary working directory,
// place loadable or junk files in it, and read the outcome from openedAs or from the error text.
TEST(MlsLibraryLocator, CandidatesFollowThePlatformsSearchOrder) {
    const QString fw = QString::fromLatin1(MlsLibraryLocator::defaultFramework);
    // Spelled out here and not taken from the locator, so a change of this path there makes the
    // test fail.
    const QString mls = QStringLiteral("zeltavo_mls.framework/zeltavo_mls");
    // An empty development directory adds no entry and each bundled directory adds one. On macOS a
    // development directory and two bundled ones give 1 + 2 + 2 + 1 = 6 candidates; with neither,
    // the two frameworks and the loader search remain.
    const struct {
        const char* what;
        Platform platform;
        QString developmentDirectory;
        QStringList bundled;
        QList<Candidate> expected;
    } cases[] = {
        {"macOS, everything",
         Platform::macOS,
         "/dev/mls",
         {"/app/lib", "/app/bin"},
         {{Kind::development, "/dev/mls/libzeltavo_mls.dylib"},
          {Kind::defaultFramework, fw},
          {Kind::mlsFramework, mls},
          {Kind::bundled, "/app/lib/libzeltavo_mls.dylib"},
          {Kind::bundled, "/app/bin/libzeltavo_mls.dylib"},
          {Kind::loaderSearch, "libzeltavo_mls.dylib"}}},
        {"macOS, a shipped application",
         Platform::macOS,
         "",
         {},
         {{Kind::defaultFramework, fw},
          {Kind::mlsFramework, mls},
          {Kind::loaderSearch, "libzeltavo_mls.dylib"}}},
        {"elsewhere, everything",
         Platform::other,
         "/dev/mls",
         {"/app/lib"},
         {{Kind::development, "/dev/mls/libzeltavo_mls.so"},
          {Kind::bundled, "/app/lib/libzeltavo_mls.so"},
          {Kind::loaderSearch, "libzeltavo_mls.so"}}},
        {"elsewhere, nothing but the loader",
         Platform::other,
         "",
         {},
         {{Kind::loaderSearch, "libzeltavo_mls.so"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QList<Candidate> got =
            MlsLibraryLocator::candidates(c.platform, c.developmentDirectory, c.bundled);
        // A fatal check, because the loop below indexes both lists by the size of the first.
        ASSERT_EQ(got.size(), c.expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            // Compared as integers so that a mismatch prints readable values.
            EXPECT_EQ(int(got[i].kind), int(c.expected[i].kind)) << i;
            EXPECT_EQ(got[i].path, c.expected[i].path) << i;
        }
    }
}

// The macOS search run here: the first place that opens wins, a development library that does
// not open ends the search, and a failure lists every place in order.
class MacSearch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid() && dev.isValid());
        // The working directory is shared by the whole process, so it is noted before the change
        // and put back in TearDown.
        saved = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(work.path()));
    }
    // Runs before the members are destroyed, so the temporary directory is no longer the current
    // one when it is removed.
    void TearDown() override { QDir::setCurrent(saved); }

    // Puts a copy of the fixture library or a junk file at the path. A relative path lands in the
    // temporary working directory, while devLibrary is absolute and lands in dev. QFile::copy does
    // not overwrite, so a test can place a loadable file at a path once.
    void place(const QString& path, bool loadable) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (loadable) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(ZELTAVO_TEST_MLS_FIXTURE_PATH), path));
        } else {
            QFile junk(path);
            ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
            junk.write("not a library");
        }
    }
    // No bundled directories are passed, which leaves four places: development, default framework,
    // MLS framework and loader search.
    QList<Candidate> search() const { return MlsLibraryLocator::candidates(Platform::macOS, dev.path(), {}); }
    // The name follows the macOS list, although the file placed there is the fixture built for the
    // platform running the test.
    QString devLibrary() const { return dev.filePath(QStringLiteral("libzeltavo_mls.dylib")); }

    QTemporaryDir work;
    QTemporaryDir dev;
    QString saved;
};

TEST_F(MacSearch, NothingAnywhereListsEveryPlaceInOrder) {
    try {
        MlsLibraryLocator::open(search());
        FAIL() << "opened";
    } catch (const MlsLibraryError& e) {
        const QString text = e.message();
        // This dev is an offset and hides the directory member of the same name; devLibrary still
        // reads the member.
        const qsizetype dev =
            text.indexOf(devLibrary() + QStringLiteral(" (development location): does not exist"));
        // The framework entries are matched only up to the colon, leaving the reason after it
        // open.
        const qsizetype fw = text.indexOf(QStringLiteral("(default framework): "));
        const qsizetype mls =
            text.indexOf(QStringLiteral("zeltavo_mls.framework/zeltavo_mls (MLS framework): "));
        // The first offset must be found and the others must be greater, so the two later checks
        // also prove that their texts are present.
        EXPECT_GE(dev, 0) << text.toStdString();
        EXPECT_GT(fw, dev) << text.toStdString();
        EXPECT_GT(mls, fw) << text.toStdString();
    }
}

TEST_F(MacSearch, TheFirstPlaceThatOpensWins) {
    const QString fw = QString::fromLatin1(MlsLibraryLocator::defaultFramework);
    const QString mls = QString::fromLatin1(MlsLibraryLocator::mlsFramework);
    // Each step adds a place earlier in the search than the last one.
    place(mls, true);
    // openedAs joins the path as it was tried and the kind of place, which tells the candidates
    // apart although they are copies of one library.
    EXPECT_EQ(MlsLibraryLocator::open(search()).openedAs, mls + QStringLiteral(" (MLS framework)"));
    place(fw, true);
    EXPECT_EQ(MlsLibraryLocator::open(search()).openedAs, fw + QStringLiteral(" (default framework)"));
    // The files placed before stay where they are, so the development library has to win against
    // two others that would also open.
    place(devLibrary(), true);
    EXPECT_EQ(MlsLibraryLocator::open(search()).openedAs,
              devLibrary() + QStringLiteral(" (development location)"));
}

TEST_F(MacSearch, ADevelopmentLibraryThatDoesNotOpenStopsTheSearch) {
    // A framework that would open is available, so the failure below comes from stopping the
    // search and not from a lack of further places.
    place(QString::fromLatin1(MlsLibraryLocator::mlsFramework), true);
    place(devLibrary(), false);
    try {
        MlsLibraryLocator::open(search());
        FAIL() << "opened";
    } catch (const MlsLibraryError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("could not be opened"))) << e.what();
        EXPECT_FALSE(e.message().contains(QStringLiteral("framework"))) << e.what();
    }
}

} // namespace
