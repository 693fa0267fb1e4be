#pragma once

// The chat history of a long-used device for the benchmarks of its archive and its export: 500
// rooms of 400 messages of ordinary chat text (a few photos, reactions and deleted ones), with
// their members; and the helpers that time the steps and measure their resident memory.

#include "data/db/app_database.h"
#include "platform/memory_secure_store.h"
#include "run_task.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <random>

namespace zeltavo::bench {

using Clock = std::chrono::steady_clock;

inline constexpr int roomCount = 500;
inline constexpr int messagesPerRoom = 400; // 200,000 in all

inline QString roomId(int i) {
    return QStringLiteral("room-%1").arg(i, 4, 10, QLatin1Char('0'));
}

// --- The event loop, as the UI thread has it ---

// Runs a task on this thread's event loop: the benchmark's main thread plays the UI thread.
template <typename T> inline T run(QCoro::Task<T> task) {
    return test::runTask(std::move(task), std::chrono::hours(1));
}

inline void closeAndWait(std::shared_ptr<AppDatabase>& db) {
    std::weak_ptr<AppDatabase> gone = db;
    db.reset();
    while (!gone.expired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// --- Memory ---

inline qint64 statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return 0;
}

// The highest resident memory while `fn` runs, above what was resident when it started (MB).
template <typename Fn> inline double peakAbove(Fn&& fn) {
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5"); // resets VmHWM to the current resident size
    clear.close();
    const qint64 before = statusKb("VmRSS:");
    fn();
    return double(statusKb("VmHWM:") - before) / 1024.0;
}

inline double maxRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

template <typename Fn> inline double secondsOf(Fn&& fn) {
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- The data ---

// Ordinary chat text: a few to a couple of dozen words, some of them beyond ASCII.
inline QString sentence(std::mt19937& random) {
    static const char* const words[] = {
        "the",        "a",       "we",    "you",    "I",       "meet",   "tomorrow", "at",      "noon",
        "café",       "station", "okay",  "thanks", "see",     "photos", "later",    "did",     "anyone",
        "bring",      "keys",    "train", "late",   "again",   "dinner", "tonight",  "pizza",   "sounds",
        "great",      "where",   "are",   "now",    "running", "five",   "minutes",  "behind",  "sorry",
        "über",       "weekend", "plans", "hiking", "weather", "rain",   "sun",      "안녕",    "좋아요",
        "ありがとう", "🌱",       "🎉",     "👍",      "naïve",   "déjà",   "vu",       "project", "deadline",
        "friday",     "review",  "merge", "ship",   "it",      "coffee"};
    std::uniform_int_distribution<int> length(3, 24);
    std::uniform_int_distribution<int> pick(0, int(std::size(words)) - 1);
    QString text;
    for (int i = 0, n = length(random); i < n; ++i) {
        if (i)
            text += u' ';
        text += QString::fromUtf8(words[pick(random)]);
    }
    return text;
}

inline MessagesCompanion messageOf(int room, qint64 seq, std::mt19937& random) {
    MessagesCompanion m;
    m.roomId = roomId(room);
    m.seq = seq;
    m.serverId =
        QStringLiteral("7f3c%1-%2").arg(room, 4, 10, QLatin1Char('0')).arg(seq, 6, 10, QLatin1Char('0'));
    m.senderId = QStringLiteral("user-%1").arg((room + seq) % 5);
    m.clientMsgId = QStringLiteral("cm-%1-%2-%3").arg(room).arg(seq).arg(random() % 100000);
    m.insertedAt = 1700000000 + room * 1000 + seq * 60;
    const unsigned kind = random() % 50;
    m.deleted = false;
    if (kind == 0) {
        m.contentJson.emplace(
            QStringLiteral(
                R"({"v":1,"alg":"plain","payload":{"type":"image","url":"media/%1.jpg","w":1024,"h":768}})")
                .arg(seq));
    } else if (kind == 1) {
        m.contentJson.emplace(
            QStringLiteral(
                R"({"v":1,"alg":"plain","payload":{"type":"text","text":"❤️","reaction":{"target_seq":%1,"action":"add"}}})")
                .arg(std::max<qint64>(1, seq - 1)));
    } else if (kind == 2) {
        m.contentJson.emplace(std::nullopt);
        m.deleted = true;
    } else {
        m.contentJson.emplace(QStringLiteral(R"({"v":1,"alg":"plain","payload":{"type":"text","text":"%1"}})")
                                  .arg(sentence(random)));
    }
    if (kind % 9 == 3)
        m.replyToSeq.emplace(std::max<qint64>(1, seq - 3));
    else
        m.replyToSeq.emplace(std::nullopt);
    return m;
}

inline std::shared_ptr<AppDatabase> openAt(const QTemporaryDir& dir) {
    return AppDatabase::openFile(dir.filePath(QStringLiteral("zeltavo.sqlite")),
                                 dir.filePath(QStringLiteral("tmp")), std::make_shared<MemorySecureStore>());
}

inline void addRooms(const std::shared_ptr<AppDatabase>& db) {
    for (int r = 0; r < roomCount; ++r) {
        RoomsCompanion room;
        room.id = roomId(r);
        room.name = QStringLiteral("Room %1").arg(r);
        run(db->upsertRoom(room));
    }
}

// Rooms, members and messages of the history, written in one batch per room; the rows written
// are appended to `rows` when given.
inline void fillHistory(const std::shared_ptr<AppDatabase>& db,
                        QList<QList<MessagesCompanion>>* rows = nullptr) {
    addRooms(db);
    std::mt19937 random(20240506);
    for (int r = 0; r < roomCount; ++r) {
        run(db->setMyLastReadSeq(roomId(r), messagesPerRoom - r % 30));
        for (int u = 0; u < 2 + r % 4; ++u) {
            MembersCompanion member;
            member.roomId = roomId(r);
            member.userId = QStringLiteral("user-%1").arg(u);
            member.nickname = QStringLiteral("Person %1").arg(u);
            member.role = u == 0 ? QStringLiteral("admin") : QStringLiteral("member");
            run(db->upsertMember(member));
        }
        QList<MessagesCompanion> page;
        for (int seq = 1; seq <= messagesPerRoom; ++seq)
            page << messageOf(r, seq, random);
        if (rows)
            rows->append(page);
        run(db->upsertMessages(page));
    }
}

} // namespace zeltavo::bench
