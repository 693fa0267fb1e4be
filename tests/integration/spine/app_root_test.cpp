/*
 * Runs the root controller against the fixture's server, keychain and providers, with a screen
 * double in place of the root view. Session changes, rekey requests, backup imports and device
 * links go in through the controller or the session notifier; what comes out is read from the
 * double's lists, the keychain and the session. Hooks replace the import, the clock and the invite
 * step where a test needs to steer them. The fixture has to be started before a controller is
 * built, and most effects arrive through the event loop, so a check either waits for its condition
 * or first lets queued work run.
 */
#include "core/backup_key_store.h"
#include "core/l10n/locale_controller.h"
#include "core/settings/rekey_state_notifier.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "spine_fixture.h"

#include <QCoroTimer>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

const QString validKey = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"); // 32 bytes

// The root view's side of the navigator, as a test answers it: records what was asked, and
// answers confirmations (the confirm sheet) and other sheets when told to.
struct ScreenDouble {
    // The connections capture this and have no context object, so the double has to stay at one
    // address for as long as the navigator may emit. The fixture holds it by pointer for that
    // reason to hold.
    explicit ScreenDouble(Navigator& navigator) {
        // Any screen name is accepted, so the navigator passes requests on although no screen is
        // loaded here.
        navigator.setScreenLookupForTesting([](const QString&) { return true; });
        navigator.setReady(true);
        QObject::connect(&navigator, &Navigator::snackRequested,
                         [this](const QString& text) { snacks << text; });
        QObject::connect(&navigator, &Navigator::sheetRequested,
                         [this](int token, const QString& name, const QVariantMap& args) {
                             // Confirmations go to lists of their own, so a count of sheets is not
                             // disturbed by them. The token has to be kept: sheetClosed needs it
                             // to give the answer to the right request.
                             if (name == QLatin1String("ZConfirmSheet")) {
                                 confirmTokens << token;
                                 confirmBodies << args.value(QStringLiteral("body")).toString();
                                 return;
                             }
                             sheets << name;
                             openTokens << token;
                         });
    }
    QStringList snacks;
    QStringList sheets;
    QList<int> openTokens;
    QList<int> confirmTokens;
    QStringList confirmBodies;
};

class AppRootTest : public SpineFixture {
protected:
    // Replaces the controller and empties the snack list, so messages from an earlier controller
    // are not counted for the new one. The new controller is built before the old one is released,
    // unless the caller has reset it first.
    RootController& root(RootController::Hooks hooks = {}) {
        screens->snacks.clear();
        controller = std::make_unique<RootController>(*providers, navigator, std::move(hooks));
        return *controller;
    }
    const AppLocalizations& catalog() { return providers->locale().catalog(); }
    void storeKey(const QString& key) { runTask(BackupKeyStore(keychain).save(key)); }
    // Looks straight into the keychain, so the check does not depend on how BackupKeyStore reads
    // or judges an entry.
    bool keyStored() { return keychain->inner.contains(BackupKeyStore::keyEntry); }

    void TearDown() override {
        // The controller was built on *providers, so it has to go before the base class takes its
        // own part down.
        controller.reset();
        SpineFixture::TearDown();
    }

    Navigator navigator;
    // Has to be declared after navigator, which its initialiser uses. Members are destroyed in
    // reverse order, so the double also goes before the navigator.
    std::unique_ptr<ScreenDouble> screens = std::make_unique<ScreenDouble>(navigator);
    std::unique_ptr<RootController> controller;
};

QCoro::Task<std::optional<ImportSummary>> summaryOf(qint64 added, qint64 replaced) {
    co_return ImportSummary{added, replaced, {}};
}

// As the repository's import does: nothing comes back once it is disposed.
QCoro::Task<std::optional<ImportSummary>> nothingUntilDisposed(std::shared_ptr<ChatRepository> repo) {
    // Waits in steps of 5 ms and gives the event loop its turn in between; without that the
    // session change that disposes the repository could not run. The pointer is taken by value,
    // which keeps the repository alive for the whole wait.
    while (!repo->disposed()) {
        QTimer timer;
        timer.start(5);
        co_await qCoro(timer).waitForTimeout();
    }
    co_return std::nullopt;
}

} // namespace

