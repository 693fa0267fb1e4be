// The limit of every limited text field as a user meets it: a full field takes nothing more,
// typed at its start, in its middle or at its end; a paste over a selection keeps what fits at
// the cursor, whole characters only (emoji, emoji sequences, letters with combining marks); and
// a field opens with its whole value even when that is longer than what can be typed.
#include "features/rooms/rooms_rules.h"
#include "features/shared/shared_dialogs.h"
#include "run_task.h"
#include "system_clipboard_lock.h"
#include "ui_driver.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

const QString face = QStringLiteral("\U0001F600");
const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467");
const QString accented = QStringLiteral("e\u0301");

class TextLimitFlows : public ::testing::Test {
protected:
    void signedIn() {
        ui.storeSession(ui.storyAccount(QStringLiteral("Mina")));
        ui.answerNotificationPrompts();
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    }
    void openSettings() {
        ASSERT_TRUE(ui.click("settingsButton"));
        ASSERT_TRUE(ui.waitForItem("settingsScreen"));
        // A tap during the page's push is not taken.
        ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    }
    QString textOf(const QString& field) {
        QQuickItem* item = ui.find(field);
        return item ? item->property("text").toString() : QString();
    }
    int cursorOf(const QString& field) {
        QQuickItem* item = ui.find(field);
        return item ? item->property("cursorPosition").toInt() : -1;
    }
    void paste(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        ASSERT_TRUE(ui.pressKey(Qt::Key_V, Qt::ControlModifier));
    }

    // The limiter's table in a field that takes `limit` characters (at least 4).
    void checkLimit(const char* name, int limit) {
        const QString field = QString::fromLatin1(name);
        SCOPED_TRACE(name);
        // Full: an emoji, plain letters and a letter with its combining mark, `limit` in all.
        const QString full = face + QString(limit - 2, QLatin1Char('b')) + accented;
        ASSERT_TRUE(ui.clearText(field));
        ASSERT_TRUE(ui.typeText(field, full));
        ASSERT_EQ(textOf(field), full);
        QQuickItem* item = ui.find(field);
        ASSERT_TRUE(item);

        const struct {
            const char* where;
            int cursor;
        } places[] = {
            {"at the end", int(full.size())}, {"at the start", 0}, {"in the middle", int(face.size()) + 1}};
        for (const auto& place : places) {
            for (const QString& typed : {QStringLiteral("x"), face, family, accented}) {
                SCOPED_TRACE(place.where);
                SCOPED_TRACE(typed.toStdString());
                item->setProperty("cursorPosition", place.cursor);
                ASSERT_TRUE(ui.typeText(field, typed));
                EXPECT_EQ(textOf(field), full);
                EXPECT_EQ(cursorOf(field), place.cursor);
            }
        }

        // Pasted over two letters: two places, so the letter and the family after it; the cursor
        // after what was kept.
        ASSERT_TRUE(QMetaObject::invokeMethod(item, "select", Q_ARG(int, int(face.size())),
                                              Q_ARG(int, int(face.size()) + 2)));
        paste(QStringLiteral("X") + family + QStringLiteral("Z"));
        EXPECT_EQ(textOf(field),
                  face + QStringLiteral("X") + family + QString(limit - 4, QLatin1Char('b')) + accented);
        EXPECT_EQ(cursorOf(field), int(face.size() + 1 + family.size()));
        // Pasted into the full field with nothing selected: nothing.
        const QString pastedOver = textOf(field);
        item->setProperty("cursorPosition", 0);
        paste(QStringLiteral("Q"));
        EXPECT_EQ(textOf(field), pastedOver);

        // Emptied, a paste longer than the field keeps its first whole characters.
        ASSERT_TRUE(ui.clearText(field));
        paste(QString(limit - 1, QLatin1Char('c')) + family + QStringLiteral("dd"));
        EXPECT_EQ(textOf(field), QString(limit - 1, QLatin1Char('c')) + family);
    }

