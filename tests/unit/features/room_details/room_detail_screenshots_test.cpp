// The room details page (owner, member, ended, an earlier link left open), the invite sheet at 1,
// 3 and 99 members, the QR sheet and the photo sheet, on fixed data in English, in light and dark.
#include "core/l10n/app_locale.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/catalog_object.h"
#include "features/room_details/invite_issue_controller.h"
#include "features/room_details/room_detail_controller.h"
#include "features/shell/app.h"
#include "run_task.h"
#include "screenshot.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::matchesReference;
using zeltavo::test::ScreenshotScene;

namespace {

// One fixed moment is used for expiry dates and for the controller's clock, so texts that depend
// on the time are the same on every run and match the stored pictures.
const QDateTime now = zeltavo::test::screenshotClock().now();

// Searches the whole tree below the frame and gives null when nothing has that name yet, which
// callers must check.
QObject* named(QQuickItem* frame, const char* name) {
    return frame->findChild<QObject*>(QString::fromLatin1(name));
}

Member member(const char* id, const char* nick, const char* role = "member") {
    Member m;
    m.roomId = QStringLiteral("r");
    m.userId = QString::fromLatin1(id);
    m.nickname = QString::fromLatin1(nick);
    m.role = QString::fromLatin1(role);
    return m;
}

// A room of four with a waiting and an entering join, seen by `me`; with an invite, and with an
// earlier one left open behind it.
struct Fixture {
    // Fills the room, members and invites first and connects the controller to them last, so the
    // page starts from complete data. earlierOpen matters only together with withInvite, since the
    // second invite is added inside that branch.
    explicit Fixture(const char* me, bool ended, bool withInvite, bool earlierOpen = false) {
        Room r;
        r.id = QStringLiteral("r");
        r.name = QStringLiteral("Garden club");
        r.encryptionMode = QStringLiteral("mls10");
        r.membershipEnded = ended;
        room->setValue(r);
        Member mina = member("mina", "Mina", "owner");
        mina.bio = QStringLiteral("Tomatoes and patience");
        Member otto = member("otto", "Otto");
        otto.localAlias = QStringLiteral("Uncle O");
        Member sora = member("sora", "Sora");
        members->applyRows({mina, otto, sora, member("kai", "Kai")});
        if (withInvite) {
            MyInvite i;
            i.id = QStringLiteral("i1");
            i.roomId = r.id;
            i.code = QStringLiteral("k7m2qx4p");
            // With 4 uses allowed and 1 taken, this invite has 3 left and runs out three days
            // after the fixed moment.
            i.maxUses = 4;
            i.useCount = 1;
            i.expiresAt = now.addDays(3).toSecsSinceEpoch();
            i.quizQuestion = QStringLiteral("Our first crop?");
            QList<MyInvite> rows{i};
            if (earlierOpen) {
                // Copied from the newer invite, so it keeps the same room and quiz question. Its
                // id, code, uses and expiry are its own: 3 of 3 uses left, with one day to go.
                MyInvite earlier = i;
                earlier.id = QStringLiteral("i0");
                earlier.code = QStringLiteral("p3n8wd6r");
                earlier.maxUses = 3;
                earlier.useCount = 0;
                earlier.expiresAt = now.addDays(1).toSecsSinceEpoch();
                rows.append(earlier);
            }
            invites->applyRows(rows);
        }
        RoomDetailController::Hooks hooks;
        // Both the time and the zone are pinned. With the machine's own zone, the same expiry
        // could be shown as a different day or hour.
        hooks.now = [] { return now; };
        hooks.zone = zeltavo::test::screenshotClock().zone;
        screen.setHooks(hooks);
        // The streams are shared, but the catalog goes in as a plain pointer to this fixture's own
        // member. A fixture must therefore stay where it was built and not be copied.
        screen.useStreams({room, members, invites, QString::fromLatin1(me), &catalog});
        // An ended room gets no joins. Otherwise there is one waiting join with a nickname and one
        // entering join without, so both kinds of row appear in the picture.
        if (!ended)
            screen.setJoinsForTesting({QJsonObject{{"id", "j1"}, {"nickname", "Lea"}}},
                                      {QJsonObject{{"id", "j2"}}});
        // Another member's invite is supplied in every fixture, so whether the page shows it
        // depends on the viewer and the room's state, not on missing data.
        screen.setRoomInvitesForTesting(
            {{QStringLiteral("otto"), now.addDays(2), QStringLiteral("o1"), 3, 1}});
    }
    // Members are destroyed in reverse order, so the catalog and the streams must stay declared
    // before the controller that refers to them.
    AppLocalizations catalog = zeltavo::test::screenshotCatalog();
    std::shared_ptr<RoomStream> room = std::make_shared<RoomStream>();
    std::shared_ptr<MembersModel> members = std::make_shared<MembersModel>();
    std::shared_ptr<MyInvitesModel> invites = std::make_shared<MyInvitesModel>();
    RoomDetailController screen;
};

class RoomDetailScreenshots : public ::testing::Test {
protected:
    void expectBothModes(const ScreenshotScene& scene) {
        // EXPECT rather than ASSERT, so a mismatch in light mode still lets the dark picture be
        // compared in the same run.
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::light));
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::dark));
    }
    // Gives the view `name` the catalog and its state object (`stateProperty`), then opens it
    // when it is a popup.
    std::function<bool(QQuickItem*)> given(const char* name, const char* stateProperty, QObject* state,
                                           bool popup = false) {
        // Gives false while the view is not ready and may be called again safely. The two names
        // are kept as plain pointers, so they must be string literals or otherwise outlive the
        // returned function.
        return [this, name, stateProperty, state, popup](QQuickItem* frame) {
            QObject* view = named(frame, name);
            if (!view)
                return false;
            // The catalog doubles as the mark that setup was done: once it is ours, a further call
            // does not assign the catalog or the state again.
            if (view->property("catalog").value<QObject*>() != &catalog) {
                view->setProperty("catalog", QVariant::fromValue<QObject*>(&catalog));
                if (state)
                    view->setProperty(stateProperty, QVariant::fromValue<QObject*>(state));
            }
            if (!popup)
                return true;
            // A popup already on its way in is visible but not yet opened, so asking for open
            // again is skipped.
            if (!view->property("visible").toBool())
                QMetaObject::invokeMethod(view, "open");
            // opened turns true only when the enter transition has finished, so the picture is not
            // taken in the middle of the animation.
            return view->property("opened").toBool();
        };
    }
    // The scene is 16 pixels larger than the page in both directions, 456 by 1196 around 440 by
    // 1180.
    void expectPage(const char* stem, Fixture& f) {
        expectBothModes({stem, R"(RoomDetailScreen { objectName: "page"; width: 440; height: 1180 })",
                         QSize(456, 1196), given("page", "screen", &f.screen)});
    }

    CatalogObject catalog{zeltavo::test::screenshotCatalog()};
};

