/*
 * Checks the small settings notifiers: what they show for stored, absent and unknown values, in
 * which order a setter publishes and writes, and what remains when telling the server fails. The
 * stored ones work on a preferences file in a temporary directory, and a second notifier or store
 * over the same file shows what was kept. Two others take no store and are driven directly. The
 * last test switches the configured host between a local test server and an unreachable address,
 * and must undo that at its end.
 */
#include "core/config.h"
#include "core/settings/invite_ttl_days_notifier.h"
#include "core/settings/pending_invite_notifier.h"
#include "core/settings/preview_mode_notifier.h"
#include "core/settings/rejoin_notice_notifier.h"
#include "core/settings/rekey_state_notifier.h"
#include "core/settings/theme_id_notifier.h"
#include "core/settings/theme_mode_notifier.h"
#include "platform/settings_preferences.h"
#include "run_task.h"
#include "test_server.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace zeltavo;
using zeltavo::test::runTask;

namespace {

class StoredSettingsTest : public ::testing::Test {
protected:
    // Opens the same file at each call, so a second call would give another store over the same
    // settings, not an empty one.
    std::shared_ptr<SettingsPreferences> freshPrefs() {
        return std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
    }

    // Must be declared before prefs, whose initialiser calls freshPrefs() and so needs the
    // directory. It is also destroyed after prefs, so the fixture's reference to the store goes
    // first.
    QTemporaryDir dir;
    std::shared_ptr<SettingsPreferences> prefs = freshPrefs();
};

} // namespace

