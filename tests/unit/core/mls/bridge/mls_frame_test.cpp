// The call frame and the codec of the bridge, against the fixture library: it answers each call
// with a reply the test queued and records the arguments it was sent.

#include "core/mls/mls_bridge.h"
#include "core/mls/mls_bridge_api.h"
#include "core/mls/mls_client.h"
#include "core/mls/mls_client_impl.h"
#include "core/mls/mls_errors.h"
#include "core/mls/mls_quiz.h"
#include "fixture_control.h"
#include "mls_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace zeltavo;
using namespace zeltavo::test::mls;
using zeltavo::test::runTask;

namespace {

// A made-up number, never a real object, so nothing may dereference it. It spans six bytes with
// different values, so a truncated or byte-swapped address would not match.
constexpr uint64_t kAddress = 0x00001234'56789ABCull;

// Each test queues its replies before making the call that consumes them, then checks either the
// decoded result or the arguments the fixture recorded.
class MlsFrame : public ::testing::Test {
protected:
    // Runs before each test, yet the lifecycle test at the end expects a single registration, so
    // repeated calls to ensureBridgeFrom must not initialise the bridge again.
    void SetUp() override {
        ensureBridgeFrom(ZELTAVO_TEST_MLS_FIXTURE_DIR);
        // The reference checks rely on this: earlier tests open clients on the same kAddress, and
        // a balance left over from them would shift the counts expected here.
        fixture.reset();
    }

    // A client handle on the fixture's made-up address.
    std::shared_ptr<MlsClient> openClient(uint64_t address = kAddress, int32_t size = 4096) {
        // An open reply is action 0 followed by the address in eight bytes and the size in four.
        // It must be queued before open is called, since runTask waits for the answer.
        fixture.pushReply(reply(0, le64(address) + le32(size)));
        return runTask(MlsClient::open(QStringLiteral("/store"), QStringLiteral("dev-a")));
    }

    FixtureControl fixture{ZELTAVO_TEST_MLS_FIXTURE_PATH};
};

// One value for a normal return and one for each exception type that outcomeOf catches, so the
// case tables can state the expected result as data.
enum class Outcome { value, nativeError, panic, replyError, formatError, rangeError };

// Used only for failure messages. The switch has no default, so a compiler can warn when a new
// Outcome lacks a case; the final return covers values outside the enum.
const char* name(Outcome o) {
    switch (o) {
    case Outcome::value:
        return "value";
    case Outcome::nativeError:
        return "MlsNativeError";
    case Outcome::panic:
        return "MlsNativePanic";
    case Outcome::replyError:
        return "MlsReplyError";
    case Outcome::formatError:
        return "FormatError";
    case Outcome::rangeError:
        return "RangeError";
    }
    return "?";
}

// Runs `run` and reports which outcome it had and the text (the value's or the error's).
std::pair<Outcome, QString> outcomeOf(const std::function<QString()>& run) {
    // Handlers are tried from top to bottom, so a type derived from another one listed here has to
    // stand before its base. An exception of any other type leaves the function and fails the
    // calling test.
    try {
        return {Outcome::value, run()};
    } catch (const MlsNativeError& e) {
        return {Outcome::nativeError, e.message()};
    } catch (const MlsNativePanic& e) {
        return {Outcome::panic, e.message()};
    } catch (const MlsReplyError& e) {
        return {Outcome::replyError, e.message()};
    } catch (const RangeError& e) {
        return {Outcome::rangeError, e.message()};
    } catch (const FormatError& e) {
        return {Outcome::formatError, e.message()};
    }
}

} // namespace

