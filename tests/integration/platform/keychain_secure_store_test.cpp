#include "platform/keychain_secure_store.h"
#include "run_task.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QUuid>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::runTask;

namespace {
bool secretServiceRunning() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
}
} // namespace

// Against the real Secret Service that scripts/test starts for the run.
TEST(KeychainSecureStore, WritesReadsAndDeletesAgainstTheRealService) {
    if (!secretServiceRunning())
        GTEST_SKIP() << "no Secret Service on the session bus";
    KeychainSecureStore store(QStringLiteral("zeltavo-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString key = QStringLiteral("entry");
    EXPECT_FALSE(runTask(store.read(key, KeychainAccess::AfterFirstUnlockThisDevice)));
    runTask(store.write(key, QStringLiteral("s3cr\u00e9t"), KeychainAccess::AfterFirstUnlockThisDevice));
    EXPECT_EQ(runTask(store.read(key, KeychainAccess::AfterFirstUnlockThisDevice)), QStringLiteral("s3cr\u00e9t"));
    runTask(store.write(key, QStringLiteral("second"), KeychainAccess::AfterFirstUnlockThisDevice));
    EXPECT_EQ(runTask(store.read(key, KeychainAccess::AfterFirstUnlockThisDevice)), QStringLiteral("second"));
    runTask(store.remove(key, KeychainAccess::AfterFirstUnlockThisDevice));
    EXPECT_FALSE(runTask(store.read(key, KeychainAccess::AfterFirstUnlockThisDevice)));
    // Deleting what is not there is not an error.
    runTask(store.remove(key, KeychainAccess::AfterFirstUnlockThisDevice));
}
