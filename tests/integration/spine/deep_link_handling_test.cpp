// Deep links reaching the root through the deep-link service: which flow each kind opens, the
// repeated-link rule and the launch link's re-checks on an injected monotonic clock, invites
// that wait for a session or a navigator, and a link handed over by a second launch.

#include "core/config.h"
#include "core/l10n/locale_controller.h"
#include "core/push_service.h"
#include "core/quiz.h"
#include "core/settings/pending_invite_notifier.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "platform/deep_links.h"
#include "platform/local_deep_links.h"
#include "spine_fixture.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// A monotonic clock that moves only when told; timers on it fire as it passes them.
struct ManualClock {
    qint64 now = 0;
    std::vector<std::pair<qint64, std::function<void()>>> timers;

    void advanceTo(qint64 ms) {
        for (;;) {
            auto next = std::min_element(timers.begin(), timers.end(),
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
            if (next == timers.end() || next->first > ms)
                break;
            now = next->first;
            std::function<void()> fire = std::move(next->second);
            timers.erase(next);
            fire();
        }
        now = ms;
    }
};

// The root view's side of the navigator: what was opened, and the answers to confirmations.
struct Screens {
    explicit Screens(Navigator& navigator) {
        navigator.setScreenLookupForTesting([](const QString&) { return true; });
        navigator.setReady(true);
        QObject::connect(&navigator, &Navigator::pageRequested,
                         [this](const QString& name, const QVariantMap& args) {
                             pages << name + u' ' + args.value(args.firstKey()).toString();
                         });
        QObject::connect(&navigator, &Navigator::sheetRequested,
                         [this](int token, const QString& name, const QVariantMap& args) {
                             if (name == QLatin1String("ZConfirmSheet"))
                                 confirmTokens << token;
                             else
                                 sheets << name + u' ' + args.value(QStringLiteral("prefill")).toString();
                         });
        QObject::connect(&navigator, &Navigator::snackRequested,
                         [this](const QString& text) { snacks << text; });
    }
    QStringList pages;
    QStringList sheets;
    QList<int> confirmTokens;
    QStringList snacks;
};

QString bindLink(const char* code) {
    return QStringLiteral("zeltavo://b/") + QLatin1String(code);
}

class DeepLinkTest : public SpineFixture {
protected:
    RootController& root(std::optional<QString> launch = std::nullopt) {
        links = std::make_shared<ManualDeepLinks>(std::move(launch));
        RootController::Hooks hooks;
        hooks.deepLinks = links;
        hooks.monotonicMs = [this] { return clock.now; };
        hooks.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            clock.timers.emplace_back(clock.now + delay.count(), std::move(work));
        };
        controller = std::make_unique<RootController>(*providers, navigator, std::move(hooks));
        controller->initialise();
        return *controller;
    }
    // Lets queued work (frames, replies) run.
    void settle() { runTask(providers->repoStarted()); }
    std::optional<QString> pending() { return providers->pendingInvite().state(); }

    void TearDown() override {
        controller.reset();
        SpineFixture::TearDown();
    }

    ManualClock clock;
    Navigator navigator;
    Screens screens{navigator};
    std::shared_ptr<ManualDeepLinks> links;
    std::unique_ptr<RootController> controller;
};

} // namespace

// The same text within 3 s of its last handling is dropped; a dropped one keeps the old stamp.
TEST_F(DeepLinkTest, TheSameLinkWithinThreeSecondsIsDropped) {
    struct Case {
        const char* what;
        QList<qint64> arrivals; // ms
        int handled;
    };
    const Case cases[] = {
        {"2.9 s apart", {0, 2900}, 1},
        {"3.0 s apart", {0, 3000}, 2},
        {"a dropped arrival does not refresh the stamp", {0, 2000, 3500}, 2},
        {"each handled arrival starts a new window", {0, 3000, 5999, 6000}, 3},
    };
    start();
    qint64 base = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        base += 100000;
        RootController& r = root();
        screens.pages.clear();
        for (const qint64 at : c.arrivals) {
            clock.advanceTo(base + at);
            links->deliver(bindLink("abcdefgh"));
        }
        EXPECT_EQ(screens.pages.size(), c.handled);
        Q_UNUSED(r);
    }
}

