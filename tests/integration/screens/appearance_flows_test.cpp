// What the screens draw, read from the window's pixels and items: colour emoji in a member's name
// and the heart chip, the empty room's drawn invite icon, counts and times in tabular digits, the
// scanner page's texts clear of its frame, and the member card's corners in dark mode.

#include "core/l10n/locale_controller.h"
#include "core/settings/theme_mode_notifier.h"
#include "core/theme/z_colors.h"
#include "core/theme/z_theme.h"
#include "data/chat_repository/chat_repository.h"
#include "features/shared/shared_dialogs.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "main_host_window.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "repo_client.h"
#include "run_task.h"
#include "ui_driver.h"

#include <QColor>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

const QString fox = QStringLiteral("\U0001F98A");

class AppearanceFlows : public ::testing::Test {
protected:
    // Sora's open room with Ana (the app) in it; the app on the rooms list, light or dark.
    void joinSorasRoom(bool dark = false) {
        this->dark = dark;
        sora.start();
        const std::optional<Room> room = runTask(sora.repo->createRoom(QStringLiteral("Picnic"), true));
        ASSERT_TRUE(room);
        roomId = room->id;
        const MyInvite invite = runTask(sora.repo->createInvite(roomId, 5, std::nullopt, std::nullopt));
        chooseThemeMode();
        ui.storeSession(ui.storyAccount(QStringLiteral("Ana")));
        ui.answerNotificationPrompts();
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("roomsScreen"));
        runTask(ui.providers()->repo()->joinRoom(invite.code, std::nullopt, std::nullopt, std::nullopt));
        ASSERT_TRUE(ui.waitForItem(QStringLiteral("roomRow_") + roomId));
    }
    // Before the start: the preferences file the app will read.
    void chooseThemeMode() {
        SettingsPreferences prefs(QDir(ui.folder()).filePath(QStringLiteral("preferences.ini")));
        prefs.setString(ThemeModeNotifier::key, nameOf(dark ? ThemeMode::dark : ThemeMode::light));
        prefs.sync();
    }
    QString text(const char* key) {
        return ui.providers()->locale().catalog().message(QString::fromLatin1(key)).value_or(QString());
    }
    const ZColors& colors() const {
        return ZColors::of(ZThemeId::quietTeal, dark ? Brightness::dark : Brightness::light);
    }
    QQuickItem* rowWithText(const QString& body) const {
        for (QQuickItem* row : ui.findAll(QStringLiteral("messageRow")))
            if (row->isVisible() && row->property("bodyText").toString() == body)
                return row;
        return nullptr;
    }
    static QQuickItem* child(QQuickItem* item, const char* name) {
        return item ? item->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
    }
    static QRect sceneRect(QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
    }
    // Pixels of `area` far from grey: a colour glyph has many; grey text, even with its
    // anti-aliasing fringes, has next to none.
    static int vivid(const QImage& shot, const QRect& area) {
        int count = 0;
        const QRect inside = area.intersected(shot.rect());
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                const int high = std::max({c.red(), c.green(), c.blue()});
                const int low = std::min({c.red(), c.green(), c.blue()});
                if (high - low > 150)
                    ++count;
            }
        return count;
    }
    // Whether every digit of `font` takes one width.
    static bool tabular(const QFont& font) {
        const QFontMetricsF metrics(font);
        const qreal cell = metrics.horizontalAdvance(QStringLiteral("0"));
        for (const QChar d : QStringLiteral("123456789"))
            if (std::abs(metrics.horizontalAdvance(QString(d)) - cell) > 0.03)
                return false;
        return true;
    }

    UiDriver ui;
    RepoClient sora{QStringLiteral("Sora ") + fox};
    QString roomId;
    bool dark = false;
};

} // namespace

