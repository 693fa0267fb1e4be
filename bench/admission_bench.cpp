// Admitting one joiner into an "mls10" room of 2, 10 and 100 members: the owner's repository
// claims the join request, checks the quiz gate and the key package against the server's device
// keys, catches the room up, commits the add and completes the request, all against the test
// server (on a thread of its own). Each iteration admits a fresh joiner, so the group grows by
// one per iteration from the size in the benchmark's name. Between admissions, untimed, the owner
// takes in its own commit's copy, as the running program does when the server relays it.
// Beside it, in the same iterations, the stand-in library's own part of an admission: reading the
// key package and making the add commit for a spare key package (then dropped). And the
// completion's request alone, sent once more to the request just completed (the server reads the
// whole body, then refuses it as no longer claimed): once with the spare's commit and Welcome,
// a body as large as the admission's, and once with empty ones.
// Counters: ms (admission), library_ms, library_share = library_ms / ms, completion_send_ms
// (the large body), small_send_ms (the empty one).
// Goals: an admission into 100 members under 50 ms and within 2x of library_ms.
// What is neither the library's nor the completion's send is the same at every size: the claim's
// and the key directory's round trips, the synced writes (the new device's pin, the staged commit
// and its removal, the merged group) and five reads of the database. From about 100 members on, the
// completion's body (the commit and the Welcome) is larger than the 16 KB that Qt writes at a time;
// with Nagle's algorithm on, the second piece would wait for the server's delayed acknowledgement
// (about 45 ms over loopback, where each piece is one segment below the MSS). The client turns it
// off on such a connection: completion_send_ms stays within a millisecond or so of small_send_ms.

#include "chat_bench_support.h"
#include "core_bench_main.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

using namespace zeltavo;
using namespace zeltavo::bench;
using Clock = std::chrono::steady_clock;

namespace {

template <typename Fn> double msOf(Fn&& fn) {
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A device with an MLS client and nothing else: enough to give key packages and sign.
struct Device {
    explicit Device(const QString& nickname)
        : session(run(ApiClient().registerAnonymous(nickname))), api(session) {
        dirs = std::make_shared<RootedDirectories>(root.path());
        mls = openMls(session, keychain, dirs);
    }
    QString keyPackage() {
        const std::optional<QString> kp = run(mls->createKeyPackageB64());
        if (!kp)
            fail(QStringLiteral("no key package"));
        return *kp;
    }

    QTemporaryDir root;
    Session session;
    ApiClient api;
    std::shared_ptr<MemorySecureStore> keychain = std::make_shared<MemorySecureStore>();
    std::shared_ptr<RootedDirectories> dirs;
    std::shared_ptr<MlsService> mls;
};

struct Fixture {
    explicit Fixture(int members) {
        owner = std::make_unique<BenchClient>(QStringLiteral("Owner"));
        roomId = createRoom(*owner, QStringLiteral("mls10"));
        code = inviteCode(*owner, roomId, 1000);
        // The other members only need to be in the owner's group: their key packages are added
        // locally (the server keeps no handshake for them, so its epoch stays where the owner's is).
        for (int i = 1; i < members; ++i) {
            Device member(QStringLiteral("Member %1").arg(i));
            if (!run(owner->mls->addMember(roomId, member.keyPackage())))
                fail(QStringLiteral("could not add a member"));
            run(owner->mls->mergePending(roomId));
        }
        if (run(owner->mls->listMembers(roomId)).size() != members)
            fail(QStringLiteral("the group has the wrong size"));
        // Synced but not started: no realtime event starts an admission of its own, so each
        // admission is the one the benchmark runs (a started repository would take it up from
        // "join:requested" in the background).
        if (!run(owner->build()->syncRooms()))
            fail(QStringLiteral("the owner could not sync"));
        spare = std::make_unique<Device>(QStringLiteral("Spare"));
    }

    // A joiner whose key is in the directory and whose join request waits for the owner.
    QString fileRequest(Device& joiner) {
        const std::optional<QString> publicKey = run(joiner.mls->signingPublicKeyB64());
        if (!publicKey || !run(joiner.api.putSigningKey(*publicKey)))
            fail(QStringLiteral("the signing key was refused"));
        const std::optional<JoinRoomAnswer> asked = run(joiner.api.joinRoom(code, joiner.keyPackage()));
        if (!asked || !asked->joinRequest)
            fail(QStringLiteral("no join request"));
        return asked->joinRequest->value("id").toString();
    }

    ServerThread server;
    std::unique_ptr<BenchClient> owner;
    std::unique_ptr<Device> spare;
    QString roomId;
    QString code;
};

// The completion's request, sent to a request that is committed already: the server refuses it
// only once it has the whole body.
void sendRefusedCompletion(const ApiClient& api, const QString& requestId, const OrderedJsonObject& commit,
                           const QString& welcomeB64) {
    const std::optional<QString> refusal = run(api.completeJoinRequest(requestId, commit, 0, welcomeB64));
    if (refusal != QStringLiteral("not_claimed"))
        fail(QStringLiteral("the completion sent again was not refused as unclaimed"));
}

void BM_Admission(benchmark::State& state) {
    Fixture fixture(int(state.range(0)));
    double admissionMs = 0;
    double libraryMs = 0;
    double completionSendMs = 0;
    double smallSendMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Device joiner(QStringLiteral("Joiner"));
        const QString requestId = fixture.fileRequest(joiner);
        const QString spareKeyPackage = fixture.spare->keyPackage();
        state.ResumeTiming();

        admissionMs += msOf([&] { run(fixture.owner->repo->_handleJoinRequest(fixture.roomId, requestId)); });

        state.PauseTiming();
        const std::optional<QJsonObject> request = run(joiner.api.getJoinRequest(requestId));
        if (!request || request->value("status").toString() != QLatin1String("committed"))
            fail(QStringLiteral("the joiner was not admitted: ") +
                 (request ? request->value("status").toString() : QStringLiteral("gone")));
        std::optional<MlsAddResult> spareAdd;
        libraryMs += msOf([&] {
            run(fixture.owner->mls->keyPackageInfo(spareKeyPackage));
            spareAdd = run(fixture.owner->mls->addMember(fixture.roomId, spareKeyPackage));
            if (!spareAdd)
                fail(QStringLiteral("the spare key package was refused"));
        });
        run(fixture.owner->mls->clearPending(fixture.roomId));
        // A running program takes in its own commit's copy as the server relays it, right after
        // the admission; this one has no live connection, so it catches up here, untimed, and
        // the next admission starts from a room as caught up as the program's would be.
        if (!run(fixture.owner->repo->syncRooms()))
            fail(QStringLiteral("the owner could not catch up"));

        const OrderedJsonObject commit{
            {QStringLiteral("client_msg_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {QStringLiteral("content"), spareAdd->commitEnvelope}};
        completionSendMs +=
            msOf([&] { sendRefusedCompletion(fixture.owner->api, requestId, commit, spareAdd->welcomeB64); });
        smallSendMs += msOf([&] { sendRefusedCompletion(fixture.owner->api, requestId, {}, QString()); });
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["ms"] = admissionMs / n;
    state.counters["library_ms"] = libraryMs / n;
    state.counters["library_share"] = libraryMs / admissionMs;
    state.counters["completion_send_ms"] = completionSendMs / n;
    state.counters["small_send_ms"] = smallSendMs / n;
}

} // namespace

BENCHMARK(BM_Admission)->Arg(2)->Arg(10)->Arg(100)->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return zeltavo::bench::runCoreBenchmarks(argc, argv);
}