TEST_F(MlsFrame, TheActionByteAndTheReplyBytesDecideTheOutcome) {
    // Two operations are enough for the table: seal decodes a byte string and has an error
    // decoder, while normalize decodes text and has none.
    enum class Op { seal, normalize };
    struct Case {
        const char* what;
        Op op;
        QByteArray reply;
        int32_t messageType;
        Outcome outcome;
        QString text; // the value, or a part of the error's text
    };
    // The first reply byte selects the path: 0 result, 1 error, 2 end of stream, 3 panic, and
    // anything else is invalid. Texts and byte strings follow as a four-byte little-endian length
    // plus the bytes, so le32(5) + "ab" promises five bytes and holds two. Without an error
    // decoder the whole reply is shown in hex: 01 is the action, 04 00 00 00 the length and 62 6f
    // 6f 6d "boom". C3 28 lacks a continuation byte, and ED A0 80 encodes a surrogate, which UTF-8
    // forbids.
    const Case cases[] = {
        {"success", Op::seal, reply(0, bstr("xyz")), 1, Outcome::value, "xyz"},
        {"trailing bytes are ignored", Op::seal, reply(0, bstr("xyz") + "tail"), 1, Outcome::value, "xyz"},
        {"error with a text", Op::seal, reply(1, bstr("boom")), 1, Outcome::nativeError, "boom"},
        {"normalize has no error decoder", Op::normalize, reply(1, bstr("boom")), 1, Outcome::replyError,
         "01 04 00 00 00 62 6f 6f 6d"},
        {"end of stream", Op::seal, reply(2), 1, Outcome::replyError, "stream"},
        {"panic with a text", Op::seal, reply(3, bstr("kaput")), 1, Outcome::panic, "kaput"},
        {"action 4", Op::seal, reply(4), 1, Outcome::replyError, "invalid action 4"},
        {"action 255", Op::normalize, reply(255, bstr("x")), 1, Outcome::replyError, "invalid action 255"},
        {"empty reply", Op::seal, QByteArray(), 1, Outcome::formatError, "empty"},
        {"byte string longer than the reply", Op::seal, reply(0, le32(5) + "ab"), 1, Outcome::formatError,
         "ends"},
        {"negative length", Op::seal, reply(0, le32(-1)), 1, Outcome::formatError, "negative"},
        {"result text not UTF-8", Op::normalize, reply(0, bstr("\xC3\x28")), 1, Outcome::formatError,
         "UTF-8"},
        {"error text not UTF-8", Op::seal, reply(1, bstr("\xED\xA0\x80")), 1, Outcome::formatError, "UTF-8"},
        {"panic text cut short", Op::seal, reply(3, le32(2) + "a"), 1, Outcome::formatError, "ends"},
        {"not a byte string", Op::seal, reply(0, bstr("xyz")), 0, Outcome::replyError, "not a byte string"},
        {"valid multibyte text", Op::normalize, reply(0, bstr("caf\xC3\xA9")), 1, Outcome::value,
         QString::fromUtf8("caf\xC3\xA9")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The false means the reply is not held back, so runTask can finish without a releaseHeld
        // call. The message type is set per case because type 0 must be refused even when the
        // bytes themselves are well formed.
        fixture.pushReply(c.reply, false, c.messageType);
        const auto [outcome, text] = outcomeOf([&]() -> QString {
            if (c.op == Op::normalize)
                return runTask(quizNormalize(QStringLiteral("a")));
            // quizSeal yields raw bytes, converted here only to share one text column. The UTF-8
            // check on a result is therefore exercised through quizNormalize, which returns text
            // itself.
            return QString::fromUtf8(runTask(quizSeal("k", "p", "a")));
        });
        EXPECT_EQ(outcome, c.outcome) << name(outcome) << ": " << text.toStdString();
        // A value must match exactly. For an error only a fragment is compared, so the rest of the
        // message can be reworded without breaking the test.
        if (c.outcome == Outcome::value)
            EXPECT_EQ(text, c.text);
        else
            EXPECT_TRUE(text.contains(c.text)) << text.toStdString();
    }
}

TEST_F(MlsFrame, IncomingDecodesEveryFieldAndRefusesAKindOutOfRange) {
    const auto client = openClient();
    // A member on the wire is its index in four bytes, then the identity, then the signature key.
    const QByteArray member = le32(3) + bstr("dev-c") + bstr("KEY");
    struct Case {
        const char* what;
        QByteArray payload;
        Outcome outcome;
    };
    // The payload order is kind, sender, plaintext, epoch, added, removed. Each of the three
    // optional fields starts with a flag byte, and a zero flag has nothing after it, so
    // QByteArray(3, '\0') leaves out all three. Each list starts with a four-byte count. Kinds 0
    // to 3 are accepted, so 4 and -1 lie just outside both ends.
    const Case cases[] = {
        {"nothing optional, empty lists", le32(1) + QByteArray(3, '\0') + le32(0) + le32(0), Outcome::value},
        {"flag 2 counts as present",
         le32(0) + QByteArray(1, '\2') + bstr("dev-b") + flag(true) + bstr("{}") + flag(true) + le64(7) +
             le32(1) + member + le32(0),
         Outcome::value},
        {"rejected external join", le32(3) + QByteArray(3, '\0') + le32(0) + le32(0), Outcome::value},
        {"kind 4", le32(4) + QByteArray(3, '\0') + le32(0) + le32(0), Outcome::rangeError},
        {"kind -1", le32(-1) + QByteArray(3, '\0') + le32(0) + le32(0), Outcome::rangeError},
        {"list shorter than its count", le32(1) + QByteArray(3, '\0') + le32(2) + member,
         Outcome::formatError},
        {"negative count", le32(1) + QByteArray(3, '\0') + le32(-1), Outcome::formatError},
    };
    // Only successful calls append, because a throw leaves the lambda before push_back. The three
    // value cases therefore land at indexes 0, 1 and 2 in table order, whatever failing cases
    // stand around them.
    std::vector<Incoming> decoded;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture.pushReply(reply(0, c.payload));
        const auto [outcome, text] = outcomeOf([&] {
            decoded.push_back(runTask(client->processIncoming("g", "m")));
            return QString();
        });
        EXPECT_EQ(outcome, c.outcome) << name(outcome) << ": " << text.toStdString();
    }
    // An assertion that ends the test here, since the indexed reads below would be out of bounds
    // if a case had failed to decode.
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded[0].kind, IncomingKind::handshake);
    EXPECT_FALSE(decoded[0].sender || decoded[0].plaintext || decoded[0].epoch);
    EXPECT_TRUE(decoded[0].added.isEmpty() && decoded[0].removed.isEmpty());
    EXPECT_EQ(decoded[1].kind, IncomingKind::application);
    EXPECT_EQ(decoded[1].sender, QStringLiteral("dev-b"));
    EXPECT_EQ(decoded[1].plaintext, QByteArray("{}"));
    EXPECT_EQ(decoded[1].epoch, 7u);
    ASSERT_EQ(decoded[1].added.size(), 1);
    EXPECT_EQ(decoded[1].added[0].index, 3u);
    EXPECT_EQ(decoded[1].added[0].identity, QStringLiteral("dev-c"));
    EXPECT_EQ(decoded[1].added[0].signatureKey, QByteArray("KEY"));
    EXPECT_EQ(decoded[2].kind, IncomingKind::rejectedExternalJoin);
}

