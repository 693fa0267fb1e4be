// The app's file dialog in every theme and mode: a folder of pictures with a subfolder, one row
// chosen, and a long name that keeps clear of its size.

#include "platform/file_dialog.h"
#include "screenshot.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

// The list must hold exactly four rows: the three files written here plus the subfolder. The files
// have sizes but no picture data, so only names and sizes matter to the picture.
TEST(FileDialogScreenshots, AFolderOfPicturesWithOneChosen) {
    // A fixed path, so that the header reads the same on every run.
    const QString folder = QDir::tempPath() + QStringLiteral("/zeltavo-dialog-shot/Pictures");
    // A run that stopped at a failed ASSERT never reached the removal at the end, so its leftovers
    // go first; a stray file would change the row count.
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Trip to the coast")));
    const QList<std::pair<QString, qint64>> files = {
        {QStringLiteral("holiday.jpg"), 733000},
        {QStringLiteral("sunset.png"), 5546},
        {QStringLiteral("a very long name of a photo taken on the trip on 14 July 2026.jpg"), 2400000},
    };
    for (const auto& [name, size] : files) {
        QFile f(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // resize sets the length without writing any content, which is all the size column needs.
        ASSERT_TRUE(f.resize(size));
    }
    FileDialogRequest request;
    request.nameFilters = {QStringLiteral("*.jpg"), QStringLiteral("*.png")};
    request.currentFolder = QUrl::fromLocalFile(folder);
    // The scene gets only a raw pointer to this session, so the session has to live until the
    // comparison is over.
    FileDialogSession session(request);
    const ScreenshotScene scene{"file_dialog_pictures",
                                R"(Item {
            id: frame
            width: 424; height: 624
            readonly property QtObject texts: catalog
            ZFileDialog {
                id: dialog
                catalog: frame.texts
                Component.onCompleted: {
                    dialog.run(request)
                    dialog.tapRow(request.folder.toString().replace("file://", "") + "/holiday.jpg",
                                  request.folder + "/holiday.jpg", false)
                }
            }
        })",
                                QSize(440, 640),
                                [](QQuickItem* frame) {
                                    // The scene counts as ready once the dialog is open and its
                                    // list is filled: 1 subfolder + 3 files = 4. Either lookup may
                                    // still give null, hence the checks before reading properties.
                                    QObject* dialog =
                                        frame->findChild<QObject*>(QStringLiteral("appFileDialog"));
                                    QObject* list =
                                        frame->findChild<QObject*>(QStringLiteral("fileDialogList"));
                                    return dialog && dialog->property("opened").toBool() && list &&
                                           list->property("count").toInt() == 4;
                                },
                                {{"request", QVariant::fromValue<QObject*>(&session)}}};
    EXPECT_TRUE(matchesReferenceInEveryTheme(scene));
    QDir(QDir::tempPath() + QStringLiteral("/zeltavo-dialog-shot")).removeRecursively();
}