// The role comes from the viewer's id: mina is the owner in the fixture's member list and sora is
// an ordinary member.
TEST_F(RoomDetailScreenshots, DetailsAsOwnerMemberAndEnded) {
    Fixture owner("mina", false, true);
    expectPage("room_detail_owner", owner);
    Fixture other("sora", false, false);
    expectPage("room_detail_member", other);
    Fixture ended("mina", true, false);
    expectPage("room_detail_ended", ended);
}

TEST_F(RoomDetailScreenshots, AnEarlierLinkLeftOpen) {
    Fixture owner("mina", false, true, true);
    expectPage("room_detail_earlier_link", owner);
}

TEST_F(RoomDetailScreenshots, IssueSheetAtOneThreeAndNinetyNineMembers) {
    const AppLocalizations l = zeltavo::test::screenshotCatalog();
    InviteIssueController::Hooks hooks;
    // The hooks hold the address of the local catalog, so it must be declared before the
    // controllers made in the loop and outlive them.
    hooks.catalog = &l;
    hooks.ttlDays = [] { return 3; };
    hooks.quizSettings = [] {
        InviteQuizSettings s;
        s.enabled = true;
        // One saved quiz is enough for the sheet of a secret room to have something to offer;
        // without any, creating would ask for the quiz screen instead.
        s.quizzes = {{QStringLiteral("Our first crop?"), QStringLiteral("beans")}};
        return s;
    };
    const struct {
        const char* stem;
        int members;
        bool secret;
    } cases[] = {{"invite_issue_sheet_1", 1, false},
                 {"invite_issue_sheet_3", 3, true},
                 {"invite_issue_sheet_99", 99, true}};
    for (const auto& c : cases) {
        // A new controller for each case keeps the text and choices of one picture out of the
        // next. The member count and the quiz flag enter through the sheet's properties, so the
        // test does not call setup itself.
        InviteIssueController issue(hooks);
        const QByteArray qml =
            QStringLiteral(R"(InviteIssueSheet { objectName: "sheet"; memberCount: %1; quizAllowed: %2 })")
                .arg(c.members)
                .arg(c.secret ? "true" : "false")
                .toUtf8();
        expectBothModes({c.stem, qml, QSize(400, 560), given("sheet", "issue", &issue, true)});
    }
}

