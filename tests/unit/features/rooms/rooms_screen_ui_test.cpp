/*
 * Drives the rooms screen in a real window and checks what the user would see. RoomsWindow builds
 * the app's providers, root controller and root view over a temporary folder, with an API host
 * that cannot be reached; rows a test needs are written to the database before the view loads.
 * Tests then click items or call a controller, wait until the screen has followed, and compare
 * texts with the message catalogue. Sheets are looked up by object name, so a test waits for one
 * to go before it opens another of the same name.
 */
#include "core/config.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "core/quiz.h"
#include "core/settings/pending_invite_notifier.h"
#include "core/settings/rejoin_notice_notifier.h"
#include "data/db/app_database.h"
#include "features/rooms/join_room_controller.h"
#include "features/rooms/rooms_controller.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/app.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace zeltavo;
using zeltavo::test::runTask;
using zeltavo::test::waitUntil;

namespace {

const Session mina(QStringLiteral("00000000-0000-4000-8000-000000000001"),
                   QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("mina"),
                   QStringLiteral("token"));

// The root view with a real container in a window; nothing listens at the API host, so the
// repository stays offline and every request fails at once.
struct RoomsWindow {
    // The order matters: style and host are set before anything that may read them is built, the
    // seed runs before the controller and view exist so that the first load finds its rows, and
    // the controller has to be an initial property before setSource creates the root item that
    // needs it.
    explicit RoomsWindow(std::optional<Session> session = mina, std::function<void(Providers&)> seed = {},
                         RootController::Hooks hooks = {}) {
        // The app's style, as the host sets it before any QML loads.
        if (QQuickStyle::name() != QLatin1String("Material"))
            QQuickStyle::setStyle(QStringLiteral("Material"));
        // The override is process-wide, so it would reach later tests if the destructor did not
        // take it back.
        Config::overrideHostForTesting(QStringLiteral("localhost:1"));
        ProvidersOptions options;
        options.initialSession = std::move(session);
        prefs = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
        options.prefs = prefs;
        options.secureStore = std::make_shared<MemorySecureStore>();
        options.directories = std::make_shared<RootedDirectories>(dir.path());
        providers = std::make_unique<Providers>(std::move(options));
        if (seed)
            seed(*providers);
        // Tests never read the display's clipboard, which other programs share.
        if (!hooks.readClipboard)
            hooks.readClipboard = [] { return std::optional<QString>(); };
        controller = std::make_unique<RootController>(*providers, navigator, std::move(hooks));
        App::prepareEngine(*view.engine());
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(controller.get())}});
        view.setSource(App::homePage());
        view.resize(400, 720);
        view.show();
    }
    ~RoomsWindow() {
        // The body runs before the members go, so the providers shut down while the controller and
        // view still exist. The host override is lifted only after the shutdown has ended, so work
        // still running until then keeps the unreachable host.
        runTask(providers->shutdown());
        Config::overrideHostForTesting(std::nullopt);
    }
    QObject* root() const { return view.rootObject(); }
    // The visible item of that name (sheets live in the overlay, under the root too).
    QQuickItem* item(const char* name) const {
        return visibleItem(view.contentItem(), QString::fromLatin1(name));
    }
    // Walks depth first and returns the first match. isVisible covers the parents too, so a hidden
    // item rules out its whole branch and a null result means absent or hidden alike; tests use
    // that to check that something is not shown. It follows childItems, the visual tree, because
    // an item's visual parent may differ from its QObject parent, as with popups in the overlay.
    static QQuickItem* visibleItem(QQuickItem* under, const QString& name) {
        if (!under->isVisible())
            return nullptr;
        if (under->objectName() == name)
            return under;
        for (QQuickItem* child : under->childItems())
            if (QQuickItem* found = visibleItem(child, name))
                return found;
        return nullptr;
    }
    template <typename T> T* find() const { return view.rootObject()->findChild<T*>(); }
    // Finding the object is not enough: a Qt Quick popup reports opened only after its enter
    // transition has ended, so waiting for it keeps a test from acting on a sheet that is still
    // moving in.
    QObject* openSheet(const char* name) const {
        QObject* sheet = nullptr;
        waitUntil([&] {
            sheet = view.rootObject()->findChild<QObject*>(QString::fromLatin1(name));
            return sheet && sheet->property("opened").toBool();
        });
        return sheet;
    }
    // Expected texts come from the app's own catalogue, so the tests hold in whatever language it
    // picks. An unknown key gives an empty string.
    QString text(const char* key, const QVariantList& args = {}) const {
        return providers->locale().catalog().message(QString::fromLatin1(key), args).value_or(QString());
    }

    // Members are destroyed from the bottom up: the view goes first, then the controller it was
    // given, then the navigator and providers that the controller was built on, and the temporary
    // folder last, after the preferences kept in it.
    QTemporaryDir dir;
    std::shared_ptr<SettingsPreferences> prefs;
    std::unique_ptr<Providers> providers;
    Navigator navigator;
    std::unique_ptr<RootController> controller;
    QQuickView view;
};

