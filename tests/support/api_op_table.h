#pragma once

// The request/answer table harness of the API operation tests: a loopback server, a client of
// one session, and a text form of every result and failure, so that each call is one table row
// stating what is sent, what the server answers and what the call gives.
//
// Two row shapes share it: OpCase (one parameterised test per row, with header checks and an
// unsigned-request flag) and Exchange/Mapping (rows run in one test). show() renders values the
// way OpCase rows state them (texts quoted), render() the way Exchange rows do.

#include "core/api/api_client.h"
#include "core/api/api_errors.h"
#include "core/api/api_records_joins.h"
#include "core/api/api_records_media.h"
#include "core/api/api_records_rooms.h"
#include "core/api/cold_backup_blob.h"
#include "core/config.h"
#include "core/json/ordered_json.h"
#include "http_fixture.h"
#include "run_task.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <type_traits>
#include <utility>

namespace zeltavo::test {

// ---- Values as text

inline QString show(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}
inline QString show(qint64 v) {
    return QString::number(v);
}
inline QString show(const QString& v) {
    return QLatin1Char('"') + v + QLatin1Char('"');
}
inline QString show(const QByteArray& v) {
    return QStringLiteral("bytes:") + QString::fromLatin1(v);
}
inline QString show(const QJsonObject& v) {
    return QString::fromUtf8(json::compact(v));
}
inline QString show(const QJsonArray& v) {
    return QString::fromUtf8(json::compact(v));
}
inline QString show(const QList<QJsonObject>& v) {
    QJsonArray array;
    for (const QJsonObject& o : v)
        array.append(o);
    return show(array);
}
inline QString show(const Session& s) {
    return QStringLiteral("session %1 %2 %3 %4 %5 %6")
        .arg(s.userId(), s.deviceId(), s.nickname(), s.accessToken(), s.bio().value_or(QStringLiteral("-")),
             s.avatarUrl().value_or(QStringLiteral("-")));
}
inline QString show(const ColdBackupBlob& b) {
    return QStringLiteral("blob:%1 rev %2").arg(QString::fromLatin1(b.bytes)).arg(b.revision);
}
template <typename T> QString show(const std::optional<T>& v) {
    return v ? show(*v) : QStringLiteral("none");
}

inline QString render(const QString& text) {
    return text;
}
inline QString render(qint64 n) {
    return QString::number(n);
}
inline QString render(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}
inline QString render(const QList<QJsonObject>& list) {
    QJsonArray array;
    for (const QJsonObject& o : list)
        array.append(o);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}
inline QString render(const RoomListing& l) {
    QStringList ended(l.endedRoomIds.begin(), l.endedRoomIds.end());
    std::sort(ended.begin(), ended.end());
    return QStringLiteral("ended=[%1] r2=%2 rooms=%3")
        .arg(ended.join(','), show(l.r2Enabled), render(l.rooms));
}
inline QString render(const JoinRoomAnswer& a) {
    return QStringLiteral("joinRequest=%1 room=%2")
        .arg(a.joinRequest ? render(*a.joinRequest) : QStringLiteral("none"),
             a.room ? render(*a.room) : QStringLiteral("none"));
}
inline QString render(const PresignedUpload& p) {
    QStringList headers;
    for (auto it = p.headers.cbegin(); it != p.headers.cend(); ++it)
        headers << it.key() + ':' + it.value();
    return QStringLiteral("headers={%1} put=%2 url=%3").arg(headers.join(','), p.putUrl, p.url);
}
inline QString render(const JoinRequestListing& l) {
    return QStringLiteral("inProgress=%1 orphaned=%2 pending=%3")
        .arg(render(l.inProgress), render(l.orphaned), render(l.pending));
}
inline QString render(const RejectQuizState& q) {
    return QStringLiteral("locked=%1 misses=%2").arg(show(q.locked)).arg(q.misses);
}
template <typename T> QString render(const std::optional<T>& value) {
    return value ? render(*value) : QStringLiteral("none");
}

// Awaits an operation and gives its result as text; "done" for operations without one.
template <typename T, typename Text> QCoro::Task<QString> textOf(QCoro::Task<T> task, Text text) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        co_return QStringLiteral("done");
    } else {
        const T value = co_await std::move(task);
        co_return text(value);
    }
}
template <typename T> QCoro::Task<QString> shown(QCoro::Task<T> task) {
    return textOf(std::move(task), [](const auto& v) { return show(v); });
}
template <typename T> QCoro::Task<QString> rendered(QCoro::Task<T> task) {
    return textOf(std::move(task), [](const auto& v) { return render(v); });
}

// ---- Failures as text

// How much of an HTTP failure a row states: the status alone, or the status and the error code.
enum class HttpDetail { Status, StatusAndCode };

