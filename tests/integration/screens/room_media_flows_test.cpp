// The room's pictures, files and approval requests driven as a user would, against the test
// server; the sender is a headless peer, the agent's requests are server stories.

#include "core/l10n/locale_controller.h"
#include "data/chat_repository/chat_repository.h"
#include "data/media_store.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "main_host_window.h"
#include "providers.h"
#include "repo_client.h"
#include "run_task.h"
#include "ui_driver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QQuickItem>
#include <QSignalSpy>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

constexpr int imageState_ready = 1;
constexpr int imageState_expired = 2;
constexpr int tileState_tapToFetch = 4;

// Dana's plain room with Eli (the app) in it; the app waits on the rooms list.
class RoomMediaFlows : public ::testing::Test {
protected:
    void SetUp() override {
        me.emplace(ui.storyAccount(QStringLiteral("Eli")));
        room = runTask(dana.api.createRoom(QStringLiteral("Trip"))).value("id").toString();
        ui.server().addMember(room, me->userId(), QStringLiteral("member"));
        dana.start();
        // Dana's pictures go straight to the room's channel: once connected, a catch-up of its
        // own has joined it (the one started by the connection may still be on its way).
        ASSERT_TRUE(ui.waitUntil([&] { return dana.repo->connected(); }));
        runTask(dana.repo->nudgeCatchUp());
        ui.storeSession(*me);
        ui.answerNotificationPrompts();
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("roomsScreen"));
        ASSERT_TRUE(ui.waitUntil([&] { return ui.providers()->rooms()->rowCount() == 1; }));
        snacks = std::make_unique<QSignalSpy>(ui.navigator(), &Navigator::snackRequested);
    }

    QString text(const char* key) const {
        return ui.providers()->locale().catalog().message(QString::fromLatin1(key)).value_or(QString());
    }
    // The url of the last message Dana holds in the room.
    QString lastUrl() { return lastUrl(room); }
    QString lastUrl(const QString& id) {
        const QList<Message> rows = dana.messages(id);
        const QJsonObject payload =
            QJsonDocument::fromJson(rows.last().contentJson.value_or(QString()).toUtf8())
                .object()
                .value("payload")
                .toObject();
        return payload.value("url").toString();
    }
    QString writeFile(const QString& name, qint64 size) {
        const QString path = dana.root->filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(size, 'x'));
        return path;
    }
    int appMessages() { return int(runTask(ui.providers()->db()->roomMessages(room)).size()); }
    void openRoom() { openRoom(room); }
    void openRoom(const QString& id) {
        ui.navigator()->pushPage(QStringLiteral("RoomScreen"), {{QStringLiteral("roomId"), id}});
        ASSERT_TRUE(ui.waitForItem("roomComposer"));
        // Taps while the page still slides in are not taken.
        ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    }
    // The item of that objectName whose `property` is `value`, once there is one.
    QQuickItem* itemWith(const char* name, const char* property, const QVariant& value) {
        QQuickItem* found = nullptr;
        ui.waitUntil([&] {
            for (QQuickItem* item : ui.findAll(QString::fromLatin1(name)))
                if (item->isVisible() && item->property(property) == value)
                    found = item;
            return found != nullptr;
        });
        return found;
    }
    bool snackSays(const char* key) {
        return ui.waitUntil([&] {
            for (const QList<QVariant>& args : *snacks)
                if (args.value(0).toString() == text(key))
                    return true;
            return false;
        });
    }

    UiDriver ui;
    RepoClient dana{QStringLiteral("Dana")};
    std::optional<Session> me;
    QString room;
    std::unique_ptr<QSignalSpy> snacks;
};

} // namespace

