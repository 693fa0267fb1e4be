// The one picture intake of the photo paths (scaled reads, HEIC, pictures cut short), and what a
// path typed into the file dialog stands for.

#include "heic_sample.h"
#include "picture_samples.h"
#include "platform/file_dialog.h"
#include "platform/photo_picker.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// Sources lie directly in the temporary directory and the intake's output goes to its "tmp"
// subfolder, so leftovers can be counted without the sources getting in the way.
class PictureIntake : public ::testing::Test {
protected:
    QString at(const QString& name) const { return dir.filePath(name); }
    QString temp() const { return dir.filePath(QStringLiteral("tmp")); }
    // Also empty when the folder was never created, so an intake that fails early passes the
    // leftover checks too.
    QStringList tempFiles() const { return QDir(temp()).entryList(QDir::Files); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(PictureIntake, FitsEveryReadablePictureAsAJpegOfTheTemporaryFolder) {
    struct Case {
        const char* name;
        QSize size;
        QSize fitted;
    };
    // The longer side is brought down to 1024 and the other follows in proportion: 600 by 2400
    // gives 600 * 1024 / 2400 = 256 by 1024. A side of exactly 1024 stays as it is.
    const Case cases[] = {
        {"48mp.jpg", photo48Mp, QSize(1024, 768)},
        {"tall.png", QSize(600, 2400), QSize(256, 1024)},
        {"small.png", QSize(300, 200), QSize(300, 200)}, // never enlarged
        {"edge.webp", QSize(1024, 1024), QSize(1024, 1024)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = at(QString::fromLatin1(c.name));
        // Formats without a writer are skipped, but JPEG is required, since the intake itself must
        // produce it.
        if (!writePicture(source, c.size, Qt::darkGreen)) {
            ASSERT_FALSE(QString::fromLatin1(c.name).endsWith(".jpg")) << "no JPEG writer";
            continue; // a format this Qt cannot write
        }
        const PickedPhoto photo = fitPhotoAsJpeg(source, temp(), 1024, 90);
        EXPECT_EQ(photo.mimeType, QStringLiteral("image/jpeg"));
        EXPECT_EQ(QFileInfo(photo.path).absolutePath(), QFileInfo(temp()).absoluteFilePath());
        QImageReader reader(photo.path);
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        EXPECT_EQ(reader.size(), c.fitted);
        // Removing the one file returned lets the check after the loop show that the intake left
        // no other file.
        QFile::remove(photo.path);
    }
    EXPECT_TRUE(tempFiles().isEmpty());
}

TEST_F(PictureIntake, ReadsHeicThroughTheConverter) {
    // Encoding is needed just to make the sample, so without it the test is skipped and does not
    // fail.
    if (!canWriteHeic())
        GTEST_SKIP() << "this libheif cannot encode HEIC";
    QImage picture(1280, 960, QImage::Format_RGB32);
    picture.fill(Qt::darkMagenta);
    // The two names cover both suffixes and both letter cases. The picture shrinks by 0.8, from
    // 1280 by 960 to 1024 by 768.
    for (const char* name : {"IMG_1.heic", "IMG_2.HEIF"}) {
        SCOPED_TRACE(name);
        const QString source = at(QString::fromLatin1(name));
        ASSERT_TRUE(writeHeic(picture, source));
        const PickedPhoto photo = fitPhotoAsJpeg(source, temp(), 1024, 90);
        EXPECT_EQ(QImageReader(photo.path).size(), QSize(1024, 768));
        EXPECT_NO_THROW(checkPicture(source));
    }
}

// Both entry points, the fitting and the plain check, must report each bad source with the same
// exception type.
TEST_F(PictureIntake, APictureItCannotReadIsSaidSoAndLeavesNothingBehind) {
    ASSERT_TRUE(writePicture(at("whole.jpg"), QSize(1600, 1200), Qt::darkBlue));
    ASSERT_TRUE(writePicture(at("whole.png"), QSize(800, 600), Qt::darkRed));
    ASSERT_TRUE(writeCutShort(at("whole.jpg"), at("cut.jpg")));
    ASSERT_TRUE(writeCutShort(at("whole.jpg"), at("header-only.jpg"), 0.02));
    ASSERT_TRUE(writeCutShort(at("whole.png"), at("cut.png")));
    {
        // The enclosing block ends the life of both QFile objects, which flushes and closes them
        // before the loop reads the files.
        QFile text(at("notes.jpg"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not a picture at all");
        QFile heic(at("fake.heic"));
        ASSERT_TRUE(heic.open(QIODevice::WriteOnly));
        heic.write("not a HEIC either");
    }
    // Two of these have a picture's suffix but text inside, and missing.png is never written; a
    // missing file counts as unreadable too.
    for (const char* name :
         {"cut.jpg", "header-only.jpg", "cut.png", "notes.jpg", "fake.heic", "missing.png"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(fitPhotoAsJpeg(at(QString::fromLatin1(name)), temp(), 1024, 90), PictureUnreadable);
        EXPECT_THROW(checkPicture(at(QString::fromLatin1(name))), PictureUnreadable);
    }
    EXPECT_TRUE(tempFiles().isEmpty());
    // The uncut sources pass the same check, so the refusals above come from the cutting and not
    // from the samples.
    EXPECT_NO_THROW(checkPicture(at("whole.jpg")));
    EXPECT_NO_THROW(checkPicture(at("whole.png")));
}

TEST_F(PictureIntake, TheSizeSentIsTheHeadersWithoutDecoding) {
    ASSERT_TRUE(writePicture(at("48mp.jpg"), photo48Mp, Qt::gray));
    // The full size comes back, not one limited to 1024 as in the fitting.
    EXPECT_EQ(pictureSize(at("48mp.jpg")), photo48Mp);
    EXPECT_THROW(pictureSize(at("missing.jpg")), PictureUnreadable);
}

TEST(FileDialogPaths, ATypedPathIsAFolderToOpenOrTheFileChosen) {
    QTemporaryDir dir;
    const QString root = dir.path();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("Pictures/Trip")));
    for (const char* name : {"Pictures/a.png", "notes.txt"}) {
        QFile f(QDir(root).filePath(QString::fromLatin1(name)));
        // Opening for writing is enough to create the empty file; path resolution needs it to
        // exist, not to have content.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    using K = TypedPath::Kind;
    const auto open = FileDialogMode::OpenFile;
    const auto save = FileDialogMode::SaveFile;
    struct Case {
        QString typed;
        FileDialogMode mode;
        K kind;
        QString path; // relative to root; the home folder when it starts with "~"
    };
    // When opening, the target must exist. Outer spaces are dropped, a file URL is accepted and
    // ".." is folded away. When saving, the file may be new but its folder must exist, so
    // "nowhere/chats.zip" stands for nothing. A trailing slash asks for a folder, so "chats.zip/"
    // does not name a new file.
    const QList<Case> cases = {
        {"Pictures", open, K::folder, "Pictures"},
        {"Pictures/Trip/", open, K::folder, "Pictures/Trip"},
        {"Pictures/a.png", open, K::file, "Pictures/a.png"},
        {" notes.txt ", open, K::file, "notes.txt"},
        {root + "/Pictures/../notes.txt", open, K::file, "notes.txt"},
        {"file://" + root + "/notes.txt", open, K::file, "notes.txt"},
        {"missing.png", open, K::none, ""},
        {"", open, K::none, ""},
        {"~", open, K::folder, "~"},
        {"chats.zip", save, K::file, "chats.zip"},
        {"notes.txt", save, K::file, "notes.txt"}, // replaced when saved
        {"Pictures", save, K::folder, "Pictures"},
        {"nowhere/chats.zip", save, K::none, ""},
        {"chats.zip/", save, K::none, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const TypedPath got = resolveTypedPath(c.typed, root, c.mode);
        EXPECT_EQ(got.kind, c.kind);
        // For "~" the rest after the first character is empty, which leaves the home folder. An
        // empty expected path becomes a null QString, which compares equal to an empty one.
        const QString want = c.path.isEmpty()         ? QString()
                             : c.path.startsWith('~') ? QDir::homePath() + c.path.mid(1)
                                                      : QDir(root).filePath(c.path);
        EXPECT_EQ(got.path, want);
    }
}

TEST(FileDialogPaths, ADialogStartsInTheFirstFolderThatExists) {
    QTemporaryDir dir;
    EXPECT_EQ(startFolder({dir.filePath("gone"), dir.path()}), QUrl::fromLocalFile(dir.path()));
    // With no existing candidate, an empty string included, the home folder is the fallback.
    EXPECT_EQ(startFolder({dir.filePath("gone"), QString()}), QUrl::fromLocalFile(QDir::homePath()));
    FileDialogRequest request;
    request.currentFolder = QUrl::fromLocalFile(dir.filePath("gone"));
    // A session applies the same fallback to the folder in its request.
    EXPECT_EQ(FileDialogSession(request).folder(), QUrl::fromLocalFile(QDir::homePath()));
}

TEST(FileDialogPaths, OnlyTheFirstAnswerCounts) {
    FileDialogSession session(FileDialogRequest{});
    int finished = 0;
    // Connected without a context object, the lambda runs directly inside the emit, so the counter
    // is current when accept() or cancel() returns.
    QObject::connect(&session, &FileDialogSession::finished, [&] { ++finished; });
    session.accept({QStringLiteral("/a")});
    // The session is already answered, so this cancel and the second accept neither emit finished
    // again nor replace "/a".
    session.cancel();
    session.accept({QStringLiteral("/b")});
    EXPECT_EQ(finished, 1);
    // Must hold before the dereference below, so a missing answer ends the test here.
    ASSERT_TRUE(session.chosen());
    EXPECT_EQ(*session.chosen(), QStringList{QStringLiteral("/a")});
}
