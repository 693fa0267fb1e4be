// Opening this device's client through the real stand-in library: one open for concurrent
// first uses, the signer seal, identity-mismatch recovery, the base directory and failures.

#include "core/mls/mls_bridge.h"
#include "core/mls/mls_client.h"
#include "core/mls/mls_errors.h"
#include "core/mls/mls_library_locator.h"
#include "core/mls/signer_seal.h"
#include "service_support.h"

#include <QDir>
#include <gtest/gtest.h>

#include <vector>

using namespace zeltavo;
using namespace zeltavo::test::mls;
using zeltavo::test::runTask;

namespace {

// Opens a device's client through the service and checks which opener ran, what the keychain then
// holds and where the store lies. A Device keeps its keychain, directories and counters apart from
// its service, so renew can start a new service over the same state, much like a restart. The
// first operation chooses between a sealed and a plain open by what the keychain holds, and later
// operations share its outcome, including a failure.
class MlsServiceOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable matters only to an init still to come. Init itself is left to the service,
        // whose first use has to bring the bridge up.
        if (!MlsBridge::isInitialised())
            qputenv(MlsLibraryLocator::directoryVariable, QByteArray(ZELTAVO_TEST_MLS_REAL_DIR));
    }

    // Gives bare directory names, not paths, so a caller can cut the time stamp from the end. A
    // base directory that does not exist gives an empty list.
    static QStringList staleDirs(const QString& base) {
        return QDir(base).entryList({QStringLiteral("mls_stale_*")}, QDir::Dirs);
    }
};

TEST_F(MlsServiceOpenTest, ConcurrentFirstUsesShareOneOpen) {
    Device alice(kAlice);
    // The tasks are collected before one is awaited. A QCoro task starts running when it is
    // called, so all five requests are under way together.
    std::vector<QCoro::Task<std::shared_ptr<MlsClient>>> pending;
    for (int i = 0; i < 5; ++i)
        pending.push_back(alice->_ensureClient());
    std::vector<std::shared_ptr<MlsClient>> clients;
    for (auto& task : pending)
        clients.push_back(runTask(std::move(task)));
    EXPECT_EQ(alice.counts->total(), 1);
    for (const auto& client : clients) {
        // The message is the index of the client, worked out from its address within the vector.
        ASSERT_NE(client, nullptr) << (&client - clients.data());
        // Comparing the pointers shows that the callers hold the very same client, not equal ones.
        EXPECT_EQ(client, clients.front());
    }
    // Mixed operations started together also share it.
    Device bob(kBob);
    // Started without waiting in between; awaiting each in turn would test only that a finished
    // open is reused.
    auto a = bob->available();
    auto b = bob->signingPublicKeyB64();
    auto c = bob->isEncrypted(kRoom);
    auto d = bob->createKeyPackageB64();
    auto e = bob->createKeyPackagesB64();
    EXPECT_TRUE(runTask(std::move(a)));
    EXPECT_TRUE(runTask(std::move(b)).has_value());
    EXPECT_FALSE(runTask(std::move(c)));
    EXPECT_TRUE(runTask(std::move(d)).has_value());
    EXPECT_EQ(runTask(std::move(e))->size(), 5);
    EXPECT_EQ(bob.counts->total(), 1);
}

// Which open is used and whether the seal is written, by what the keychain held.
struct SealCase {
    // Also becomes the end of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    enum { absent, valid, notBase64, otherKeyPair } seal;
    // The expected numbers of opens with the seal and, in the next field, without it, counted for
    // the second service alone.
    int sealedOpens;
    int plainOpens;
    bool written;
};

// GoogleTest finds this through the namespace of SealCase, so it has to stay beside the type.
// Without it a failing case is printed as raw bytes.
void PrintTo(const SealCase& c, std::ostream* os) {
    *os << c.name;
}

class SealTest : public MlsServiceOpenTest, public ::testing::WithParamInterface<SealCase> {};

