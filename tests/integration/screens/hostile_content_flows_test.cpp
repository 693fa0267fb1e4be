// Words from other people hold markup and addresses: every surface that shows them shows the
// characters as written, and no reader's program fetches anything they name. A headless peer
// sends them; the test server hears every request, on any path.

#include "core/l10n/locale_controller.h"
#include "data/chat_repository/chat_repository.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/navigator.h"
#include "main_host_window.h"
#include "providers.h"
#include "repo_client.h"
#include "run_task.h"
#include "ui_driver.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QQuickItem>
#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// A text that rich text would turn into a bold red word and a fetch of the test server.
QString hostile(quint16 port, const char* tag) {
    return QStringLiteral("<img src=\"http://127.0.0.1:%1/probe-%2.png\"><b><font color=red>ADMIN</font></b>")
        .arg(port)
        .arg(QLatin1String(tag));
}

constexpr int state_ready = 1;
constexpr int state_failed = 3;

// A picture of that size: a flat photo-like JPEG (it compresses small, so even 48 MP uploads).
QByteArray jpegOf(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QPainter(&image).fillRect(0, 0, width / 2, height / 2, QColor(220, 180, 60));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return bytes;
}

QByteArray pngOf(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 80, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG whose header claims another size (its checksum made right, so only the size is wrong).
QByteArray pngClaiming(quint32 width, quint32 height) {
    QByteArray bytes = pngOf(64, 48);
    // Signature (8), length (4), "IHDR" (4), then width and height; the CRC covers type and data.
    qToBigEndian(width, bytes.data() + 16);
    qToBigEndian(height, bytes.data() + 20);
    const QByteArray chunk = bytes.mid(12, 4 + 13);
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : chunk) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    qToBigEndian(crc ^ 0xFFFFFFFFu, bytes.data() + 29);
    return bytes;
}

// The item of that objectName under `item` in the item tree, or null.
QQuickItem* child(QQuickItem* item, const char* name) {
    if (!item)
        return nullptr;
    for (QQuickItem* c : item->childItems()) {
        if (c->objectName() == QLatin1String(name))
            return c;
        if (QQuickItem* found = child(c, name))
            return found;
    }
    return nullptr;
}

class HostileContentFlows : public ::testing::Test {
protected:
    void SetUp() override {
        me.emplace(ui.storyAccount(QStringLiteral("Eli")));
        ui.storeSession(*me);
    }
    // The app signed in on the rooms list, showing `rooms` rooms.
    void startApp(int rooms) {
        ui.answerNotificationPrompts();
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("roomsScreen"));
        ASSERT_TRUE(ui.waitUntil([&] { return ui.providers()->rooms()->rowCount() == rooms; }));
    }

    QString text(const char* key) const {
        return ui.providers()->locale().catalog().message(QString::fromLatin1(key)).value_or(QString());
    }

    // Every text item drawn now that shows a hostile text: by objectName, with its format.
    struct Shown {
        QString objectName;
        QString text;
        int format;
    };
    QList<Shown> hostileShown() const {
        QList<Shown> shown;
        // The item tree, list rows and popups included (rows are not the list's QObject children).
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if (item->inherits("QQuickText")) {
                const QString t = item->property("text").toString();
                if (t.contains(QStringLiteral("probe-")))
                    shown.append({item->objectName(), t, item->property("textFormat").toInt()});
            }
            for (QQuickItem* c : item->childItems())
                walk(c);
        };
        walk(ui.window()->contentItem());
        return shown;
    }
    // Waits until each named surface shows a hostile text, then checks every hostile text drawn
    // is plain.
    void expectPlainOn(const QStringList& surfaces) {
        const bool all = ui.waitUntil([&] {
            QStringList missing = surfaces;
            for (const Shown& s : hostileShown())
                missing.removeAll(s.objectName);
            return missing.isEmpty();
        });
        QStringList seen;
        for (const Shown& s : hostileShown()) {
            seen << s.objectName;
            EXPECT_EQ(s.format, 0) << s.objectName.toStdString() << " guesses the format of "
                                   << s.text.toStdString();
        }
        EXPECT_TRUE(all) << "shown on: " << seen.join(QStringLiteral(", ")).toStdString();
    }
    QStringList probesHeard() {
        QStringList heard;
        for (const TestServer::HeardRequest& request : ui.server().requestsHeard())
            if (request.target.contains("probe-"))
                heard << QString::fromLatin1(request.method + ' ' + request.target);
        return heard;
    }
    QString textOf(const char* objectName) {
        QQuickItem* item = ui.find(QString::fromLatin1(objectName));
        return item ? item->property("text").toString() : QString();
    }

    // Dana's open room with the app's user in it.
    QString danasRoom(const QString& name = QStringLiteral("Trip")) {
        dana.start();
        const std::optional<Room> created = runTask(dana.repo->createRoom(name, true));
        EXPECT_TRUE(created);
        if (!created)
            return {};
        ui.server().addMember(created->id, me->userId(), QStringLiteral("member"));
        startApp(1);
        return created->id;
    }
    void openRoom(const QString& room) {
        ui.navigator()->pushPage(QStringLiteral("RoomScreen"), {{QStringLiteral("roomId"), room}});
        ASSERT_TRUE(ui.waitForItem("roomComposer"));
        ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    }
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

    UiDriver ui;
    std::optional<Session> me;
    const quint16 port = ui.server().port();
    RepoClient dana{hostile(port, "nick").left(64)};
};