// The fox in Sora's name and the heart on her message come in colour, not as a box or a black
// outline; the rooms list's unread badge and the meta line's count and time use digits of one
// width, the meta line in the subtle text colour.
TEST_F(AppearanceFlows, EmojiInANameAndTheHeartChipComeInColourAndCountsInTabularDigits) {
    ASSERT_NO_FATAL_FAILURE(joinSorasRoom());
    runTask(sora.repo->sendText(roomId, QStringLiteral("Hello"), std::nullopt));
    ASSERT_TRUE(ui.waitForProperty("roomBadgeText", "text", QStringLiteral("1")));
    QQuickItem* badge = ui.find(QStringLiteral("roomBadgeText"));
    EXPECT_TRUE(tabular(badge->property("font").value<QFont>()));
    EXPECT_EQ(badge->property("color").value<QColor>(), QColor::fromRgba(colors().onAccent));

    ASSERT_TRUE(ui.click(QStringLiteral("roomRow_") + roomId));
    ASSERT_TRUE(ui.waitForProperty("roomScreen", "roomId", roomId));
    ASSERT_TRUE(ui.waitUntil([&] { return rowWithText(QStringLiteral("Hello")) != nullptr; }));
    const qint64 hello = rowWithText(QStringLiteral("Hello"))->property("seq").toLongLong();
    runTask(ui.providers()->repo()->sendReaction(roomId, hello, true, QString()));
    ASSERT_TRUE(ui.waitUntil([&] {
        QQuickItem* glyph = child(rowWithText(QStringLiteral("Hello")), "heartGlyph");
        return glyph && glyph->isVisible();
    }));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    ASSERT_TRUE(ui.waitForFrame());

    QQuickItem* row = rowWithText(QStringLiteral("Hello"));
    QQuickItem* name = child(row, "senderName");
    ASSERT_TRUE(name && name->isVisible());
    ASSERT_EQ(name->property("text").toString().toStdString(), (QStringLiteral("Sora ") + fox).toStdString());
    const QImage shot = ui.grab();
    // The fox's cell: after the name's first word, as wide as the text engine makes it.
    const QFontMetricsF metrics(name->property("font").value<QFont>());
    const qreal foxLeft =
        name->property("leftPadding").toReal() + metrics.horizontalAdvance(QStringLiteral("Sora "));
    const QRect foxCell =
        name->mapRectToScene(QRectF(foxLeft, 0, metrics.horizontalAdvance(fox), name->height()))
            .toAlignedRect();
    EXPECT_GT(vivid(shot, foxCell), 15) << "the fox is drawn in colour";
    QRect rest = sceneRect(name);
    rest.setRight(foxCell.left() - 1);
    EXPECT_LT(vivid(shot, rest), 5) << "the grey name beside it has next to no colour";
    EXPECT_GT(vivid(shot, sceneRect(child(row, "heartGlyph"))), 15) << "the heart is red, not black";

    // Ana's own message waits for Sora's reading: its count and time in the meta line.
    runTask(ui.providers()->repo()->sendText(roomId, QStringLiteral("Of course"), std::nullopt));
    ASSERT_TRUE(ui.waitUntil([&] {
        QQuickItem* count = child(rowWithText(QStringLiteral("Of course")), "unreadCount");
        return count && count->isVisible() && count->property("text").toString() == QStringLiteral("1");
    }));
    QQuickItem* mine = rowWithText(QStringLiteral("Of course"));
    for (const char* part : {"unreadCount", "clockText"}) {
        SCOPED_TRACE(part);
        QQuickItem* item = child(mine, part);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(tabular(item->property("font").value<QFont>()));
        EXPECT_EQ(item->property("color").value<QColor>(), QColor::fromRgba(colors().subtleText));
    }
    EXPECT_TRUE(ui.noQmlWarnings());
}

