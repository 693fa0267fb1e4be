// The conversation as a person uses it, in an open and in a secret room with a headless peer:
// the list ends at what was just sent, the composer keeps the focus, presses land where they
// fall, and a right-click opens what a long press opens.

#include "core/l10n/app_locale_notifier.h"
#include "data/chat_repository/chat_repository.h"
#include "data/streams/row_models.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/navigator.h"
#include "main_host_window.h"
#include "providers.h"
#include "repo_client.h"
#include "run_task.h"
#include "ui_driver.h"

#include <QFile>
#include <QImage>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

struct Mode {
    const char* name;
    bool open; // an open room carries plain envelopes; otherwise the room is a secret group
};
void PrintTo(const Mode& mode, std::ostream* out) {
    *out << mode.name;
}

// The first item of that objectName in the subtree, visible or not.
QQuickItem* descendant(QQuickItem* root, const QString& name) {
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem* found = descendant(child, name))
            return found;
    }
    return nullptr;
}
QRectF sceneRect(const QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}
// Of two siblings, whether `a` is painted after (over) `b`: the higher z, or at the same z the
// later child.
bool drawnOver(const QQuickItem* a, const QQuickItem* b) {
    if (a->z() != b->z())
        return a->z() > b->z();
    const QList<QQuickItem*> siblings = a->parentItem()->childItems();
    return siblings.indexOf(const_cast<QQuickItem*>(a)) > siblings.indexOf(const_cast<QQuickItem*>(b));
}