    // Each case pastes through the display's clipboard, which parallel tests share.
    const SystemClipboardLock clipboardLock;
    UiDriver ui;
};

TEST_F(TextLimitFlows, TheOnboardingNicknameAndATextPrompt) {
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.click("freshStartButton"));
    ASSERT_TRUE(ui.waitForItem("nicknameField"));
    checkLimit("nicknameField", 30);

    // A prompt opens with its whole value, however long; what is typed keeps to the limit.
    const QString longName = QString(52, QLatin1Char('n'));
    auto prompting = showZTextPrompt(*ui.navigator(), QStringLiteral("Name"), QString(), longName, 50,
                                     QStringLiteral("OK"));
    ASSERT_TRUE(ui.waitForProperty("zTextPrompt", "opened", true));
    EXPECT_EQ(textOf(QStringLiteral("promptField")), longName);
    ASSERT_TRUE(ui.typeText("promptField", QStringLiteral("x")));
    EXPECT_EQ(textOf(QStringLiteral("promptField")), longName);
    ASSERT_TRUE(ui.pressKey(Qt::Key_Backspace));
    EXPECT_EQ(textOf(QStringLiteral("promptField")), QString(51, QLatin1Char('n'))) << "deleting works";
    checkLimit("promptField", 50);
    ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
    EXPECT_EQ(runTask(std::move(prompting)), std::nullopt);
    EXPECT_TRUE(ui.noQmlWarnings());
}

TEST_F(TextLimitFlows, TheNewChatsName) {
    signedIn();
    ASSERT_TRUE(ui.click("emptyCreateButton"));
    ASSERT_TRUE(ui.waitForProperty("createRoomSheet", "opened", true));
    checkLimit("roomNameField", 50);
    EXPECT_TRUE(ui.noQmlWarnings());
}

TEST_F(TextLimitFlows, TheProfileTheQuizAndTheRecoveryCode) {
    signedIn();
    openSettings();

    ASSERT_TRUE(ui.click("profileHeader"));
    ASSERT_TRUE(ui.waitForProperty("profileSheet", "opened", true));
    checkLimit("profileNicknameField", 30);
    checkLimit("profileBioField", 60);
    ASSERT_TRUE(ui.clearText(QStringLiteral("profileBioField")));
    ASSERT_TRUE(ui.typeText("profileBioField", QString(59, QLatin1Char('x')) + face + face));
    EXPECT_EQ(textOf(QStringLiteral("profileBioCounter")), QStringLiteral("60/60"));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
    ASSERT_TRUE(ui.waitForGone("profileSheet"));

    ASSERT_TRUE(ui.clickInList(QStringLiteral("settingsList"), QStringLiteral("inviteQuizRow")));
    ASSERT_TRUE(ui.waitForItem("inviteQuizScreen"));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    ASSERT_TRUE(ui.click("quizAddRow"));
    ASSERT_TRUE(ui.waitForProperty("quizEditSheet", "opened", true));
    checkLimit("quizQuestionField", 40);
    checkLimit("quizAnswerField", 20);
    ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
    ASSERT_TRUE(ui.waitForGone("quizEditSheet"));
    ASSERT_TRUE(ui.click("appBarBack"));
    ASSERT_TRUE(ui.waitForGone("inviteQuizScreen"));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));

    ASSERT_TRUE(ui.clickInList(QStringLiteral("settingsList"), QStringLiteral("recoveryEmailRow")));
    ASSERT_TRUE(ui.waitForProperty("recoveryEmailSheet", "opened", true));
    ASSERT_TRUE(ui.click("registerEmailButton"));
    ASSERT_TRUE(ui.typeText("recoveryEmailField", QStringLiteral("mina@example.org")));
    ASSERT_TRUE(ui.click("sendVerifyCodeButton"));
    ASSERT_TRUE(ui.waitForItem("recoveryCodeField"));
    checkLimit("recoveryCodeField", 6);
    EXPECT_TRUE(ui.noQmlWarnings());
}

} // namespace