// The invite button of a room with nothing in it shows the drawn person-add icon in the button's
// text colour beside its label, and nothing but the label as text.
TEST_F(AppearanceFlows, TheEmptyRoomsInviteButtonShowsItsDrawnIcon) {
    const Session me = ui.storyAccount(QStringLiteral("Mina"));
    const QString lunch = ui.server().createRoom(me.userId(), QStringLiteral("Lunch"));
    chooseThemeMode();
    ui.storeSession(me);
    ui.answerNotificationPrompts();
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.click(QStringLiteral("roomRow_") + lunch));
    ASSERT_TRUE(ui.waitForItem("emptyRoom"));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    ASSERT_TRUE(ui.waitForFrame());

    QQuickItem* button = ui.find(QStringLiteral("inviteButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("text").toString().toStdString(), text("inviteButton").toStdString());
    QQuickItem* icon = child(button, "inviteButtonIcon");
    ASSERT_TRUE(icon && icon->isVisible()) << "a drawn icon, not a text glyph";
    EXPECT_EQ(icon->width(), 20);
    const QRect iconRect = sceneRect(icon);
    EXPECT_TRUE(sceneRect(button).contains(iconRect));
    // Painted: the icon's square holds the button's text colour on the accent.
    const QColor ink = QColor::fromRgba(colors().onAccent);
    const QImage shot = ui.grab();
    int inked = 0;
    for (int y = iconRect.top(); y <= iconRect.bottom(); ++y)
        for (int x = iconRect.left(); x <= iconRect.right(); ++x)
            if (shot.pixelColor(x, y) == ink)
                ++inked;
    EXPECT_GT(inked, 40);
    EXPECT_TRUE(ui.noQmlWarnings());
}

// The scanner page opened from the join sheet: with a camera the frame stands alone in the middle
// and the title and hint keep clear of it; without one, the text that says so and the picture
// button take the middle and no frame is drawn behind them. At the window's usual and smallest
// sizes.
TEST_F(AppearanceFlows, TheScannerPagesTextsKeepClearOfItsFrame) {
    ui.storeSession(ui.storyAccount(QStringLiteral("Ana")));
    ui.answerNotificationPrompts();
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    const struct {
        const char* what;
        bool camera;
        QSize window;
    } cases[] = {
        {"camera, usual size", true, QSize(440, 800)},
        {"camera, smallest size", true, QSize(360, 560)},
        {"no camera, usual size", false, QSize(440, 800)},
        {"no camera, smallest size", false, QSize(360, 560)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui.window()->resize(c.window);
        ASSERT_TRUE(ui.waitUntil([&] { return ui.window()->size() == c.window; }));
        ui.scanner().setHasCamera(c.camera);
        ASSERT_TRUE(ui.click("emptyJoinButton"));
        ASSERT_TRUE(ui.waitForProperty("joinRoomSheet", "opened", true));
        ASSERT_TRUE(ui.click("scanQrButton"));
        ASSERT_TRUE(ui.waitForProperty("qrScanPage", "opened", true));
        ASSERT_TRUE(ui.waitForFrame());

        QQuickItem* frame = ui.find(QStringLiteral("scanFrame"));
        EXPECT_EQ(frame != nullptr, c.camera);
        QList<QQuickItem*> parts = {ui.find(QStringLiteral("scanTitle")), ui.find(QStringLiteral("scanHint")),
                                    ui.find(QStringLiteral("scanClose"))};
        if (!c.camera) {
            QQuickItem* unavailable = ui.find(QStringLiteral("cameraUnavailable"));
            ASSERT_NE(unavailable, nullptr);
            for (QQuickItem* item : unavailable->childItems())
                if (item->isVisible())
                    parts << item;
            ASSERT_EQ(parts.size(), 5) << "the text and the picture button";
            EXPECT_EQ(ui.find(QStringLiteral("openPicture"))->property("text").toString(),
                      text("attachPhotoOption"));
        } else {
            EXPECT_EQ(ui.find(QStringLiteral("cameraUnavailable")), nullptr);
        }
        const QRect window(QPoint(0, 0), c.window);
        for (QQuickItem* part : parts) {
            ASSERT_NE(part, nullptr);
            SCOPED_TRACE(part->objectName().toStdString());
            const QRect shown = sceneRect(part);
            EXPECT_TRUE(window.contains(shown));
            if (frame) {
                EXPECT_FALSE(shown.intersects(sceneRect(frame)))
                    << "at " << shown.y() << "-" << shown.bottom() << ", the frame at "
                    << sceneRect(frame).y() << "-" << sceneRect(frame).bottom();
            }
        }
        for (int i = 0; i < parts.size(); ++i)
            for (int j = i + 1; j < parts.size(); ++j)
                EXPECT_FALSE(sceneRect(parts[i]).intersects(sceneRect(parts[j])))
                    << parts[i]->objectName().toStdString() << " and "
                    << parts[j]->objectName().toStdString();

        ASSERT_TRUE(ui.click("scanClose"));
        ASSERT_TRUE(ui.waitForGone("qrScanPage"));
        ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
        ASSERT_TRUE(ui.waitForGone("joinRoomSheet"));
    }
    EXPECT_TRUE(ui.noQmlWarnings());
}

// In dark mode, where a square highlight shows most, holding the first or the last member row of
// the room details leaves the member card's rounded corners as they are: only the page behind.
TEST_F(AppearanceFlows, AHeldMemberRowKeepsToTheCardsRoundedCornersInDarkMode) {
    ASSERT_NO_FATAL_FAILURE(joinSorasRoom(true));
    ui.navigator()->pushPage(QStringLiteral("RoomScreen"), {{QStringLiteral("roomId"), roomId}});
    ASSERT_TRUE(ui.waitForProperty("roomScreen", "roomId", roomId));
    ASSERT_TRUE(ui.click("roomInfoButton"));
    ASSERT_TRUE(ui.waitForItem("roomDetailScreen"));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    ASSERT_TRUE(ui.waitForItem("memberRow_1"));
    const QColor page = QColor::fromRgba(colors().background);

    for (const char* name : {"memberRow_0", "memberRow_1"}) {
        SCOPED_TRACE(name);
        QQuickItem* row = ui.find(QString::fromLatin1(name));
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(row->property("interactive").toBool());
        // The row's cell draws the card's slice: rounded on top for the first, below for the last.
        QQuickItem* cell = row->parentItem()->parentItem();
        const QRect card = sceneRect(cell);
        const bool first = std::string(name) == "memberRow_0";
        const int edge = first ? card.top() : card.bottom();
        const int inward = first ? 1 : -1;
        const QPoint outside[] = {{card.left() + 3, edge},
                                  {card.right() - 3, edge},
                                  {card.left() + 2, edge + 2 * inward},
                                  {card.right() - 2, edge + 2 * inward},
                                  {card.left() + 3, edge + inward},
                                  {card.right() - 3, edge + inward}};
        const QPoint centre = sceneRect(row).center();
        QTest::mousePress(ui.window(), Qt::LeftButton, Qt::NoModifier, centre);
        ASSERT_TRUE(ui.waitUntil([&] { return row->property("down").toBool(); }));
        ASSERT_TRUE(ui.waitForFrame());
        const QImage shot = ui.grab();
        QTest::mouseRelease(ui.window(), Qt::LeftButton, Qt::NoModifier, centre);
        for (const QPoint& at : outside) {
            const QColor got = shot.pixelColor(at);
            EXPECT_TRUE(std::abs(got.red() - page.red()) <= 3 && std::abs(got.green() - page.green()) <= 3 &&
                        std::abs(got.blue() - page.blue()) <= 3)
                << "at " << at.x() - card.left() << "," << at.y() - card.top()
                << " of the card: " << got.name().toStdString() << ", page " << page.name().toStdString();
        }
        // The release was a tap: whatever it opened goes again.
        ASSERT_TRUE(ui.waitForFrame());
        ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
        ASSERT_TRUE(ui.waitUntil([&] { return ui.navigator()->openSheets() == 0; }));
        ASSERT_TRUE(ui.waitForItem("roomDetailScreen"));
    }
}
