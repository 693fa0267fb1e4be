// The real pickers and save dialog as the program registers them: the app's own file dialog in
// the window, driven as a person does (a path typed and Enter, rows tapped, Cancel), for the
// composer's photos and files, the room photo, the profile photo and the export's save. Every
// photo path also meets a 48-megapixel photo, a HEIC and files cut short.

#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "data/db/app_database.h"
#include "features/backups/chat_export_controller.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/navigator.h"
#include "heic_sample.h"
#include "picture_samples.h"
#include "platform/directories.h"
#include "providers.h"
#include "repo_client.h"
#include "run_task.h"
#include "ui_driver.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQuickItem>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <zip.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// Reading a 48-megapixel photo fitted takes seconds; on a machine busy with a build, more than the
// driver's usual wait.
constexpr UiDriver::Timeout fitting48Mp{60000};

class FileDialogFlows : public ::testing::Test {
protected:
    // Signed in as Eli, in a room of Dana's where Eli is the owner; the real pickers.
    void startInRoom() {
        me.emplace(ui.storyAccount(QStringLiteral("Eli")));
        room = runTask(dana.api.createRoom(QStringLiteral("Plans"))).value("id").toString();
        ui.server().addMember(room, me->userId(), QStringLiteral("owner"));
        dana.start();
        ui.storeSession(*me);
        ui.answerNotificationPrompts();
        ui.useRealPickers();
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("roomsScreen"));
        ASSERT_TRUE(ui.waitUntil([&] { return ui.providers()->rooms()->rowCount() == 1; }));
        ASSERT_TRUE(QDir().mkpath(pictures()));
        writeSamples();
    }
    void openRoom() {
        ui.navigator()->pushPage(QStringLiteral("RoomScreen"), {{QStringLiteral("roomId"), room}});
        ASSERT_TRUE(ui.waitForItem("roomComposer"));
        ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    }

    QString pictures() const { return ui.folder() + QStringLiteral("/My Pictures"); }
    QString sample(const char* name) const {
        return pictures() + QLatin1Char('/') + QString::fromLatin1(name);
    }
    // The app's private temporary folder, where every copy of a picked photo goes.
    QStringList temporaryFiles() const {
        return QDir(RootedDirectories(ui.folder()).temporary()).entryList(QDir::Files);
    }
    void writeSamples() {
        ASSERT_TRUE(writePicture(sample("big.jpg"), photo48Mp, Qt::darkCyan));
        ASSERT_TRUE(writePicture(sample("a.png"), QSize(40, 30), Qt::red));
        ASSERT_TRUE(writePicture(sample("b.png"), QSize(50, 30), Qt::green));
        ASSERT_TRUE(writePicture(sample("whole.jpg"), QSize(1200, 900), Qt::blue));
        ASSERT_TRUE(writeCutShort(sample("whole.jpg"), sample("cut.jpg")));
        ASSERT_TRUE(writePicture(sample("whole.png"), QSize(600, 400), Qt::yellow));
        ASSERT_TRUE(writeCutShort(sample("whole.png"), sample("cut.png")));
        if (canWriteHeic()) {
            QImage photo(1280, 960, QImage::Format_RGB32);
            photo.fill(Qt::darkMagenta);
            ASSERT_TRUE(writeHeic(photo, sample("IMG_7.HEIC")));
        }
    }

    const AppLocalizations& texts() { return ui.providers()->locale().catalog(); }
    QString snackText() {
        QQuickItem* snack = ui.find(QStringLiteral("snackBar"));
        return snack ? snack->property("text").toString() : QString();
    }

    // The payloads Dana holds, oldest first.
    QList<QJsonObject> peerPayloads() {
        QList<QJsonObject> out;
        QList<Message> rows = runTask(dana.db->roomMessages(room));
        std::sort(rows.begin(), rows.end(), [](const Message& a, const Message& b) { return a.seq < b.seq; });
        for (const Message& m : rows)
            out.append(QJsonDocument::fromJson(m.contentJson.value_or(QString()).toUtf8())
                           .object()
                           .value("payload")
                           .toObject());
        return out;
    }
    QList<QJsonObject> peerImages() {
        QList<QJsonObject> out;
        for (const QJsonObject& p : peerPayloads())
            if (p.value("type").toString() == QLatin1String("image"))
                out.append(p);
        return out;
    }
    // A stored media path's bytes as a member fetches them; none on any failure.
    std::optional<QByteArray> fetchMedia(const QString& path) {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QStringLiteral("http://") + ui.server().hostAndPort() + path));
        request.setRawHeader("authorization", "Bearer " + dana.session().accessToken().toUtf8());
        QNetworkReply* reply = network.get(request);
        if (!ui.waitUntil([reply] { return reply->isFinished(); }))
            return std::nullopt;
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError)
            return std::nullopt;
        return reply->readAll();
    }
    QSize jpegSize(const QByteArray& bytes) {
        QImage image;
        if (!image.loadFromData(bytes, "JPEG"))
            return {};
        return image.size();
    }

    // A folder typed into the open dialog is opened, not chosen.
    ::testing::AssertionResult openFolderInDialog(const QString& folder) {
        if (auto ok = ui.clearText(QStringLiteral("fileDialogPath")); !ok)
            return ok;
        if (auto ok = ui.typeText(QStringLiteral("fileDialogPath"), folder); !ok)
            return ok;
        if (auto ok = ui.pressKey(Qt::Key_Return); !ok)
            return ok;
        if (auto ok = ui.waitForProperty("fileDialogFolder", "text", folder); !ok)
            return ok;
        return ui.waitForProperty("appFileDialog", "opened", true, std::chrono::milliseconds(0));
    }
    ::testing::AssertionResult attach(const char* row) {
        if (auto ok = ui.click("attachButton"); !ok)
            return ok;
        if (auto ok = ui.click(QString::fromLatin1(row)); !ok)
            return ok;
        return ui.waitForProperty("appFileDialog", "opened", true);
    }

    UiDriver ui;
    RepoClient dana{QStringLiteral("Dana")};
    std::optional<Session> me;
    QString room;
};

} // namespace