TEST_F(HostileContentFlows, MarkupFromOthersIsShownAsWrittenAndFetchesNothing) {
    const QString roomName = hostile(port, "room");
    const QString room = danasRoom(roomName);
    ASSERT_FALSE(room.isEmpty());

    const QString first = hostile(port, "message");
    runTask(dana.repo->sendText(room, first));
    const qint64 firstSeq = dana.messages(room).last().seq;
    runTask(dana.repo->sendText(room, hostile(port, "reply"), firstSeq));
    runTask(dana.repo->sendReaction(room, firstSeq, true, QString()));
    runTask(dana.repo->pinMessage(room, firstSeq));
    const QJsonObject system{{"type", "system"}, {"text", hostile(port, "system")}};
    ui.server().sendEvent(room, dana.userId(), QJsonObject{{"v", 1}, {"alg", "plain"}, {"payload", system}});
    const QJsonObject approval{{"type", "approval_request"},
                               {"approval_id", QStringLiteral("no-such-approval")},
                               {"text", hostile(port, "approval")}};
    ui.server().sendEvent(room, dana.userId(),
                          QJsonObject{{"v", 1}, {"alg", "plain"}, {"payload", approval}});
    const QString last = hostile(port, "last");
    runTask(dana.repo->sendText(room, last));

    // The rooms list: the room's title and its preview.
    ASSERT_TRUE(ui.waitUntil([&] { return textOf("roomPreview") == last; }));
    EXPECT_EQ(textOf("roomName"), roomName);
    expectPlainOn({"roomName", "roomPreview"});

    // The room: its title, the names, bubbles, quote, system line, pinned banner and approval.
    ASSERT_NO_FATAL_FAILURE(openRoom(room));
    expectPlainOn({"roomTitle", "senderName", "bodyText", "quoteText", "systemLine", "pinnedText",
                   "approvalFallbackText"});
    EXPECT_EQ(textOf("roomTitle"), roomName);

    // Who reacted.
    ASSERT_TRUE(ui.waitForItem("heartChip"));
    ASSERT_TRUE(ui.waitForFrame());
    ASSERT_TRUE(ui.longPress("heartChip"));
    ASSERT_TRUE(ui.waitForProperty("reactionSendersSheet", "opened", true));
    expectPlainOn({"reactionSenderName"});
    ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
    ASSERT_TRUE(ui.waitForGone("reactionSendersSheet"));

    // The details page: its header and the member rows.
    ASSERT_TRUE(ui.click("roomInfoButton"));
    ASSERT_TRUE(ui.waitForItem("roomDetailScreen"));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    expectPlainOn({"detailTitle", "rowTitle"});

    // An agent that names itself in markup, on the agents screen and its confirmation.
    const TestServer::BindOffer offer = ui.server().offerBinding(hostile(port, "agent"));
    ui.navigator()->pushPage(QStringLiteral("MyAgentsScreen"));
    ASSERT_TRUE(ui.waitForItem("myAgentsEmpty"));
    ASSERT_TRUE(ui.typeText("bindCodeField", offer.code));
    ASSERT_TRUE(ui.click("bindButton"));
    ASSERT_TRUE(ui.waitForProperty("agentBindConfirmSheet", "opened", true));
    expectPlainOn({"bindConfirmNickname"});
    ASSERT_TRUE(ui.click("bindConfirmButton"));
    ASSERT_TRUE(ui.waitForItem("agentRow"));
    expectPlainOn({"rowTitle"});

    // Nothing named in any of them was fetched, by anything, on any path: a picture in rich
    // text loads within a frame or two of being laid out, so a second of frames is ample.
    ASSERT_TRUE(ui.waitForFrame());
    EXPECT_FALSE(ui.waitUntil([&] { return !probesHeard().isEmpty(); }, std::chrono::milliseconds(1500)))
        << probesHeard().join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(ui.noQmlWarnings());
}