class ConversationFlows : public ::testing::TestWithParam<Mode> {
protected:
    // Mina's room with Ana (the app) in it, `said` lines from Mina in it, and the app on the
    // room's screen.
    void enterMinasRoom(int said) {
        mina.start();
        const std::optional<Room> room =
            runTask(mina.repo->createRoom(QStringLiteral("Picnic"), GetParam().open));
        ASSERT_TRUE(room);
        roomId = room->id;
        const MyInvite invite = runTask(mina.repo->createInvite(roomId, 5, std::nullopt, std::nullopt));

        ui.storeSession(ui.storyAccount(QStringLiteral("Ana")));
        ui.answerNotificationPrompts();
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("roomsScreen"));
        runTask(ui.providers()->repo()->joinRoom(invite.code, std::nullopt, std::nullopt, std::nullopt));
        ASSERT_TRUE(ui.waitForItem(QStringLiteral("roomRow_") + roomId, std::chrono::seconds(30)));
        for (int i = 1; i <= said; ++i)
            lastFromMina = minaSays(QStringLiteral("Line %1 from Mina").arg(i));
        ASSERT_TRUE(ui.click(QStringLiteral("roomRow_") + roomId));
        ASSERT_TRUE(ui.waitForProperty("roomScreen", "roomId", roomId));
        // Presses while the page still slides in are not taken.
        ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
        if (said > 0) {
            ASSERT_TRUE(
                ui.waitUntil([&] { return newestIs(QStringLiteral("Line %1 from Mina").arg(said)); }));
        }
    }

    qint64 minaSays(const QString& text) {
        runTask(mina.repo->sendText(roomId, text, std::nullopt));
        const QList<Message> stored = mina.messages(roomId);
        return stored.isEmpty() ? -1 : stored.last().seq;
    }

    QQuickItem* list() const { return ui.find(QStringLiteral("roomMessageList")); }
    // The delegate of item 0, the newest row, or null while it is not laid out.
    QQuickItem* newest() const {
        QQuickItem* view = list();
        QQuickItem* item = nullptr;
        if (view)
            QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, 0));
        return item;
    }
    bool newestIs(const QString& text) const {
        QQuickItem* row = newest();
        return row && row->property("bodyText").toString() == text;
    }
    // How far the newest row's bottom edge sits above the list's bottom edge (its margin kept):
    // 0 when the list ends at it.
    std::optional<double> newestGap() const {
        QQuickItem* view = list();
        QQuickItem* row = newest();
        if (!view || !row)
            return std::nullopt;
        const double bottom = row->mapToItem(view, QPointF(0, row->height())).y();
        return view->height() - view->property("bottomMargin").toDouble() - bottom;
    }
    // The list has stopped (a jump's animation and the idle time after it are over).
    bool listAtRest() const {
        QObject* overlay = ui.findObject(QStringLiteral("roomScrollOverlay"));
        QObject* state = overlay ? overlay->property("controller").value<QObject*>() : nullptr;
        return state && !state->property("scrolling").toBool();
    }
    // Until the newest row is the one `is` accepts, stored (no longer waiting), and the list
    // ends at it at rest; then a few frames later it still does.
    ::testing::AssertionResult endsAtNewest(const std::function<bool(QQuickItem*)>& is) {
        const auto settled = [&] {
            QQuickItem* row = newest();
            const std::optional<double> gap = newestGap();
            return row && is(row) && !row->property("pending").toBool() && gap && std::abs(*gap) < 1 &&
                   listAtRest();
        };
        if (!ui.waitUntil(settled))
            return ::testing::AssertionFailure()
                   << "the newest row ends " << newestGap().value_or(-9999) << " px above the list's bottom"
                   << (newest() && is(newest()) ? "" : " (and is not the one sent)");
        for (int i = 0; i < 3; ++i)
            if (!ui.waitForFrame())
                return ::testing::AssertionFailure() << "no frame";
        if (!settled())
            return ::testing::AssertionFailure()
                   << "the list moved off the newest row: gap " << newestGap().value_or(-9999);
        if (ui.find(QStringLiteral("jumpToLatestButton")))
            return ::testing::AssertionFailure() << "the jump button shows at the newest row";
        return ::testing::AssertionSuccess();
    }
    static std::function<bool(QQuickItem*)> withText(const QString& text) {
        return [text](QQuickItem* row) { return row->property("bodyText").toString() == text; };
    }
    static std::function<bool(QQuickItem*)> ofKind(const QString& kind) {
        return [kind](QQuickItem* row) { return row->property("bubbleKind").toString() == kind; };
    }
    bool composerFocused() const {
        QQuickItem* field = ui.find(QStringLiteral("roomComposer"));
        return field && field->hasActiveFocus();
    }
    QString composerText() const {
        QQuickItem* field = ui.find(QStringLiteral("roomComposer"));
        return field ? field->property("text").toString() : QString();
    }
    // A point of the list area above every row (a short conversation leaves it empty).
    QPoint emptyListPoint() const {
        QQuickItem* view = list();
        return view->mapToScene(QPointF(view->width() / 2, 24)).toPoint();
    }
    QString picture(const QString& name) {
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = ui.folder() + QLatin1Char('/') + name;
        image.save(path, "PNG");
        return path;
    }
    bool noSheet() {
        return ui.waitUntil([&] { return ui.navigator()->openSheets() == 0; });
    }

    UiDriver ui;
    RepoClient mina{QStringLiteral("Mina")};
    QString roomId;
    qint64 lastFromMina = -1;
};

