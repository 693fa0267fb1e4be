// Crash program: clients in processes of their own (each its own database, MLS store and
// keychain file) against the test server in this process; one is killed with SIGKILL at a random
// moment of its work, restarted, and then every client of the room is checked:
//   the database passes PRAGMA integrity_check; every message of the server is stored exactly
//   once, in the server's order, each sender's texts in the order written; nothing is undecryptable that
//   another member reads (this device's own messages of an earlier process aside, and what came before it
//   entered); the outbox is empty; the group's members are the room's members on the server; and a new
//   message of each client decrypts on every other.
// Scenarios: catchup-plain, catchup-mls (catch-up of --messages messages), flush (an outbox of
// 200 messages), admit (an admission), remove (a member removal), merge (catch-up of a run of
// commits and messages), load (--load-clients clients joining one "mls10" room at once and, once
// all are in, sending --load-messages messages each without a pause; it prints the set-up time and
// the stored rows per second, every client's rows counted), and held (members join an "mls10" room
// while its sender is away; back, it sends 40 messages at once while more members join: its outbox
// must be empty within 5 s of the last resolution of an unverified device). Nobody is killed in
// the last two.
//
//   chat_crash [--scenario NAME|all] [--runs N] [--seed S] [--messages M]
//              [--load-clients N] [--load-messages M]      (defaults all, 20, 1, 1000, 20, 500)
//
// Prints one summary line per scenario; exit status 0 only when every check held. Run by hand;
// a short seeded run is a test.

#include "chat_bench_support.h"

#include "core/session.h"
#include "platform/secure_store.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTimer>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

using namespace zeltavo;
using namespace zeltavo::bench;
using Clock = std::chrono::steady_clock;