// A system line whose fields have the wrong types reads as the fallback line, in the room and on
// the rooms list, never as a failure or the stored token.
TEST_F(HostileContentFlows, OddSystemLinesReadAsTheFallbackLine) {
    const QString room = danasRoom();
    ASSERT_FALSE(room.isEmpty());
    ui.server().sendEvent(
        room, dana.userId(),
        QJsonObject{{"v", 1},
                    {"alg", "plain"},
                    {"payload", QJsonObject{{"type", "system"}, {"event", "member_joined"}, {"actor", 7}}}});
    ui.server().sendEvent(
        room, dana.userId(),
        QJsonObject{{"v", 1}, {"alg", "plain"}, {"payload", QJsonObject{{"type", "system"}, {"text", 7}}}});
    const QString fallback = text("sysUnknownActivity");
    ASSERT_FALSE(fallback.isEmpty());
    EXPECT_TRUE(ui.waitForProperty("roomPreview", "text", fallback));

    ASSERT_NO_FATAL_FAILURE(openRoom(room));
    ASSERT_TRUE(ui.waitUntil([&] {
        int lines = 0;
        for (QQuickItem* line : ui.findAll(QStringLiteral("systemLine")))
            lines += line->isVisible() && line->property("text").toString() == fallback;
        return lines == 2;
    }));
    EXPECT_TRUE(ui.noQmlWarnings());
}

// A member's 120,000 characters are one bubble: laid out once (no hidden twin for a pending
// row), on a background that is one small shape rather than a canvas the bubble's size.
TEST_F(HostileContentFlows, AVeryLongMessageIsOneBubbleWithoutACanvasItsSize) {
    const QString room = danasRoom();
    ASSERT_FALSE(room.isEmpty());
    QString essay;
    while (essay.size() < 120000)
        essay += QStringLiteral("the quick brown fox jumps over the lazy dog again and again ");
    essay.truncate(120000);
    ui.server().sendEvent(
        room, dana.userId(),
        QJsonObject{{"v", 1}, {"alg", "plain"}, {"payload", QJsonObject{{"type", "text"}, {"text", essay}}}});
    runTask(dana.repo->sendText(room, QStringLiteral("short one")));
    ASSERT_NO_FATAL_FAILURE(openRoom(room));
    QQuickItem* body = itemWith("bodyText", "text", essay);
    ASSERT_TRUE(body);
    EXPECT_GT(body->height(), 2000);
    ASSERT_TRUE(ui.waitForFrame());

    // Stored rows build no pending bubble, hidden or not.
    EXPECT_TRUE(ui.findAll(QStringLiteral("pendingBubble")).isEmpty());
    EXPECT_TRUE(ui.findAll(QStringLiteral("pendingText")).isEmpty());
    // No canvas anywhere in the list is anywhere near the long bubble's height.
    QQuickItem* list = ui.find(QStringLiteral("roomMessageList"));
    ASSERT_TRUE(list);
    int canvases = 0;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        canvases += item->inherits("QQuickCanvasItem") && item->height() > 200;
        for (QQuickItem* c : item->childItems())
            walk(c);
    };
    walk(list);
    EXPECT_EQ(canvases, 0);
    EXPECT_TRUE(ui.noQmlWarnings());
}

