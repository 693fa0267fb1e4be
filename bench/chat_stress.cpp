// Stress: N clients in one room each write M messages through their own repository at the same
// time, in a plain and in an "mls10" room, through the in-process test server (on its own
// thread). Every client must end with every message exactly once, in the server's order, each
// writer's messages in the order written, none undecryptable, no outbox left.
//
//   chat_stress [--clients N] [--messages M] [--mode plain|mls10|both] [--burst]
//                                                                 (defaults 10, 1000, both)
//
// Each writer sends its messages one after another, each send waiting for the server's answer;
// with --burst it hands them all over at once and waits for them together, as a paste of many
// lines would.
//
// Prints per mode the times (setup: sign-ups, joins, starts; send: until every writer's last send
// returned; delivered: until every device stored everything) and the memory: the process's
// resident size before the clients were made, once they were set up, and its peak (VmHWM, reset
// at the start of the mode) while they talked; per client = (figure - resident before) / N,
// so it also carries the client's share of the server's state and its threads.
// Exit status 0 only when every check holds. Run by hand; not part of the tests.

#include "chat_bench_support.h"

#include <QJsonArray>
#include <QTimer>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace zeltavo;
using namespace zeltavo::bench;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int clients = 10;
    int messages = 1000;
    bool burst = false;
    QStringList modes{QStringLiteral("plain"), QStringLiteral("mls10")};
};