// Runs the task to its end: its text, or the failure by type ("HttpError 409", "HttpError 409 code",
// "HttpError timeout", "RekeyConflict(code)", "QuizRequired", "ResponseFormatError", ...).
inline QString outcomeText(QCoro::Task<QString> task, HttpDetail detail) {
    try {
        return runTask(std::move(task));
    } catch (const RekeyConflict& e) {
        return QStringLiteral("RekeyConflict(%1)").arg(e.code());
    } catch (const InviteRejected& e) {
        return e.message();
    } catch (const QuizRequired&) {
        return QStringLiteral("QuizRequired");
    } catch (const JoinClosed&) {
        return QStringLiteral("JoinClosed");
    } catch (const HttpError& e) {
        if (detail == HttpDetail::Status) {
            if (e.status())
                return QStringLiteral("HttpError %1").arg(*e.status());
            return e.failure() == HttpFailure::Timeout ? QStringLiteral("HttpError timeout")
                                                       : QStringLiteral("HttpError no response");
        }
        switch (e.failure()) {
        case HttpFailure::BadResponse:
            return QStringLiteral("HttpError %1 %2")
                .arg(*e.status())
                .arg(e.errorCode().value_or(QStringLiteral("-")));
        case HttpFailure::Timeout:
            return QStringLiteral("HttpError timeout");
        case HttpFailure::Connection:
            return QStringLiteral("HttpError connection");
        case HttpFailure::Cancelled:
            return QStringLiteral("HttpError cancelled");
        case HttpFailure::Request:
            return QStringLiteral("HttpError request");
        }
        return QStringLiteral("HttpError");
    } catch (const ResponseFormatError&) {
        return QStringLiteral("ResponseFormatError");
    } catch (const FormatError&) {
        return QStringLiteral("FormatError");
    } catch (const IoError&) {
        return QStringLiteral("IoError");
    }
}

using OpCall = std::function<QCoro::Task<QString>(const ApiClient&)>;
using Call = OpCall;

// OpCase rows: HTTP failures by status only.
inline QString outcomeOf(const OpCall& call, const ApiClient& api) {
    return outcomeText(call(api), HttpDetail::Status);
}
// Exchange rows: HTTP failures with the error code.
inline QString outcome(QCoro::Task<QString> task) {
    return outcomeText(std::move(task), HttpDetail::StatusAndCode);
}

// ---- Answers

inline CannedResponse ok(QByteArray body) {
    return CannedResponse::json(200, std::move(body));
}
inline CannedResponse status(int code, QByteArray body = {}) {
    return CannedResponse::json(code, std::move(body));
}

// ---- The fixture

// A loopback server the client is pointed at, and a folder for files to upload.
template <typename Base> class LoopbackApiTest : public Base {
protected:
    void SetUp() override { Config::overrideHostForTesting(fixture.hostAndPort()); }
    void TearDown() override { Config::overrideHostForTesting(std::nullopt); }

    // The request as received: method, target (still percent-encoded), exact body, authorization.
    static void expectSent(const RecordedRequest& sent, const QByteArray& method, const QByteArray& target,
                           const QByteArray& body, bool jsonBody, const std::optional<QByteArray>& token) {
        EXPECT_EQ(sent.method, method);
        EXPECT_EQ(sent.target, target);
        EXPECT_EQ(sent.body, body);
        if (jsonBody) {
            EXPECT_TRUE(sent.header("content-type").startsWith("application/json"));
        }
        if (token) {
            EXPECT_EQ(sent.header("authorization"), "Bearer " + *token);
        } else {
            EXPECT_FALSE(sent.hasHeader("authorization"));
        }
    }

    // The body holds exactly one part: the file under the field "file", with its name and type.
    static void expectOneFilePart(const RecordedRequest& sent, const QByteArray& fileName,
                                  const QByteArray& type, const QByteArray& data) {
        const QByteArray contentType = sent.header("content-type");
        ASSERT_TRUE(contentType.startsWith("multipart/form-data; boundary="));
        QByteArray boundary = contentType.mid(contentType.indexOf('=') + 1);
        if (boundary.startsWith('"') && boundary.endsWith('"'))
            boundary = boundary.mid(1, boundary.size() - 2);
        const QByteArray delimiter = "--" + boundary;
        EXPECT_EQ(sent.body.count(delimiter), 2); // the part, then the closing delimiter
        EXPECT_TRUE(sent.body.contains(R"(Content-Disposition: form-data; name="file"; filename=")" +
                                       fileName + "\"\r\n"));
        EXPECT_TRUE(sent.body.contains("Content-Type: " + type + "\r\n"));
        EXPECT_TRUE(sent.body.contains("\r\n\r\n" + data + "\r\n" + delimiter + "--"));
    }

    QString writeFile(const QString& name, const QByteArray& data) {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) {
            ADD_FAILURE() << "cannot write " << path.toStdString();
        }
        f.write(data);
        return path;
    }

    HttpFixture fixture;
    QTemporaryDir dir;
};