// Builds an invite link as one string: host, the code abcd2345, then the encoded quiz. The
// eight-character code is the part that tests expect to see found in it.
QString quizLink(const QString& question) {
    QuizFragment quiz{QByteArray(32, '\x07'), question};
    return QStringLiteral("https://%1/r/abcd2345").arg(Config::inviteHost()) + quiz.encode();
}

// Writes straight to the database and waits for each row, so the data is complete when the
// constructor goes on to build the view.
void seedRooms(Providers& providers, const QList<Room>& rooms, const QList<PendingJoin>& joins) {
    for (const Room& room : rooms)
        runTask(providers.db()->upsertRoom(room.toCompanion()));
    for (const PendingJoin& join : joins)
        runTask(providers.db()->addPendingJoin(join.toCompanion()));
}

// The room id is made from the request id (k1 gives room-k1), so it matches no room the tests seed
// and the join shows as a knocking row. The request id must end in a digit, because that digit is
// subtracted from the time: k1 is one second old and k2 two, which puts k1 first.
PendingJoin knock(const char* requestId, const char* status, std::optional<QString> invite = std::nullopt) {
    PendingJoin join;
    join.requestId = QString::fromLatin1(requestId);
    join.roomId = QStringLiteral("room-") + join.requestId;
    join.kind = QStringLiteral("invite");
    join.roomName = QStringLiteral("Book club");
    // The newer join first.
    join.createdAt = QDateTime::currentSecsSinceEpoch() - join.requestId.back().digitValue();
    join.status = QString::fromLatin1(status);
    join.inviteCode = std::move(invite);
    return join;
}

class RoomsScreenTest : public ::testing::Test {};