TEST_F(DeepLinkTest, TextsThatDifferInCaseOrFragmentAreDifferentLinks) {
    start();
    root();
    links->deliver(bindLink("abcdefgh"));
    links->deliver(bindLink("ABCDEFGH"));
    links->deliver(bindLink("abcdefgh") + QStringLiteral("#x"));
    EXPECT_EQ(screens.pages, QStringList(3, QStringLiteral("MyAgentsScreen abcdefgh")));
}

// Each kind opens its own flow; the first kind found ends the handling.
TEST_F(DeepLinkTest, EachKindOpensItsFlow) {
    start(storyAccount(QStringLiteral("mina")));
    runTask(providers->repoStarted());
    RootController& r = root();

    // A device link while signed in: only the message, even with an invite code beside it.
    links->deliver(QStringLiteral("zeltavo://link/abcdefgh https://") + Config::inviteHost() +
                   QStringLiteral("/r/wxyz2345"));
    ASSERT_TRUE(waitUntil([&] { return !screens.snacks.isEmpty(); }));
    EXPECT_EQ(screens.snacks, QStringList{providers->locale().catalog().deviceAlreadyLinked()});
    EXPECT_FALSE(pending());
    EXPECT_TRUE(r.linkHandled());

    // A bind code: the agents screen with the code, in lower case.
    links->deliver(QStringLiteral("https://") + Config::inviteHost() + QStringLiteral("/b/QRSTuv23"));
    EXPECT_EQ(screens.pages, QStringList{QStringLiteral("MyAgentsScreen qrstuv23")});

    // An invite of a room not joined: the join flow, prefilled with the code.
    links->deliver(Config::inviteUrl(QStringLiteral("wxyz2345")));
    ASSERT_TRUE(waitUntil([&] { return screens.sheets.size() == 1; }));
    EXPECT_EQ(screens.sheets.first(), QStringLiteral("JoinRoomSheet wxyz2345"));
    EXPECT_FALSE(pending());

    // Text with no code at all: nothing.
    links->deliver(QStringLiteral("zeltavo://settings"));
    settle();
    EXPECT_EQ(screens.sheets.size(), 1);
    EXPECT_EQ(screens.pages.size(), 1);
}

TEST_F(DeepLinkTest, AnInviteWithAQuizKeepsTheWholeLink) {
    start(storyAccount(QStringLiteral("mina")));
    runTask(providers->repoStarted());
    root();
    const QString withQuiz = Config::inviteUrl(QStringLiteral("wxyz2345")) +
                             QuizFragment{QByteArray(32, 'k'), QStringLiteral("Pet?")}.encode();
    const QString brokenQuiz = Config::inviteUrl(QStringLiteral("abcd2345")) +
                               QuizFragment{QByteArray(31, 'k'), QStringLiteral("Pet?")}.encode();
    links->deliver(withQuiz);
    ASSERT_TRUE(waitUntil([&] { return screens.sheets.size() == 1; }));
    links->deliver(brokenQuiz);
    ASSERT_TRUE(waitUntil([&] { return screens.sheets.size() == 2; }));
    EXPECT_EQ(screens.sheets, (QStringList{QStringLiteral("JoinRoomSheet ") + withQuiz,
                                           QStringLiteral("JoinRoomSheet abcd2345")}));
}

// An invite of a room already joined opens that room, unless it is already on screen.
TEST_F(DeepLinkTest, AnInviteOfAJoinedRoomOpensTheRoom) {
    const Session mina = storyAccount(QStringLiteral("mina"));
    const QString roomId = server->createRoom(mina.userId(), QStringLiteral("Lunch"));
    const QString code = server->createInvite(roomId, mina.deviceId(), 5);
    start(mina);
    runTask(providers->repoStarted());
    ASSERT_TRUE(runTask(providers->repo()->syncRooms()));
    root();

    links->deliver(Config::inviteUrl(code));
    ASSERT_TRUE(waitUntil([&] { return screens.pages.size() == 1; }));
    EXPECT_EQ(screens.pages.first(), QStringLiteral("RoomScreen ") + roomId);

    runTask(providers->push()->setCurrentRoom(roomId));
    clock.advanceTo(10000); // past the repeated-link window
    links->deliver(Config::inviteUrl(code));
    settle();
    settle();
    EXPECT_EQ(screens.pages.size(), 1);
    EXPECT_TRUE(screens.sheets.isEmpty());
}