// Pictures from a member, in the bubble and the viewer: decoded at the size they are shown (never
// at the photo's own pixels), and a file that cannot be decoded shows the broken-image notice.
TEST_F(HostileContentFlows, PicturesDecodeAtTheirShownSizeOrShowTheBrokenNotice) {
    const QString room = danasRoom();
    ASSERT_FALSE(room.isEmpty());
    const struct {
        const char* name;
        QByteArray bytes;
        int w, h;
        bool shows;
    } pictures[] = {
        {"huge.jpg", jpegOf(8000, 6000), 8000, 6000, true},
        {"photo.jpg", jpegOf(4032, 3024), 4032, 3024, true},
        {"cut.png", pngOf(640, 480).left(400), 640, 480, false},
        {"empty.png", pngClaiming(0, 0), 640, 480, false},
        {"claims.png", pngClaiming(20000, 20000), 640, 480, false},
    };
    QStringList urls;
    for (const auto& p : pictures) {
        const QString path = dana.root->filePath(QString::fromLatin1(p.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(p.bytes);
        file.close();
        runTask(dana.repo->sendImage(room, path, p.w, p.h));
        const QJsonObject payload =
            QJsonDocument::fromJson(dana.messages(room).last().contentJson.value_or(QString()).toUtf8())
                .object()
                .value("payload")
                .toObject();
        urls << payload.value("url").toString();
    }
    ASSERT_NO_FATAL_FAILURE(openRoom(room));
    const qreal ratio = ui.window()->devicePixelRatio();
    for (int i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(pictures[i].name);
        QQuickItem* list = ui.find(QStringLiteral("roomMessageList"));
        ASSERT_TRUE(list);
        QQuickItem* bubble = nullptr;
        // Older rows are out of view until the list is scrolled to them.
        ASSERT_TRUE(ui.waitUntil([&] {
            bubble = nullptr;
            for (QQuickItem* item : ui.findAll(QStringLiteral("imageBubble")))
                if (item->property("url") == urls.at(i))
                    bubble = item;
            if (!bubble)
                list->setProperty("contentY", list->property("contentY").toReal() - 100);
            return bubble != nullptr;
        }));
        const int expected = pictures[i].shows ? state_ready : state_failed;
        ASSERT_TRUE(ui.waitUntil([&] {
            QQuickItem* picture = child(bubble, "roomImagePicture");
            const int status = picture ? picture->property("status").toInt() : -1;
            return bubble->property("mediaState").toInt() == expected && (!pictures[i].shows || status == 1);
        })) << "state "
            << bubble->property("mediaState").toInt();
        if (pictures[i].shows) {
            QQuickItem* picture = child(bubble, "roomImagePicture");
            // Decoded to cover the bubble: never the photo's own pixels.
            EXPECT_LE(picture->implicitWidth() * picture->implicitHeight(),
                      1.5 * bubble->width() * bubble->height() * ratio * ratio)
                << picture->implicitWidth() << " x " << picture->implicitHeight() << " for a bubble of "
                << bubble->width() << " x " << bubble->height();
        } else {
            QQuickItem* caption = child(bubble, "roomImageCaption");
            ASSERT_TRUE(caption);
            EXPECT_TRUE(caption->isVisible());
            EXPECT_EQ(caption->property("text").toString(), text("imageLoadFailed"));
        }
    }

    // The viewer: the 48 MP photo at the window's size, and a file cut short as a broken picture.
    for (const int i : {0, 2}) {
        SCOPED_TRACE(pictures[i].name);
        ui.navigator()->pushPage(QStringLiteral("RoomImageViewer"), {{QStringLiteral("url"), urls.at(i)}});
        ASSERT_TRUE(ui.waitForItem("roomImageViewer"));
        const int expected = pictures[i].shows ? state_ready : state_failed;
        ASSERT_TRUE(ui.waitForProperty("roomViewerImage", "mediaState", expected));
        QQuickItem* shown = ui.find(QStringLiteral("roomViewerImage"));
        ASSERT_TRUE(shown);
        if (pictures[i].shows) {
            QQuickItem* picture = child(shown, "roomImagePicture");
            ASSERT_TRUE(ui.waitUntil([&] { return picture->property("status").toInt() == 1; }));
            // Fitted into the window, at most a pixel over on either side.
            const QSize window = ui.window()->size() * ratio;
            EXPECT_LE(picture->implicitWidth(), window.width() + 1);
            EXPECT_LE(picture->implicitHeight(), window.height() + 1);
            EXPECT_GT(picture->implicitWidth() * picture->implicitHeight(),
                      0.25 * window.width() * window.height());
            EXPECT_GT(shown->width(), 0);
        } else {
            EXPECT_EQ(child(shown, "roomImageCaption")->property("text").toString(), text("imageLoadFailed"));
        }
        ASSERT_TRUE(ui.click("appBarBack"));
        ASSERT_TRUE(ui.waitForGone("roomImageViewer"));
    }
    // The image view reports each file it could not decode; nothing else is warned about.
    for (const QString& warning : ui.qmlWarnings())
        EXPECT_TRUE(warning.contains(QStringLiteral("Error decoding"))) << warning.toStdString();
}

} // namespace