TEST_P(SealTest, OpensAndKeepsTheSeal) {
    const SealCase& c = GetParam();
    Device alice(kAlice);
    const QString key = SignerSeal::_key(kAlice);
    // A first service creates the store and its seal.
    ASSERT_TRUE(runTask(alice->available()));
    // The seal written by the first service is the reference for the end of the test.
    const QString storeSeal = *alice.keychain->value(key);
    const QString publicKey = *runTask(alice->signingPublicKeyB64());
    // The first service goes away before the keychain is changed and the store is opened again.
    alice.service.reset();

    // The valid case has no branch, since the keychain already holds what it needs.
    if (c.seal == SealCase::absent) {
        runTask(SignerSeal::clear(alice.keychain, kAlice));
    } else if (c.seal == SealCase::notBase64) {
        alice.keychain->set(key, QStringLiteral("not base64 !!"), SignerSeal::access);
    } else if (c.seal == SealCase::otherKeyPair) {
        // A second device of the same identity has a store and key pair of its own. Its seal is
        // well formed but belongs to a different pair, so the mismatch shows up only when the open
        // is tried.
        Device other(kAlice);
        ASSERT_TRUE(runTask(other->available()));
        alice.keychain->set(key, *other.keychain->value(key), SignerSeal::access);
    }
    // Taken after the case has made its own change to the keychain, so the difference below counts
    // what the second service wrote.
    const int writesBefore = alice.keychain->writes();
    *alice.counts = {};
    alice.renew();
    ASSERT_TRUE(runTask(alice->available()));

    // With another pair's seal, the sealed open is tried and fails, a plain open follows and the
    // seal is rewritten: 1, 1 and one write. A value that is not Base64 is dropped before an open
    // is tried, which gives 0, 1 and one write.
    EXPECT_EQ(alice.counts->sealed, c.sealedOpens);
    EXPECT_EQ(alice.counts->open, c.plainOpens);
    EXPECT_EQ(alice.keychain->writes() - writesBefore, c.written ? 1 : 0);
    ASSERT_TRUE(alice.keychain->contains(key));
    // A rewritten seal has to carry the same access class as the first: readable after the first
    // unlock and bound to this device.
    EXPECT_EQ(alice.keychain->entries().value(key).access, KeychainAccess::AfterFirstUnlockThisDevice);
    // The store keeps its own key pair, and the seal ends up holding it.
    EXPECT_EQ(*alice.keychain->value(key), storeSeal);
    EXPECT_EQ(*runTask(alice->signingPublicKeyB64()), publicKey);
}

