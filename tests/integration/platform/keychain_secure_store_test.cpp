#include "platform/keychain_secure_store.h"
#include "run_task.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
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

QVariant secretServiceProperty(const QString& path, const QString& interface, const QString& name) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// The attributes of every item in the Secret Service's default collection, read straight from
// the service rather than through the store.
QList<QMap<QString, QString>> storedItems() {
    QList<QMap<QString, QString>> out;
    const QVariant items =
        secretServiceProperty(QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                              QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Items"));
    for (const QDBusObjectPath& item : qdbus_cast<QList<QDBusObjectPath>>(items))
        out.append(qdbus_cast<QMap<QString, QString>>(secretServiceProperty(
            item.path(), QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Attributes"))));
    return out;
}

// How many items of the service hold the entry `key` of the store named `service`.
qsizetype itemsFor(const QString& service, const QString& key) {
    qsizetype n = 0;
    for (const QMap<QString, QString>& attributes : storedItems()) {
        const QList<QString> values = attributes.values();
        if (values.contains(service) && values.contains(key))
            ++n;
    }
    return n;
}

class KeychainSecureStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!secretServiceRunning())
            GTEST_SKIP() << "no Secret Service on the session bus (run under scripts/with-keyring)";
    }
    const QString service =
        QStringLiteral("zeltavo-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

} // namespace

// Against the real Secret Service that scripts/test starts for the run, for each accessibility.
TEST_F(KeychainSecureStoreTest, WritesReadsAndDeletesAgainstTheRealService) {
    KeychainSecureStore store(service);
    for (const KeychainAccess access :
         {KeychainAccess::Default, KeychainAccess::AfterFirstUnlockThisDevice}) {
        SCOPED_TRACE(int(access));
        const QString key = QStringLiteral("entry-%1").arg(int(access));
        EXPECT_FALSE(runTask(store.read(key, access)));
        runTask(store.write(key, QStringLiteral("s3cr\u00e9t"), access));
        EXPECT_EQ(runTask(store.read(key, access)), QStringLiteral("s3cr\u00e9t"));
        runTask(store.write(key, QStringLiteral("second"), access));
        EXPECT_EQ(runTask(store.read(key, access)), QStringLiteral("second"));
        runTask(store.remove(key, access));
        EXPECT_FALSE(runTask(store.read(key, access)));
        // Deleting what is not there is not an error.
        runTask(store.remove(key, access));
    }
}

// What the accessibility changes in this keychain: nothing. The Secret Service keeps one item
// per entry whatever it is given (it has no per-item accessibility), so an entry written with
// one value is the entry read and deleted with the other, and it lives in the service itself.
TEST_F(KeychainSecureStoreTest, TheSecretServiceKeepsOneItemPerEntryWhateverTheAccessibility) {
    KeychainSecureStore store(service);
    const QString key = QStringLiteral("session");
    runTask(store.write(key, QStringLiteral("one"), KeychainAccess::AfterFirstUnlockThisDevice));
    EXPECT_EQ(itemsFor(service, key), 1) << "the secret is an item of the Secret Service";
    runTask(store.write(key, QStringLiteral("two"), KeychainAccess::Default));
    EXPECT_EQ(itemsFor(service, key), 1) << "written again, not beside the first";
    EXPECT_EQ(runTask(store.read(key, KeychainAccess::AfterFirstUnlockThisDevice)), QStringLiteral("two"));
    runTask(store.remove(key, KeychainAccess::Default));
    EXPECT_EQ(itemsFor(service, key), 0);
    EXPECT_FALSE(runTask(store.read(key, KeychainAccess::AfterFirstUnlockThisDevice)));
}