TEST_F(StoredSettingsTest, StoredTextsReadWithTheirFallbacks) {
    struct Case {
        const char* what;
        // Storing and checking are both closures, which lets one table cover notifiers of
        // different types and values.
        std::function<void(Preferences&)> store; // empty: nothing stored
        std::function<void(const std::shared_ptr<Preferences>&)> check;
    };
    // The helpers return a check to be run later, so they capture the wanted value by copy: the
    // parameter is gone by then.
    const auto themeId = [](ZThemeId want) {
        return [want](const std::shared_ptr<Preferences>& p) { EXPECT_EQ(ThemeIdNotifier(p).state(), want); };
    };
    const auto themeMode = [](ThemeMode want) {
        return
            [want](const std::shared_ptr<Preferences>& p) { EXPECT_EQ(ThemeModeNotifier(p).state(), want); };
    };
    const auto ttl = [](int want) {
        return [want](const std::shared_ptr<Preferences>& p) {
            EXPECT_EQ(InviteTtlDaysNotifier(p).state(), want);
        };
    };
    const auto preview = [](const char* want) {
        return [want](const std::shared_ptr<Preferences>& p) {
            // Only the initial state is read, so a default push service and a factory for a client
            // without a session are enough.
            EXPECT_EQ(
                PreviewModeNotifier(p, std::make_shared<PushService>(), [] { return ApiClient(); }).state(),
                QString::fromUtf8(want));
        };
    };
    const auto rejoin = [](bool want) {
        return [want](const std::shared_ptr<Preferences>& p) {
            EXPECT_EQ(RejoinNoticeNotifier(p).state(), want);
        };
    };
    // Only the pointers are captured. That holds because callers pass string literals, which live
    // as long as the program.
    const auto text = [](const char* key, const char* value) {
        return
            [key, value](Preferences& p) { p.setString(QString::fromUtf8(key), QString::fromUtf8(value)); };
    };
    const auto number = [](const char* key, qint64 value) {
        return [key, value](Preferences& p) { p.setInt(QString::fromUtf8(key), value); };
    };
    // Theme names are matched exactly, so "Ink_Hanji" gives quietTeal, the same as no value. For
    // the days 2, 3 and 7 are taken, while 5 and 0 fall back to 1. The preview mode has a default
    // only when absent: an unknown text such as "whatever" is kept.
    const Case cases[] = {
        {"theme id absent", {}, themeId(ZThemeId::quietTeal)},
        {"theme id ink_hanji", text("theme_id", "ink_hanji"), themeId(ZThemeId::inkHanji)},
        {"theme id cool_gray", text("theme_id", "cool_gray"), themeId(ZThemeId::coolGray)},
        {"theme id in other case", text("theme_id", "Ink_Hanji"), themeId(ZThemeId::quietTeal)},
        {"theme id empty", text("theme_id", ""), themeId(ZThemeId::quietTeal)},
        {"theme mode absent", {}, themeMode(ThemeMode::system)},
        {"theme mode dark", text("theme_mode", "dark"), themeMode(ThemeMode::dark)},
        {"theme mode light", text("theme_mode", "light"), themeMode(ThemeMode::light)},
        {"theme mode Dark (exact comparison)", text("theme_mode", "Dark"), themeMode(ThemeMode::system)},
        {"ttl absent", {}, ttl(1)},
        {"ttl 5", number("invite_ttl_days", 5), ttl(1)},
        {"ttl 0", number("invite_ttl_days", 0), ttl(1)},
        {"ttl 2", number("invite_ttl_days", 2), ttl(2)},
        {"ttl 3", number("invite_ttl_days", 3), ttl(3)},
        {"ttl 7", number("invite_ttl_days", 7), ttl(7)},
        {"preview absent", {}, preview("content")},
        {"preview as stored", text("preview_mode", "sender"), preview("sender")},
        {"preview unknown text kept", text("preview_mode", "whatever"), preview("whatever")},
        {"rejoin absent", {}, rejoin(false)},
        {"rejoin true", [](Preferences& p) { p.setBool(QStringLiteral("rejoin_notice"), true); },
         rejoin(true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file for each row, as the "absent" rows rely on finding nothing.
        QTemporaryDir own;
        auto p = std::make_shared<SettingsPreferences>(own.filePath(QStringLiteral("prefs.ini")));
        // Calling an empty std::function throws, so the rows that store nothing are skipped here.
        if (c.store)
            c.store(*p);
        c.check(p);
    }
}

// Every setter publishes before it writes: a listener sees the new state while the store still
// holds the old value, and the new value is stored when the setter returns (and after a reopen).
TEST_F(StoredSettingsTest, SettersPublishFirstThenStore) {
    struct Case {
        const char* key;
        // Gives a raw pointer that the caller owns. The loop puts it into a unique_ptr at once.
        std::function<NotifierBase*(std::shared_ptr<Preferences>)> make;
        // Casts down without a check, so each row must name the same notifier type here as in
        // make.
        std::function<void(NotifierBase*)> set;
        // An absent key gives an invalid QVariant, which keeps "nothing stored" apart from a
        // stored empty text, 0 or false.
        std::function<QVariant(const Preferences&)> stored;
        QVariant before;
        QVariant after;
    };
    const auto storedText = [](const char* key) {
        return [key](const Preferences& p) {
            const auto v = p.getString(QString::fromUtf8(key));
            return v ? QVariant(*v) : QVariant();
        };
    };
    const Case cases[] = {
        {"theme_id", [](auto p) { return new ThemeIdNotifier(p); },
         [](NotifierBase* n) { static_cast<ThemeIdNotifier*>(n)->set(ZThemeId::coolGray); },
         storedText("theme_id"), QVariant(), QVariant(QStringLiteral("cool_gray"))},
        {"theme_mode", [](auto p) { return new ThemeModeNotifier(p); },
         [](NotifierBase* n) { static_cast<ThemeModeNotifier*>(n)->set(ThemeMode::dark); },
         storedText("theme_mode"), QVariant(), QVariant(QStringLiteral("dark"))},
        {"invite_ttl_days", [](auto p) { return new InviteTtlDaysNotifier(p); },
         [](NotifierBase* n) { static_cast<InviteTtlDaysNotifier*>(n)->set(3); },
         [](const Preferences& p) {
             const auto v = p.getInt(QStringLiteral("invite_ttl_days"));
             // The wanted value is written as qint64(3) to match the type of a stored whole
             // number, rather than comparing an int with it.
             return v ? QVariant(*v) : QVariant();
         },
         QVariant(), QVariant(qint64(3))},
        {"rejoin_notice", [](auto p) { return new RejoinNoticeNotifier(p); },
         [](NotifierBase* n) { static_cast<RejoinNoticeNotifier*>(n)->set(true); },
         [](const Preferences& p) {
             const auto v = p.getBool(QStringLiteral("rejoin_notice"));
             return v ? QVariant(*v) : QVariant();
         },
         QVariant(), QVariant(true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        QTemporaryDir own;
        const QString path = own.filePath(QStringLiteral("prefs.ini"));
        auto p = std::make_shared<SettingsPreferences>(path);
        std::unique_ptr<NotifierBase> notifier(c.make(p));
        int published = 0;
        QVariant storedWhenPublished;
        // A direct connection: the lambda runs inside the setter, at the moment of publishing, so
        // what it reads from the store is the value at that moment.
        QObject::connect(notifier.get(), &NotifierBase::changed, [&] {
            ++published;
            storedWhenPublished = c.stored(*p);
        });
        c.set(notifier.get());
        EXPECT_EQ(published, 1);
        // Nothing was stored before, so the listener must still find an invalid value. Writing
        // before publishing would give the new one.
        EXPECT_EQ(storedWhenPublished, c.before);
        EXPECT_EQ(c.stored(*p), c.after);
        // Synced before the file is opened again, so the check below does not depend on when the
        // store would write by itself.
        p->sync();
        EXPECT_EQ(c.stored(SettingsPreferences(path)), c.after);
    }
}

TEST_F(StoredSettingsTest, ThemeIdStorageRoundTrips) {
    // quietTeal is also the fallback for unknown text, so its round proves little alone. The other
    // two fail if writing and reading use different names.
    for (ZThemeId id : {ZThemeId::quietTeal, ZThemeId::inkHanji, ZThemeId::coolGray}) {
        ThemeIdNotifier(prefs).set(id);
        EXPECT_EQ(ThemeIdNotifier(prefs).state(), id);
    }
}

// Neither notifier takes preferences, so both start without a value whatever is stored.
TEST_F(StoredSettingsTest, UnstoredNotifiersStartAsNoneAndClear) {
    PendingInviteNotifier invite;
    EXPECT_FALSE(invite.state());
    invite.setState(QStringLiteral("abcdefgh"));
    EXPECT_EQ(invite.state(), QStringLiteral("abcdefgh"));

    RekeyStateNotifier rekey;
    EXPECT_FALSE(rekey.state());
    rekey.setState(RekeyNeeded{QStringLiteral("key")});
    // Stops here if there is no value, because the next line dereferences it.
    ASSERT_TRUE(rekey.state());
    EXPECT_EQ(rekey.state()->newPublicKeyB64, QStringLiteral("key"));
    rekey.clear();
    EXPECT_FALSE(rekey.state());
}

// The preview mode is shown and stored before the server is told; the server's failure
// reaches the caller, and the mode stays.
TEST_F(StoredSettingsTest, PreviewModeReachesTheServerAndKeepsTheModeWhenItFails) {
    TestServer server;
    // Port 0 asks the system for a free port. A result of 0 counts as a failed start and ends the
    // test before the host is overridden.
    ASSERT_NE(server.listen(0), 0);
    const TestServer::Account account = server.createUser(QStringLiteral("mina"));
    // Holds the token of a user the test server knows, so that the request in the reachable case
    // can succeed.
    const Session session(account.userId, account.deviceId, account.nickname, account.token);

    struct Case {
        const char* what;
        bool reachable;
    };
    for (const Case c : {Case{"server up", true}, Case{"server unreachable", false}}) {
        SCOPED_TRACE(c.what);
        // The second address relies on nothing listening on port 1 of this machine, so the
        // connection fails.
        Config::overrideHostForTesting(c.reachable ? server.hostAndPort() : QStringLiteral("localhost:1"));
        QTemporaryDir own;
        auto p = std::make_shared<SettingsPreferences>(own.filePath(QStringLiteral("prefs.ini")));
        // The client comes from a factory, so it is not built here but when the notifier asks for
        // it.
        PreviewModeNotifier notifier(p, std::make_shared<PushService>(), [&] { return ApiClient(session); });
        bool failed = false;
        try {
            // An exception thrown in the task comes out of runTask(), so the catch below sees what
            // a caller awaiting set() would see.
            runTask(notifier.set(QStringLiteral("off")));
        } catch (const std::exception&) {
            failed = true;
        }
        // Checked both ways: the call must throw when the server is unreachable and must not when
        // it is up.
        EXPECT_EQ(failed, !c.reachable);
        EXPECT_EQ(notifier.state(), QStringLiteral("off"));
        EXPECT_EQ(p->getString(QStringLiteral("preview_mode")), QStringLiteral("off"));
    }
    // The override is global and would reach later tests. The loop uses only EXPECT checks, which
    // do not return early, so a failed check does not skip this line.
    Config::overrideHostForTesting(std::nullopt);
}