// Without rooms the home shows the brand, the empty state and no new-chat button; an invite link
// with a quiz on the clipboard shows its bare code, and its button hands the whole link to the
// join sheet, which then asks for the answer.
TEST_F(RoomsScreenTest, EmptyStateOffersAnInviteFoundOnTheClipboard) {
    // Words before the link make this ordinary message text, so the code must be picked out of it;
    // the sheet later gets the whole text, words included.
    const QString link = QStringLiteral("Come in! ") + quizLink(QStringLiteral("Our cat's name?"));
    int reads = 0;
    RootController::Hooks hooks;
    // Captures by reference, which works because reads and link are declared before the window and
    // so outlive it.
    hooks.readClipboard = [&] {
        ++reads;
        return std::optional<QString>(link);
    };
    RoomsWindow app(mina, {}, std::move(hooks));
    ASSERT_TRUE(waitUntil([&] { return app.item("roomsEmptyState") != nullptr; }));
    EXPECT_EQ(app.item("appBarTitle")->property("text").toString(), QStringLiteral("Zeltavo"));
    EXPECT_EQ(app.item("newChatButton"), nullptr);
    ASSERT_NE(app.item("foundInviteCodeLine"), nullptr);
    EXPECT_EQ(app.item("foundInviteCodeLine")->property("text").toString(),
              app.text("codeLabel", {QStringLiteral("abcd2345")}));
    EXPECT_EQ(app.item("emptyJoinButton"), nullptr) << "the card replaces the plain join button";
    EXPECT_EQ(reads, 1) << "read once when the empty state shows";

    // Invoking the signal runs the button's handlers directly, with no pointer event or item
    // position needed.
    QMetaObject::invokeMethod(app.item("joinFoundInviteButton"), "clicked");
    QObject* sheet = app.openSheet("joinRoomSheet");
    ASSERT_NE(sheet, nullptr);
    auto* join = sheet->findChild<JoinRoomController*>();
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->codeText(), link);
    EXPECT_TRUE(join->quizPresent());
    EXPECT_EQ(join->quizQuestion(), QStringLiteral("Our cat's name?"));
    ASSERT_TRUE(waitUntil(
        [&] { return app.item("quizAnswerField") && app.item("quizAnswerField")->hasActiveFocus(); }));
}