// ---- OpCase rows: one parameterised test per row

inline constexpr char kOpToken[] = "tok-123";

inline Session testSession() {
    return Session(QStringLiteral("u"), QStringLiteral("d"), QStringLiteral("n"),
                   QString::fromLatin1(kOpToken));
}

using HeaderCheck = std::pair<QByteArray, std::optional<QByteArray>>; // none: the header must be absent

struct OpCase {
    const char* name;
    OpCall call;
    CannedResponse answer;
    QByteArray method; // empty: no request may be sent at all
    QByteArray target; // path and query as received, still percent-encoded
    QByteArray body;   // exactly the bytes received
    QString expected;  // see outcomeOf
    QList<HeaderCheck> headers = {};
    bool signedIn = true; // sent with the session's authorization
};

inline std::ostream& operator<<(std::ostream& out, const OpCase& c) {
    return out << c.name;
}

inline std::string caseName(const ::testing::TestParamInfo<OpCase>& info) {
    return info.param.name;
}

// Runs one row against the loopback fixture with a client of the test session.
class OpTableTest : public LoopbackApiTest<::testing::TestWithParam<OpCase>> {
protected:
    void runRow() {
        const OpCase& row = GetParam();
        fixture.enqueue(row.answer);
        const ApiClient api(testSession());
        EXPECT_EQ(outcomeOf(row.call, api), row.expected);

        if (row.method.isEmpty()) {
            EXPECT_TRUE(fixture.requests().isEmpty()) << "a request was sent";
            return;
        }
        ASSERT_EQ(fixture.requests().size(), 1);
        const RecordedRequest& sent = fixture.last();
        expectSent(sent, row.method, row.target, row.body, row.body.startsWith('{'),
                   row.signedIn ? std::optional<QByteArray>(kOpToken) : std::nullopt);
        for (const auto& [name, value] : row.headers) {
            if (value) {
                EXPECT_EQ(sent.header(name), *value) << name.constData();
            } else {
                EXPECT_FALSE(sent.hasHeader(name)) << name.constData();
            }
        }
    }
};

// ---- Exchange and Mapping rows: a table run in one test

// One request and its answer: what the server must receive and what the call must give.
struct Exchange {
    const char* name;
    Call call;
    QByteArray answer; // a 200 body
    QByteArray method;
    QByteArray target; // path and query as they arrive, percent-encoded
    QByteArray body;   // exactly, empty for none
    QString result;
};

// One failure answer and what the call turns it into.
struct Mapping {
    const char* name;
    Call call;
    int status;
    QByteArray answer;
    QString result;
};

// Runs tables of rows with a client of the given session.
class ApiTableTest : public LoopbackApiTest<::testing::Test> {
protected:
    ApiTableTest(QString userId, QByteArray token) : userId_(std::move(userId)), token_(std::move(token)) {}

    ApiClient client(ApiClientOptions options = {}) const {
        return ApiClient(
            Session(userId_, QStringLiteral("dev-1"), QStringLiteral("n"), QString::fromLatin1(token_)),
            options);
    }

    void expectExchanges(std::initializer_list<Exchange> rows) {
        const ApiClient api = client();
        for (const Exchange& row : rows) {
            SCOPED_TRACE(row.name);
            fixture.clear();
            fixture.enqueue(ok(row.answer));
            EXPECT_EQ(outcome(row.call(api)), row.result);
            ASSERT_EQ(fixture.requests().size(), 1);
            expectSent(fixture.last(), row.method, row.target, row.body, !row.body.isEmpty(), token_);
        }
    }

    void expectMappings(std::initializer_list<Mapping> rows) {
        const ApiClient api = client();
        for (const Mapping& row : rows) {
            SCOPED_TRACE(row.name);
            fixture.clear();
            fixture.enqueue(status(row.status, row.answer));
            EXPECT_EQ(outcome(row.call(api)), row.result);
            EXPECT_EQ(fixture.requests().size(), 1);
        }
    }

    // Answers that must fail the call (a 200 with a body the operation cannot read).
    void expectMalformed(std::initializer_list<std::pair<Call, QByteArray>> rows) {
        const ApiClient api = client();
        int i = 0;
        for (const auto& [call, answer] : rows) {
            SCOPED_TRACE(testing::Message() << "row " << i++ << ": " << answer.constData());
            fixture.clear();
            fixture.enqueue(ok(answer));
            EXPECT_EQ(outcome(call(api)), QStringLiteral("ResponseFormatError"));
            EXPECT_EQ(fixture.requests().size(), 1);
        }
    }

private:
    QString userId_;
    QByteArray token_;
};

} // namespace zeltavo::test