// An invite whose lookup fails, or takes longer than 2 s, counts as not joined: the join flow opens.
TEST_F(DeepLinkTest, AnInviteLookupThatFailsOrHangsOpensTheJoinFlow) {
    start(storyAccount(QStringLiteral("mina")));
    runTask(providers->repoStarted());
    root();
    const quint16 port = QUrl(QStringLiteral("http://") + server->hostAndPort()).port();
    server->stop();
    links->deliver(Config::inviteUrl(QStringLiteral("aaaa2222")));
    ASSERT_TRUE(waitUntil([&] { return screens.sheets.size() == 1; }));

    // A server that takes the request and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, port));
    int connections = 0;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { ++connections; });
    clock.advanceTo(10000);
    links->deliver(Config::inviteUrl(QStringLiteral("bbbb3333")));
    ASSERT_TRUE(waitUntil([&] { return connections > 0; }));
    clock.advanceTo(11999);
    settle();
    EXPECT_EQ(screens.sheets.size(), 1);
    clock.advanceTo(12000);
    ASSERT_TRUE(waitUntil([&] { return screens.sheets.size() == 2; }));
    EXPECT_EQ(screens.sheets.last(), QStringLiteral("JoinRoomSheet bbbb3333"));
}

// Two invites in a row: only the newer one reaches the screen.
TEST_F(DeepLinkTest, OnlyTheNewestInviteOpens) {
    start(storyAccount(QStringLiteral("mina")));
    runTask(providers->repoStarted());
    root();
    links->deliver(Config::inviteUrl(QStringLiteral("aaaa2222")));
    links->deliver(Config::inviteUrl(QStringLiteral("bbbb3333")));
    ASSERT_TRUE(waitUntil([&] { return !screens.sheets.isEmpty(); }));
    settle();
    EXPECT_EQ(screens.sheets, QStringList{QStringLiteral("JoinRoomSheet bbbb3333")});
}

// Signed out, an invite waits; signing up opens it.
TEST_F(DeepLinkTest, AnInviteWaitsForASession) {
    start();
    RootController& r = root();
    links->deliver(Config::inviteUrl(QStringLiteral("wxyz2345")));
    settle();
    r.resumed();
    settle();
    EXPECT_EQ(pending(), QStringLiteral("wxyz2345"));
    EXPECT_TRUE(screens.sheets.isEmpty());
    EXPECT_FALSE(r.linkHandled());

    runTask(notifier().signUp(QStringLiteral("mina")));
    ASSERT_TRUE(waitUntil([&] { return screens.sheets.size() == 1; }));
    EXPECT_EQ(screens.sheets.first(), QStringLiteral("JoinRoomSheet wxyz2345"));
    EXPECT_FALSE(pending());
    EXPECT_TRUE(r.linkHandled());
}

// Before the navigator exists an invite is retried on each of the next 60 frames, then waits.
TEST_F(DeepLinkTest, AnInviteWaitsForTheNavigator) {
    start(storyAccount(QStringLiteral("mina")));
    runTask(providers->repoStarted());
    RootController& r = root();
    navigator.setReady(false);
    links->deliver(Config::inviteUrl(QStringLiteral("wxyz2345")));
    int frames = 0;
    // Counts the frames the retries ask for, by asking for one more each time.
    std::function<void()> count = [&] {
        if (++frames < 100)
            navigator.afterNextFrame(count);
    };
    navigator.afterNextFrame(count);
    ASSERT_TRUE(waitUntil([&] { return frames >= 100; }));
    EXPECT_EQ(pending(), QStringLiteral("wxyz2345"));

    // A few frames in, the navigator appears: the next retry opens the invite.
    links->deliver(Config::inviteUrl(QStringLiteral("abcd2345")));
    navigator.afterNextFrame([&] { navigator.afterNextFrame([&] { navigator.setReady(true); }); });
    ASSERT_TRUE(waitUntil([&] { return screens.sheets.size() == 1; }));
    EXPECT_EQ(screens.sheets.first(), QStringLiteral("JoinRoomSheet abcd2345"));
    Q_UNUSED(r);
}

