#include "data/db/app_database.h"
#include "data/media_store.h"
#include "data/streams/row_models.h"
#include "providers.h"
#include "repo_client.h"
#include "run_task.h"
#include "ui_driver.h"

#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

class Peers : public ::testing::Test {
protected:
    // A plain room of `owner` with the app's user in it.
    QString roomWith(RepoClient& owner, const Session& member) {
        const QString room = runTask(owner.api.createRoom(QStringLiteral("Plans"))).value("id").toString();
        ui.server().addMember(room, member.userId());
        return room;
    }
    bool appHasMessage(const QString& room, int count) {
        return ui.waitUntil(
            [&] { return int(runTask(ui.providers()->db()->roomMessages(room)).size()) >= count; });
    }

    UiDriver ui;
};

} // namespace

TEST_F(Peers, AHeadlessPeersRoomMessageAndPhotoReachTheApp) {
    RepoClient dana(QStringLiteral("Dana"));
    const Session me = ui.storyAccount(QStringLiteral("Eli"));
    const QString room = roomWith(dana, me);
    ui.storeSession(me);
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    ASSERT_TRUE(ui.waitUntil([&] { return ui.providers()->rooms()->rowCount() == 1; }));

    dana.start();
    runTask(dana.repo->sendText(room, QStringLiteral("Tea at five?")));
    ASSERT_TRUE(appHasMessage(room, 1));

    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    const QString file = dana.root->filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(photo.save(file));
    runTask(dana.repo->sendImage(room, file, 64, 48));
    ASSERT_TRUE(appHasMessage(room, 2));
    const QString url = ui.server().message(room, 2)->value("content")["payload"]["url"].toString();
    ASSERT_FALSE(url.isEmpty());

    // The peer's upload sits in the cache the app reads too, until it is cleared: then the app
    // fetches the photo from the server as it would on another computer.
    EXPECT_TRUE(runTask(MediaStore::instance().hasLocal(url)));
    clearSharedMediaCache();
    EXPECT_FALSE(runTask(MediaStore::instance().hasLocal(url)));
    const QString local = runTask(MediaStore::instance().load(url));
    EXPECT_EQ(QImage(local).size(), QSize(64, 48));
    EXPECT_EQ(ui.server().mediaDownloads(url).fromApi, 1);
}