// The join sheet's checks before any request, and the answer of a server it cannot reach.
TEST_F(RoomsScreenTest, JoinSheetChecksTheTextBeforeJoining) {
    RoomsWindow app;
    ASSERT_TRUE(waitUntil([&] { return app.navigator.ready(); }));
    const struct {
        const char* what;
        QString code;
        QString answer;
        const char* codeError;
        const char* answerError;
    } cases[] = {
        {"nothing typed", QString(), QString(), "inviteCodeNotFound", ""},
        {"no eight-character code", QStringLiteral("join my chat please"), QString(), "inviteCodeNotFound",
         ""},
        {"a quiz with a blank answer", quizLink(QStringLiteral("Where did we meet?")), QStringLiteral("   "),
         "", "quizAnswerMissing"},
        {"a code in a message, server unreachable", QStringLiteral("Hey, use ABCD2345 to join"), QString(),
         "connectionUnstable", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto opening = app.navigator.openSheet(QStringLiteral("JoinRoomSheet"));
        Q_UNUSED(opening);
        QObject* sheet = app.openSheet("joinRoomSheet");
        ASSERT_NE(sheet, nullptr);
        auto* join = sheet->findChild<JoinRoomController*>();
        ASSERT_TRUE(waitUntil([&] { return app.item("inviteCodeField")->hasActiveFocus(); }))
            << "opened without a prefill, the code field takes the focus";
        join->setCodeText(c.code);
        join->setAnswerText(c.answer);
        // The last row shows how far a code gets: ABCD2345 is found inside the sentence, so the
        // request goes out, fails at the unreachable host and gives connectionUnstable. In the
        // second row no word has eight characters, so it ends in inviteCodeNotFound without a
        // request.
        join->join();
        ASSERT_TRUE(waitUntil([&] { return !join->busy(); }));
        EXPECT_EQ(join->codeError(), QString::fromLatin1(c.codeError));
        EXPECT_EQ(join->answerError(), QString::fromLatin1(c.answerError));
        if (*c.answerError) {
            EXPECT_TRUE(waitUntil([&] { return app.item("quizAnswerField")->hasActiveFocus(); }));
            join->setAnswerText(QStringLiteral("a"));
            EXPECT_EQ(join->answerError(), QString()) << "typing clears the answer's error";
        }
        if (*c.codeError) {
            EXPECT_EQ(app.item("codeErrorText")->property("text").toString(), app.text(c.codeError));
        }
        QMetaObject::invokeMethod(sheet, "close");
        // Waits until the object itself is gone, not just closing, because the next pass looks a
        // sheet up by the same name and could find this one.
        ASSERT_TRUE(
            waitUntil([&] { return !app.root()->findChild<QObject*>(QStringLiteral("joinRoomSheet")); }));
    }
}

// An invite link opened while the join sheet shows lands in that sheet: its text is taken over,
// the waiting invite is cleared, and the root opens no second sheet.
TEST_F(RoomsScreenTest, AnInviteLinkOpenedMeanwhileLandsInTheOpenSheet) {
    RoomsWindow app;
    ASSERT_TRUE(waitUntil([&] { return app.navigator.ready(); }));
    auto opening = app.navigator.openSheet(QStringLiteral("JoinRoomSheet"),
                                           {{QStringLiteral("prefill"), QStringLiteral("abcd2345")}});
    Q_UNUSED(opening);
    QObject* sheet = app.openSheet("joinRoomSheet");
    ASSERT_NE(sheet, nullptr);
    auto* join = sheet->findChild<JoinRoomController*>();
    join->join(); // fails offline: leaves an error that the takeover clears
    ASSERT_TRUE(waitUntil([&] { return !join->busy() && !join->codeError().isEmpty(); }));
    EXPECT_FALSE(app.item("inviteCodeField")->hasActiveFocus()) << "opened with a prefill";

    // The link carries the same code as the prefill but adds a quiz, so quizPresent shows that the
    // new text was taken over and the old one not just kept.
    const QString link = quizLink(QStringLiteral("Favourite tea?"));
    app.controller->handleUri(link);
    // No wait here: the takeover must have happened by the time handleUri returns. Clearing the
    // waiting invite may come later, so that is polled.
    EXPECT_EQ(join->codeText(), link);
    EXPECT_EQ(join->codeError(), QString());
    EXPECT_TRUE(join->quizPresent());
    ASSERT_TRUE(waitUntil([&] { return !app.providers->pendingInvite().state(); }));
    ASSERT_TRUE(waitUntil(
        [&] { return app.item("quizAnswerField") && app.item("quizAnswerField")->hasActiveFocus(); }));
    // A few frames later still one sheet.
    for (int frame = 0; frame < 3; ++frame) {
        bool drawn = false;
        app.navigator.afterNextFrame([&] { drawn = true; });
        ASSERT_TRUE(waitUntil([&] { return drawn; }));
    }
    EXPECT_EQ(app.root()->findChildren<JoinRoomController*>().size(), 1);
}

// Rooms listed, knocking rows after them; a closed row with its text knocks again with that text,
// a long press on it asks before clearing it; an open row reacts to neither. The normal prompt is
// marked before it shows, once.
TEST_F(RoomsScreenTest, RoomsAndKnockingRowsReactAsTheirStatusAllows) {
    Room book;
    book.id = QStringLiteral("r1");
    book.name = QStringLiteral("Book club");
    book.lastActivityAt = QDateTime::currentSecsSinceEpoch();
    book.lastMessagePreview = QStringLiteral("See you at eight");
    const QString invite = quizLink(QStringLiteral("Our street?"));
    // The knocking rows come out as k1 at index 0 and k2 at index 1, the indexes passed to the
    // controller further down.
    RoomsWindow app(mina, [&](Providers& p) {
        seedRooms(p, {book}, {knock("k1", "waiting"), knock("k2", "closed", invite)});
    });
    ASSERT_TRUE(waitUntil([&] { return app.item("knockRow_k2") && app.item("roomRow_r1"); }));
    // The avatar opens the photo viewer on the root view's page stack.
    QQuickItem* wrap = app.item("roomRow_r1")->findChild<QQuickItem*>(QStringLiteral("roomAvatarWrap"));
    ASSERT_NE(wrap, nullptr);
    EXPECT_EQ(wrap->property("stackView").value<QObject*>(),
              app.root()->findChild<QObject*>(QStringLiteral("stack")));
    EXPECT_NE(app.item("newChatButton"), nullptr);
    EXPECT_EQ(app.item("roomsEmptyState"), nullptr);
    EXPECT_EQ(app.item("knockRow_k1")
                  ->findChild<QQuickItem*>(QStringLiteral("knockNote"))
                  ->property("text")
                  .toString(),
              app.text("pendingJoinNote"));

    // The prompt: marked before it shows.
    QObject* prompt = app.openSheet("zConfirmSheet");
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(app.prefs->getBool(pushPromptedKey).value_or(false));
    EXPECT_EQ(prompt->findChild<QObject*>(QStringLiteral("confirmTitle"))->property("text").toString(),
              app.text("pushPromptTitle"));
    QMetaObject::invokeMethod(prompt->findChild<QObject*>(QStringLiteral("cancelButton")), "clicked");
    // The dismiss question further down uses the same sheet name, so this one has to be gone
    // before that is looked up.
    ASSERT_TRUE(waitUntil([&] { return !app.root()->findChild<QObject*>(QStringLiteral("zConfirmSheet")); }));

    auto* rooms = app.find<RoomsController>();
    ASSERT_NE(rooms, nullptr);
    rooms->knockTapped(0); // open: nothing
    rooms->knockLongPressed(0);
    // A sheet would need time to appear, so two frames pass before the count of zero means
    // something.
    for (int frame = 0; frame < 2; ++frame) {
        bool drawn = false;
        app.navigator.afterNextFrame([&] { drawn = true; });
        ASSERT_TRUE(waitUntil([&] { return drawn; }));
    }
    EXPECT_EQ(app.navigator.openSheets(), 0) << "an open knocking row reacts to neither";

    rooms->knockTapped(1);
    QObject* sheet = app.openSheet("joinRoomSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<JoinRoomController*>()->codeText(), invite) << "the stored text, quiz and all";
    QMetaObject::invokeMethod(sheet, "close");
    ASSERT_TRUE(waitUntil([&] { return app.navigator.openSheets() == 0; }));

    rooms->knockLongPressed(1);
    QObject* confirm = app.openSheet("zConfirmSheet");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->findChild<QObject*>(QStringLiteral("confirmTitle"))->property("text").toString(),
              app.text("knockDismissTitle"));
    QMetaObject::invokeMethod(confirm->findChild<QObject*>(QStringLiteral("confirmButton")), "clicked");
    // The row goes only once the change has come back to the list, so it is polled. k1 still being
    // there afterwards shows that one join was cleared and not the lot.
    EXPECT_TRUE(waitUntil([&] { return app.item("knockRow_k2") == nullptr; }))
        << "cleared through the repository";
    EXPECT_NE(app.item("knockRow_k1"), nullptr);
}

} // namespace