namespace {

// ---- a keychain that survives the process: one JSON file in the client's folder

class FileSecureStore final : public SecureStore {
public:
    // Reads the file once. A missing, unreadable or malformed file leaves the store empty, as on a
    // first start. Later changes by another process would go unseen and be overwritten by the next
    // save(), so one process at a time may use a client's folder.
    explicit FileSecureStore(QString path) : _path(std::move(path)) {
        QFile file(_path);
        if (file.open(QIODevice::ReadOnly))
            _entries = QJsonDocument::fromJson(file.readAll()).object();
    }
    QCoro::Task<std::optional<QString>> read(QString key, KeychainAccess) override {
        std::optional<QString> value;
        if (_entries.contains(key))
            value = _entries.value(key).toString();
        co_return value;
    }
    // The entry is on disk before the task completes, so a kill that comes after a key was handed
    // over for keeping cannot lose it.
    QCoro::Task<> write(QString key, QString value, KeychainAccess) override {
        _entries.insert(key, value);
        save();
        co_return;
    }
    QCoro::Task<> remove(QString key, KeychainAccess) override {
        _entries.remove(key);
        save();
        co_return;
    }

private:
    // QSaveFile writes to a temporary file and puts it in place at commit(). A kill in the middle
    // of a save therefore leaves the previous file whole, never half a JSON document that the
    // restarted client would read as an empty keychain.
    void save() {
        QSaveFile file(_path);
        if (!file.open(QIODevice::WriteOnly))
            fail(QStringLiteral("the keychain file could not be written"));
        file.write(QJsonDocument(_entries).toJson(QJsonDocument::Compact));
        if (!file.commit())
            fail(QStringLiteral("the keychain file could not be written"));
    }
    QString _path;
    QJsonObject _entries;
};

// ---- one device's local state, opened in whichever process uses it

struct Identity {
    QString userId;
    QString deviceId;
    QString nickname;
    QString token;
    QString root;
    // The device alone decides, since one user may have several devices (see the passers of the
    // merge scenario). Lists of identities use this for contains().
    bool operator==(const Identity& other) const { return deviceId == other.deviceId; }
};

// Binds one client's folder to the objects that work on it. The parent uses it to prepare state by
// hand and a child process to run the real client. The same folder must not be open in both at
// once, so the parent lets its Device go out of scope before it starts the child.
class Device {
public:
    // The session is built from the member `identity`, because `id` has already been moved from at
    // that point.
    explicit Device(Identity id)
        : identity(std::move(id)),
          session(identity.userId, identity.deviceId, identity.nickname, identity.token), api(session) {
        // The folder has to exist first: QSaveFile does not create missing directories, so the
        // keychain's first save would fail.
        QDir().mkpath(identity.root);
        dirs = std::make_shared<RootedDirectories>(identity.root);
        keychain = std::make_shared<FileSecureStore>(identity.root + QStringLiteral("/keychain.json"));
        db = AppDatabase::open(*dirs, keychain);
        const QString base = dirs->applicationSupport();
        mls = MlsService::create(
            session,
            [base]() -> QCoro::Task<std::optional<QString>> {
                std::optional<QString> dir = base;
                co_return dir;
            },
            keychain, dirs);
    }
    // Takes things down from the top: the repository ends its work while the database and the MLS
    // service still exist, and then the references to them are dropped. When this returns, another
    // process may open the folder.
    ~Device() {
        if (repo)
            run(repo->dispose());
        repo.reset();
        mls.reset();
        // Coroutines still under way may share the database. The weak pointer expires once the
        // last of them has let go, and events are processed meanwhile because they need the event
        // loop to get that far.
        const std::weak_ptr<AppDatabase> gone = db;
        db.reset();
        while (!gone.expired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents() called outside a running loop does not carry out deleteLater(), so those
        // objects are deleted here explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Creates the repository without starting it. The child calls start() afterwards; the setup
    // code uses single operations such as syncRooms() or joinRoom() and leaves the background work
    // to the child. Call it once per Device, as the destructor disposes only of the repository
    // held last.
    std::shared_ptr<ChatRepository> build() {
        repo = ChatRepository::create(api, db, mls, session);
        return repo;
    }

    // Members are initialised in the order declared here, whatever the constructor's list says:
    // `identity` must stay above `session`, and `session` above `api`.
    Identity identity;
    Session session;
    ApiClient api;
    std::shared_ptr<RootedDirectories> dirs;
    std::shared_ptr<FileSecureStore> keychain;
    std::shared_ptr<AppDatabase> db;
    std::shared_ptr<MlsService> mls;
    // Null until build(); setup steps that need only `api` and `mls` do without it.
    std::shared_ptr<ChatRepository> repo;
};

// Waits with an event loop running, so that timers, network replies and coroutines go on. A plain
// sleep would stop the very work that the callers wait for.
void spin(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Spins until `done` holds; false after `limit`.
template <typename F> bool waitUntil(F done, std::chrono::milliseconds limit) {
    // The condition is tested before the clock, so it is tried at least once and a success during
    // the last pause still counts. The limit is looked at only between polls: a slow `done` can
    // overrun it.
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        spin(std::chrono::milliseconds(20));
    }
    return true;
}

// Answers "none" when there is no content, when it is not valid JSON, and when the payload has no
// type that is a string, so callers need no case for a malformed row. A message that could not be
// decrypted shows up here as the type "undecryptable", which the parent looks for.
QString typeOf(const Message& m) {
    if (!m.contentJson)
        return QStringLiteral("none");
    const QJsonObject content = QJsonDocument::fromJson(m.contentJson->toUtf8()).object();
    const QJsonObject payload = content.value("payload").toObject();
    return payload.value("type").toString(QStringLiteral("none"));
}

QString textOf(const Message& m) {
    if (!m.contentJson)
        return {};
    return QJsonDocument::fromJson(m.contentJson->toUtf8())
        .object()
        .value("payload")
        .toObject()
        .value("text")
        .toString();
}

// ---- the child: one client process

int childMain(const QCommandLineParser& args) {
    // Two modes share the start. "run" does the work of a scenario and then idles until the parent
    // kills it; otherwise the client settles, reports and exits by itself. An exception that
    // leaves this function ends the process with status 2 (see main).
    const QString mode = args.value("child");
    Config::overrideHostForTesting(QStringLiteral("localhost:") + args.value("port"));
    Device me(Identity{args.value("user"), args.value("device"), args.value("nick"), args.value("token"),
                       args.value("root")});
    const QString roomId = args.value("room");
    const bool mls = args.value("mls") == QLatin1String("1");
    // The room stored and, in an "mls10" room, its group held.
    const auto inRoom = [&] {
        // first() takes the current value of the watched room and does not wait for a later one,
        // so this can be polled. In a plain room the MLS service is not asked, since there is no
        // group to hold.
        return run(me.db->watchRoom(roomId)->first()).has_value() &&
               (!mls || run(me.mls->isEncrypted(roomId)));
    };
    auto repo = me.build();
    // For the client that was killed, the check mode's start is the restart: it begins from
    // whatever the files held at the moment of the kill.
    run(repo->start());
    std::printf("started\n");
    // Standard output is a pipe here and therefore fully buffered. Without a flush after each line
    // the parent would see it late, and a SIGKILL would discard it.
    std::fflush(stdout);

    if (mode == QLatin1String("run")) {
        if (args.isSet("join")) {
            // joinRoom() can complete before this device has been admitted, hence the wait. A
            // timeout ends the process with status 3 before "entered" is printed, which loadRun()
            // reports as a client that did not get into the room.
            run(repo->joinRoom(args.value("join"), std::nullopt, std::nullopt, std::nullopt));
            // In once the admitter's commit let this device into the group and the room is stored.
            if (!waitUntil([&] { return inRoom(); }, std::chrono::minutes(10)))
                return 3;
        }
        if (args.isSet("remove"))
            try {
                run(repo->removeMember(roomId, args.value("remove")));
            } catch (const std::exception&) {
                // reported by the checks
            }
        // Everyone in before anyone writes (load): the set-up ends there.
        if (args.isSet("ready")) {
            // A barrier made of files: each client creates one named after its device and waits
            // until `expect` files are there. With 20 clients the first one in waits for 19 more.
            // The directory must be new for each use, or old files would open the barrier early.
            const QString ready = args.value("ready");
            // Opening for writing is enough to create the empty file; the temporary QFile closes
            // it at the end of the statement.
            QFile(ready + QStringLiteral("/") + me.identity.deviceId).open(QIODevice::WriteOnly);
            std::printf("entered\n");
            std::fflush(stdout);
            waitUntil(
                [&] { return QDir(ready).entryList(QDir::Files).size() >= args.value("expect").toInt(); },
                std::chrono::minutes(10));
        }
        // When the room's last unverified device was resolved (held), on a clock of this process.
        const auto started = Clock::now();
        const auto msNow = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        };
        // -1 stands for "no resolution seen". `unverified` holds the answer of the previous poll,
        // so that a change from true to false can be noticed.
        qint64 lastResolved = -1;
        bool unverified = false;
        // Notes the time when unverified devices were there at the last poll and are gone now. A
        // later device sets `unverified` again and a later resolution overwrites the time, so the
        // last one stands. Polls are about 20 ms apart, which is also how exact the time is.
        const auto watchLeaves = [&] {
            const bool now = run(me.db->hasUnverifiedLeaves(roomId));
            if (unverified && !now)
                lastResolved = msNow();
            unverified = now;
        };
        // Without --send this is 0 and no text is written: the catch-up, flush, admit, remove and
        // merge runs go straight to waiting for the work that start() or removeMember() set off.
        const int sends = args.value("send").toInt();
        // The form "<nick> says <n>" is relied on twice: stored() below counts such texts, and the
        // check mode reads n back to verify the order. Change all of them together.
        const auto text = [&](int i) {
            return QStringLiteral("%1 says %2").arg(me.identity.nickname).arg(i);
        };
        if (args.isSet("burst")) {
            // All at once, as a quick typist with a slow connection would.
            std::vector<QCoro::Task<>> burst;
            // A QCoro task starts running when it is created, so all the sends are under way
            // before the first one is awaited. The loop after this only collects the results, and
            // one that throws does not keep the others from being awaited.
            for (int i = 1; i <= sends; ++i)
                burst.push_back(repo->sendText(roomId, text(i)));
            for (QCoro::Task<>& t : burst)
                try {
                    run(std::move(t));
                } catch (const std::exception&) {
                }
        } else {
            for (int i = 1; i <= sends; ++i)
                try {
                    // Here a send is awaited before the next one starts, unlike in the burst.
                    run(repo->sendText(roomId, text(i)));
                } catch (const std::exception&) {
                }
        }
        // Done once the outbox went out and the background work (admissions, relays) ended.
        qint64 emptied = -1;
        waitUntil(
            [&] {
                // Sampled before the outbox is read, so that a resolution which lets the last
                // messages go is not timed later than the emptying that follows from it in the
                // same poll.
                watchLeaves();
                const bool empty = run(me.db->allPending()).isEmpty();
                // Keeps the start of the present empty spell. If the outbox empties at 900 ms,
                // fills again and empties at 1400 ms, `emptied` ends as 1400. Waiting on for
                // `_activities` afterwards does not move it.
                if (empty && emptied < 0)
                    emptied = msNow();
                if (!empty)
                    emptied = -1;
                return empty && repo->_activities == 0;
            },
            args.isSet("burst") ? std::chrono::minutes(1) : std::chrono::minutes(10));
        if (args.isSet("burst")) {
            // From the last resolution to the empty outbox; -1: it never emptied.
            const qint64 release =
                emptied < 0 ? -1 : std::max<qint64>(0, emptied - std::max<qint64>(lastResolved, 0));
            std::printf("released %lld\n", static_cast<long long>(release));
            std::fflush(stdout);
        }
        std::printf("done\n");
        std::fflush(stdout);
        // Every client's messages stored here (load): the delivery ends there.
        if (args.isSet("total")) {
            const int total = args.value("total").toInt();
            // Counts the texts of all clients, this one's own included, and leaves out rows of
            // other types. With 20 clients and 500 messages each, every client must come to 10000.
            const auto stored = [&] {
                int n = 0;
                for (const Message& m : run(me.db->roomMessages(roomId)))
                    n += typeOf(m) == QLatin1String("text") && textOf(m).contains(QLatin1String(" says "))
                             ? 1
                             : 0;
                return n;
            };
            if (waitUntil([&] { return stored() >= total; }, std::chrono::minutes(10))) {
                std::printf("stored\n");
                std::fflush(stdout);
            }
        }
        // The process stays alive with its event loop running, so a client that finished early
        // still serves the others, for instance by admitting those who are still joining.
        for (;;)
            spin(std::chrono::seconds(1)); // until killed
    }

    // check: settle, send a probe, wait for every client's probe, report.
    const int expected = args.value("expect").toInt();
    // A timeout does not end the check. The result goes into the report as "settled", and the
    // remaining steps still run, so that the parent can also say what was left undone.
    const bool settled = waitUntil(
        [&] {
            return inRoom() && repo->_activities == 0 && run(me.db->allPending()).isEmpty() &&
                   !run(me.db->getStagedOp(roomId)).has_value();
        },
        std::chrono::seconds(60));
    // Every checked device in first (each says so with a file), so that each can read every probe.
    const QString ready = args.value("ready");
    QFile(ready + QStringLiteral("/") + me.identity.deviceId).open(QIODevice::WriteOnly);
    waitUntil([&] { return QDir(ready).entryList(QDir::Files).size() >= expected; },
              std::chrono::seconds(60));
    // The device id makes each probe distinct. The text is not of the "says" form, so probes stay
    // out of the order check below.
    const QString probe = QStringLiteral("probe from ") + me.identity.deviceId;
    try {
        run(repo->sendText(roomId, probe));
    } catch (const std::exception&) {
    }
    // Counts this device's own probe too, which is why the target is the number of checked devices
    // and not one less.
    const auto probes = [&] {
        int seen = 0;
        for (const Message& m : run(me.db->roomMessages(roomId)))
            if (typeOf(m) == QLatin1String("text") && textOf(m).startsWith(QLatin1String("probe from ")))
                ++seen;
        return seen;
    };
    waitUntil([&] { return probes() >= expected && run(me.db->allPending()).isEmpty(); },
              std::chrono::seconds(60));
    // Nothing may still be on its way.
    waitUntil([&] { return repo->_activities == 0; }, std::chrono::seconds(30));

    // Read once, so that "staged" and "stagedRecord" in the report describe the same moment.
    const std::optional<StagedOp> staged = run(me.db->getStagedOp(roomId));
    // Each sender's texts in the order written: "<nick> says <n>" with n rising.
    QHash<QString, int> lastOf;
    int disordered = 0;
    for (const Message& m : run(me.db->roomMessages(roomId))) {
        const QString t = textOf(m);
        // The last " says " is taken, so a nickname containing these words would not upset the
        // split.
        const qsizetype at = t.lastIndexOf(QLatin1String(" says "));
        if (typeOf(m) != QLatin1String("text") || at < 0)
            continue;
        // The nickname is part of the key, so the numbering is followed per user and name.
        const QString sender = m.senderId + QLatin1Char('/') + t.left(at);
        // 6 is the length of " says ": in "bob says 12" it is found at 3, and the number starts at
        // 9.
        const int n = t.mid(at + 6).toInt();
        // Numbers must rise but may have gaps; a missing message is found by the comparison with
        // the server instead. An equal number counts as well, so a text stored twice is caught.
        // For 1, 2, 4, 3, 5 the result is 1: only the 3 is late, since the highest number so far
        // is kept and the 5 is then in order.
        if (n <= lastOf.value(sender, 0))
            ++disordered;
        lastOf.insert(sender, std::max(n, lastOf.value(sender, 0)));
    }
    QJsonArray messages;
    // The parent reads these rows by position: seq at 0, sender at 2, type at 3. The order of the
    // rows matters too, as it is compared with the server's.
    for (const Message& m : run(me.db->roomMessages(roomId)))
        messages.append(QJsonArray{m.seq, m.clientMsgId, m.senderId, typeOf(m)});
    // Stays empty in a plain room, where the parent does not compare it. The identities are device
    // ids, which the parent maps back to users.
    QJsonArray group;
    if (mls)
        for (const MemberInfo& member : run(me.mls->listMembers(roomId)))
            group.append(member.identity);
    // Written as compact JSON, which has no line breaks: the parent takes everything from "report
    // " to the end of the line.
    const QJsonObject report{{"settled", settled},
                             {"probes", probes()},
                             {"outbox", int(run(me.db->allPending()).size())},
                             {"staged", staged.has_value()},
                             {"disordered", disordered},
                             {"stagedRecord", staged ? QStringLiteral("request %1, commit %2")
                                                           .arg(staged->requestId.value_or("none"),
                                                                staged->clientMsgId.value_or("none"))
                                                     : QString()},
                             {"group", group},
                             {"messages", messages}};
    std::printf("report %s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return 0;
}

// ---- the parent: scenarios, kills and checks

struct Options {
    QStringList scenarios;
    int runs = 20;
    quint32 seed = 1;
    int messages = 1000;
    int loadClients = 20;
    int loadMessages = 500;
};

// What one scenario adds up to over its runs. A run with several faults counts once in
// `faultyRuns` but adds each of them to `faults`; `kills` counts only the kills that came before
// the work was done.
struct Tally {
    int runs = 0;
    int kills = 0;
    int faultyRuns = 0;
    QStringList faults;
};

// Holds one server and one temporary directory for all scenarios. Runs are kept apart by giving
// each its own users, room and folders. What does carry over from run to run is the random
// sequence and the measured working times.
class Campaign {
public:
    // The seed is read from `_options`, since the parameter has been moved from; this relies on
    // `_options` being declared before `_random`. A seed fixes the numbers drawn, but the moments
    // of the kills also depend on measured times, so a repeated run need not strike at the same
    // points.
    Campaign(Options options, QString program)
        : _options(std::move(options)), _program(std::move(program)), _random(_options.seed) {
        // A claim of a killed admitter is offered again after this.
        _server.call([](TestServer* s) { s->setClaimTimeout(std::chrono::seconds(2)); });
    }

    bool runAll() {
        bool ok = true;
        for (const QString& scenario : _options.scenarios) {
            Tally tally;
            const int runs =
                scenario == QLatin1String("load") || scenario == QLatin1String("held") ? 1 : _options.runs;
            const auto start = Clock::now();
            for (int i = 0; i < runs; ++i) {
                QStringList faults;
                try {
                    // An exception, such as a refused commit during setup, is recorded as a fault
                    // of this run and the next run still takes place.
                    faults = runOnce(scenario, tally);
                } catch (const std::exception& e) {
                    faults.append(QStringLiteral("setup: ") + QString::fromUtf8(e.what()));
                }
                ++tally.runs;
                if (!faults.isEmpty()) {
                    ++tally.faultyRuns;
                    for (const QString& f : std::as_const(faults))
                        tally.faults.append(QStringLiteral("run %1: %2").arg(i + 1).arg(f));
                }
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            std::printf("%-14s runs %d  kills %d  faulty runs %d  faults %lld  (%.1f s)\n",
                        scenario.toUtf8().constData(), tally.runs, tally.kills, tally.faultyRuns,
                        static_cast<long long>(tally.faults.size()), seconds);
            // At most 20 faults are printed per scenario; the summary line above gives the full
            // number.
            for (const QString& f : std::as_const(tally.faults).mid(0, 20))
                std::printf("    %s\n", f.toUtf8().constData());
            std::fflush(stdout);
            ok = ok && tally.faults.isEmpty();
        }
        return ok;
    }

private:
    // A new user with one device, its folder under this campaign's directory.
    Identity newUser(const QString& nickname) {
        const TestServer::Account account =
            _server.call([&](TestServer* s) { return s->createUser(nickname); });
        // `_made` keeps rising through the campaign, so folders stay distinct although nicknames
        // repeat. In a first flush run alice, bob and carol get 1 to 3 and the check's ready
        // directory 4, so the next alice is "alice-5".
        Identity id{account.userId, account.deviceId, nickname, account.token,
                    _dir.filePath(QStringLiteral("%1-%2").arg(nickname).arg(++_made))};
        // check() uses this map both to turn the device ids of a group into users and as the list
        // of users to ask the server about, so a run must take its devices out again when it is
        // done.
        _userOfDevice.insert(id.deviceId, id.userId);
        return id;
    }

    // The names must be among the options that main() registers, since the parser ends the process
    // on an unknown one. createRoom() has to come first, because --mls depends on what it recorded
    // about the room.
    QStringList childArgs(const QString& mode, const Identity& id, const QString& roomId) {
        return {QStringLiteral("--child"),  mode,
                QStringLiteral("--port"),   QString::number(_port()),
                QStringLiteral("--user"),   id.userId,
                QStringLiteral("--device"), id.deviceId,
                QStringLiteral("--nick"),   id.nickname,
                QStringLiteral("--token"),  id.token,
                QStringLiteral("--root"),   id.root,
                QStringLiteral("--room"),   roomId,
                QStringLiteral("--mls"),    roomIsMls(roomId) ? QStringLiteral("1") : QStringLiteral("0")};
    }
    quint16 _port() {
        return _server.call([](TestServer* s) { return s->port(); });
    }

    std::unique_ptr<QProcess> startChild(const QStringList& args) {
        auto process = std::make_unique<QProcess>();
        // Keeps error output apart, so that a warning cannot land inside the report line. check()
        // quotes it when there is no report.
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(_program, args);
        if (!process->waitForStarted(10000))
            fail(QStringLiteral("a client process did not start"));
        return process;
    }

    // Runs `args` and kills it at a random moment before its work is done; answers whether the
    // kill came before the work ended.
    bool runAndKill(const QStringList& args, const QString& scenario) {
        auto process = startChild(args);
        // The first guess is 2000 ms, giving a delay of 0 to 1999 ms. If the work then ends after
        // 340 ms, before its kill is due, later runs draw from 0 to 339 ms. The floor of 50 ms
        // keeps some spread when the work is very short.
        const qint64 window = _window.value(scenario, 2000);
        const qint64 delay = qint64(_random.bounded(quint32(std::max<qint64>(window, 50))));
        // The clock starts once the process is running, so its start-up is part of the window and
        // a kill can also hit the opening of the database.
        const auto start = Clock::now();
        QByteArray out;
        bool done = false;
        while (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() < delay) {
            process->waitForReadyRead(10);
            // Collected across reads, because "done" may arrive in pieces.
            out += process->readAllStandardOutput();
            if (out.contains("done\n")) {
                done = true;
                break;
            }
            if (process->state() == QProcess::NotRunning)
                break;
        }
        const qint64 elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (done) // the work took this long: later kills aim inside it
            _window.insert(scenario, std::max<qint64>(50, elapsed));
        process->kill();
        // The process must be gone before check() starts another one on the same folder.
        process->waitForFinished(10000);
        return !done;
    }

    // Checks every device of the room; the faults found.
    QStringList check(const QString& roomId, const QList<Identity>& devices) {
        // Starts one checking client per device, all at the same time: each waits for the files
        // and the probes of the others, so running them one after another would let every wait
        // time out. The comparison begins after all of them have ended.
        QStringList faults;
        std::vector<std::unique_ptr<QProcess>> processes;
        // A fresh directory for each check, so that files of an earlier barrier are not counted.
        const QString readyDir = _dir.filePath(QStringLiteral("ready-%1").arg(++_made));
        QDir().mkpath(readyDir);
        for (const Identity& id : devices) {
            QStringList args = childArgs(QStringLiteral("check"), id, roomId);
            args << QStringLiteral("--expect") << QString::number(devices.size()) << QStringLiteral("--ready")
                 << readyDir;
            processes.push_back(startChild(args));
        }
        QList<QJsonObject> reports;
        for (std::size_t i = 0; i < processes.size(); ++i) {
            QProcess& p = *processes[i];
            // The waits of the check mode add up to at most 210 s (60 + 60 + 60 + 30), so 300 s
            // leaves room for starting and sending. A client killed here usually has no report and
            // is then listed as such.
            if (!p.waitForFinished(300000))
                p.kill();
            p.waitForFinished(10000);
            const QByteArray out = p.readAllStandardOutput();
            const qsizetype at = out.indexOf("report ");
            if (at < 0) {
                faults.append(QStringLiteral("%1 gave no report (%2)")
                                  .arg(devices[qsizetype(i)].nickname,
                                       QString::fromUtf8(p.readAllStandardError().trimmed().right(300))));
                // The empty object keeps `reports` in step with `devices`, which are matched by
                // index below. It is skipped there, as the fault has been noted.
                reports.append(QJsonObject());
                continue;
            }
            // 7 is the length of "report "; the line ends at the first line break after it.
            const QByteArray line = out.mid(at + 7, out.indexOf('\n', at) - at - 7);
            reports.append(QJsonDocument::fromJson(line).object());
        }

        // Asked for after every checking client has exited, so the probes are included and nothing
        // more is being sent.
        const QList<QJsonObject> onServer =
            _server.call([&](TestServer* s) { return s->storedMessages(roomId); });
        QList<qint64> serverSeqs;
        for (const QJsonObject& m : onServer)
            serverSeqs.append(m.value("seq").toInteger());
        QSet<QString> members;
        // Iterating over a QHash yields its values, here the user ids. The set takes a user once,
        // however many devices are mapped to it.
        for (const QString& user : _userOfDevice)
            if (_server.call([&](TestServer* s) { return s->isMember(roomId, user); }))
                members.insert(user);

        // Which seqs some device read.
        QSet<qint64> readSomewhere;
        for (const QJsonObject& r : reports)
            for (const QJsonValue& v : r.value("messages").toArray()) {
                const QJsonArray row = v.toArray();
                if (row.at(3).toString() != QLatin1String("undecryptable"))
                    readSomewhere.insert(row.at(0).toInteger());
            }

        for (qsizetype i = 0; i < reports.size(); ++i) {
            const QJsonObject& r = reports[i];
            if (r.isEmpty())
                continue;
            const Identity& id = devices[i];
            const QString who = id.nickname;
            // The client has exited by now, so the file is examined as it was left behind.
            if (!integrityOk(id.root))
                faults.append(who + QStringLiteral(": integrity_check failed"));
            if (!r.value("settled").toBool())
                faults.append(who + QStringLiteral(": did not settle"));
            if (r.value("outbox").toInt() != 0)
                faults.append(
                    who + QStringLiteral(": %1 messages left in the outbox").arg(r.value("outbox").toInt()));
            if (r.value("disordered").toInt() != 0)
                faults.append(who +
                              QStringLiteral(": %1 messages stored out of the order their sender wrote them")
                                  .arg(r.value("disordered").toInt()));
            if (r.value("staged").toBool())
                faults.append(who + QStringLiteral(": a staged record was left (%1)")
                                        .arg(r.value("stagedRecord").toString()));
            // The last six rows are added as "seq:sender:type", with the sender cut to four
            // characters, to show where the reading stopped.
            if (r.value("probes").toInt() < devices.size()) {
                QStringList tail;
                for (const QJsonValue& v : r.value("messages").toArray())
                    tail.append(QStringLiteral("%1:%2:%3")
                                    .arg(v.toArray().at(0).toInteger())
                                    .arg(v.toArray().at(2).toString().left(4), v.toArray().at(3).toString()));
                faults.append(who + QStringLiteral(": read %1 of %2 new messages [%3]")
                                        .arg(r.value("probes").toInt())
                                        .arg(devices.size())
                                        .arg(tail.mid(std::max<qsizetype>(0, tail.size() - 6)).join(' ')));
            }
            QList<qint64> seqs;
            // Becomes true at the first row this device could read. Undecryptable rows before that
            // are history from before it joined. For undecryptable, undecryptable, text,
            // undecryptable the count is 1, provided the last one is from someone else and was
            // read elsewhere.
            bool entered = false;
            int undecryptable = 0;
            for (const QJsonValue& v : r.value("messages").toArray()) {
                const QJsonArray row = v.toArray();
                const qint64 seq = row.at(0).toInteger();
                seqs.append(seq);
                const QString type = row.at(3).toString();
                if (type != QLatin1String("undecryptable"))
                    entered = true;
                else if (entered && row.at(2).toString() != id.userId && readSomewhere.contains(seq))
                    ++undecryptable;
            }
            // Comparing the whole lists catches a gap, a duplicate and a swap at once: against 1,
            // 2, 3 on the server, each of 1, 3 and 1, 2, 2, 3 and 1, 3, 2 fails.
            if (seqs != serverSeqs)
                faults.append(who +
                              QStringLiteral(": stores %1 messages, the server %2 (or in another order)")
                                  .arg(seqs.size())
                                  .arg(serverSeqs.size()));
            if (undecryptable > 0)
                faults.append(who + QStringLiteral(": %1 messages undecryptable that another member read")
                                        .arg(undecryptable));
            QSet<QString> groupUsers;
            // A device that is not in the map keeps its own id, which matches no user. A passer
            // still in the group after the merge scenario therefore makes the sets differ,
            // although its user is a member.
            for (const QJsonValue& d : r.value("group").toArray())
                groupUsers.insert(_userOfDevice.value(d.toString(), d.toString()));
            if (roomIsMls(roomId) && groupUsers != members)
                faults.append(who + QStringLiteral(": the group holds %1 users, the room %2")
                                        .arg(groupUsers.size())
                                        .arg(members.size()));
        }
        return faults;
    }

    bool roomIsMls(const QString& roomId) const { return _mlsRooms.contains(roomId); }

    static bool integrityOk(const QString& root) {
        // Searches below the root, so this need not know in which subfolder the database lies. No
        // file at all counts as a failure.
        QDirIterator it(root, {QString::fromLatin1(AppDatabase::fileName)}, QDir::Files,
                        QDirIterator::Subdirectories);
        if (!it.hasNext())
            return false;
        const QByteArray path = it.next().toUtf8();
        sqlite3* db = nullptr;
        bool ok = false;
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                ok = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) == "ok";
            sqlite3_finalize(s);
        }
        // SQLite usually provides a handle even when opening fails, so it is closed on both paths.
        sqlite3_close(db);
        return ok;
    }

    // ---- setup, in this process, on the devices' own files

    QString createRoom(Device& owner, const QString& mode) {
        const QString roomId =
            run(owner.api.createRoom(QStringLiteral("Crash"), mode)).value("id").toString();
        // The group is set up before anyone is invited. Entering the room in `_mlsRooms` is what
        // makes content() encrypt, childArgs() pass --mls 1 and check() compare the group's
        // members.
        if (mode == QLatin1String("mls10")) {
            run(owner.mls->setupCreatedRoom(roomId));
            _mlsRooms.insert(roomId);
        }
        return roomId;
    }

    // `joiner` in `owner`'s room, admitted by hand in an "mls10" room.
    // True when `owner` admitted (see OthersAdmit).
    bool admitByHand(Device& owner, Device& joiner, const QString& roomId, const QString& mode,
                     OthersAdmit others = OthersAdmit::never) {
        const QString code = run(owner.api.createInvite(roomId, false, 1)).value("code").toString();
        // The handshake number is passed as a function, so that joinRoom() gets the value of the
        // moment it asks and not one from before the join.
        return joinRoom(
            owner, joiner, roomId, code, mode,
            [&] { return _server.call([&](TestServer* s) { return s->lastHandshakeSeq(roomId); }); }, others);
    }

    void registerKey(Device& d) {
        const std::optional<QString> key = run(d.mls->signingPublicKeyB64());
        if (!key || !run(d.api.putSigningKey(*key)))
            fail(QStringLiteral("the signing key was refused"));
    }

    QJsonObject content(Device& sender, const QString& roomId, const QString& text) {
        const QJsonObject payload{{"type", "text"}, {"text", text}};
        if (!roomIsMls(roomId))
            return QJsonObject{{"v", 1}, {"payload", payload}};
        // Encrypting advances the sender's own group state, so a text has to be encrypted with the
        // epoch and in the order in which it is sent.
        const OrderedJsonObject wire = run(sender.mls->encryptPayload(roomId, payload));
        return QJsonDocument::fromJson(wire.toJson()).object();
    }

    // Hands the message straight to the server, past the sender's outbox and local database. The
    // sender later meets it as a message from the server that it cannot decrypt itself, which is
    // why check() does not count a user's own messages as undecryptable.
    void post(Device& sender, const QString& roomId, const QString& text) {
        const QJsonObject body = content(sender, roomId, text);
        const QString from = sender.identity.userId;
        _server.call([&](TestServer* s) { return s->sendEvent(roomId, from, body); });
    }

    // A commit of `committer` relayed with the room's epoch and merged.
    void relay(Device& committer, const QString& roomId, const OrderedJsonObject& commit) {
        // The epoch is the number of the last handshake the server has for the room, so a commit
        // made on an older state can be told from a current one.
        const qint64 epoch = _server.call([&](TestServer* s) { return s->lastHandshakeSeq(roomId); });
        if (!run(committer.api.relayCommit(roomId, QUuid::createUuid().toString(QUuid::WithoutBraces), commit,
                                           epoch)))
            fail(QStringLiteral("a commit was refused"));
        // Merged only once the server has accepted the commit; otherwise this group would move to
        // an epoch that nobody else reaches. It must also happen before the next message, which
        // belongs to the new epoch.
        run(committer.mls->mergePending(roomId));
    }

    // A run has three stages: the state is prepared in this process, one client works on it in a
    // process of its own and is killed, and then every device is restarted and checked.
    QStringList runOnce(const QString& scenario, Tally& tally) {
        if (scenario == QLatin1String("load"))
            return loadRun(tally);
        if (scenario == QLatin1String("held"))
            return heldRun(tally);
        const bool mls = scenario != QLatin1String("catchup-plain");
        const QString mode = mls ? QStringLiteral("mls10") : QStringLiteral("plain");
        Identity a = newUser(QStringLiteral("alice"));
        Identity b = newUser(QStringLiteral("bob"));
        Identity c = newUser(QStringLiteral("carol"));
        QString roomId;
        Identity victim = b;
        QStringList extra;
        {
            // The three devices live only in this block. Their destructors wait until the
            // databases are closed, so the child started below is alone with its folder.
            Device alice(a), bob(b), carol(c);
            registerKey(alice);
            registerKey(bob);
            registerKey(carol);
            roomId = createRoom(alice, mode);
            // Bob is a member in every scenario here. Carol is let in only for the removal; in the
            // admission run she joins by herself, and otherwise she stays outside.
            admitByHand(alice, bob, roomId, mode);
            if (scenario == QLatin1String("remove"))
                admitByHand(alice, carol, roomId, mode);
            if (scenario.startsWith(QLatin1String("catchup"))) {
                // Bob's device is in the room but takes in none of this here, so his child has all
                // of it to catch up on.
                for (int i = 1; i <= _options.messages; ++i)
                    post(alice, roomId, QStringLiteral("message %1").arg(i));
            } else if (scenario == QLatin1String("flush")) {
                // Bob's outbox, filled while his device was offline.
                run(bob.build()->syncRooms());
                for (int i = 1; i <= 200; ++i)
                    run(bob.repo->sendText(roomId, QStringLiteral("queued %1").arg(i)));
            } else if (scenario == QLatin1String("admit")) {
                // Carol asks to join through her own repository; Alice's device admits her.
                const QString code = run(alice.api.createInvite(roomId, false, 1)).value("code").toString();
                // Leaves only her request behind: her device is closed at the end of the block,
                // and it is for Alice's client to admit her.
                run(carol.build()->joinRoom(code, std::nullopt, std::nullopt, std::nullopt));
                victim = a;
            } else if (scenario == QLatin1String("remove")) {
                victim = a;
                extra << QStringLiteral("--remove") << b.userId;
            } else if (scenario == QLatin1String("merge")) {
                // Devices that come and go, between messages.
                for (int i = 0; i < 10; ++i) {
                    // A second device of Bob's user comes and goes ten times. Each round makes two
                    // commits and two messages, so Bob's client has 20 commits with 20 messages
                    // between them to work through.
                    const TestServer::Account account =
                        _server.call([&](TestServer* s) { return s->addDevice(b.userId); });
                    // Built by hand and not with newUser(), so it is not in `_userOfDevice`: a
                    // passer left in the group would be noticed by check().
                    Identity passer{account.userId, account.deviceId, b.nickname, account.token,
                                    _dir.filePath(QStringLiteral("passer-%1").arg(++_made))};
                    Device d(passer);
                    registerKey(d);
                    const std::optional<MlsAddResult> added = run(
                        alice.mls->addMember(roomId, run(d.mls->createKeyPackageB64()).value_or(QString())));
                    if (!added)
                        fail(QStringLiteral("no add"));
                    // The message after each commit is encrypted in the epoch that the commit
                    // began. Bob can read it only if he has applied the commits before it, in
                    // order.
                    relay(alice, roomId, added->commitEnvelope);
                    post(alice, roomId, QStringLiteral("with a passer %1").arg(i));
                    const std::optional<OrderedJsonObject> removed =
                        run(alice.mls->removeMember(roomId, passer.deviceId));
                    if (!removed)
                        fail(QStringLiteral("no remove"));
                    relay(alice, roomId, *removed);
                    post(alice, roomId, QStringLiteral("without it %1").arg(i));
                }
            }
        }

        QStringList args = childArgs(QStringLiteral("run"), victim, roomId) + extra;
        if (runAndKill(args, scenario))
            ++tally.kills;

        QList<Identity> checked{a, b};
        if (scenario == QLatin1String("admit") || scenario == QLatin1String("remove"))
            checked.append(c);
        // A member the server removed is no longer one to check.
        checked.removeIf([&](const Identity& id) {
            // Membership is asked for after the kill, so Bob is left out only if his removal had
            // reached the server by then. Carol is kept in the admission run even when she is not
            // in yet: the restarted clients still have to complete her admission, and her check
            // waits for it.
            return !_server.call([&](TestServer* s) { return s->isMember(roomId, id.userId); }) &&
                   !(scenario == QLatin1String("admit") && id.userId == c.userId);
        });
        for (const Identity& id : {a, b, c})
            if (!checked.contains(id))
                _userOfDevice.remove(id.deviceId);
        QStringList faults = check(roomId, checked);
        for (const Identity& id : {a, b, c})
            _userOfDevice.remove(id.deviceId);
        return faults;
    }

    // The clients do their own joining here; only the room, the invite and the signing keys are
    // prepared in advance. Nobody is killed before the work is done, so the tally is not needed.
    QStringList loadRun(Tally&) {
        QList<Identity> ids;
        for (int i = 0; i < _options.loadClients; ++i)
            ids.append(newUser(QStringLiteral("user%1").arg(i)));
        QString roomId;
        QString code;
        {
            Device owner(ids.first());
            registerKey(owner);
            roomId = createRoom(owner, QStringLiteral("mls10"));
            code = run(owner.api.createInvite(roomId, false, _options.loadClients)).value("code").toString();
        }
        for (const Identity& id : std::as_const(ids).mid(1)) {
            Device d(id);
            registerKey(d);
        }
        const QString readyDir = _dir.filePath(QStringLiteral("ready-%1").arg(++_made));
        QDir().mkpath(readyDir);
        // What each client has to store, not the sum over all clients: 20 times 500 is 10000.
        const qint64 total = qint64(_options.loadClients) * _options.loadMessages;
        const auto start = Clock::now();
        std::vector<std::unique_ptr<QProcess>> processes;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            QStringList args = childArgs(QStringLiteral("run"), ids[i], roomId);
            args << QStringLiteral("--send") << QString::number(_options.loadMessages)
                 << QStringLiteral("--ready") << readyDir << QStringLiteral("--expect")
                 << QString::number(ids.size()) << QStringLiteral("--total") << QString::number(total);
            // The first client is the owner and already in the room. It goes straight to the
            // barrier and admits the others while it waits there.
            if (i > 0)
                args << QStringLiteral("--join") << code;
            processes.push_back(startChild(args));
        }
        QStringList faults;
        // Both waits below share this limit, as it counts from the start of the processes.
        const auto end = start + std::chrono::minutes(30);
        // Kept outside waitFor(), because output read while waiting for "entered" may already hold
        // a later line that the next call looks for.
        std::vector<QByteArray> outs(processes.size());
        // When the last client printed `line`; none when one never did.
        const auto waitFor = [&](const char* line) -> std::optional<Clock::time_point> {
            const QByteArray wanted(line);
            std::vector<std::optional<Clock::time_point>> seen(processes.size());
            for (;;) {
                std::optional<std::size_t> waiting;
                for (std::size_t k = 0; k < processes.size(); ++k) {
                    outs[k] += processes[k]->readAllStandardOutput();
                    if (!seen[k] && outs[k].contains(wanted))
                        seen[k] = Clock::now();
                    // A process that has exited is no longer waited for; if its line is missing,
                    // the answer becomes none below. Of those still running, the first one without
                    // the line is waited on for up to 20 ms, and then all are read again, so the
                    // times are exact to about that much.
                    if (!seen[k] && processes[k]->state() != QProcess::NotRunning && !waiting)
                        waiting = k;
                }
                if (!waiting || Clock::now() > end)
                    break;
                processes[*waiting]->waitForReadyRead(20);
            }
            std::optional<Clock::time_point> last;
            for (const auto& at : seen) {
                if (!at)
                    return std::nullopt;
                last = std::max(last.value_or(*at), *at);
            }
            return last;
        };
        const std::optional<Clock::time_point> entered = waitFor("entered\n");
        const std::optional<Clock::time_point> stored = waitFor("stored\n");
        for (std::size_t i = 0; i < processes.size(); ++i)
            if (!outs[i].contains("done\n"))
                faults.append(
                    QStringLiteral("%1 did not get its messages out").arg(ids[qsizetype(i)].nickname));
        // Setup runs until the last client is in, and delivery from then until the last one has
        // stored everything. The rate counts the rows of all clients: 20 clients with 10000 rows
        // each in 10 s make 20000 rows per second.
        if (entered && stored) {
            const double setup = std::chrono::duration<double>(*entered - start).count();
            const double delivery = std::chrono::duration<double>(*stored - *entered).count();
            std::printf(
                "load: %d clients x %d messages: set-up %.1f s, delivered in %.1f s, %.0f stored rows/s\n",
                _options.loadClients, _options.loadMessages, setup, delivery,
                double(total) * double(ids.size()) / std::max(delivery, 0.001));
            std::fflush(stdout);
        } else {
            faults.append(entered ? QStringLiteral("not every client stored every message")
                                  : QStringLiteral("not every client got into the room"));
        }
        // These clients do not exit by themselves. They must be gone before check() opens the same
        // folders again.
        for (auto& p : processes) {
            p->kill();
            p->waitForFinished(10000);
        }
        faults += check(roomId, ids);
        for (const Identity& id : std::as_const(ids))
            _userOfDevice.remove(id.deviceId);
        return faults;
    }

