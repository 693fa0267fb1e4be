// Whether the rekey sheet's completion polls, the agents screen's signing and the recovery
// e-mail status loads stall the UI thread: a probe timer on that thread (every 2 ms) measures the
// longest gap between its ticks, first idle, then while all three run as fast as they can, in
// alternating phases of one run. The server runs on a thread of its own, as a real one is
// elsewhere. Reports the longest and 99th-percentile gaps of both phases and their ratio (the
// aim: a longest gap under load within 1.5 times the idle one).
//     build/bench/sheets_ui_probe_bench

#include "chat_bench_support.h"
#include "core/l10n/locale_controller.h"
#include "core_bench_main.h"
#include "data/streams/future_value.h"
#include "features/rekey/rekey_controller.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "ui_probe.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace zeltavo;
using namespace zeltavo::bench;

namespace {

constexpr std::chrono::milliseconds phaseLength{1500};

class Load {
public:
    explicit Load(ServerThread& server) {
        const TestServer::Account a =
            server.call([](TestServer* s) { return s->createUser(QStringLiteral("mina")); });
        _session = Session(a.userId, a.deviceId, a.nickname, a.token);
        server.call([&](TestServer* s) { s->addDevice(a.userId); }); // a rotation waits for it, forever
        ProvidersOptions options;
        options.initialSession = _session;
        options.prefs = std::make_shared<SettingsPreferences>(_folder.filePath(QStringLiteral("prefs.ini")));
        options.secureStore = std::make_shared<MemorySecureStore>();
        options.directories = std::make_shared<RootedDirectories>(_folder.path());
        _providers = std::make_unique<Providers>(std::move(options));
        _navigator.setReady(true);
        _root = std::make_unique<RootController>(*_providers, _navigator, RootController::Hooks{});
        run(_providers->repoStarted());
        _status = _providers->recoveryEmailStatus();
    }
    ~Load() {
        stop();
        _rekey.reset();
        _status.reset();
        _root.reset();
        run(_providers->shutdown());
        _providers.reset();
    }

    void start() {
        _running = true;
        // The rekey sheet waiting for another device, its polls as often as the loop allows.
        RekeyController::Hooks hooks;
        hooks.every = [](std::chrono::milliseconds, std::function<void()> tick) {
            return RekeyController::repeatingTimer(std::chrono::milliseconds(1), std::move(tick));
        };
        _rekey = std::make_unique<RekeyController>(hooks);
        _rekey->setRoot(_root.get());
        _rekey->setNewPublicKey(QStringLiteral("bmV3IGtleSBmb3IgdGhlIGJlbmNo"));
        _rekey->begin();
        signing();
        loading();
    }
    void stop() {
        _running = false;
        _rekey.reset();
    }
    int signatures() const { return _signatures; }
    int statusLoads() const { return _loads; }
    bool waiting() const { return _rekey && _rekey->step() == RekeyController::Waiting; }

private:
    QCoro::Task<> signing() {
        const QByteArray bytes(124, 'b'); // a binding's bytes: label, three ids, generation, challenge
        while (_running) {
            auto signing = _providers->mls()->signB64(bytes);
            const std::optional<QString> signature = co_await std::move(signing);
            if (signature)
                ++_signatures;
        }
    }
    QCoro::Task<> loading() {
        while (_running) {
            _status->reload();
            // Its state changes once more when the answer is in.
            co_await qCoro(_status.get(), &ValueStreamBase::stateChanged);
            if (!_status->loading())
                ++_loads;
        }
    }

    QTemporaryDir _folder;
    Session _session{QString(), QString(), QString(), QString()};
    std::unique_ptr<Providers> _providers;
    Navigator _navigator;
    std::unique_ptr<RootController> _root;
    std::unique_ptr<RekeyController> _rekey;
    std::shared_ptr<RecoveryEmailStatusValue> _status;
    bool _running = false;
    int _signatures = 0;
    int _loads = 0;
};

void BM_SheetsUiProbe(benchmark::State& state) {
    ServerThread server;
    Load load(server);
    Gaps idle;
    Gaps busy;
    int phases = 0;
    for (auto _ : state) {
        const Gaps quiet = probe(phaseLength);
        idle.longest = std::max(idle.longest, quiet.longest);
        idle.p99 = std::max(idle.p99, quiet.p99);
        load.start();
        const Gaps loaded = probe(phaseLength);
        if (!load.waiting())
            state.SkipWithError("the rekey sheet is not polling");
        load.stop();
        busy.longest = std::max(busy.longest, loaded.longest);
        busy.p99 = std::max(busy.p99, loaded.p99);
        ++phases;
    }
    state.counters["idle_longest_ms"] = idle.longest;
    state.counters["idle_p99_ms"] = idle.p99;
    state.counters["load_longest_ms"] = busy.longest;
    state.counters["load_p99_ms"] = busy.p99;
    state.counters["longest_ratio"] = idle.longest > 0 ? busy.longest / idle.longest : 0;
    state.counters["signatures"] = load.signatures();
    state.counters["status_loads"] = load.statusLoads();
    state.counters["phases"] = phases;
}
BENCHMARK(BM_SheetsUiProbe)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    return zeltavo::bench::runRegisteredBenchmarks(argc, argv);
}