QString textOf(int writer, int i) {
    return QStringLiteral("client %1 message %2").arg(writer).arg(i);
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mb(qint64 kb) {
    return double(kb) / 1024.0;
}

void spin(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// One writer: its messages one after another, each send waiting for the server's answer, or all
// sends started at once (`burst`), then waited for in order.
QCoro::Task<> writeAll(std::shared_ptr<ChatRepository> repo, QString roomId, int writer, int count,
                       bool burst, int* done, int* failed) {
    std::vector<QCoro::Task<>> sends;
    for (int i = 1; i <= count; ++i) {
        if (burst) {
            sends.push_back(repo->sendText(roomId, textOf(writer, i)));
            continue;
        }
        try {
            auto sending = repo->sendText(roomId, textOf(writer, i));
            co_await std::move(sending);
        } catch (const std::exception&) {
            ++*failed;
        }
    }
    for (QCoro::Task<>& sending : sends) {
        try {
            co_await std::move(sending);
        } catch (const std::exception&) {
            ++*failed;
        }
    }
    ++*done;
}

// What one device stored, checked against the server's messages; the faults found, described.
QStringList check(BenchClient& c, int index, const QString& roomId, const QList<QJsonObject>& onServer,
                  const QHash<QString, int>& writerOf, int messages) {
    QStringList faults;
    const QList<Message> mine = run(c.db->roomMessages(roomId));
    if (mine.size() != onServer.size())
        faults.append(QStringLiteral("client %1 stores %2 of %3 messages")
                          .arg(index)
                          .arg(mine.size())
                          .arg(onServer.size()));
    QList<int> next(writerOf.size() + 1, 1);
    for (qsizetype i = 0; i < std::min(mine.size(), onServer.size()); ++i) {
        const Message& m = mine[i];
        const QJsonObject& s = onServer[i];
        if (m.seq != s.value("seq").toInteger() || m.clientMsgId != s.value("client_msg_id").toString() ||
            m.senderId != s.value("sender_id").toString()) {
            faults.append(
                QStringLiteral("client %1: seq %2 differs from the server's").arg(index).arg(m.seq));
            continue;
        }
        if (s.value("content").toObject().value("hint").toString() == QLatin1String("none"))
            continue; // a commit
        const QJsonObject payload = QJsonDocument::fromJson(m.contentJson.value_or(QString()).toUtf8())
                                        .object()
                                        .value("payload")
                                        .toObject();
        const int writer = writerOf.value(m.senderId, -1);
        if (payload.value("type").toString() == QLatin1String("undecryptable")) {
            faults.append(QStringLiteral("client %1: seq %2 undecryptable").arg(index).arg(m.seq));
        } else if (writer < 0 || payload.value("text").toString() != textOf(writer, next[writer])) {
            faults.append(QStringLiteral("client %1: seq %2 is \"%3\", expected \"%4\"")
                              .arg(index)
                              .arg(m.seq)
                              .arg(payload.value("text").toString(), textOf(writer, next.value(writer))));
        } else {
            ++next[writer];
        }
    }
    for (int w = 0; w < writerOf.size(); ++w)
        if (next[w] != messages + 1)
            faults.append(QStringLiteral("client %1 has %2 of the %3 messages of client %4 in order")
                              .arg(index)
                              .arg(next[w] - 1)
                              .arg(messages)
                              .arg(w));
    if (!run(c.db->allPending()).isEmpty())
        faults.append(QStringLiteral("client %1 has messages left in its outbox").arg(index));
    return faults;
}

bool runMode(const QString& mode, const Options& o) {
    malloc_trim(0);
    resetPeak();
    const qint64 rssBefore = statusKb("VmRSS:");
    const auto start = Clock::now();

    ServerThread server;
    std::vector<std::unique_ptr<BenchClient>> clients;
    for (int k = 0; k < o.clients; ++k)
        clients.push_back(std::make_unique<BenchClient>(QStringLiteral("Client %1").arg(k)));
    BenchClient& owner = *clients.front();
    const QString roomId = createRoom(owner, mode);
    const QString code = inviteCode(owner, roomId, o.clients);
    for (int k = 1; k < o.clients; ++k)
        joinRoom(owner, *clients[size_t(k)], roomId, code, mode);
    QHash<QString, int> writerOf;
    for (int k = 0; k < o.clients; ++k) {
        writerOf.insert(clients[size_t(k)]->session.userId(), k);
        run(clients[size_t(k)]->build()->start());
    }
    const auto connected = [&] {
        for (const auto& c : clients)
            if (!c->repo->connected() || !onChannel(*c->repo, roomId))
                return false;
        return true;
    };
    while (!connected() && secondsSince(start) < 60)
        spin(std::chrono::milliseconds(20));
    const double setup = secondsSince(start);
    const qint64 rssReady = statusKb("VmRSS:");
    const qint64 before = server.call([&](TestServer* s) { return s->lastSeq(roomId); });

    // Everyone writes at once.
    const auto sendStart = Clock::now();
    int done = 0;
    int failed = 0;
    for (int k = 0; k < o.clients; ++k)
        writeAll(clients[size_t(k)]->repo, roomId, k, o.messages, o.burst, &done, &failed);
    while (done < o.clients)
        spin(std::chrono::milliseconds(20));
    const double sending = secondsSince(sendStart);

    // A send whose answer did not come in time leaves its message in the outbox: the outbox
    // pass sends it again, as it would on the next reconnect.
    int flushed = 0;
    for (const auto& c : clients)
        if (!run(c->db->allPending()).isEmpty()) {
            ++flushed;
            run(c->repo->flushPending());
        }
    const qint64 expected = before + qint64(o.clients) * o.messages;
    const auto delivered = [&] {
        for (const auto& c : clients)
            if (run(c->db->messageCount()) < expected)
                return false;
        return true;
    };
    while (!delivered() && secondsSince(sendStart) < 1800)
        spin(std::chrono::milliseconds(50));
    const double delivery = secondsSince(sendStart);
    const qint64 peak = statusKb("VmHWM:");

    const QList<QJsonObject> onServer = server.call([&](TestServer* s) { return s->storedMessages(roomId); });
    QStringList faults;
    if (onServer.size() != expected)
        faults.append(QStringLiteral("the server stores %1 messages, %2 were written")
                          .arg(onServer.size() - before)
                          .arg(qint64(o.clients) * o.messages));
    if (failed)
        faults.append(QStringLiteral("%1 sends failed").arg(failed));
    for (int k = 0; k < o.clients; ++k)
        faults += check(*clients[size_t(k)], k, roomId, onServer, writerOf, o.messages);

    const double n = double(o.clients);
    std::printf("mode=%s clients=%d messages_each=%d written=%lld%s\n", qPrintable(mode), o.clients,
                o.messages, static_cast<long long>(qint64(o.clients) * o.messages), o.burst ? " burst" : "");
    std::printf(
        "  setup_s=%.2f send_s=%.2f delivered_s=%.2f stored_per_s=%.0f (every device, all messages)\n", setup,
        sending, delivery, double(expected) * n / delivery);
    std::printf(
        "  rss_before_MB=%.1f rss_ready_MB=%.1f peak_MB=%.1f | per client: ready_MB=%.1f peak_MB=%.1f\n",
        mb(rssBefore), mb(rssReady), mb(peak), mb(rssReady - rssBefore) / n, mb(peak - rssBefore) / n);
    std::printf("  outboxes flushed after the sends: %d\n", flushed);
    if (faults.isEmpty()) {
        std::printf("  check: every client has every message exactly once, in order: OK\n");
    } else {
        std::printf("  check: %lld faults, the first ones:\n", static_cast<long long>(faults.size()));
        for (qsizetype i = 0; i < std::min<qsizetype>(faults.size(), 20); ++i)
            std::printf("    %s\n", qPrintable(faults[i]));
    }
    std::fflush(stdout);
    clients.clear();
    return faults.isEmpty();
}

bool parse(const QStringList& args, Options& o) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--burst")) {
            o.burst = true;
            continue;
        }
        const QString value = args.value(i + 1);
        bool ok = true;
        if (a == QLatin1String("--clients"))
            o.clients = value.toInt(&ok);
        else if (a == QLatin1String("--messages"))
            o.messages = value.toInt(&ok);
        else if (a == QLatin1String("--mode"))
            o.modes = value == QLatin1String("both") ? QStringList{"plain", "mls10"} : QStringList{value};
        else
            return false;
        ++i;
        if (!ok || o.clients < 1 || o.messages < 1 ||
            (o.modes.size() == 1 && o.modes[0] != QLatin1String("plain") &&
             o.modes[0] != QLatin1String("mls10")))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options o;
    if (!parse(app.arguments(), o)) {
        std::fprintf(stderr,
                     "usage: chat_stress [--clients N] [--messages M] [--mode plain|mls10|both] [--burst]\n");
        return 2;
    }
    bool ok = true;
    try {
        for (const QString& mode : o.modes)
            ok = runMode(mode, o) && ok;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stress run failed: %s\n", e.what());
        return 1;
    }
    return ok ? 0 : 1;
}
