// Received files: only the types rooms accept for sending reach another application; anything
// else is only saved to the download folder under a safe, unique name.
#include "platform/file_opener.h"
#include "run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::runTask;

namespace {

// Keeps the cache and the download folder under one temporary root and replaces the launcher with
// a recorder, so no application starts and a test can compare what was launched with what was
// saved.
class FileOpenerTest : public ::testing::Test {
protected:
    // A received file in the cache folder, named as the media path names it.
    QString cached(const QString& name, const QByteArray& bytes = "payload") {
        QDir().mkpath(root.filePath("cache"));
        const QString path = root.filePath("cache/" + name);
        QFile file(path);
        // An EXPECT, since gtest's ASSERT macros return void and cannot be used in a function that
        // returns a QString.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The QFile is closed as it goes out of scope here, so the bytes are on disk before an
        // opener reads them.
        return path;
    }
    FileOpener opener(bool launcherAnswers = true) {
        // The lambda holds the fixture's pointer, so the opener must not outlive the test. It
        // records each path before it answers, so a refused launch is recorded too.
        return FileOpener(downloads(), [this, launcherAnswers](const QUrl& url) {
            launched << url.toLocalFile();
            return launcherAnswers;
        });
    }
    QString downloads() const { return root.filePath("Downloads"); }
    // A folder that does not exist yet lists as empty, so this works before anything has been
    // saved.
    QStringList saved() const { return QDir(downloads()).entryList(QDir::Files, QDir::Name); }

    QTemporaryDir root;
    QStringList launched;
};

// The type comes from the cached file, not from the name shown: f5.desktop displayed as
// invoice.pdf is not opened, and its copy is called invoice.desktop.
TEST_F(FileOpenerTest, OnlyAllowListedTypesAreOpenedTheRestIsSaved) {
    using Kind = ReceivedFileOutcome::Kind;
    const struct Case {
        const char* what;
        QString cachedName;
        QString displayName;
        Kind kind;
        // Left empty where the row does not fix the saved name.
        QString savedName; // for Saved
    } cases[] = {
        {"a document", "f1.pdf", "Report.pdf", Kind::Opened, {}},
        {"a picture in upper case", "f2.PNG", "Cat.PNG", Kind::Opened, {}},
        {"a shell script", "f3.sh", "run.sh", Kind::Saved, "run.sh"},
        {"a program", "f4.exe", "setup.exe", Kind::Saved, "setup.exe"},
        {"a desktop entry named as a document", "f5.desktop", "invoice.pdf", Kind::Saved, "invoice.desktop"},
        {"no extension", "f6", "README", Kind::Saved, "README"},
        {"a name that climbs out of the folder", "f7.sh", "../../.bashrc.sh", Kind::Saved, {}},
        {"a double extension ending in a program", "f8.pdf.exe", "bill.pdf.exe", Kind::Saved, "bill.pdf.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share the fixture: the launch list is cleared for each, while saved files pile
        // up, which is why the listing is taken before the call.
        launched.clear();
        const QString path = cached(c.cachedName);
        const QStringList before = saved();
        const ReceivedFileOutcome outcome = runTask(opener().openReceived(path, c.displayName));
        EXPECT_EQ(outcome.kind, c.kind);
        if (c.kind == Kind::Opened) {
            EXPECT_EQ(outcome.path, path);
            // The launcher gets the cached file itself, not a copy.
            EXPECT_EQ(launched, QStringList{path});
            EXPECT_EQ(saved(), before);
            continue;
        }
        EXPECT_TRUE(launched.isEmpty()) << "nothing but an allow-listed type reaches another application";
        const QFileInfo copy(outcome.path);
        // The copy must lie directly in the download folder, which is what holds
        // "../../.bashrc.sh" inside it.
        EXPECT_EQ(copy.absolutePath(), QFileInfo(downloads()).absoluteFilePath());
        if (!c.savedName.isEmpty()) {
            EXPECT_EQ(copy.fileName(), c.savedName);
        }
        QFile file(outcome.path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "payload");
        EXPECT_TRUE(QFileInfo::exists(path)) << "the cached file stays";
    }
}

// The number goes before the extension, so the second "tool.sh" becomes "tool (1).sh" and keeps
// its type.
TEST_F(FileOpenerTest, ASavedNameThatIsTakenIsNumberedAndNothingIsOverwritten) {
    const QString first = cached("a.sh", "first");
    const QString second = cached("b.sh", "second");
    const QString third = cached("c.sh", "third");
    const FileOpener files = opener();
    EXPECT_EQ(QFileInfo(runTask(files.openReceived(first, "tool.sh")).path).fileName(), "tool.sh");
    EXPECT_EQ(QFileInfo(runTask(files.openReceived(second, "tool.sh")).path).fileName(), "tool (1).sh");
    EXPECT_EQ(QFileInfo(runTask(files.openReceived(third, "tool.sh")).path).fileName(), "tool (2).sh");
    QFile kept(QDir(downloads()).filePath("tool.sh"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "first");
}

// The type is allowed, so the launcher is asked exactly once; its false answer becomes NoOpener.
TEST_F(FileOpenerTest, AnOpenableFileNoApplicationTakesIsReportedAsSuch) {
    const QString path = cached("f.txt");
    const ReceivedFileOutcome outcome = runTask(opener(false).openReceived(path, "notes.txt"));
    EXPECT_EQ(outcome.kind, ReceivedFileOutcome::Kind::NoOpener);
    EXPECT_EQ(launched, QStringList{path});
}

// The .sh name leads to the saving path, where the missing source must surface as an exception
// through runTask and leave no partial file.
TEST_F(FileOpenerTest, AMissingFileFailsAndSavesNothing) {
    EXPECT_ANY_THROW(runTask(opener().openReceived(root.filePath("cache/gone.sh"), "gone.sh")));
    EXPECT_TRUE(saved().isEmpty());
}

} // namespace