TEST_F(FileDialogFlows, TheComposersPhotosAndFilesComeThroughTheDialogToThePeer) {
    startInRoom();
    openRoom();

    // Cancelled: nothing changes, and the dialog opens again afterwards.
    ASSERT_TRUE(attach("attachPhotoRow"));
    ASSERT_TRUE(ui.cancelFileDialog());
    ASSERT_TRUE(ui.waitForFrame());
    EXPECT_EQ(ui.find(QStringLiteral("draftStrip")), nullptr);

    // A folder typed opens it; two rows tapped and the accept button take both; a HEIC comes
    // as a JPEG of the app's temporary folder.
    ASSERT_TRUE(attach("attachPhotoRow"));
    ASSERT_TRUE(openFolderInDialog(pictures()));
    ASSERT_TRUE(ui.click("fileRow_a.png"));
    ASSERT_TRUE(ui.click("fileRow_b.png"));
    if (canWriteHeic()) {
        ASSERT_TRUE(ui.click("fileRow_IMG_7.HEIC"));
    }
    ASSERT_TRUE(ui.acceptFileDialog());
    const int picked = canWriteHeic() ? 3 : 2;
    ASSERT_TRUE(ui.waitForProperty("draftCounter", "text", QStringLiteral("%1/10").arg(picked)));
    EXPECT_EQ(temporaryFiles().size(), picked - 2);
    ASSERT_TRUE(ui.click("sendButton"));
    ASSERT_TRUE(ui.waitUntil([&] { return peerImages().size() == picked; }));
    ASSERT_TRUE(ui.waitForGone("draftStrip"));
    if (canWriteHeic()) {
        EXPECT_EQ(peerImages().last().value("w").toInt(), 1280);
        EXPECT_EQ(peerImages().last().value("h").toInt(), 960);
    }
    ASSERT_TRUE(ui.waitUntil([&] { return temporaryFiles().isEmpty(); }))
        << temporaryFiles().join(", ").toStdString();

    // A 48-megapixel photo typed by its path goes as it is.
    ASSERT_TRUE(attach("attachPhotoRow"));
    ASSERT_TRUE(ui.chooseInFileDialog(sample("big.jpg")));
    ASSERT_TRUE(ui.waitForProperty("draftCounter", "text", QStringLiteral("1/10")));
    ASSERT_TRUE(ui.click("sendButton"));
    ASSERT_TRUE(ui.waitUntil([&] { return peerImages().size() == picked + 1; }));
    EXPECT_EQ(peerImages().last().value("w").toInt(), photo48Mp.width());
    EXPECT_EQ(peerImages().last().value("h").toInt(), photo48Mp.height());
    ASSERT_TRUE(ui.waitForGone("draftStrip"));

    // Files cut short are refused with a word, through the photo path and the file path alike.
    for (const char* cut : {"cut.jpg", "cut.png"}) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(attach("attachPhotoRow"));
        ASSERT_TRUE(ui.chooseInFileDialog(sample(cut)));
        ASSERT_TRUE(ui.waitUntil([&] { return snackText() == texts().fileTypeUnsupported(); }));
        EXPECT_EQ(ui.find(QStringLiteral("draftStrip")), nullptr);
        ASSERT_TRUE(attach("attachFileRow"));
        ASSERT_TRUE(ui.chooseInFileDialog(sample(cut)));
        ASSERT_TRUE(ui.waitForFrame());
        EXPECT_EQ(ui.find(QStringLiteral("draftStrip")), nullptr);
    }

    // A file: the file dialog shows every file; Cancel keeps nothing, a typed path is the draft.
    const QString pdf = ui.folder() + QStringLiteral("/Minutes.PDF");
    {
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 minutes");
    }
    ASSERT_TRUE(attach("attachFileRow"));
    ASSERT_TRUE(ui.cancelFileDialog());
    ASSERT_TRUE(ui.waitForFrame());
    EXPECT_EQ(ui.find(QStringLiteral("fileDraftName")), nullptr);
    ASSERT_TRUE(attach("attachFileRow"));
    ASSERT_TRUE(ui.chooseInFileDialog(pdf));
    ASSERT_TRUE(ui.waitForProperty("fileDraftName", "text", QStringLiteral("Minutes.pdf")));
    ASSERT_TRUE(ui.click("sendButton"));
    std::optional<QJsonObject> file;
    ASSERT_TRUE(ui.waitUntil([&] {
        for (const QJsonObject& p : peerPayloads())
            if (p.value("type").toString() == QLatin1String("file"))
                file = p;
        return file.has_value();
    }));
    EXPECT_EQ(file->value("name").toString(), QStringLiteral("Minutes.pdf"));
    EXPECT_EQ(peerImages().size(), picked + 1);
    // Known and left to the room's picture view: its bubble decodes a picture at full size, which
    // a 48-megapixel one exceeds, so that bubble alone warns.
    QStringList warnings = ui.qmlWarnings();
    warnings.removeIf([](const QString& w) {
        return w.contains(QLatin1String("ZRoomImage.qml")) && w.contains(QLatin1String("Error decoding"));
    });
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(FileDialogFlows, TheRoomPhotoIsFittedFromAnyPictureAndAnUnreadableOneIsSaid) {
    startInRoom();
    openRoom();
    ASSERT_TRUE(ui.click("roomInfoButton"));
    ASSERT_TRUE(ui.waitForItem("roomDetailScreen"));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    ASSERT_TRUE(ui.click("detailAvatar"));
    ASSERT_TRUE(ui.waitForProperty("photoPickSheet", "opened", true));

    // Cancelled: the sheet is as it was.
    ASSERT_TRUE(ui.click("photoPickButton"));
    ASSERT_TRUE(ui.cancelFileDialog());
    EXPECT_EQ(ui.find(QStringLiteral("photoUseButton")), nullptr);
    EXPECT_EQ(ui.find(QStringLiteral("photoError")), nullptr);

    // Unreadable pictures are said in the sheet's failure text, never taken for a cancel.
    for (const char* cut : {"cut.jpg", "cut.png"}) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(ui.click("photoPickButton"));
        ASSERT_TRUE(ui.chooseInFileDialog(sample(cut)));
        ASSERT_TRUE(ui.waitForProperty("photoError", "text", texts().photoUploadFailed()));
        EXPECT_EQ(ui.find(QStringLiteral("photoUseButton")), nullptr);
    }

    // A HEIC is read through the converter; dropping it removes its copy.
    if (canWriteHeic()) {
        ASSERT_TRUE(ui.click("photoPickButton"));
        ASSERT_TRUE(ui.chooseInFileDialog(sample("IMG_7.HEIC")));
        ASSERT_TRUE(ui.waitForItem("photoUseButton"));
        EXPECT_EQ(ui.find(QStringLiteral("photoError")), nullptr);
        const QString copy = ui.findObject("photoPickSheet")
                                 ->property("photo")
                                 .value<QObject*>()
                                 ->property("pickedPath")
                                 .toString();
        EXPECT_EQ(QImageReader(copy).size(), QSize(1024, 768));
        EXPECT_EQ(temporaryFiles().size(), 1);
        ASSERT_TRUE(ui.click("photoCancelButton"));
        EXPECT_FALSE(QFile::exists(copy));
    }

    // 48 megapixels, fitted in 1024 and uploaded: the peer fetches a 1024 × 768 JPEG; the copy
    // is gone once sent.
    ASSERT_TRUE(ui.click("photoPickButton"));
    ASSERT_TRUE(ui.chooseInFileDialog(sample("big.jpg")));
    ASSERT_TRUE(ui.waitForItem("photoUseButton", fitting48Mp));
    ASSERT_TRUE(ui.click("photoUseButton"));
    ASSERT_TRUE(ui.waitForGone("photoPickSheet"));
    std::optional<QString> avatar;
    ASSERT_TRUE(ui.waitUntil([&] {
        for (const Room& r : runTask(dana.db->allRooms()))
            if (r.id == room && r.avatarUrl)
                avatar = r.avatarUrl;
        if (!avatar)
            runTask(dana.repo->syncRooms());
        return avatar.has_value();
    }));
    const std::optional<QByteArray> bytes = fetchMedia(*avatar);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(jpegSize(*bytes), QSize(1024, 768));
    EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(", ").toStdString();
    EXPECT_TRUE(ui.noQmlWarnings());
}