namespace {

// The create flow: the name is limited to 50 characters and a blank one creates nothing; the
// mode's explanation offers the switch only where secret rooms are possible; a creation the
// server cannot take ends in a snack bar on the list.
TEST_F(RoomsScreenTest, CreateSheetLimitsTheNameAndOffersTheSwitchOnlyWhereAllowed) {
    RoomsWindow app;
    ASSERT_TRUE(waitUntil([&] { return app.navigator.ready(); }));

    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "secret allowed" : "secret not allowed");
        auto opening = app.navigator.openSheet(QStringLiteral("CreateRoomSheet"),
                                               {{QStringLiteral("secretAllowed"), allowed}});
        Q_UNUSED(opening);
        QObject* sheet = app.openSheet("createRoomSheet");
        ASSERT_NE(sheet, nullptr);
        QQuickItem* name = app.item("roomNameField");
        // keyClick sends to the window, which passes keys to the item with focus; without this
        // wait the letters could go elsewhere.
        ASSERT_TRUE(waitUntil([&] { return name->hasActiveFocus(); }));
        name->setProperty("text", QStringLiteral("   "));
        EXPECT_FALSE(app.item("createButton")->isEnabled()) << "a blank name";
        // Clears the blanks, so that the count starts from zero: 51 presses, one over the limit,
        // leave 50 characters.
        name->setProperty("text", QString());
        for (int i = 0; i < 51; ++i) // typed: the limit is on what the user types
            QTest::keyClick(&app.view, 'x');
        EXPECT_EQ(name->property("text").toString().size(), 50);
        EXPECT_TRUE(app.item("createButton")->isEnabled());
        EXPECT_EQ(app.item("roomModeText")->property("text").toString(), app.text("roomModeOpenStatus"));