// Each kind of send, short and long, ends with the list at the row just sent: the composer
// shrinks back, a reply's quote, a sticker and a photo grow the row, a panel opens and closes.
TEST_P(ConversationFlows, EverySendEndsWithTheNewestRowAtTheBottom) {
    ASSERT_NO_FATAL_FAILURE(enterMinasRoom(30));
    ASSERT_TRUE(endsAtNewest(withText(QStringLiteral("Line 30 from Mina")))) << "on opening";

    ASSERT_TRUE(ui.typeText("roomComposer", QStringLiteral("One line")));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    EXPECT_TRUE(endsAtNewest(withText(QStringLiteral("One line")))) << "one line";

    // Eight lines: the composer grows to five and shrinks back as it sends.
    QStringList lines;
    for (int i = 1; i <= 8; ++i) {
        lines << QStringLiteral("A longer thought, part %1 of it").arg(i);
        ASSERT_TRUE(ui.typeText("roomComposer", lines.last()));
        if (i < 8) {
            ASSERT_TRUE(ui.pressKey(Qt::Key_Return, Qt::ShiftModifier));
        }
    }
    // Its scroll bar follows the field: five of the eight lines shown, the last one at the caret.
    QQuickItem* composer = ui.find(QStringLiteral("roomComposer"));
    ASSERT_NE(composer, nullptr);
    QQmlExpression bar(
        qmlContext(composer), composer,
        QStringLiteral("[inputScroll.ScrollBar.vertical.size, inputScroll.ScrollBar.vertical.position]"));
    EXPECT_TRUE(ui.waitUntil([&] {
        const QVariantList got = bar.evaluate().toList();
        return !bar.hasError() && got.size() == 2 && got[0].toReal() > 0.5 && got[0].toReal() < 0.75 &&
               qAbs(got[0].toReal() + got[1].toReal() - 1) < 0.02;
    })) << "the bar shows "
        << bar.evaluate().toList().value(0).toReal() << " from " << bar.evaluate().toList().value(1).toReal();
    ASSERT_TRUE(ui.click("sendButton"));
    EXPECT_TRUE(endsAtNewest(withText(lines.join(QLatin1Char('\n'))))) << "many lines";

    // A reply to Mina's last line, its quote above the text.
    ASSERT_TRUE(ui.longPress(QStringLiteral("bubble_m:%1").arg(lastFromMina)));
    ASSERT_TRUE(ui.click("menu_reply"));
    ASSERT_TRUE(noSheet());
    ASSERT_TRUE(ui.typeText("roomComposer", QStringLiteral("Yes, that one")));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    EXPECT_TRUE(endsAtNewest([](QQuickItem* row) {
        return row->property("bodyText").toString() == QStringLiteral("Yes, that one") &&
               row->property("hasQuote").toBool();
    })) << "a reply";

    // A sticker by its preview with the panel open, then the panel closed.
    ASSERT_TRUE(ui.click("stickerButton"));
    ASSERT_TRUE(ui.click("stickerCell"));
    ASSERT_TRUE(ui.click("stickerPreviewImage"));
    EXPECT_TRUE(endsAtNewest(ofKind(QStringLiteral("sticker")))) << "a sticker";
    ASSERT_TRUE(ui.click("stickerButton"));
    ASSERT_TRUE(ui.waitForGone("stickerPanel"));
    EXPECT_TRUE(endsAtNewest(ofKind(QStringLiteral("sticker")))) << "the panel closed";

    // A photo.
    ui.imagePicker().queue({picture("view.png")});
    ASSERT_TRUE(ui.click("attachButton"));
    ASSERT_TRUE(ui.click("attachPhotoRow"));
    ASSERT_TRUE(ui.waitForProperty("draftCounter", "text", QStringLiteral("1/10")));
    ASSERT_TRUE(ui.click("sendButton"));
    EXPECT_TRUE(endsAtNewest(ofKind(QStringLiteral("image")))) << "a photo";

    // Mina's answer while the list rests at the bottom comes into view there too.
    minaSays(QStringLiteral("Lovely"));
    EXPECT_TRUE(endsAtNewest(withText(QStringLiteral("Lovely")))) << "an answer";
    EXPECT_TRUE(ui.noQmlWarnings());
}