    // Members join while the sender is away; it comes back and sends a burst while the catch-up
    // meets their commits and more members still join: each new device holds its messages until
    // resolved, and the last resolution must let every one of them go.
    QStringList heldRun(Tally&) {
        Identity a = newUser(QStringLiteral("alice"));
        Identity b = newUser(QStringLiteral("bob"));
        QList<Identity> joiners;
        // Twelve join in all: eight while Bob is away and four after his client has started.
        for (int i = 0; i < 12; ++i)
            joiners.append(newUser(QStringLiteral("joiner%1").arg(i)));
        QString roomId;
        QStringList faults;
        {
            Device alice(a), bob(b);
            registerKey(alice);
            registerKey(bob);
            roomId = createRoom(alice, QStringLiteral("mls10"));
            admitByHand(alice, bob, roomId, QStringLiteral("mls10"));
            // Bob knows the room from before he went away.
            run(bob.build()->syncRooms());
        }
        // Once bob's client runs, it admits too. A join it claims first is its own to finish, and
        // from then on alice's hand-kept group is behind bob's commit: bob admits the rest.
        OthersAdmit others = OthersAdmit::never;
        const auto admitOne = [&](const Identity& id) {
            // Alice's device is opened anew for each admission and takes up its group from its
            // files, so no state has to be carried between the calls.
            Device alice(a), joiner(id);
            registerKey(joiner);
            // The first time Bob's client takes an admission, this switches for good: the
            // remaining joiners are left to the other client.
            if (!admitByHand(alice, joiner, roomId, QStringLiteral("mls10"), others))
                others = OthersAdmit::always;
        };
        for (const Identity& id : std::as_const(joiners).mid(0, 8))
            admitOne(id);

        QStringList args = childArgs(QStringLiteral("run"), b, roomId);
        args << QStringLiteral("--send") << QStringLiteral("40") << QStringLiteral("--burst");
        auto process = startChild(args);
        others = OthersAdmit::mayFirst;
        QByteArray out;
        // The rest join while bob's client catches up and sends.
        for (const Identity& id : std::as_const(joiners).mid(8)) {
            admitOne(id);
            // Also gives Bob's output a chance to be read between two admissions, so that nothing
            // piles up unread until the last one is through.
            process->waitForReadyRead(50);
            out += process->readAllStandardOutput();
        }
        const auto end = Clock::now() + std::chrono::minutes(3);
        while (!out.contains("done\n") && Clock::now() < end && process->state() != QProcess::NotRunning) {
            process->waitForReadyRead(100);
            out += process->readAllStandardOutput();
        }
        process->kill();
        process->waitForFinished(10000);
        const qsizetype at = out.indexOf("released ");
        // 9 is the length of "released ". Without the line the result is -1, the same value the
        // client prints when its outbox never emptied, so both end in the same fault.
        const qint64 release = at < 0 ? -1 : out.mid(at + 9, out.indexOf('\n', at) - at - 9).toLongLong();
        if (release < 0 || release > 5000)
            faults.append(
                release < 0
                    ? QStringLiteral("bob's outbox never emptied after the last resolution")
                    : QStringLiteral("bob's outbox emptied %1 ms after the last resolution").arg(release));
        QList<Identity> checked{a, b};
        checked += joiners;
        faults += check(roomId, checked);
        for (const Identity& id : std::as_const(checked))
            _userOfDevice.remove(id.deviceId);
        return faults;
    }