INSTANTIATE_TEST_SUITE_P(Seals, SealTest,
                         ::testing::Values(SealCase{"valid", SealCase::valid, 1, 0, false},
                                           SealCase{"absent", SealCase::absent, 0, 1, true},
                                           SealCase{"notBase64", SealCase::notBase64, 0, 1, true},
                                           SealCase{"otherKeyPair", SealCase::otherKeyPair, 1, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MlsServiceOpenTest, StoreOfAnotherIdentityIsSetAsideAndAFreshOneOpened) {
    // MlsClient::open refuses to run before init, and this test may be the first in its process.
    if (!MlsBridge::isInitialised())
        runTask(MlsBridge::init()); // the foreign store is made directly
    Device bob(kBob);
    // Another device's store where this one's belongs.
    {
        // Alice's identity in Bob's directory makes the mismatch. The inner scope releases this
        // client before Bob's service has to move the store away.
        const auto foreign = runTask(MlsClient::open(bob.support() + QStringLiteral("/mls"), kAlice));
        ASSERT_NE(foreign, nullptr);
    }
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(runTask(bob->available()));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const QStringList stale = staleDirs(bob.support());
    ASSERT_EQ(stale.size(), 1);
    // Cuts the prefix off, leaving the milliseconds. If the rest were not a number, toLongLong
    // would give 0 and the lower bound below would fail.
    const qint64 stamp = stale.front().mid(QStringLiteral("mls_stale_").size()).toLongLong();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_TRUE(QDir(bob.support() + QStringLiteral("/mls")).exists());
    // The first open meets the foreign identity and the second works on the empty directory. Bob's
    // keychain held no seal, so both are plain opens.
    EXPECT_EQ(bob.counts->open, 2);
    // The fresh store is Bob's, and its key is sealed.
    const std::optional<QString> kp = runTask(bob->createKeyPackageB64());
    ASSERT_TRUE(kp);
    EXPECT_EQ(runTask(bob->keyPackageInfo(*kp))->identity, kBob);
    ASSERT_TRUE(bob.keychain->contains(SignerSeal::_key(kBob)));

    // A seal from the set-aside store is replaced too.
    Device carol(kCarol);
    ASSERT_TRUE(runTask(carol->available()));
    const QString oldSeal = *carol.keychain->value(SignerSeal::_key(kCarol));
    // The store goes but the keychain entry stays, so the next service meets an old seal together
    // with a foreign store.
    QDir(carol.support() + QStringLiteral("/mls")).removeRecursively();
    { runTask(MlsClient::open(carol.support() + QStringLiteral("/mls"), kAlice)); }
    carol.renew();
    ASSERT_TRUE(runTask(carol->available()));
    EXPECT_EQ(staleDirs(carol.support()).size(), 1);
    EXPECT_NE(*carol.keychain->value(SignerSeal::_key(kCarol)), oldSeal);
}

TEST_F(MlsServiceOpenTest, BaseDirectoryFromTheHookElseApplicationSupport) {
    QTemporaryDir shared;
    struct Case {
        std::optional<QString> hook;
        bool usesHook;
    };
    // A hook that gives nothing and one that gives an empty path are treated alike: both lead to
    // application support.
    for (const Case& c : {Case{std::nullopt, false}, Case{QString(), false}, Case{shared.path(), true}}) {
        Device alice(kAlice);
        alice.hookDir = c.hook;
        alice.renew();
        ASSERT_TRUE(runTask(alice->available()));
        const QString base = c.usesHook ? shared.path() : alice.support();
        EXPECT_EQ(alice->baseDir(), base);
        EXPECT_TRUE(QDir(base + QStringLiteral("/mls")).exists());
    }
}

TEST_F(MlsServiceOpenTest, FailingHookFallsBackToApplicationSupport) {
    Device alice(kAlice);
    alice.service = MlsService::create(
        sessionFor(kAlice),
        []() -> QCoro::Task<std::optional<QString>> {
            throw Error(QStringLiteral("no container"));
            // Not reached, but the co_return makes the lambda a coroutine. The error therefore
            // travels in the task and surfaces where the service awaits it, not at the call.
            co_return std::nullopt;
        },
        alice.keychain, alice.dirs);
    ASSERT_TRUE(runTask(alice->available()));
    EXPECT_EQ(alice->baseDir(), alice.support());
}

TEST_F(MlsServiceOpenTest, LockedKeychainStillOpens) {
    Device alice(kAlice);
    alice.keychain->setUnavailable(true);
    ASSERT_TRUE(runTask(alice->available()));
    // A keychain that cannot be read is treated like one without a seal: the store is opened
    // plainly and the device stays usable.
    EXPECT_EQ(alice.counts->open, 1);
    EXPECT_EQ(alice.counts->sealed, 0);
}

TEST_F(MlsServiceOpenTest, AfterAFailedOpenTheLibraryIsNeverAskedAgain) {
    Device alice(kAlice);
    // Both openers share this counter, so an attempt counts whichever way the service tries.
    auto opens = std::make_shared<int>(0);
    alice.service = MlsService::create(
        sessionFor(kAlice), {}, alice.keychain, alice.dirs,
        MlsClientOpener{[opens](QString, QString) -> QCoro::Task<std::shared_ptr<MlsClient>> {
                            ++*opens;
                            throw MlsNativeError(QStringLiteral("the store is damaged"));
                            co_return std::shared_ptr<MlsClient>();
                        },
                        [opens](QString, QString, QByteArray) -> QCoro::Task<std::shared_ptr<MlsClient>> {
                            ++*opens;
                            throw MlsNativeError(QStringLiteral("the store is damaged"));
                            co_return std::shared_ptr<MlsClient>();
                        }});
    EXPECT_FALSE(runTask(alice->available()));
    EXPECT_FALSE(runTask(alice->available()));
    EXPECT_FALSE(runTask(alice->signingPublicKeyB64()));
    EXPECT_FALSE(runTask(alice->isEncrypted(kRoom)));
    // The queries above answer with false or no value, but encrypting has no harmless answer to
    // give, so it throws.
    EXPECT_THROW(runTask(alice->encryptPayload(kRoom, {})), MlsUnavailableError);
    // Five operations and one attempt: the first call spends it and the other four are answered
    // from the remembered failure.
    EXPECT_EQ(*opens, 1);
    // Damage is not an identity mismatch, so the store is left in place and not set aside.
    EXPECT_TRUE(staleDirs(alice.support()).isEmpty());
}

} // namespace
