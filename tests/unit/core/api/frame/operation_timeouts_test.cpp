// Every operation whose time-outs differ from the client's 10 s, shown on the wire: each row
// survives a server slower than the default (or a neighbour's limit) allows, and times out
// against one half as slow again as its own limit allows. Limits are scaled down so that a row
// takes two to twelve seconds.
//
// Real sockets and real timers on purpose: what is shown is the time-out a request really gets.
// So each row keeps at least 1 s of real time between the slow server and its limit, and a row
// whose 8 MB body must cross loopback once the server reads again keeps more than 2 s: on a
// machine with every core busy, the body took well over the former 0.2-0.3 s, beside a full
// build 0.5 s was once not enough, and with four times as many jobs as cores 1.2 s was not.

#include "core/api/api_client.h"
#include "core/api/cold_backup_blob.h"
#include "core/config.h"
#include "http_fixture.h"
#include "run_task.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// What the slow server holds up: reading the request body, or its answer.
enum class Slow { Body, Answer };

struct Env {
    QString file;    // a file to upload
    QByteArray blob; // bytes to upload
    QString putUrl;  // presigned storage on the fixture
};

using Call = std::function<QCoro::Task<QString>(const ApiClient&, const Env&)>;

template <typename T> QCoro::Task<QString> done(QCoro::Task<T> task) {
    co_await std::move(task);
    co_return QStringLiteral("ok");
}

struct TimeoutCase {
    const char* name;
    Call call;
    CannedResponse answer; // the success answer
    Slow slow;
    double msPerSecond; // the scale of this row: milliseconds per second of its limits
    int survives;       // seconds of slowness the call must survive
    int fails;          // seconds of slowness that must time it out
};

std::ostream& operator<<(std::ostream& out, const TimeoutCase& c) {
    return out << c.name;
}

const QString kRoom = QStringLiteral("0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a11");

// Only a body larger than the sockets on both ends buffer is held up by a server that does
// not read; answers are held up with a small one.
const TimeoutCase kCases[] = {
    {"ordinary_call_waits_10s", [](const ApiClient& a, const Env&) { return done(a.coldBackupStatus()); },
     CannedResponse::json(200, R"({"exists":false})"), Slow::Answer, 200, 5, 20},
    {"uploadImage_sends_60s",
     [](const ApiClient& a, const Env& e) {
         return done(a.uploadImage(kRoom, e.file, QStringLiteral("image/png")));
     },
     CannedResponse::json(200, R"({"url":"/uploads/1.png"})"), Slow::Body, 80, 30, 90},
    {"uploadFile_sends_120s",
     [](const ApiClient& a, const Env& e) {
         return done(a.uploadFile(kRoom, e.file, QStringLiteral("application/pdf")));
     },
     CannedResponse::json(200, R"({"url":"/uploads/1.pdf"})"), Slow::Body, 60, 80, 180},
    {"uploadLinkBackup_sends_60s",
     [](const ApiClient& a, const Env& e) { return done(a.uploadLinkBackup(e.blob)); },
     CannedResponse::json(204, ""), Slow::Body, 80, 30, 90},
    {"uploadColdBackup_sends_60s",
     [](const ApiClient& a, const Env& e) { return done(a.uploadColdBackup(e.blob, 3)); },
     CannedResponse::json(200, R"({"revision":4})"), Slow::Body, 80, 30, 90},
    {"putPresigned_sends_300s",
     [](const ApiClient&, const Env& e) { return done(ApiClient::putPresigned(e.putUrl, e.file, {})); },
     CannedResponse::json(200, ""), Slow::Body, 24, 200, 450},
    {"putPresigned_waits_60s",
     [](const ApiClient&, const Env& e) { return done(ApiClient::putPresigned(e.putUrl, e.file, {})); },
     CannedResponse::json(200, ""), Slow::Answer, 40, 30, 90},
    {"downloadLinkBackup_waits_60s",
     [](const ApiClient& a, const Env&) { return done(a.downloadLinkBackup()); },
     CannedResponse::bytes(200, "sealed"), Slow::Answer, 40, 30, 90},
    {"downloadColdBackup_waits_60s",
     [](const ApiClient& a, const Env&) { return done(a.downloadColdBackup()); },
     CannedResponse::bytes(200, "sealed"), Slow::Answer, 40, 30, 90},
};

class OperationTimeouts : public ::testing::TestWithParam<TimeoutCase> {
protected:
    void TearDown() override { Config::overrideHostForTesting(std::nullopt); }

    // Runs the row's call against a server that is `seconds` (scaled) slow.
    QString runSlow(int seconds, int* requestsSeen) {
        const TimeoutCase& row = GetParam();
        const int slowMs = int(seconds * row.msPerSecond);
        HttpFixture fixture;
        Config::overrideHostForTesting(fixture.hostAndPort());
        CannedResponse answer = row.answer;
        if (row.slow == Slow::Body)
            fixture.setReadPace({slowMs, 0, 10}); // nothing for a while, then all at once
        else
            answer.delayMs = slowMs;
        fixture.enqueue(answer);

        const bool large = row.slow == Slow::Body;
        const QByteArray bytes = large ? patternedBytes(8 << 20) : QByteArray("small body");
        Env env;
        env.blob = bytes;
        env.file = dir.filePath(QStringLiteral("upload.bin"));
        env.putUrl = fixture.baseUrl() + QStringLiteral("/bucket/key?sig=1");
        QFile f(env.file);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write the upload";
        f.close();

        const ScaledTimeouts scale(row.msPerSecond / 1000.0);
        const ApiClient api(
            Session(QStringLiteral("u"), QStringLiteral("d"), QStringLiteral("n"), QStringLiteral("t")));
        QString outcome;
        try {
            outcome = runTask(row.call(api, env));
        } catch (const HttpError& e) {
            outcome = e.failure() == HttpFailure::Timeout ? QStringLiteral("timeout") : e.message();
        }
        *requestsSeen = int(fixture.requests().size());
        return outcome;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_P(OperationTimeouts, SurvivesASlowServerAndTimesOutOnASlowerOne) {
    const TimeoutCase& row = GetParam();
    int seen = 0;
    EXPECT_EQ(runSlow(row.survives, &seen), QStringLiteral("ok")) << row.survives << " s slow";
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(runSlow(row.fails, &seen), QStringLiteral("timeout")) << row.fails << " s slow";
    // A body cut off by its send time-out never reaches the server whole.
    EXPECT_EQ(seen, row.slow == Slow::Body ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, OperationTimeouts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TimeoutCase>& info) { return info.param.name; });