        QMetaObject::invokeMethod(app.item("roomModeLabel"), "clicked");
        QObject* info = app.openSheet("roomModeInfoSheet");
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->findChild<QObject*>(QStringLiteral("modeInfoTitle"))->property("text").toString(),
                  app.text("roomModeOpenInfoTitle"));
        // Null for a missing link and for a hidden one, so either way of not offering the switch
        // passes.
        QQuickItem* link = app.item("modeSwitchLink");
        EXPECT_EQ(link != nullptr, allowed);
        if (!link) {
            // Here the sheet is closed by hand; on the other branch confirming the switch has to
            // close it, since both must arrive at one open sheet below.
            QMetaObject::invokeMethod(info, "close");
        } else {
            EXPECT_EQ(link->property("text").toString(), app.text("toSecretAction"));
            QMetaObject::invokeMethod(link, "clicked");
            QObject* confirm = app.openSheet("zConfirmSheet");
            ASSERT_NE(confirm, nullptr);
            EXPECT_EQ(
                confirm->findChild<QObject*>(QStringLiteral("confirmTitle"))->property("text").toString(),
                app.text("toSecretTitle"));
            QMetaObject::invokeMethod(confirm->findChild<QObject*>(QStringLiteral("confirmButton")),
                                      "clicked");
            ASSERT_TRUE(waitUntil([&] {
                return app.item("roomModeText") && app.item("roomModeText")->property("text").toString() ==
                                                       app.text("roomModeSecretStatus");
            }));
        }
        ASSERT_TRUE(waitUntil([&] { return app.navigator.openSheets() == 1; }));
        QMetaObject::invokeMethod(app.item("createButton"), "clicked");
        ASSERT_TRUE(waitUntil([&] { return app.navigator.openSheets() == 0; }));
    }

    // The whole flow from the list: no MLS library here, so open only; the server is unreachable.
    auto* rooms = app.find<RoomsController>();
    ASSERT_NE(rooms, nullptr);
    // The passes above opened the sheet straight through the navigator; here the controller opens
    // it and acts on the result, so a creation is really tried.
    rooms->createRoom();
    ASSERT_NE(app.openSheet("createRoomSheet"), nullptr);
    QMetaObject::invokeMethod(app.item("roomModeLabel"), "clicked");
    ASSERT_NE(app.openSheet("roomModeInfoSheet"), nullptr);
    EXPECT_EQ(app.item("modeSwitchLink"), nullptr) << "without the MLS engine, no switch";
    QMetaObject::invokeMethod(app.root()->findChild<QObject*>(QStringLiteral("roomModeInfoSheet")), "close");
    ASSERT_TRUE(waitUntil([&] { return app.navigator.openSheets() == 1; }));
    app.item("roomNameField")->setProperty("text", QStringLiteral("  Book club "));
    QMetaObject::invokeMethod(app.item("createButton"), "clicked");
    // The snack bar appears only after the attempt has failed, so a missing one counts as not yet
    // and the poll goes on.
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* snack = app.item("snackBar");
        return snack && snack->property("text").toString() == app.text("createRoomFailed");
    }));
}

} // namespace