// The same from an empty room and from higher up the list: the first message, a paragraph long
// enough to fill the composer's five lines and wrap in its bubble, a send while older rows are
// in view, a text with a sticker, a file.
TEST_P(ConversationFlows, SendsFromAnEmptyRoomAndFromHigherUpEndAtTheNewestRow) {
    ASSERT_NO_FATAL_FAILURE(enterMinasRoom(0));
    ASSERT_TRUE(ui.waitForItem("emptyRoom"));
    ASSERT_TRUE(ui.typeText("roomComposer", QStringLiteral("First!")));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    EXPECT_TRUE(endsAtNewest(withText(QStringLiteral("First!")))) << "the first message";
    for (int i = 1; i <= 25; ++i)
        lastFromMina = minaSays(QStringLiteral("Line %1 from Mina").arg(i));
    EXPECT_TRUE(endsAtNewest(withText(QStringLiteral("Line 25 from Mina")))) << "answers after a send";

    QString paragraph;
    while (paragraph.size() < 600)
        paragraph += QStringLiteral("We meet at the station at nine and walk along the lake to the meadow. ");
    paragraph = paragraph.trimmed();
    ASSERT_TRUE(ui.typeText("roomComposer", paragraph));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    EXPECT_TRUE(endsAtNewest(withText(paragraph))) << "a long paragraph";

    // Older rows pulled into view by hand: the jump button shows, and a send ends at the newest.
    ASSERT_TRUE(ui.drag("roomMessageList", QPoint(0, 320)));
    ASSERT_TRUE(ui.waitForItem("jumpToLatestButton"));
    ASSERT_TRUE(ui.waitUntil([&] { return listAtRest(); }));
    ASSERT_TRUE(ui.typeText("roomComposer", QStringLiteral("Back at the bottom")));
    ASSERT_TRUE(ui.click("sendButton"));
    EXPECT_TRUE(endsAtNewest(withText(QStringLiteral("Back at the bottom")))) << "from higher up";

    // A text and a sticker by Enter: the sticker goes last.
    ASSERT_TRUE(ui.click("stickerButton"));
    ASSERT_TRUE(ui.click("stickerCell"));
    ASSERT_TRUE(ui.waitForItem("stickerPreviewCard"));
    ASSERT_TRUE(ui.typeText("roomComposer", QStringLiteral("Look")));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    EXPECT_TRUE(endsAtNewest(ofKind(QStringLiteral("sticker")))) << "a text and a sticker";

    const QString minutes = ui.folder() + QStringLiteral("/Minutes.pdf");
    {
        QFile f(minutes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 minutes");
    }
    ui.filePicker().queue(minutes);
    ASSERT_TRUE(ui.click("attachButton"));
    ASSERT_TRUE(ui.click("attachFileRow"));
    ASSERT_TRUE(ui.waitForProperty("fileDraftName", "text", QStringLiteral("Minutes.pdf")));
    ASSERT_TRUE(ui.click("sendButton"));
    EXPECT_TRUE(endsAtNewest(ofKind(QStringLiteral("file")))) << "a file";
    EXPECT_TRUE(ui.noQmlWarnings());
}

// The next keys go to the composer after Reply and after the send button.
TEST_P(ConversationFlows, TheComposerKeepsTheFocusAfterReplyAndSend) {
    ASSERT_NO_FATAL_FAILURE(enterMinasRoom(2));
    ASSERT_TRUE(ui.typeText("roomComposer", QStringLiteral("Hi")));
    ASSERT_TRUE(ui.click("sendButton"));
    ASSERT_TRUE(ui.waitUntil([&] { return newestIs(QStringLiteral("Hi")); }));
    EXPECT_TRUE(composerFocused()) << "after the send button";
    ASSERT_TRUE(ui.pressKey(Qt::Key_O));
    EXPECT_EQ(composerText(), QStringLiteral("o"));
    ASSERT_TRUE(ui.clearText("roomComposer"));

    // Reply from the menu, with the focus elsewhere before.
    ASSERT_TRUE(ui.clickAt(emptyListPoint()));
    ASSERT_TRUE(ui.waitUntil([&] { return !composerFocused(); }));
    ASSERT_TRUE(ui.longPress(QStringLiteral("bubble_m:%1").arg(lastFromMina)));
    ASSERT_TRUE(ui.click("menu_reply"));
    ASSERT_TRUE(ui.waitForItem("replyBanner"));
    ASSERT_TRUE(noSheet());
    ASSERT_TRUE(ui.waitUntil([&] { return composerFocused(); })) << "after Reply";
    ASSERT_TRUE(ui.pressKey(Qt::Key_K));
    EXPECT_EQ(composerText(), QStringLiteral("k"));
    EXPECT_TRUE(ui.noQmlWarnings());
}

// A tap where there are no rows takes the focus from the composer. While a sticker is
// previewed, a press outside its card only drops the preview: a long press on a row opens no
// menu, and the card itself still sends.
TEST_P(ConversationFlows, PressesOnTheEmptyAreaAndOnRowsWhileAStickerIsPreviewed) {
    ASSERT_NO_FATAL_FAILURE(enterMinasRoom(2));
    ASSERT_TRUE(ui.typeText("roomComposer", QStringLiteral("draft")));
    ASSERT_TRUE(composerFocused());
    ASSERT_TRUE(ui.clickAt(emptyListPoint()));
    EXPECT_TRUE(ui.waitUntil([&] { return !composerFocused(); })) << "a tap on the empty area";
    EXPECT_EQ(composerText(), QStringLiteral("draft"));

    ASSERT_TRUE(ui.click("stickerButton"));
    ASSERT_TRUE(ui.click("stickerCell"));
    ASSERT_TRUE(ui.waitForItem("stickerPreviewCard"));
    ASSERT_TRUE(ui.longPress(QStringLiteral("bubble_m:%1").arg(lastFromMina)));
    ASSERT_TRUE(ui.waitForGone("stickerPreviewCard")) << "a long press on a row";
    ASSERT_TRUE(ui.waitForFrame());
    EXPECT_EQ(ui.navigator()->openSheets(), 0) << "the row's menu opened as well";

    ASSERT_TRUE(ui.click("stickerCell"));
    ASSERT_TRUE(ui.waitForItem("stickerPreviewCard"));
    ASSERT_TRUE(ui.rightClick(QStringLiteral("bubble_m:%1").arg(lastFromMina)));
    ASSERT_TRUE(ui.waitForGone("stickerPreviewCard")) << "a right-click on a row";
    ASSERT_TRUE(ui.waitForFrame());
    EXPECT_EQ(ui.navigator()->openSheets(), 0);

    ASSERT_TRUE(ui.click("stickerCell"));
    ASSERT_TRUE(ui.waitForItem("stickerPreviewCard"));
    ASSERT_TRUE(ui.clickAt(emptyListPoint()));
    ASSERT_TRUE(ui.waitForGone("stickerPreviewCard")) << "a press on the empty area";

    // The card's own border keeps it; its picture sends it.
    ASSERT_TRUE(ui.click("stickerCell"));
    QQuickItem* card = nullptr;
    ASSERT_TRUE(
        ui.waitUntil([&] { return (card = ui.find(QStringLiteral("stickerPreviewCard"))) != nullptr; }));
    ASSERT_TRUE(ui.clickAt(card->mapToScene(QPointF(4, card->height() / 2)).toPoint()));
    ASSERT_TRUE(ui.waitForFrame());
    EXPECT_NE(ui.find(QStringLiteral("stickerPreviewCard")), nullptr) << "a press on the card's edge";
    ASSERT_TRUE(ui.click("stickerPreviewImage"));
    EXPECT_TRUE(ui.waitUntil([&] {
        for (const Message& m : mina.messages(roomId))
            if (m.contentJson && m.contentJson->contains(QStringLiteral("\"sticker\"")))
                return true;
        return false;
    }));
    EXPECT_TRUE(ui.noQmlWarnings());
}

// On the desktop a right-click does what a long press does: anywhere on a message's row, on a
// waiting row and on the heart chip.
TEST_P(ConversationFlows, ARightClickOpensTheMenusOfARowAWaitingRowAndTheHeartChip) {
    ASSERT_NO_FATAL_FAILURE(enterMinasRoom(2));
    runTask(mina.repo->sendReaction(roomId, lastFromMina, true, QString()));

    // Beside the bubble, on the row's empty right side.
    QQuickItem* bubble = nullptr;
    ASSERT_TRUE(ui.waitUntil(
        [&] { return (bubble = ui.find(QStringLiteral("bubble_m:%1").arg(lastFromMina))) != nullptr; }));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    ASSERT_TRUE(ui.waitUntil([&] { return listAtRest(); }));
    QQuickItem* view = list();
    const QPointF bubbleMiddle = bubble->mapToScene(QPointF(bubble->width() / 2, bubble->height() / 2));
    const QPoint rowRight(int(view->mapToScene(QPointF(view->width() - 40, 0)).x()), int(bubbleMiddle.y()));
    ASSERT_GT(rowRight.x(), bubble->mapToScene(QPointF(bubble->width(), 0)).x() + 10)
        << "not beside the bubble";
    ASSERT_TRUE(ui.clickAt(rowRight, Qt::RightButton));
    ASSERT_TRUE(ui.waitForProperty("messageMenuSheet", "opened", true)) << "a right-click beside the bubble";
    ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
    ASSERT_TRUE(noSheet());
    // The long press stays, on the whole row: beside the bubble and in the avatar's column.
    const QPoint rowLeft(int(view->mapToScene(QPointF(20, 0)).x()), int(bubbleMiddle.y()));
    for (const QPoint at : {rowRight, rowLeft}) {
        ASSERT_TRUE(ui.longPressAt(at));
        EXPECT_TRUE(ui.waitForProperty("messageMenuSheet", "opened", true))
            << "a long press at x " << at.x() << " of the row";
        ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
        ASSERT_TRUE(noSheet());
    }

    ASSERT_TRUE(ui.waitForItem("heartChip"));
    ASSERT_TRUE(ui.rightClick("heartChip"));
    ASSERT_TRUE(ui.waitForProperty("reactionSendersSheet", "opened", true)) << "a right-click on the chip";
    EXPECT_EQ(ui.findObject(QStringLiteral("messageMenuSheet")), nullptr) << "the chip is not the row";
    ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
    ASSERT_TRUE(noSheet());
    ASSERT_TRUE(ui.longPress("heartChip"));
    ASSERT_TRUE(ui.waitForProperty("reactionSendersSheet", "opened", true)) << "a long press on the chip";
    EXPECT_EQ(ui.findObject(QStringLiteral("messageMenuSheet")), nullptr);
    ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
    ASSERT_TRUE(noSheet());

    // A text that waits while the server is away.
    ui.server().stop();
    ASSERT_TRUE(ui.waitUntil([&] { return !ui.providers()->repo()->connected(); }));
    ASSERT_TRUE(ui.typeText("roomComposer", QStringLiteral("kept while away")));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    const std::shared_ptr<PendingModel> pending = ui.providers()->pending(roomId);
    ASSERT_TRUE(ui.waitUntil([&] { return pending->rows().size() == 1; }));
    ASSERT_TRUE(ui.waitUntil([&] { return listAtRest(); }));
    const QString waiting = QStringLiteral("pending_p:") + pending->rows().first().clientMsgId;
    ASSERT_TRUE(ui.rightClick(waiting));
    EXPECT_TRUE(ui.waitForItem("menu_resend")) << "a right-click on a waiting row";
    ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
    ASSERT_TRUE(noSheet());
    ASSERT_TRUE(ui.longPress(waiting));
    EXPECT_TRUE(ui.waitForItem("menu_resend")) << "a long press on a waiting row";
    ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
    ASSERT_TRUE(noSheet());
    ASSERT_TRUE(ui.server().restart());
    EXPECT_TRUE(ui.noQmlWarnings());
}

// Pulled in by a horizontal drag, a sequence badge stands clear of its sender's name, and its
// row lies over the row above, whose bubble the badge reaches into.
TEST_P(ConversationFlows, SequenceBadgesStandClearOfNamesAndOverTheRowAbove) {
    ASSERT_NO_FATAL_FAILURE(enterMinasRoom(3));
    for (const char* line : {"Mine, first", "Mine, second"}) {
        ASSERT_TRUE(ui.typeText("roomComposer", QString::fromLatin1(line)));
        ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    }
    ASSERT_TRUE(ui.waitUntil([&] {
        return newestIs(QStringLiteral("Mine, second")) && !newest()->property("pending").toBool() &&
               listAtRest();
    }));

    QQuickItem* view = list();
    const QPoint from = view->mapToScene(QPointF(view->width() * 0.7, view->height() / 2)).toPoint();
    QTest::mousePress(ui.window(), Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 12; ++i) {
        QTest::mouseMove(ui.window(), from - QPoint(15 * i, 0), 16);
        ASSERT_TRUE(ui.waitForFrame());
    }
    const auto shownBadges = [&] {
        QList<QQuickItem*> shown;
        for (QQuickItem* row : ui.findAll(QStringLiteral("messageRow")))
            if (QQuickItem* badge = descendant(row, QStringLiteral("seqBadge"));
                row->isVisible() && badge && badge->isVisible() && badge->opacity() > 0.99)
                shown << row;
        return shown;
    };
    ASSERT_TRUE(ui.waitUntil([&] { return shownBadges().size() >= 5; })) << "the badges did not come";

    QHash<int, QQuickItem*> byIndex;
    for (QQuickItem* row : ui.findAll(QStringLiteral("messageRow")))
        if (row->isVisible())
            byIndex.insert(row->property("index").toInt(), row);
    int named = 0;
    int reaching = 0;
    for (QQuickItem* row : shownBadges()) {
        const int index = row->property("index").toInt();
        SCOPED_TRACE(row->property("bodyText").toString().toStdString());
        const QRectF badge = sceneRect(descendant(row, QStringLiteral("seqBadge")));
        if (QQuickItem* name = descendant(row, QStringLiteral("senderName")); name && name->isVisible()) {
            ++named;
            EXPECT_FALSE(badge.intersects(sceneRect(name))) << "the badge covers the sender's name";
        }
        QQuickItem* above = byIndex.value(index + 1);
        if (above && badge.top() < sceneRect(above).bottom()) {
            ++reaching;
            EXPECT_TRUE(drawnOver(row, above)) << "the row above hides the badge's top";
        }
    }
    EXPECT_GE(named, 1) << "no run's first row among the badges";
    EXPECT_GE(reaching, 2) << "no badge reaches into the row above";
    QTest::mouseRelease(ui.window(), Qt::LeftButton, Qt::NoModifier, from - QPoint(180, 0), 16);
    EXPECT_TRUE(ui.waitUntil([&] { return shownBadges().isEmpty() && !ui.find(QStringLiteral("seqBadge")); }))
        << "the badges stayed after the drag";
    EXPECT_TRUE(ui.noQmlWarnings());
}

// A room that ends while a sticker is previewed drops it: nothing waits in its outbox.
TEST_P(ConversationFlows, ASealedRoomKeepsNoPreviewedSticker) {
    ASSERT_NO_FATAL_FAILURE(enterMinasRoom(1));
    ASSERT_TRUE(ui.click("stickerButton"));
    ASSERT_TRUE(ui.click("stickerCell"));
    ASSERT_TRUE(ui.waitForItem("stickerPreviewCard"));
    QQuickItem* picture = ui.find(QStringLiteral("stickerPreviewImage"));
    ASSERT_NE(picture, nullptr);
    const QPoint where = picture->mapToScene(QPointF(picture->width() / 2, picture->height() / 2)).toPoint();

    runTask(mina.repo->removeMember(roomId, ui.providers()->session()->userId()));
    ASSERT_TRUE(ui.waitForItem("sealedRoomBanner"));
    EXPECT_TRUE(ui.waitForGone("stickerPreviewCard"));
    // Where the card was, a press sends nothing.
    ASSERT_TRUE(ui.clickAt(where));
    ASSERT_TRUE(ui.waitForFrame());
    ASSERT_TRUE(ui.waitForFrame());
    EXPECT_TRUE(ui.providers()->pending(roomId)->rows().isEmpty());
    EXPECT_TRUE(ui.noQmlWarnings());
}

// The mode line of the room's details wraps within the page, in English and Japanese.
TEST_P(ConversationFlows, TheModeLineWrapsWithinThePage) {
    ASSERT_NO_FATAL_FAILURE(enterMinasRoom(1));
    for (const char* tag : {"en", "ja"}) {
        SCOPED_TRACE(tag);
        ui.providers()->appLocale().set(AppLocale::parse(QString::fromLatin1(tag)));
        ASSERT_TRUE(ui.click("roomInfoButton"));
        ASSERT_TRUE(ui.waitForItem("detailModeLine"));
        ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
        // The line's text: the one text item in it.
        QQuickItem* text = nullptr;
        for (QQuickItem* child : ui.find(QStringLiteral("detailModeLine"))->childItems())
            if (child->property("lineCount").isValid())
                text = child;
        QQuickItem* page = ui.find(QStringLiteral("roomDetailScreen"));
        ASSERT_TRUE(text && page);
        ASSERT_TRUE(ui.waitForFrame());
        const QRectF shown = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
        const QRectF within = page->mapRectToScene(QRectF(0, 0, page->width(), page->height()));
        EXPECT_LE(shown.right(), within.right() - 16 + 0.5);
        EXPECT_LE(text->property("contentWidth").toDouble(), text->width() + 0.5);
        if (GetParam().open) {
            EXPECT_GT(text->property("lineCount").toInt(), 1) << "both sentences are read";
        }
        ASSERT_TRUE(ui.click("appBarBack"));
        ASSERT_TRUE(ui.waitForGone("roomDetailScreen"));
    }
    EXPECT_TRUE(ui.noQmlWarnings());
}

INSTANTIATE_TEST_SUITE_P(Rooms, ConversationFlows,
                         ::testing::Values(Mode{"open", true}, Mode{"secret", false}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