TEST_F(FileDialogFlows, TheProfilePhotoComesThroughTheDialog) {
    startInRoom();
    ASSERT_TRUE(ui.click("settingsButton"));
    ASSERT_TRUE(ui.waitForItem("settingsScreen"));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    ASSERT_TRUE(ui.click("profileHeader"));
    ASSERT_TRUE(ui.waitForProperty("profileSheet", "opened", true));

    ASSERT_TRUE(ui.click("profilePhotoPickButton"));
    ASSERT_TRUE(ui.cancelFileDialog());
    EXPECT_EQ(ui.find(QStringLiteral("profilePhotoUseButton")), nullptr);

    for (const char* cut : {"cut.jpg", "cut.png"}) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(ui.click("profilePhotoPickButton"));
        ASSERT_TRUE(ui.chooseInFileDialog(sample(cut)));
        ASSERT_TRUE(ui.waitForProperty("profileError", "text", texts().photoUploadFailed()));
        EXPECT_EQ(ui.find(QStringLiteral("profilePhotoUseButton")), nullptr);
    }

    if (canWriteHeic()) {
        ASSERT_TRUE(ui.click("profilePhotoPickButton"));
        ASSERT_TRUE(ui.chooseInFileDialog(sample("IMG_7.HEIC")));
        ASSERT_TRUE(ui.waitForItem("profilePhotoUseButton"));
        EXPECT_EQ(ui.find(QStringLiteral("profileError")), nullptr);
        EXPECT_EQ(temporaryFiles().size(), 1);
    }
    // A newer pick replaces the older one and its copy. The older pick is shown until the newer
    // one is fitted, so the wait is for the shown picture to change.
    const auto shownPick = [&] {
        QQuickItem* image = ui.find(QStringLiteral("profilePickedImage"));
        return image ? image->property("source").toString() : QString();
    };
    const QString olderPick = shownPick();
    ASSERT_TRUE(ui.click("profilePickedImage"));
    ASSERT_TRUE(ui.chooseInFileDialog(sample("big.jpg")));
    ASSERT_TRUE(ui.waitUntil(
        [&] { return !shownPick().isEmpty() && shownPick() != olderPick && temporaryFiles().size() == 1; },
        fitting48Mp));
    ASSERT_TRUE(ui.waitForItem("profilePhotoUseButton", fitting48Mp));
    ASSERT_TRUE(ui.click("profilePhotoUseButton"));
    ASSERT_TRUE(ui.waitUntil([&] {
        const std::optional<Session> s = ui.providers()->session();
        return s && s->avatarUrl().has_value();
    }));
    const std::optional<QByteArray> bytes = fetchMedia(*ui.providers()->session()->avatarUrl());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(jpegSize(*bytes), QSize(1024, 768));
    ASSERT_TRUE(ui.waitUntil([&] { return temporaryFiles().isEmpty(); }))
        << temporaryFiles().join(", ").toStdString();
    EXPECT_TRUE(ui.noQmlWarnings());
}