TEST_F(MlsFrame, TheOtherResultTypesDecodeInDeclarationOrder) {
    const auto client = openClient();
    const QByteArray member = le32(1) + bstr("dev-b") + bstr("SIG");

    // Each field gets a different value, so two byte strings decoded in the wrong order would show
    // up as a mismatch.
    fixture.pushReply(reply(0, bstr("C") + bstr("W") + bstr("REF") + le64(5)));
    const AddOutcome added = runTask(client->addMember("g", "kp"));
    EXPECT_EQ(added.commit, "C");
    EXPECT_EQ(added.welcome, "W");
    EXPECT_EQ(added.keyPackageRef, "REF");
    EXPECT_EQ(added.epoch, 5u);

    // The middle byte string is not compared, but it still has to be consumed: the epoch reads as
    // 6 only if decoding has moved past it.
    fixture.pushReply(reply(0, bstr("C") + bstr("SIG") + le64(6)));
    const RemoveOutcome removed = runTask(client->removeMember("g", QStringLiteral("dev-b")));
    EXPECT_EQ(removed.commit, "C");
    EXPECT_EQ(removed.epoch, 6u);

    fixture.pushReply(reply(0, le32(0)));
    EXPECT_TRUE(runTask(client->listMembers("g")).isEmpty());
    // The second entry is the one checked, because it is right only if the first was consumed to
    // its exact length.
    fixture.pushReply(reply(0, le32(2) + member + member));
    const QList<MemberInfo> members = runTask(client->listMembers("g"));
    ASSERT_EQ(members.size(), 2);
    EXPECT_EQ(members[1].identity, QStringLiteral("dev-b"));
    EXPECT_EQ(members[1].signatureKey, "SIG");

    fixture.pushReply(reply(0, member));
    EXPECT_EQ(runTask(client->keyPackageInfo("kp")).identity, QStringLiteral("dev-b"));

    // A flag is true for any non-zero byte, not just 1, matching the presence flags of an incoming
    // message.
    for (const char flagByte : {'\0', '\1', '\2'}) {
        fixture.pushReply(reply(0, QByteArray(1, flagByte)));
        EXPECT_EQ(runTask(client->hasGroup("g")), flagByte != '\0');
    }

    // All 64 bits set must come back unchanged, which rules out a signed or narrower conversion on
    // the way.
    fixture.pushReply(reply(0, le64(std::numeric_limits<uint64_t>::max())));
    EXPECT_EQ(runTask(client->mergePending("g")), std::numeric_limits<quint64>::max());

    // The action byte alone is a complete reply for an operation without a result; an empty
    // payload must not be taken for a truncated one.
    fixture.pushReply(reply(0));
    runTask(client->clearPending("g"));

    fixture.pushReply(reply(0, bstr("PUB") + bstr("SEC")));
    const QuizKeyPair pair = runTask(quizKeypair());
    EXPECT_EQ(pair.publicKey, "PUB");
    EXPECT_EQ(pair.secretKey, "SEC");
}