TEST_F(RoomMediaFlows, PicturesAndFilesDownloadOpenSaveAndExpire) {
    QImage photo(640, 480, QImage::Format_RGB32);
    photo.fill(QColor(40, 120, 200));
    const QString photoPath = dana.root->filePath(QStringLiteral("beach.png"));
    photo.save(photoPath, "PNG");
    runTask(dana.repo->sendImage(room, photoPath, 640, 480));
    const QString imageUrl = lastUrl();
    runTask(dana.repo->sendFile(room, writeFile(QStringLiteral("big.pdf"), 9'000'000),
                                QStringLiteral("application/pdf"), QStringLiteral("Flight plan.pdf"),
                                9'000'000));
    const QString bigUrl = lastUrl();
    runTask(dana.repo->sendFile(room, writeFile(QStringLiteral("small.pdf"), 20'000),
                                QStringLiteral("application/pdf"), QStringLiteral("Tickets.pdf"), 20'000));
    const QString smallUrl = lastUrl();
    ASSERT_TRUE(MediaStore::isStorable(imageUrl) && MediaStore::isStorable(bigUrl) &&
                MediaStore::isStorable(smallUrl));
    ASSERT_TRUE(ui.waitUntil([&] { return appMessages() >= 3; }));
    clearSharedMediaCache(); // what the app shows comes from the server

    openRoom();
    // The picture and the small file download by themselves, once each; the large one waits.
    QQuickItem* picture = itemWith("imageBubble", "url", imageUrl);
    ASSERT_TRUE(picture);
    ASSERT_TRUE(ui.waitUntil([&] { return picture->property("mediaState").toInt() == imageState_ready; }));
    QQuickItem* small = itemWith("fileBubble", "url", smallUrl);
    QQuickItem* big = itemWith("fileBubble", "url", bigUrl);
    ASSERT_TRUE(small && big);
    ASSERT_TRUE(ui.waitUntil([&] { return small->property("fileState").toInt() == imageState_ready; }));
    EXPECT_EQ(big->property("fileState").toInt(), tileState_tapToFetch);
    EXPECT_EQ(ui.server().mediaDownloads(imageUrl).fromApi, 1);
    EXPECT_EQ(ui.server().mediaDownloads(smallUrl).fromApi, 1);
    EXPECT_EQ(ui.server().mediaDownloads(bigUrl).fromApi, 0);

    // A tap downloads the large one; the next opens it through the system's opener.
    ASSERT_TRUE(ui.click(big));
    ASSERT_TRUE(ui.waitUntil([&] { return big->property("fileState").toInt() == imageState_ready; }));
    EXPECT_EQ(ui.server().mediaDownloads(bigUrl).fromApi, 1);
    ASSERT_TRUE(ui.click(big));
    ASSERT_TRUE(ui.waitUntil([&] { return ui.fileLauncher().opened.size() == 1; }));
    EXPECT_TRUE(ui.fileLauncher().opened.front().endsWith(QStringLiteral("/Flight plan.pdf")));
    EXPECT_TRUE(QFile::exists(ui.fileLauncher().opened.front()));
    // No app takes it: said while the tile is there.
    ui.fileLauncher().exitCode = 3;
    ASSERT_TRUE(ui.click(small));
    EXPECT_TRUE(snackSays("fileOpenFailed"));

    // The viewer: zoomed by the wheel, saved into the Pictures folder from the same download.
    ASSERT_TRUE(ui.click(picture));
    ASSERT_TRUE(ui.waitForItem("roomImageViewer"));
    ASSERT_TRUE(ui.waitForProperty("roomViewerImage", "mediaState", imageState_ready));
    QQuickItem* flick = ui.find(QStringLiteral("roomViewerFlick"));
    ASSERT_TRUE(flick);
    const QPointF centre = flick->mapToScene(QPointF(flick->width() / 2, flick->height() / 2));
    QWheelEvent wheel(centre, ui.window()->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(ui.window(), &wheel);
    EXPECT_TRUE(ui.waitUntil([&] { return flick->property("zoom").toReal() > 1; }));
    ASSERT_TRUE(ui.click("roomViewerSave"));
    EXPECT_TRUE(snackSays("savedToPhotos"));
    EXPECT_EQ(QDir(ui.picturesFolder()).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(ui.server().mediaDownloads(imageUrl).fromApi, 1);
    ASSERT_TRUE(ui.click("appBarBack"));
    ASSERT_TRUE(ui.waitForGone("roomImageViewer"));

    // Gone from the server and from this computer: expired notices.
    ui.navigator()->popToFirst();
    ASSERT_TRUE(ui.waitForGone("roomComposer"));
    for (const QString& url : {imageUrl, bigUrl, smallUrl})
        ui.server().deleteMedia(url);
    clearSharedMediaCache();
    openRoom();
    picture = itemWith("imageBubble", "url", imageUrl);
    ASSERT_TRUE(picture);
    ASSERT_TRUE(ui.waitUntil([&] { return picture->property("mediaState").toInt() == imageState_expired; }));
    small = itemWith("fileBubble", "url", smallUrl);
    ASSERT_TRUE(small);
    ASSERT_TRUE(ui.waitUntil([&] { return small->property("fileState").toInt() == imageState_expired; }));
    EXPECT_TRUE(ui.waitForProperty("roomImageCaption", "text", text("imageExpired")));
    EXPECT_TRUE(ui.noQmlWarnings());
}

// A received file of a type rooms do not send is never handed to another program: it is saved
// in the download folder, and the snack bar says where.
TEST_F(RoomMediaFlows, AFileOfAnotherTypeIsSavedAndTheUserToldWhere) {
    runTask(dana.repo->sendFile(room, writeFile(QStringLiteral("setup.sh"), 2'000),
                                QStringLiteral("application/x-sh"), QStringLiteral("setup.sh"), 2'000));
    const QString url = lastUrl();
    ASSERT_TRUE(ui.waitUntil([&] { return appMessages() >= 1; }));
    openRoom();
    QQuickItem* tile = itemWith("fileBubble", "url", url);
    ASSERT_TRUE(tile);
    ASSERT_TRUE(ui.waitUntil([&] { return tile->property("fileState").toInt() == imageState_ready; }));
    ASSERT_TRUE(ui.click(tile));
    // Saved under its name.
    QString saved;
    ASSERT_TRUE(ui.waitUntil([&] {
        const QStringList files = QDir(ui.downloadFolder()).entryList(QDir::Files);
        if (files.size() == 1)
            saved = QDir(ui.downloadFolder()).filePath(files.first());
        return !saved.isEmpty();
    }));
    EXPECT_TRUE(QFileInfo(saved).fileName().startsWith(QStringLiteral("setup."))) << saved.toStdString();
    EXPECT_TRUE(ui.fileLauncher().opened.empty()) << "handed to another program";
    const QString said = ui.providers()->locale().catalog().fileSavedTo(QDir::toNativeSeparators(saved));
    EXPECT_TRUE(ui.waitUntil([&] {
        for (const QList<QVariant>& args : *snacks)
            if (args.value(0).toString() == said)
                return true;
        return false;
    })) << "the snack bar says where it went";
    EXPECT_TRUE(ui.noQmlWarnings());
}

TEST_F(RoomMediaFlows, AnApprovalIsGrantedFromTheCardRevokedAndALateOneEndsExpired) {
    const QByteArray canonical =
        R"({"v":1,"action":"room.invite.create","target":"room:trip","requester":"dana","room_id":"trip","max_uses":2,"nonce":"n1"})";
    const auto ask = [&](const QByteArray& canon, const QString& words) {
        const QString id = ui.server().createApproval(room, dana.userId(), canon);
        ui.server().sendEvent(
            room, dana.userId(),
            QJsonObject{{"v", 1},
                        {"alg", "plain"},
                        {"payload", QJsonObject{{"type", "approval_request"},
                                                {"approval_id", id},
                                                {"canon", QString::fromLatin1(canon.toBase64())},
                                                {"text", words}}}});
        return id;
    };
    const QString first = ask(canonical, QStringLiteral("May I invite Bo?"));
    openRoom();
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    ASSERT_TRUE(ui.click("approvalApprove"));
    ASSERT_TRUE(ui.waitForProperty("approvalStatusLine", "text", text("approvalStatusGranted")));
    // The server checked the signature over the grant bytes and keeps the decision.
    const QJsonObject granted = runTask(dana.api.getApproval(first));
    EXPECT_EQ(granted.value("status").toString(), QStringLiteral("granted"));
    EXPECT_EQ(granted.value("signer_user_id").toString(), me->userId());

    ASSERT_TRUE(ui.click("approvalRevoke"));
    ASSERT_TRUE(ui.click("confirmButton"));
    ASSERT_TRUE(ui.waitForProperty("approvalStatusLine", "text", text("approvalStatusRevoked")));
    EXPECT_EQ(runTask(dana.api.getApproval(first)).value("status").toString(), QStringLiteral("revoked"));

    // A request whose record does not match what the message carries shows only its text.
    const QString other = ui.server().createApproval(room, dana.userId(), canonical);
    ui.server().sendEvent(
        room, dana.userId(),
        QJsonObject{
            {"v", 1},
            {"alg", "plain"},
            {"payload",
             QJsonObject{
                 {"type", "approval_request"},
                 {"approval_id", other},
                 {"canon", QString::fromLatin1(
                               QByteArray(canonical).replace("\"max_uses\":2", "\"max_uses\":5").toBase64())},
                 {"text", QStringLiteral("Trust me")}}}});
    EXPECT_TRUE(ui.waitForProperty("approvalFallbackText", "text", QStringLiteral("Trust me")));

    // Expired on the server while the card still offers it: the answer 410 ends in the expired line.
    QByteArray later = canonical;
    later.replace("n1", "n2");
    const QString late = ask(later, QStringLiteral("And pin it?"));
    ASSERT_TRUE(ui.waitForItem("approvalApprove"));
    ui.server().expireApproval(late);
    ASSERT_TRUE(ui.click("approvalApprove"));
    EXPECT_TRUE(snackSays("approvalStatusExpired"));
    EXPECT_TRUE(ui.waitUntil([&] {
        for (QQuickItem* line : ui.findAll(QStringLiteral("approvalStatusLine")))
            if (line->isVisible() && line->property("text").toString() == text("approvalStatusExpired"))
                return true;
        return false;
    }));
    EXPECT_FALSE(ui.find(QStringLiteral("approvalApprove")));
    EXPECT_TRUE(ui.noQmlWarnings());
}

TEST_F(RoomMediaFlows, StorageCountsTheReceivedPicturesAndClearsOneRoomThenAll) {
    const QString books = runTask(dana.api.createRoom(QStringLiteral("Books"))).value("id").toString();
    ui.server().addMember(books, me->userId(), QStringLiteral("member"));
    ASSERT_TRUE(runTask(dana.repo->syncRooms()));
    // No channel the app follows tells it of a room it was added to: the catch-up that a push
    // would ask for. Without it the room came only with a sync the start happened to run late.
    runTask(ui.providers()->repo()->nudgeCatchUp());
    ASSERT_TRUE(ui.waitUntil([&] { return ui.providers()->rooms()->rowCount() == 2; }));
    QImage photo(320, 200, QImage::Format_RGB32);
    photo.fill(QColor(200, 90, 40));
    const QString photoPath = dana.root->filePath(QStringLiteral("cover.png"));
    photo.save(photoPath, "PNG");
    const qint64 bytes = QFileInfo(photoPath).size();
    QStringList urls;
    for (const QString& id : {room, books}) {
        runTask(dana.repo->sendImage(id, photoPath, 320, 200));
        urls.append(lastUrl(id));
        ASSERT_TRUE(ui.waitUntil([&] { return !runTask(ui.providers()->db()->roomMessages(id)).isEmpty(); }));
    }
    clearSharedMediaCache();

    // Each room's picture is fetched into this computer's cache by being shown.
    for (int i = 0; i < 2; ++i) {
        openRoom(i == 0 ? room : books);
        QQuickItem* picture = itemWith("imageBubble", "url", urls[i]);
        ASSERT_TRUE(picture);
        ASSERT_TRUE(
            ui.waitUntil([&] { return picture->property("mediaState").toInt() == imageState_ready; }));
        ui.navigator()->popToFirst();
        ASSERT_TRUE(ui.waitForGone("roomComposer"));
    }

    ui.navigator()->pushPage(QStringLiteral("StorageScreen"), {});
    ASSERT_TRUE(ui.waitForItem(QStringLiteral("storageRow_") + room));
    ASSERT_TRUE(ui.waitForItem(QStringLiteral("storageRow_") + books));
    // A tap while the page still slides in is not taken.
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    EXPECT_EQ(ui.find(QStringLiteral("storageTotal"))->property("value").toString(), formatBytes(2 * bytes));
    EXPECT_EQ(ui.find(QStringLiteral("storageRow_") + books)->property("title").toString(),
              QStringLiteral("Books"));

    ASSERT_TRUE(ui.click(QStringLiteral("storageRow_") + room));
    ASSERT_TRUE(ui.click("confirmButton"));
    ASSERT_TRUE(ui.waitForGone(QStringLiteral("storageRow_") + room));
    EXPECT_TRUE(ui.find(QStringLiteral("storageRow_") + books));
    EXPECT_TRUE(ui.waitForProperty("storageTotal", "value", formatBytes(bytes)));

    ASSERT_TRUE(ui.click("storageClearAll"));
    ASSERT_TRUE(ui.click("confirmButton"));
    ASSERT_TRUE(ui.waitForItem("storageEmpty"));
    EXPECT_FALSE(MediaStore::instance().isSuspended());
    EXPECT_TRUE(runTask(MediaStore::instance().usageByRoom()).isEmpty());
    EXPECT_TRUE(ui.noQmlWarnings());
}