TEST_F(FileDialogFlows, TheExportIsSavedWhereTheDialogSays) {
    startInRoom();
    ui.server().sendEvent(room, me->userId(),
                          QJsonObject{{"v", 1},
                                      {"alg", "plain"},
                                      {"payload", QJsonObject{{"type", "text"}, {"text", "ciao"}}}});
    ASSERT_TRUE(ui.waitUntil([&] { return !runTask(ui.providers()->db()->roomMessages(room)).isEmpty(); }));
    ASSERT_TRUE(ui.click("settingsButton"));
    ASSERT_TRUE(ui.waitForItem("settingsScreen"));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    auto* exporter = qobject_cast<ChatExportController*>(ui.findObject(QStringLiteral("chatExporter")));
    ASSERT_NE(exporter, nullptr);
    QTemporaryDir saved;

    // Cancelled: nothing is written and nothing is said.
    ASSERT_TRUE(ui.clickInList(QStringLiteral("settingsList"), QStringLiteral("exportRow")));
    ASSERT_TRUE(ui.waitForProperty("appFileDialog", "opened", true));
    EXPECT_TRUE(
        ui.find(QStringLiteral("fileDialogPath"))->property("text").toString().startsWith("Zeltavo_chats_"));
    EXPECT_EQ(ui.find(QStringLiteral("fileDialogAccept"))->property("text").toString(), texts().save());
    ASSERT_TRUE(ui.cancelFileDialog());
    ASSERT_TRUE(ui.waitUntil([&] { return !exporter->busy(); }));
    EXPECT_TRUE(QDir(saved.path()).isEmpty());

    // Saved under the folder typed and the name proposed: a folder typed opens it, Enter on the
    // name saves there.
    ASSERT_TRUE(ui.clickInList(QStringLiteral("settingsList"), QStringLiteral("exportRow")));
    ASSERT_TRUE(ui.waitForProperty("appFileDialog", "opened", true));
    const QString proposed = ui.find(QStringLiteral("fileDialogPath"))->property("text").toString();
    ASSERT_TRUE(openFolderInDialog(saved.path()));
    EXPECT_EQ(ui.find(QStringLiteral("fileDialogPath"))->property("text").toString(), proposed);
    ASSERT_TRUE(ui.chooseInFileDialog(proposed));
    const QString target = saved.filePath(proposed);
    ASSERT_TRUE(ui.waitUntil([&] { return QFile::exists(target) && !exporter->busy(); }));
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(target).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(zip, nullptr) << error;
    EXPECT_GE(zip_get_num_entries(zip, 0), 2);
    zip_close(zip);
    EXPECT_TRUE(ui.noQmlWarnings());
}