namespace {

// Lets count frames be drawn one after another, to give something unwanted the time to show. A
// failed ASSERT in a helper only leaves the helper: the test is marked failed but its caller goes
// on.
void frames(RoomsWindow& app, int count) {
    for (int frame = 0; frame < count; ++frame) {
        bool drawn = false;
        app.navigator.afterNextFrame([&] { drawn = true; });
        ASSERT_TRUE(waitUntil([&] { return drawn; }));
    }
}

// The prompt waits while another page is on top and shows once the rooms screen is back on top;
// it is marked only when it shows, and confirming it rules out both prompts for good.
TEST_F(RoomsScreenTest, ThePromptWaitsUntilTheListIsOnTop) {
    Room room;
    room.id = QStringLiteral("r1");
    room.name = QStringLiteral("Book club");
    RoomsWindow app(mina, [&](Providers& p) { seedRooms(p, {room}, {}); });
    // Asserted without waiting: a wait would run the event loop and could let the prompt appear
    // before the other page is pushed.
    ASSERT_TRUE(app.navigator.ready());
    app.navigator.pushPage(QStringLiteral("OnboardingScreen"));
    auto* rooms = app.find<RoomsController>();
    ASSERT_NE(rooms, nullptr);
    // With rooms loaded the normal prompt is due, so its absence below is down to the page on top
    // and not to an empty list.
    ASSERT_TRUE(waitUntil([&] { return rooms->hasRooms(); }));
    ASSERT_TRUE(waitUntil([&] { return app.item("onboardingScreen") != nullptr; }));
    frames(app, 3);
    EXPECT_EQ(app.navigator.openSheets(), 0);
    EXPECT_FALSE(app.prefs->getBool(pushPromptedKey).has_value()) << "nothing marked while it waits";

    app.navigator.popToFirst();
    QObject* prompt = app.openSheet("zConfirmSheet");
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(app.prefs->getBool(pushPromptedKey).value_or(false));
    QMetaObject::invokeMethod(prompt->findChild<QObject*>(QStringLiteral("confirmButton")), "clicked");
    ASSERT_TRUE(waitUntil([&] { return app.navigator.openSheets() == 0; }));
    EXPECT_TRUE(app.prefs->getBool(pushPromptedKey).value_or(false));
    // The knock prompt was never shown here; the normal prompt's stored key is what yields no key
    // for it.
    EXPECT_FALSE(pushPromptKeyToMark(PushPrompt::knock, *app.prefs).has_value());
    frames(app, 3);
    EXPECT_EQ(app.navigator.openSheets(), 0) << "asked once";
}

// The banner shows only once the channel is known to be down; the rejoin notice follows its flag
// and both of its buttons clear it.
TEST_F(RoomsScreenTest, BannerAndRejoinNoticeFollowTheirState) {
    RoomsWindow app;
    ASSERT_TRUE(waitUntil([&] { return app.item("roomsEmptyState") != nullptr; }));
    FlagStream& connection = *app.providers->connection();
    // The flag has three states: no value, down and up. The offline app may have reported one
    // already, so the first state is checked only if it still holds.
    if (!connection.hasValue()) {
        EXPECT_EQ(app.item("connectionBanner"), nullptr) << "no value yet: nothing";
    }
    connection.setValue(false);
    ASSERT_TRUE(waitUntil([&] { return app.item("connectionBanner") != nullptr; }));
    EXPECT_EQ(app.item("connectionBannerText")->property("text").toString(), app.text("connectingBanner"));
    connection.setValue(true);
    ASSERT_TRUE(waitUntil([&] { return app.item("connectionBanner") == nullptr; }));

    ConnectionBannerController unset;
    EXPECT_FALSE(unset.down()) << "no root, no value: nothing";

    EXPECT_EQ(app.item("rejoinNotice"), nullptr);
    for (const char* button : {"rejoinNoticeClose", "rejoinNoticeAction"}) {
        SCOPED_TRACE(button);
        app.providers->rejoinNotice().set(true);
        ASSERT_TRUE(waitUntil([&] { return app.item(button) != nullptr; }));
        QMetaObject::invokeMethod(app.item(button), "clicked");
        // The flag is read without a wait, so the click must clear it at once; the item goes a
        // little later.
        EXPECT_FALSE(app.providers->rejoinNotice().state());
        ASSERT_TRUE(waitUntil([&] { return app.item("rejoinNotice") == nullptr; }));
    }
}

} // namespace
