/*
 * Drives the app's real composer and message menus against a test server, and checks the outcome
 * in the local database of a second, headless client in the same room. The fixture opens the room
 * screen once for each test; the helpers then type, click or long-press through the UI driver and
 * poll the peer's stored payloads until the expected one turns up. Messages are tied together by
 * sequence number: it is looked up by text in the app's database, names the bubble to press, and
 * is compared with what the peer holds. Sending and syncing are asynchronous, so a step that
 * depends on an earlier one waits for its visible or stored effect first.
 */
#include "data/db/app_database.h"
#include "data/streams/row_models.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/navigator.h"
#include "heic_sample.h"
#include "providers.h"
#include "repo_client.h"
#include "run_task.h"
#include "ui_driver.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// The app's user in a plain room of a headless peer, the room screen open.
class ComposerFlows : public ::testing::Test {
protected:
    // The room and the membership exist on the server before the app starts, so the rooms list can
    // be awaited with exactly one row. A fatal assertion in here makes GoogleTest skip the test
    // body, so the tests can count on an open composer.
    void SetUp() override {
        me.emplace(ui.storyAccount(QStringLiteral("Eli")));
        room = runTask(dana.api.createRoom(QStringLiteral("Plans"))).value("id").toString();
        ui.server().addMember(room, me->userId(), QStringLiteral("owner"));
        dana.start();
        ui.storeSession(*me);
        // Asked already: the rooms screen would ask about notifications after its first frame, and
        // on a busy machine that frame comes before the room opens, so the sheet lies over the
        // room and takes the clicks meant for the composer.
        ui.answerNotificationPrompts();
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("roomsScreen"));
        ASSERT_TRUE(ui.waitUntil([&] { return ui.providers()->rooms()->rowCount() == 1; }));
        ui.navigator()->pushPage(QStringLiteral("RoomScreen"), {{QStringLiteral("roomId"), room}});
        ASSERT_TRUE(ui.waitForItem("roomComposer"));
    }

    // The payloads the peer holds, oldest first (deleted ones as "deleted").
    QList<QJsonObject> peerPayloads() {
        // The database is read afresh at each call, so a caller that polls sees new rows. Rows are
        // sorted by sequence number here, whatever order the query gives.
        QList<QJsonObject> out;
        QList<Message> rows = runTask(dana.db->roomMessages(room));
        std::sort(rows.begin(), rows.end(), [](const Message& a, const Message& b) { return a.seq < b.seq; });
        for (const Message& m : rows) {
            // A row without content parses to an empty object instead of failing, so a deleted
            // message still yields an entry that carries its number and flag.
            QJsonObject payload = QJsonDocument::fromJson(m.contentJson.value_or(QString()).toUtf8())
                                      .object()
                                      .value("payload")
                                      .toObject();
            // Row columns go in beside the payload's own keys, with an underscore to keep them
            // apart. A message that is no reply gets a null "_reply", while "_deleted" is there
            // only for deleted rows, so test that one with contains().
            payload.insert("_seq", m.seq);
            payload.insert("_reply", m.replyToSeq ? QJsonValue(*m.replyToSeq) : QJsonValue());
            if (m.deleted)
                payload.insert("_deleted", true);
            out.append(payload);
        }
        return out;
    }
    // Until the peer holds a message the predicate accepts; its payload.
    std::optional<QJsonObject> peerGets(const std::function<bool(const QJsonObject&)>& accept) {
        // Stays empty when the wait runs out, which lets callers assert on the optional itself.
        // The match is copied out because the list it comes from is a temporary of that one poll.
        std::optional<QJsonObject> found;
        ui.waitUntil([&] {
            for (const QJsonObject& p : peerPayloads()) {
                if (accept(p)) {
                    found = p;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::optional<QJsonObject> peerGetsText(const QString& text) {
        return peerGets([&](const QJsonObject& p) { return p.value("text").toString() == text; });
    }
    // Counts what the peer holds now, without waiting, so callers poll it. Payloads with a
    // "reaction" key are left out, so that a reaction does not raise the count of a type.
    int peerCount(const QString& type) {
        int n = 0;
        for (const QJsonObject& p : peerPayloads())
            n += p.value("type").toString() == type && !p.contains("reaction") ? 1 : 0;
        return n;
    }
    // Searches the raw JSON for the text with its quotes, so only a whole string value matches:
    // "Hello" does not find "Hello there". Text that JSON escapes, such as a line break, is not
    // found this way. The result is 0 until the message is stored, so wait for a value above 0
    // before building a bubble name from it.
    qint64 appSeqOf(const QString& text) {
        for (const Message& m : runTask(ui.providers()->db()->roomMessages(room)))
            if (m.contentJson && m.contentJson->contains(QStringLiteral("\"") + text + QStringLiteral("\"")))
                return m.seq;
        return 0;
    }
    // The colour is what makes two pictures differ, as the size is always 40 by 30. The file lands
    // in the driver's own folder, and a repeated name overwrites the earlier picture.
    QString picture(const QString& name, QColor colour) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = ui.folder() + QLatin1Char('/') + name;
        image.save(path, "PNG");
        return path;
    }
    // The list has stopped scrolling (a bubble held while it glides loses its long-press).
    bool listAtRest() {
        // An overlay or controller that is not there yet counts as still scrolling, so the wait
        // goes on instead of passing too early.
        return ui.waitUntil([&] {
            QObject* overlay = ui.findObject(QStringLiteral("roomScrollOverlay"));
            QObject* state = overlay ? overlay->property("controller").value<QObject*>() : nullptr;
            return state && !state->property("scrolling").toBool();
        });
    }
    ::testing::AssertionResult menu(const QString& bubble, const QString& row) {
        // Order matters: rest first, then the long press, then the row, then the sheet's closing.
        // The first failing step is returned with its own message, so the test reports which one
        // it was.
        if (!listAtRest())
            return ::testing::AssertionFailure() << "the list keeps scrolling";
        if (auto r = ui.longPress(bubble); !r)
            return r;
        if (auto r = ui.click(QStringLiteral("menu_") + row); !r)
            return r;
        // The sheet has gone (a closing one still takes the pointer).
        if (!ui.waitUntil([&] { return ui.navigator()->openSheets() == 0; }))
            return ::testing::AssertionFailure() << "the menu stayed open";
        return ::testing::AssertionSuccess();
    }

    // Members are built in this order and destroyed in reverse, so the driver, which owns access
    // to the server, outlives the peer.
    UiDriver ui;
    RepoClient dana{QStringLiteral("Dana")};
    // Filled in SetUp, since the account comes from the driver's server.
    std::optional<Session> me;
    QString room;
};

} // namespace

TEST_F(ComposerFlows, EverythingTheBarHoldsReachesThePeer) {
    // Enter sends; Shift+Enter breaks the line.
    ASSERT_TRUE(ui.typeText("roomComposer", QStringLiteral("Hello there")));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    ASSERT_TRUE(peerGetsText(QStringLiteral("Hello there")));
    ASSERT_TRUE(ui.typeText("roomComposer", QStringLiteral("line one")));
    // The second line is typed into the same field, so the peer must get one message with a line
    // break in it, not two.
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return, Qt::ShiftModifier));
    ASSERT_TRUE(ui.typeText("roomComposer", QStringLiteral("line two")));
    ASSERT_TRUE(ui.click("sendButton"));
    ASSERT_TRUE(peerGetsText(QStringLiteral("line one\nline two")));

    // A reply to the peer's question.
    runTask(dana.repo->sendText(room, QStringLiteral("Which park?")));
    // The bubble can be pressed only once the app itself has stored the peer's message; the peer
    // having sent it is not enough.
    ASSERT_TRUE(ui.waitUntil([&] { return appSeqOf(QStringLiteral("Which park?")) > 0; }));
    const qint64 question = appSeqOf(QStringLiteral("Which park?"));
    ASSERT_TRUE(menu(QStringLiteral("bubble_m:%1").arg(question), QStringLiteral("reply")));
    ASSERT_TRUE(ui.waitForItem("replyBanner"));
    ASSERT_TRUE(ui.typeText("roomComposer", QStringLiteral("By the river")));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    const std::optional<QJsonObject> reply = peerGetsText(QStringLiteral("By the river"));
    ASSERT_TRUE(reply);
    // The app's number for the question is compared with the reply target stored by the peer, so
    // both sides must agree on the numbering.
    EXPECT_EQ(reply->value("_reply").toInteger(), question);
    ASSERT_TRUE(ui.waitForGone("replyBanner"));

    // Three photos from the picker, a fourth the same as the first under another path.
    const QString a = picture("a.png", Qt::red);
    // Same bytes, other path: four files are queued, but the counter must read 3/10 and three
    // images arrive, so duplicates are told by content and not by path.
    const QString copy = ui.folder() + QStringLiteral("/copy-of-a.png");
    ASSERT_TRUE(QFile::copy(a, copy));
    ui.imagePicker().queue({a, picture("b.png", Qt::green), picture("c.png", Qt::blue), copy});
    ASSERT_TRUE(ui.click("attachButton"));
    ASSERT_TRUE(ui.click("attachPhotoRow"));
    ASSERT_TRUE(ui.waitForProperty("draftCounter", "text", QStringLiteral("3/10")));
    // Nothing was drafted before, so the picker is asked for the full ten.
    EXPECT_EQ(ui.imagePicker().asked().last().limit, 10);
    ASSERT_TRUE(ui.click("sendButton"));
    ASSERT_TRUE(ui.waitUntil([&] { return peerCount("image") == 3; }));
    ASSERT_TRUE(ui.waitForGone("draftStrip"));

    // A PDF replaces a photo draft.
    ui.imagePicker().queue({picture("d.png", Qt::yellow)});
    ASSERT_TRUE(ui.click("attachButton"));
    ASSERT_TRUE(ui.click("attachPhotoRow"));
    ASSERT_TRUE(ui.waitForProperty("draftCounter", "text", QStringLiteral("1/10")));
    const QString pdf = ui.folder() + QStringLiteral("/Minutes.PDF");
    {
        // The inner scope closes the file, and so flushes it, before its path is handed to the
        // picker.
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 minutes");
    }
    ui.filePicker().queue(pdf);
    ASSERT_TRUE(ui.click("attachButton"));
    ASSERT_TRUE(ui.click("attachFileRow"));
    // The file on disk ends in ".PDF", while the draft and the sent name carry the suffix in lower
    // case.
    ASSERT_TRUE(ui.waitForProperty("fileDraftName", "text", QStringLiteral("Minutes.pdf")));
    ASSERT_TRUE(ui.click("sendButton"));
    const std::optional<QJsonObject> file =
        peerGets([](const QJsonObject& p) { return p.value("type").toString() == "file"; });
    ASSERT_TRUE(file);
    EXPECT_EQ(file->value("name").toString(), QStringLiteral("Minutes.pdf"));
    // Still the three from before: the yellow picture was replaced in the draft and never sent.
    EXPECT_EQ(peerCount("image"), 3);

    // A HEIC photo through the file chooser goes as a JPEG picture.
    if (canWriteHeic()) {
        // 64 by 48 sets this photo apart from the 40 by 30 pictures sent earlier, so the width
        // alone picks it out at the peer and the height confirms the proportions.
        QImage photo(64, 48, QImage::Format_RGB32);
        photo.fill(Qt::darkMagenta);
        const QString heic = ui.folder() + QStringLiteral("/IMG_1.heic");
        ASSERT_TRUE(writeHeic(photo, heic));
        ui.filePicker().queue(heic);
        ASSERT_TRUE(ui.click("attachButton"));
        ASSERT_TRUE(ui.click("attachFileRow"));
        ASSERT_TRUE(ui.waitForProperty("draftCounter", "text", QStringLiteral("1/10")));
        ASSERT_TRUE(ui.click("sendButton"));
        const std::optional<QJsonObject> jpeg = peerGets([](const QJsonObject& p) {
            return p.value("type").toString() == "image" && p.value("w").toInt() == 64;
        });
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(jpeg->value("h").toInt(), 48);
    }

    // A sticker by its preview, another by the send button.
    ASSERT_TRUE(ui.click("stickerButton"));
    ASSERT_TRUE(ui.click("stickerCell"));
    ASSERT_TRUE(ui.click("stickerPreviewImage"));
    ASSERT_TRUE(ui.waitUntil([&] { return peerCount("sticker") == 1; }));
    // The panel is still open after the first sticker, so the cell is clicked without the sticker
    // button.
    ASSERT_TRUE(ui.click("stickerCell"));
    ASSERT_TRUE(ui.waitForItem("stickerPreviewCard"));
    ASSERT_TRUE(ui.click("sendButton"));
    ASSERT_TRUE(ui.waitUntil([&] { return peerCount("sticker") == 2; }));
    EXPECT_TRUE(ui.waitForGone("stickerPreviewCard"));
    EXPECT_TRUE(ui.noQmlWarnings());
}