// The launch link is looked at again at 2 s and 5 s, past the repeated-link rule, until a link
// has been taken up.
TEST_F(DeepLinkTest, TheLaunchLinkIsCheckedAgainUntilTakenUp) {
    start();
    navigator.setReady(false); // a bind code before the navigator exists is dropped
    root(bindLink("abcdefgh"));
    EXPECT_TRUE(screens.pages.isEmpty());
    navigator.setReady(true);
    clock.advanceTo(1999);
    EXPECT_TRUE(screens.pages.isEmpty());
    clock.advanceTo(2000); // within 3 s of the first arrival, and still handled
    EXPECT_EQ(screens.pages, QStringList{QStringLiteral("MyAgentsScreen abcdefgh")});
    // The launch link arriving as a later link too is dropped by the repeated-link rule.
    clock.advanceTo(4000);
    links->deliver(bindLink("abcdefgh"));
    EXPECT_EQ(screens.pages.size(), 1);
    clock.advanceTo(5000); // taken up: the second re-check does nothing
    EXPECT_EQ(screens.pages.size(), 1);
    EXPECT_TRUE(clock.timers.empty());
}

TEST_F(DeepLinkTest, ALaunchDeviceLinkIsNotCheckedAgain) {
    const Session phone = storyAccount(QStringLiteral("phone"));
    start();
    const QString code = linkCodeFor(phone);
    RootController& r = root(QStringLiteral("zeltavo://link/") + code);
    ASSERT_TRUE(waitUntil([&] { return screens.confirmTokens.size() == 1; }));
    EXPECT_TRUE(r.linkHandled());
    clock.advanceTo(2000);
    clock.advanceTo(5000);
    settle();
    EXPECT_EQ(screens.confirmTokens.size(), 1);
    navigator.sheetClosed(screens.confirmTokens.first(), true);
    ASSERT_TRUE(waitUntil([&] { return bool(session()); }));
    EXPECT_EQ(session()->userId(), phone.userId());
}

// A failed device link may be tried again at once: the repeated-link rule does not drop it.
TEST_F(DeepLinkTest, AFailedDeviceLinkCanBeRetriedAtOnce) {
    start();
    root();
    const QString link = QStringLiteral("zeltavo://link/abcdefgh");
    links->deliver(link);
    ASSERT_TRUE(waitUntil([&] { return screens.confirmTokens.size() == 1; }));
    navigator.sheetClosed(screens.confirmTokens.first(), true);
    ASSERT_TRUE(waitUntil([&] { return !screens.snacks.isEmpty(); }));
    EXPECT_EQ(screens.snacks, QStringList{providers->locale().catalog().deviceLinkFailed()});
    links->deliver(link);
    ASSERT_TRUE(waitUntil([&] { return screens.confirmTokens.size() == 2; }));
}

// A second launch of the program hands its link over the local socket to this instance.
TEST_F(DeepLinkTest, ALinkFromASecondLaunchReachesTheRoot) {
    start();
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("zeltavo"));
    ASSERT_TRUE(QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString socket = folder + QStringLiteral("/links");
    auto running = std::make_shared<LocalDeepLinks>(socket, std::nullopt);
    ASSERT_EQ(running->start(), LocalDeepLinks::Start::listening);
    RootController::Hooks hooks;
    hooks.deepLinks = running;
    RootController r(*providers, navigator, std::move(hooks));
    r.initialise();

    std::atomic<int> result{-1};
    std::thread second([&] {
        LocalDeepLinks again(socket, bindLink("abcdefgh"));
        result = int(again.start());
    });
    ASSERT_TRUE(waitUntil([&] { return result.load() >= 0 && !screens.pages.isEmpty(); }));
    second.join();
    EXPECT_EQ(LocalDeepLinks::Start(result.load()), LocalDeepLinks::Start::forwarded);
    EXPECT_EQ(screens.pages, QStringList{QStringLiteral("MyAgentsScreen abcdefgh")});
}