TEST_F(RoomDetailScreenshots, QrAndPhotoSheets) {
    // These sheets have no state object. With a null one, the helper sets the catalog and ignores
    // the empty property name.
    expectBothModes({"invite_qr_sheet",
                     R"(InviteQrSheet { objectName: "sheet"; link: "https://zeltavo.example/r/k7m2qx4p"
                                        status: "3 spots left · open until Mar 17" })",
                     QSize(400, 520), given("sheet", "", nullptr, true)});
    expectBothModes({"photo_pick_sheet",
                     R"(PhotoPickSheet { objectName: "sheet"; title: "My photo in this chat"; name: "Mina"
                                         secondaryLabel: "Use profile photo"; secondaryShown: true })",
                     QSize(400, 300), given("sheet", "", nullptr, true)});
}

// With many members the part below them (mute, the way out) is far below the first frame: the page
// makes it only once the list comes near its end, and then it is there to scroll to.
TEST_F(RoomDetailScreenshots, ThePartBelowManyMembersIsMadeNearTheEnd) {
    Fixture f("mina", false, false);
    QList<Member> rows = f.members->rows();
    for (int i = 0; i < 150; ++i)
        rows.append(
            member(qPrintable(QStringLiteral("m%1").arg(i)), qPrintable(QStringLiteral("Member %1").arg(i))));
    // The fixture already has 4 members, so this makes 154. They arrive after the controller was
    // connected, as a live update would.
    f.members->applyRows(rows);
    QQuickView view;
    // The engine has to be prepared before the component is compiled, because its text imports the
    // Zeltavo module.
    App::prepareEngine(*view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(440, 800);
    QQmlComponent component(view.engine());
    component.setData("import Zeltavo\nRoomDetailScreen {}", QUrl(QStringLiteral("qrc:/probe/Page.qml")));
    // Initial properties are set before the page completes, so its bindings do not first run
    // without a catalog or a controller.
    QObject* page = component.createWithInitialProperties(
        {{QStringLiteral("catalog"), QVariant::fromValue<QObject*>(&catalog)},
         {QStringLiteral("screen"), QVariant::fromValue<QObject*>(&f.screen)}});
    ASSERT_NE(page, nullptr) << component.errorString().toStdString();
    view.setContent(QUrl(), &component, page);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* list = page->findChild<QQuickItem*>(QStringLiteral("roomDetailList"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return list->property("count").toInt() > 150; }));
    // Lets work queued by the new rows run before the absence is checked. Otherwise the check
    // could pass merely because the part had not been made yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(page->findChild<QQuickItem*>(QStringLiteral("dangerRow")), nullptr);
    EXPECT_EQ(page->findChild<QQuickItem*>(QStringLiteral("muteSwitch")), nullptr);

    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    ASSERT_TRUE(test::waitUntil(
        [&] { return page->findChild<QQuickItem*>(QStringLiteral("dangerRow")) != nullptr; }));
    // Making the lower part lengthens the content, so the end reached by the first call is no
    // longer the end. The second call scrolls to the new one.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    auto* danger = page->findChild<QQuickItem*>(QStringLiteral("dangerRow"));
    EXPECT_TRUE(test::waitUntil([&] {
        // The row's rectangle is mapped into the list's own coordinates, where 0 to the list's
        // height is the visible area. Both edges must lie inside it, so a partly cut row does not
        // pass.
        const QRectF shown = danger->mapRectToItem(list, QRectF(0, 0, danger->width(), danger->height()));
        return danger->isVisible() && shown.top() >= 0 && shown.bottom() <= list->height();
    }));
    EXPECT_NE(page->findChild<QQuickItem*>(QStringLiteral("muteSwitch")), nullptr);
}

} // namespace