    Options _options;
    QString _program;
    QRandomGenerator _random;
    ServerThread _server;
    QTemporaryDir _dir;
    int _made = 0;
    // From device id to user id, for the devices of the current run. Entries left by a run that
    // threw do not disturb later checks, since those users are not members of the new room.
    QHash<QString, QString> _userOfDevice;
    QSet<QString> _mlsRooms;
    QHash<QString, qint64> _window; // per scenario: how long its work took when nobody killed it
};

} // namespace

// The same program is parent and child; --child decides which, and the parent starts its clients
// from its own file.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    for (const char* name :
         {"scenario", "runs",   "seed",   "messages", "load-clients", "load-messages", "child",
          "port",     "user",   "device", "nick",     "token",        "root",          "room",
          "send",     "remove", "join",   "expect",   "mls",          "ready",         "total"})
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), {}, QStringLiteral("value")));
    parser.addOption(QCommandLineOption(QStringLiteral("burst")));
    parser.process(app);
    if (parser.isSet("child")) {
        try {
            return childMain(parser);
        } catch (const std::exception& e) {
            // The parent quotes the end of this text in the fault for a client that gave no
            // report.
            std::fprintf(stderr, "client failed: %s\n", e.what());
            return 2;
        }
    }

    Options options;
    const QStringList all{"catchup-plain", "catchup-mls", "flush", "admit",
                          "remove",        "merge",       "load",  "held"};
    const QString scenario = parser.value("scenario");
    // Several scenarios can be given, separated by commas. The names are checked before anything
    // starts, so a mistyped one does not surface after a long run.
    options.scenarios = scenario.isEmpty() || scenario == QLatin1String("all") ? all : scenario.split(',');
    for (const QString& s : std::as_const(options.scenarios))
        if (!all.contains(s)) {
            std::fprintf(stderr, "unknown scenario %s\n", s.toUtf8().constData());
            return 1;
        }
    if (parser.isSet("runs"))
        options.runs = parser.value("runs").toInt();
    if (parser.isSet("seed"))
        options.seed = parser.value("seed").toUInt();
    if (parser.isSet("messages"))
        options.messages = parser.value("messages").toInt();
    if (parser.isSet("load-clients"))
        options.loadClients = parser.value("load-clients").toInt();
    if (parser.isSet("load-messages"))
        options.loadMessages = parser.value("load-messages").toInt();

    bool ok = false;
    try {
        Campaign campaign(options, QCoreApplication::applicationFilePath());
        ok = campaign.runAll();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return ok ? 0 : 1;
}