TEST_F(ComposerFlows, MenusChangeWhatThePeerSeesAndWaitingMessagesCanBeSentOrDropped) {
    runTask(dana.repo->sendText(room, QStringLiteral("Picnic on Saturday")));
    ASSERT_TRUE(ui.waitUntil([&] { return appSeqOf(QStringLiteral("Picnic on Saturday")) > 0; }));
    const qint64 picnic = appSeqOf(QStringLiteral("Picnic on Saturday"));
    const QString bubble = QStringLiteral("bubble_m:%1").arg(picnic);

    ASSERT_TRUE(menu(bubble, QStringLiteral("like")));
    // A like travels as a message of its own whose payload names the target's number, so it is
    // looked for among the payloads and not on the liked row.
    ASSERT_TRUE(peerGets([&](const QJsonObject& p) {
        return p.value("reaction").toObject().value("target_seq").toInteger() == picnic &&
               p.value("reaction").toObject().value("action").toString() == "add";
    }));
    ASSERT_TRUE(ui.waitForItem("heartChip"));

    ASSERT_TRUE(menu(bubble, QStringLiteral("pin")));
    ASSERT_TRUE(ui.waitForProperty("pinnedText", "text", QStringLiteral("Picnic on Saturday")));
    // The banner shows the app's side only; the peer's room row proves that the pin got through.
    // The same pair of checks follows for the unpin, where the number must be empty again.
    ASSERT_TRUE(ui.waitUntil([&] {
        const std::optional<Room> row = runTask(dana.db->watchRoom(room)->first());
        return row && row->pinnedSeq == picnic;
    }));
    ASSERT_TRUE(menu(bubble, QStringLiteral("unpin")));
    ASSERT_TRUE(ui.waitForGone("pinnedBanner"));
    ASSERT_TRUE(ui.waitUntil([&] {
        const std::optional<Room> row = runTask(dana.db->watchRoom(room)->first());
        return row && !row->pinnedSeq;
    }));

    ASSERT_TRUE(menu(bubble, QStringLiteral("copy")));
    EXPECT_TRUE(ui.waitUntil([&] { return ui.clipboard().text() == QStringLiteral("Picnic on Saturday"); }));

    // Deleting an own message asks first.
    ASSERT_TRUE(ui.typeText("roomComposer", QStringLiteral("Wrong room, sorry")));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    ASSERT_TRUE(peerGetsText(QStringLiteral("Wrong room, sorry")));
    ASSERT_TRUE(ui.waitUntil([&] { return appSeqOf(QStringLiteral("Wrong room, sorry")) > 0; }));
    const qint64 wrong = appSeqOf(QStringLiteral("Wrong room, sorry"));
    // The menu steps are written out because a confirmation follows the delete row, whereas menu()
    // returns only once no sheet is open.
    ASSERT_TRUE(listAtRest());
    ASSERT_TRUE(ui.longPress(QStringLiteral("bubble_m:%1").arg(wrong)));
    ASSERT_TRUE(ui.click("menu_delete"));
    ASSERT_TRUE(ui.click("confirmButton"));
    // The deleted row stays in the peer's database under its number, marked as deleted, so it is
    // matched by number and not by text.
    ASSERT_TRUE(peerGets([&](const QJsonObject& p) {
        return p.value("_seq").toInteger() == wrong && p.contains("_deleted");
    }));

    // With the server away, two texts wait as pending bubbles: one dropped, one sent again.
    ui.server().stop();
    // Typing before the app has noticed the loss could still hand the text to the old connection
    // instead of leaving it pending.
    ASSERT_TRUE(ui.waitUntil([&] { return !ui.providers()->repo()->connected(); }));
    // The banner's strip moves the list down: held bubbles must stay where they are.
    ASSERT_TRUE(ui.waitForItem("connectionBanner"));
    ASSERT_TRUE(ui.typeText("roomComposer", QStringLiteral("kept while away")));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    ASSERT_TRUE(ui.typeText("roomComposer", QStringLiteral("dropped while away")));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    const std::shared_ptr<PendingModel> pending = ui.providers()->pending(room);
    ASSERT_TRUE(ui.waitUntil([&] { return pending->rows().size() == 2; }));
    QString keptId, droppedId;
    // The conditional picks which of the two strings is assigned, so the order of the rows does
    // not matter.
    for (const PendingMessage& row : pending->rows())
        (row.contentJson.contains(QStringLiteral("dropped")) ? droppedId : keptId) = row.clientMsgId;
    ASSERT_TRUE(menu(QStringLiteral("pending_p:") + droppedId, QStringLiteral("discard")));
    ASSERT_TRUE(ui.waitUntil([&] { return pending->rows().size() == 1; }));

    // Asked to send again as the server comes back.
    ASSERT_TRUE(listAtRest());
    // The menu is opened while the server is still away, when the pending bubble is sure to be
    // there; the restart comes between opening it and choosing the row.
    ASSERT_TRUE(ui.longPress(QStringLiteral("pending_p:") + keptId));
    ASSERT_TRUE(ui.waitForItem("menu_resend"));
    ASSERT_TRUE(ui.server().restart());
    ASSERT_TRUE(ui.click("menu_resend"));
    ASSERT_TRUE(peerGetsText(QStringLiteral("kept while away")));
    ASSERT_TRUE(ui.waitUntil([&] { return pending->rows().isEmpty(); }));
    // An absence cannot be waited for, so it is checked last, once the kept text has arrived and
    // the outbox is empty.
    for (const QJsonObject& p : peerPayloads())
        EXPECT_NE(p.value("text").toString(), QStringLiteral("dropped while away"));
    EXPECT_TRUE(ui.noQmlWarnings());
}