TEST_F(AppRootTest, HomeFollowsTheSession) {
    start();
    RootController& r = root();
    EXPECT_FALSE(r.signedIn());
    EXPECT_EQ(r.homePage().toString(), QStringLiteral("OnboardingScreen.qml"));
    int switches = 0;
    QObject::connect(&r, &RootController::sessionChanged, [&] { ++switches; });
    runTask(notifier().signUp(QStringLiteral("mina")));
    EXPECT_EQ(r.homePage().toString(), QStringLiteral("RoomsScreen.qml"));
    runTask(notifier().rotateToken(session()->accessToken())); // same home: no switch
    runTask(notifier().deleteAccount());
    EXPECT_EQ(r.homePage().toString(), QStringLiteral("OnboardingScreen.qml"));
    // One switch for the sign-up and one for the deletion; a third would mean the token rotation
    // had counted as a change of home.
    EXPECT_EQ(switches, 2);
}

// One sheet at a time: further requests while it is open, or before the state was cleared, open none.
TEST_F(AppRootTest, RekeyRequestsOpenOneSheetAtATime) {
    start(storyAccount(QStringLiteral("mina")));
    RootController& r = root();
    RekeyStateNotifier& state = providers->rekeyState();
    state.setState(RekeyNeeded{QStringLiteral("k1")});
    EXPECT_TRUE(r.rekeySheetOpen()); // set at once, before the sheet is scheduled
    ASSERT_TRUE(waitUntil([&] { return screens->sheets.size() == 1; }));
    EXPECT_EQ(screens->sheets.first(), QStringLiteral("RekeySheet"));
    state.setState(RekeyNeeded{QStringLiteral("k2")}); // a request replacing another
    state.clear();
    state.setState(RekeyNeeded{QStringLiteral("k3")}); // a new one while the sheet is still open
    // Gives a wrongly scheduled second sheet the time to appear; checked at once, the count of 1
    // would prove little.
    runTask(providers->repoStarted());
    EXPECT_EQ(screens->sheets.size(), 1);

    // Closing the sheet is what releases the guard. That happens in a later turn, so the next
    // request has to wait for it or it would be swallowed like k2 and k3.
    navigator.sheetClosed(screens->openTokens.first(), {});
    ASSERT_TRUE(waitUntil([&] { return !r.rekeySheetOpen(); }));
    state.clear(); // the sheet clears the state
    // k3 was still set until the clear, so k4 is the first request to meet both a cleared state
    // and a released guard.
    state.setState(RekeyNeeded{QStringLiteral("k4")});
    ASSERT_TRUE(waitUntil([&] { return screens->sheets.size() == 2; }));
}

TEST_F(AppRootTest, RekeySheetWithoutANavigatorClosesTheGuardAgain) {
    start(storyAccount(QStringLiteral("mina")));
    RootController& r = root();
    navigator.setReady(false);
    providers->rekeyState().setState(RekeyNeeded{QStringLiteral("k1")});
    // A guard left set after a sheet that could not open would block later rekey requests as well.
    ASSERT_TRUE(waitUntil([&] { return !r.rekeySheetOpen(); }));
    EXPECT_TRUE(screens->sheets.isEmpty());
}