TEST_F(MlsFrame, AnOpenReplyCarriesTheAddressAndTheSize) {
    // Every byte of the address differs, so a wrong byte order or a shifted read cannot pass
    // unnoticed.
    const auto client = openClient(0x0102030405060708ull, 777);
    // The address and size are read through the implementation class, so the cast must succeed
    // before the checks below can use the pointer.
    const auto* impl = dynamic_cast<const MlsClientImpl*>(client.get());
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(reinterpret_cast<quintptr>(impl->address()), 0x0102030405060708ull);
    EXPECT_EQ(impl->size(), 777);

    // Eleven bytes where twelve are needed: the address is complete but the size is one byte
    // short, so open must throw instead of returning a handle.
    fixture.pushReply(reply(0, le64(kAddress) + QByteArray(3, '\0')));
    EXPECT_THROW(runTask(MlsClient::open(QStringLiteral("/s"), QStringLiteral("d"))), FormatError);
}

TEST_F(MlsFrame, EveryOperationSendsItsFunctionIdAndArgumentsInWireOrder) {
    const auto client = openClient();
    // Client methods send the handle first, as eight little-endian bytes. The open functions and
    // the quiz functions have no client and start directly with their own arguments.
    const QByteArray handle = le64(kAddress);
    struct Case {
        const char* what;
        int32_t functionId;
        std::function<QCoro::Task<void>()> call;
        QByteArray arguments;
    };
    // Each call runs to its (canned error) reply; only what was dispatched matters here.
    const auto drop = [](auto task) -> QCoro::Task<void> { (void)co_await std::move(task); };
    const auto dropVoid = [](QCoro::Task<> task) -> QCoro::Task<void> { co_await std::move(task); };
    // The calls are stored as lambdas so that none starts before its reply is queued in the loop.
    // Length prefixes count UTF-8 bytes, not characters: the removeMember identity has three
    // characters but is sent with length 4. An empty byte string still sends its four-byte zero
    // length.
    const std::vector<Case> cases = {
        {"addMember", 1, [&] { return drop(client->addMember("g1", "KP")); },
         handle + bstr("g1") + bstr("KP")},
        {"clearPending", 2, [&] { return dropVoid(client->clearPending("g1")); }, handle + bstr("g1")},
        {"createGroup", 3, [&] { return drop(client->createGroup("g1")); }, handle + bstr("g1")},
        {"createKeyPackage", 4, [&] { return drop(client->createKeyPackage()); }, handle},
        {"deleteGroup", 5, [&] { return dropVoid(client->deleteGroup("g1")); }, handle + bstr("g1")},
        {"encrypt", 6, [&] { return drop(client->encrypt("g1", "hi")); }, handle + bstr("g1") + bstr("hi")},
        {"exportSigningKeypair", 8, [&] { return drop(client->exportSigningKeypair()); }, handle},
        {"hasGroup", 10, [&] { return drop(client->hasGroup("g1")); }, handle + bstr("g1")},
        {"joinGroup", 12, [&] { return drop(client->joinGroup("W")); }, handle + bstr("W")},
        {"keyPackageInfo", 13, [&] { return drop(client->keyPackageInfo("KP")); }, handle + bstr("KP")},
        {"listMembers", 14, [&] { return drop(client->listMembers("g1")); }, handle + bstr("g1")},
        {"mergePending", 15, [&] { return drop(client->mergePending("g1")); }, handle + bstr("g1")},
        {"open", 16, [&] { return drop(MlsClient::open(QStringLiteral("/d"), QStringLiteral("dev"))); },
         bstr("/d") + bstr("dev")},
        {"openSealed", 18,
         [&] { return drop(MlsClient::openSealed(QStringLiteral("/d"), QStringLiteral("dev"), "KEY")); },
         bstr("/d") + bstr("dev") + bstr("KEY")},
        {"processIncoming", 19, [&] { return drop(client->processIncoming("g1", "M")); },
         handle + bstr("g1") + bstr("M")},
        {"removeMember", 20,
         [&] { return drop(client->removeMember("g1", QString::fromUtf8("d\xC3\xA9v"))); },
         handle + bstr("g1") + bstr("d\xC3\xA9v")},
        {"sign", 22, [&] { return drop(client->sign("data")); }, handle + bstr("data")},
        {"signingPublicKey", 23, [&] { return drop(client->signingPublicKey()); }, handle},
        {"quizKeypair", 24, [&] { return drop(quizKeypair()); }, QByteArray()},
        {"quizNormalize", 25, [&] { return drop(quizNormalize(QStringLiteral("Ans"))); }, bstr("Ans")},
        {"quizOpen", 26, [&] { return drop(quizOpen("SK", "KP", "SEALED")); },
         bstr("SK") + bstr("KP") + bstr("SEALED")},
        {"quizSeal", 27, [&] { return drop(quizSeal("PK", "KP", "ans")); },
         bstr("PK") + bstr("KP") + bstr("ans")},
        {"empty byte string", 22, [&] { return drop(client->sign(QByteArray())); },
         handle + QByteArray(4, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An error reply suits every operation, whatever its result type, so no payload per type
        // is needed. The exception type differs between operations with and without an error
        // decoder, hence the check for any throw.
        fixture.pushReply(reply(1, bstr("refused")));
        EXPECT_ANY_THROW(runTask(c.call()));
        const FixtureCall sent = fixture.lastCall();
        EXPECT_EQ(sent.functionId, c.functionId);
        // Compared as spaced hex so that a mismatch prints readable bytes, including zeros.
        EXPECT_EQ(sent.bytes.toHex(' '), c.arguments.toHex(' '));
        EXPECT_EQ(sent.length, c.arguments.size());
    }
    // Every operation took a reference of its own, and the library gave each one back.
    EXPECT_EQ(fixture.references(kAddress), 0);
    // Counted after failing calls only, so it shows that buffers are given back on the error path
    // too.
    EXPECT_EQ(fixture.lifecycle().buffersLive, 0);
}

TEST_F(MlsFrame, TheBufferGrowsAsSoonAsAWriteWouldReachItsCapacity) {
    const auto client = openClient();
    struct Case {
        const char* what;
        std::function<QCoro::Task<void>()> call;
        int32_t length;
        int32_t capacity;
        QList<int32_t> growth;
    };
    // The task is taken by value, so it lives in this coroutine's frame until the await has
    // finished.
    const auto drop = [](auto task) -> QCoro::Task<void> { (void)co_await std::move(task); };
    // The buffer starts at 8 bytes and grows when length plus write is at least the capacity, to
    // the larger of double the capacity and the bytes needed. "abc" takes 4 + 3 = 7 and fits;
    // "abcd" takes 8 and grows to 16. For the 32-byte key the prefix fits, the key needs 36, which
    // beats 16, and the next prefix would reach 40, so 36 doubles to 72; the last prefix ends at
    // 44.
    const std::vector<Case> cases = {
        {"no arguments", [&] { return drop(quizKeypair()); }, 0, 8, {}},
        {"7 bytes fit", [&] { return drop(quizNormalize(QStringLiteral("abc"))); }, 7, 8, {}},
        {"8 bytes grow to 16", [&] { return drop(quizNormalize(QStringLiteral("abcd"))); }, 8, 16, {16}},
        {"a client handle grows to 16", [&] { return drop(client->createKeyPackage()); }, 8, 16, {16}},
        {"three empty byte strings", [&] { return drop(quizSeal({}, {}, {})); }, 12, 16, {16}},
        {"a large write takes what it needs",
         [&] { return drop(quizNormalize(QString(100, 'x'))); },
         104,
         104,
         {104}},
        {"then at least doubles",
         [&] { return drop(quizSeal(QByteArray(32, 'k'), {}, {})); },
         44,
         72,
         {36, 72}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture.pushReply(reply(1, bstr("refused")));
        EXPECT_ANY_THROW(runTask(c.call()));
        const FixtureCall sent = fixture.lastCall();
        EXPECT_EQ(sent.length, c.length);
        EXPECT_EQ(sent.capacity, c.capacity);
        // The growth list records each new capacity in order, so it also catches an extra
        // reallocation that ends at the right size.
        EXPECT_EQ(sent.growth, c.growth);
    }
}

TEST_F(MlsFrame, OverlappingCallsGetTheirOwnRepliesInWhateverOrderTheyArrive) {
    const QByteArray answers[] = {"one", "two", "three"};
    for (const QByteArray& a : answers)
        fixture.pushReply(reply(0, bstr(a)), true);
    // QCoro tasks start running when they are created, so all three requests are already
    // dispatched before any of them is awaited.
    std::vector<QCoro::Task<QByteArray>> calls;
    for (int i = 0; i < 3; ++i)
        calls.push_back(quizSeal("k", "p", "a"));
    // The returned count proves that all three replies were still held, so the calls really
    // overlapped.
    EXPECT_EQ(fixture.releaseHeld(true), 3);
    // Awaited from last to first, yet each call must get the answer queued at its own position:
    // calls[0] gets "one" and calls[2] gets "three". Matching replies by arrival or by await order
    // would mix them up.
    for (int i = 2; i >= 0; --i)
        EXPECT_EQ(runTask(std::move(calls[size_t(i)])), answers[i]);
}

TEST_F(MlsFrame, EachOperationPassesAReferenceOfItsOwnAndTheHandleReleasesItsOnce) {
    auto client = openClient();
    // The count is retains minus releases seen by the fixture. The reference that comes with the
    // open reply is not included, so a fresh handle reads 0.
    EXPECT_EQ(fixture.references(kAddress), 0);

    // Held replies keep both calls in flight, which makes their retains visible before the library
    // gives them back.
    fixture.pushReply(reply(0, bstr("kp1")), true);
    fixture.pushReply(reply(0, bstr("kp2")), true);
    auto first = client->createKeyPackage();
    auto second = client->createKeyPackage();
    EXPECT_EQ(fixture.references(kAddress), 2) << "two overlapping calls, two retains";
    fixture.releaseHeld(false);
    EXPECT_EQ(runTask(std::move(first)), "kp1");
    EXPECT_EQ(runTask(std::move(second)), "kp2");
    EXPECT_EQ(fixture.references(kAddress), 0) << "only the handle's own reference is left";

    // Dropped while a call is in flight: the handle's reference goes now, the call still completes.
    fixture.pushReply(reply(0, bstr("late")), true);
    auto inFlight = client->sign("data");
    // The call made its own retain when it started, giving 1, and the handle's release brings the
    // count to 0. Without that retain the library could free the object while sign is still using
    // it.
    client.reset();
    EXPECT_EQ(fixture.references(kAddress), 0) << "the call's retain less the handle's release";
    fixture.releaseHeld(false);
    EXPECT_EQ(runTask(std::move(inFlight)), "late");
    // The call's reference is now returned as well. The total of -1 is the handle's release of the
    // uncounted open reference; -2 would mean a double release and 0 a leak.
    EXPECT_EQ(fixture.references(kAddress), -1) << "the handle's reference was released exactly once";
}

TEST_F(MlsFrame, InitialisationRegisteredThePostFunctionOnce) {
    // SetUp has already run ensureBridgeFrom and reset, so these counters must survive the reset,
    // and they stay at 1 however many tests ran earlier in the same process.
    const FixtureLifecycle life = fixture.lifecycle();
    EXPECT_EQ(life.registrations, 1);
    EXPECT_EQ(life.engineInits, 1);
    EXPECT_EQ(life.shutdownFetches, 1);
    EXPECT_EQ(life.shutdowns, 0) << "the shutdown callback runs only when the application ends";
    EXPECT_TRUE(MlsBridge::isInitialised());
}