// What the end of an import leaves: the stored key and the one snack bar it shows.
TEST_F(AppRootTest, BackupImportOutcomes) {
    // One row of the table: the key in the keychain, what the import hands back and when, and what
    // has to be left afterwards.
    struct Case {
        const char* what;
        QString key;
        // A function and not a task, because a QCoro task starts running as soon as it is created;
        // this way it starts when the hook is called.
        std::function<QCoro::Task<std::optional<ImportSummary>>()> result;
        // Added to the deadline to give the controller's time: -60 is a minute before it, 1 is a
        // second after it.
        qint64 clockPastDeadline; // seconds after the deadline "now" is
        bool keyKept;
        std::function<QString(const AppLocalizations&)> snack; // none: no snack bar
    };
    const auto nothing = []() -> QCoro::Task<std::optional<ImportSummary>> { co_return std::nullopt; };
    // The key survives in a single row, the one where nothing came back but there is still time to
    // try again. An empty summary is an answer, so it removes the key without a message, while 0
    // added and 2 replaced counts as done.
    const Case cases[] = {
        {"undecodable key", QStringLiteral("short"), [] { return summaryOf(1, 0); }, -60, false, {}},
        {"nothing back after the deadline", validKey, nothing, 1, false,
         [](const AppLocalizations& l) { return l.backupImportFailed(); }},
        {"nothing back before the deadline", validKey, nothing, -60, true, {}},
        {"a summary with nothing in it", validKey, [] { return summaryOf(0, 0); }, -60, false, {}},
        {"messages moved", validKey, [] { return summaryOf(3, 1); }, -60, false,
         [](const AppLocalizations& l) { return l.backupImportDone(); }},
        {"only replaced copies", validKey, [] { return summaryOf(0, 2); }, -60, false,
         [](const AppLocalizations& l) { return l.backupImportDone(); }},
    };
    start(storyAccount(QStringLiteral("mina")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeKey(c.key);
        // Taken after the save, so it is no earlier than a point 1800 s from the save. The row at
        // +1 is then past such a deadline, and the rows at -60 keep a minute in hand.
        const QDateTime deadline = QDateTime::currentDateTime().addSecs(1800);
        int calls = 0;
        RootController::Hooks hooks;
        hooks.importLinkBackup = [&](std::shared_ptr<ChatRepository>, QByteArray key, QDateTime) {
            ++calls;
            EXPECT_EQ(key.size(), 32);
            return c.result();
        };
        hooks.clock = [&] { return deadline.addSecs(c.clockPastDeadline); };
        // Without this, root() would build the next controller while the last one still exists,
        // and two would be at work on the same providers.
        controller.reset();
        RootController& r = root(std::move(hooks));
        runTask(r.resumeStoredBackupImport());
        EXPECT_EQ(keyStored(), c.keyKept);
        // The undecodable key has to be stopped before the hook, so the result in its row is never
        // asked for.
        EXPECT_EQ(calls, c.key == validKey ? 1 : 0);
        // Comparing whole lists catches a missing message and a surplus one alike.
        EXPECT_EQ(screens->snacks, c.snack ? QStringList{c.snack(catalog())} : QStringList{});
        // The row that keeps its key would otherwise hand it on to the next one.
        runTask(BackupKeyStore(keychain).clear());
    }
}

// Takes the two conditions one by one: first a key without a session, then a session without a
// key. The single call counter covers both halves.
TEST_F(AppRootTest, NoImportWithoutASessionOrAKey) {
    start();
    int calls = 0;
    RootController::Hooks hooks;
    hooks.importLinkBackup = [&](std::shared_ptr<ChatRepository>, QByteArray, QDateTime) {
        ++calls;
        return summaryOf(1, 0);
    };
    RootController& r = root(std::move(hooks));
    storeKey(validKey);
    runTask(r.resumeStoredBackupImport()); // signed out
    EXPECT_TRUE(keyStored());
    // Has to come before the sign-up; with the key still there, the second half would have all it
    // needs to import.
    runTask(BackupKeyStore(keychain).clear());
    runTask(notifier().signUp(QStringLiteral("mina")));
    runTask(r.resumeStoredBackupImport()); // no key
    EXPECT_EQ(calls, 0);
}

// A link from the launch of the app: after the link signs in, the import starts by itself.
TEST_F(AppRootTest, SigningInByDeviceLinkStartsTheImportAfterTheNextFrame) {
    const Session phone = storyAccount(QStringLiteral("phone"));
    start();
    // Serves as the sign that the hook ran and as the record of which repository it was given.
    std::shared_ptr<ChatRepository> importedWith;
    RootController::Hooks hooks;
    hooks.importLinkBackup = [&](std::shared_ptr<ChatRepository> repo, QByteArray, QDateTime) {
        importedWith = repo;
        return summaryOf(2, 0);
    };
    int invitesConsumed = 0;
    hooks.consumePendingInvite = [&] { ++invitesConsumed; };
    // The returned reference is not needed: nothing here asks for the import, the controller has
    // to start it from the sign-in alone.
    root(std::move(hooks));
    runTask(notifier().linkDeviceWithBackup(linkCodeFor(phone), validKey));
    ASSERT_TRUE(waitUntil([&] { return bool(importedWith); }));
    EXPECT_EQ(importedWith, providers->repo());
    EXPECT_EQ(invitesConsumed, 1);
    // The hook runs before the import's result is dealt with, so the end is awaited separately, by
    // the key going away.
    ASSERT_TRUE(waitUntil([&] { return !keyStored(); }));
    EXPECT_EQ(screens->snacks, QStringList{catalog().backupImportDone()});
}

// A session change (token rotation, profile edit) disposes the repository the import runs on:
// the import goes on with the new repository while the key is stored and its deadline not passed.
TEST_F(AppRootTest, AnImportInterruptedByASessionChangeResumesWithTheNewRepository) {
    start(storyAccount(QStringLiteral("mina")));
    storeKey(validKey);
    // Holding the pointers keeps the first repository alive after its replacement, so it can still
    // be asked whether it was disposed.
    QList<std::shared_ptr<ChatRepository>> repos;
    RootController::Hooks hooks;
    hooks.importLinkBackup = [&](std::shared_ptr<ChatRepository> repo, QByteArray,
                                 QDateTime) -> QCoro::Task<std::optional<ImportSummary>> {
        repos << repo;
        // The first call hangs until its repository is disposed, the second returns five added
        // messages. The lambda is no coroutine itself; it passes on one task or the other, hence
        // the written return type.
        if (repos.size() > 1)
            return summaryOf(5, 0);
        return nothingUntilDisposed(repo);
    };
    RootController& r = root(std::move(hooks));
    // Kept and not awaited, so the session can be changed while the import is under way.
    auto importing = r.resumeStoredBackupImport();
    // The rotation has to come after the first call; earlier, there would be no running import to
    // interrupt.
    ASSERT_TRUE(waitUntil([&] { return repos.size() == 1; }));
    runTask(notifier().rotateToken(session()->accessToken()));
    // By the time this one call has ended, both attempts have to have been made.
    runTask(std::move(importing));
    ASSERT_EQ(repos.size(), 2);
    EXPECT_TRUE(repos.at(0)->disposed());
    EXPECT_EQ(repos.at(1), providers->repo());
    EXPECT_FALSE(keyStored());
    EXPECT_EQ(screens->snacks, QStringList{catalog().backupImportDone()});
}

TEST_F(AppRootTest, AnInterruptedImportStopsWhenTheKeyIsGone) {
    start(storyAccount(QStringLiteral("mina")));
    storeKey(validKey);
    int calls = 0;
    RootController::Hooks hooks;
    hooks.importLinkBackup = [&](std::shared_ptr<ChatRepository> repo, QByteArray,
                                 QDateTime) -> QCoro::Task<std::optional<ImportSummary>> {
        ++calls;
        return nothingUntilDisposed(repo);
    };
    RootController& r = root(std::move(hooks));
    auto importing = r.resumeStoredBackupImport();
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
    // The order matters: the key goes first, so the attempt that follows the rotation finds none.
    // The other way round, a second import could start before the key was removed.
    runTask(BackupKeyStore(keychain).clear());
    runTask(notifier().rotateToken(session()->accessToken()));
    runTask(std::move(importing));
    EXPECT_EQ(calls, 1);
    // Stopping for lack of a key is silent; not even the failure message is shown.
    EXPECT_TRUE(screens->snacks.isEmpty());
}

// A crafted link must not sign this computer in to somebody else's account unasked.
TEST_F(AppRootTest, ADeviceLinkSignsInOnlyAfterTheUserConfirms) {
    const Session stranger = storyAccount(QStringLiteral("stranger"));
    start();
    RootController& r = root();
    struct Case {
        const char* what;
        bool confirm;
    };
    // Cancelling comes first because confirming signs in, and both passes need to begin signed
    // out. A new code is made for each pass.
    for (const Case c : {Case{"cancelled", false}, Case{"confirmed", true}}) {
        SCOPED_TRACE(c.what);
        const QString code = linkCodeFor(stranger);
        r.handleDeviceLink(code, QStringLiteral("zeltavo://link/") + code);
        ASSERT_TRUE(waitUntil([&] { return !screens->confirmTokens.isEmpty(); }));
        runTask(providers->repoStarted()); // a few turns: nothing may happen before the answer
        EXPECT_FALSE(session());
        // Taking the token out leaves the list empty, so the wait in the next pass cannot be met
        // by an old confirmation.
        navigator.sheetClosed(screens->confirmTokens.takeFirst(), c.confirm);
        if (c.confirm) {
            ASSERT_TRUE(waitUntil([&] { return bool(session()); }));
            EXPECT_EQ(session()->userId(), stranger.userId());
        } else {
            runTask(providers->repoStarted());
            EXPECT_FALSE(session());
            EXPECT_NO_THROW(runTask(ApiClient().linkDevice(code))); // the code was never used
        }
    }
}

// One device link at a time: another one while the first waits is refused with a message, never
// swapped in; the first stays the one the user answers. Once it is answered, the other may come.
TEST_F(AppRootTest, ASecondDeviceLinkWhileOneWaitsIsRefused) {
    const Session first = storyAccount(QStringLiteral("first"));
    const Session second = storyAccount(QStringLiteral("second"));
    start();
    RootController& r = root();
    const QString firstCode = linkCodeFor(first);
    const QString secondCode = linkCodeFor(second);
    const QString secondLink = QStringLiteral("zeltavo://link/") + secondCode;
    r.handleUri(QStringLiteral("zeltavo://link/") + firstCode);
    ASSERT_TRUE(waitUntil([&] { return screens->confirmTokens.size() == 1; }));
    EXPECT_EQ(screens->confirmBodies.first(), catalog().deviceLinkConfirmBody(firstCode));

    r.handleUri(secondLink);
    ASSERT_TRUE(waitUntil([&] { return !screens->snacks.isEmpty(); }));
    EXPECT_EQ(screens->snacks, QStringList{catalog().deviceLinkPending()});
    EXPECT_EQ(screens->confirmTokens.size(), 1);

    EXPECT_TRUE(r.deviceLinkPending());
    navigator.sheetClosed(screens->confirmTokens.takeFirst(), false);
    // The answer is worked through in later turns. The second link sent before that would be
    // refused once more.
    ASSERT_TRUE(waitUntil([&] { return !r.deviceLinkPending(); }));
    r.handleUri(secondLink); // within 3 s: the refusal did not count as handling it
    ASSERT_TRUE(waitUntil([&] { return screens->confirmTokens.size() == 1; }));
    // The bodies are not taken out as the tokens are, so the newest one is at the end.
    EXPECT_EQ(screens->confirmBodies.last(), catalog().deviceLinkConfirmBody(secondCode));
    navigator.sheetClosed(screens->confirmTokens.takeFirst(), true);
    ASSERT_TRUE(waitUntil([&] { return bool(session()); }));
    EXPECT_EQ(session()->userId(), second.userId());
    // Still just the refusal: neither the cancelled link nor the successful one adds a message.
    EXPECT_EQ(screens->snacks.size(), 1);
    EXPECT_NO_THROW(runTask(ApiClient().linkDevice(firstCode))); // the first code was never used
}

TEST_F(AppRootTest, DeviceLinkOutcomesShowTheirMessage) {
    const Session phone = storyAccount(QStringLiteral("phone"));
    start();
    RootController& r = root();
    // No code was issued for this text, so the failure shows up after the user has confirmed.
    r.handleDeviceLink(QStringLiteral("abcdefgh"), QStringLiteral("zeltavo://link/abcdefgh"));
    ASSERT_TRUE(waitUntil([&] { return !screens->confirmTokens.isEmpty(); }));
    navigator.sheetClosed(screens->confirmTokens.takeFirst(), true);
    ASSERT_TRUE(waitUntil([&] { return !screens->snacks.isEmpty(); }));
    EXPECT_EQ(screens->snacks, QStringList{catalog().deviceLinkFailed()});

    runTask(notifier().signUp(QStringLiteral("mina")));
    // The failure message from above would otherwise satisfy the next wait at once.
    screens->snacks.clear();
    const QString code = linkCodeFor(phone);
    r.handleDeviceLink(code, QStringLiteral("zeltavo://link/") + code);
    ASSERT_TRUE(waitUntil([&] { return !screens->snacks.isEmpty(); }));
    EXPECT_EQ(screens->snacks, QStringList{catalog().deviceAlreadyLinked()});
    // Being signed in is found out before the user is asked, so no confirmation may have opened.
    EXPECT_TRUE(screens->confirmTokens.isEmpty());
}

TEST_F(AppRootTest, ResumeAsksForACatchUpAndPauseDoesNothingSignedOut) {
    start();
    int invitesConsumed = 0;
    RootController::Hooks hooks;
    hooks.consumePendingInvite = [&] { ++invitesConsumed; };
    RootController& r = root(std::move(hooks));
    r.paused();  // signed out: no cold-backup service to sync
    r.resumed(); // signed out: no repository to catch up
    // Building the controller, pausing and resuming together ask for the waiting invite exactly
    // once, session or not.
    EXPECT_EQ(invitesConsumed, 1);
}
