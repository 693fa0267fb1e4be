/*
 * Turns API calls into plain text and checks them against what a loopback server recorded, so a
 * test compares strings only. The render overloads give each result type one fixed form,
 * rendered() applies them once a task has ended, and outcome() runs the task and gives a name to a
 * failure it throws. The test class points the configured host at its own server, queues an
 * answer, runs the call, then compares the outcome and the recorded request. New render overloads
 * have to stand above the templates that call them.
 */
#pragma once

// Shared by the room, media and join-request operation tests: a loopback server, a client of
// one session, and a text form of every result and failure so that each case is one table row.

#include "core/api/api_client.h"
#include "core/api/api_errors.h"
#include "core/api/api_records_joins.h"
#include "core/api/api_records_media.h"
#include "core/api/api_records_rooms.h"
#include "core/config.h"
#include "http_fixture.h"
#include "run_task.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <type_traits>

namespace zeltavo::test {

inline const QString kRoom = QStringLiteral("0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a11");
inline const QString kUser = QStringLiteral("5d7c2b4e-1a2b-4c3d-8e9f-0a1b2c3d4e5f");
inline const QString kMsgId = QStringLiteral("c0ffee00-1234-4abc-9def-00112233aabb");
// Spells out the id of kRoom again, so the two have to change together.
inline const QByteArray kR = "/v1/rooms/0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a11";
inline const QByteArray kToken = "tok-rooms-1";

inline QString render(const QString& text) {
    return text;
}
inline QString render(qint64 n) {
    return QString::number(n);
}
// QJsonObject keeps its keys sorted, so expected texts list them alphabetically: {"id":1,"auth":2}
// becomes {"auth":2,"id":1}.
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
    // Sorted so that the text does not depend on the order in which the container gives its ids;
    // the rooms keep the order they came in.
    std::sort(ended.begin(), ended.end());
    // One arg() call with three strings fills all places in a single pass, so a "%1" inside an id
    // or a room's JSON is left alone.
    return QStringLiteral("ended=[%1] r2=%2 rooms=%3")
        .arg(ended.join(','), l.r2Enabled ? QStringLiteral("true") : QStringLiteral("false"),
             render(l.rooms));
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
    return QStringLiteral("locked=%1 misses=%2")
        .arg(q.locked ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(q.misses);
}
// Overloads for Qt types and integers are found here only if declared above, because
// argument-dependent lookup does not search this namespace for them. An empty optional gives
// "none", the same text as a string holding that word.
template <typename T> QString render(const std::optional<T>& value) {
    return value ? render(*value) : QStringLiteral("none");
}

// Runs an operation to its end as text: "done" for a task without a value.
template <typename T> QCoro::Task<QString> rendered(QCoro::Task<T> task) {
    // A void result cannot be stored in a variable, so this branch only waits; if constexpr keeps
    // the other one from being compiled for void.
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        co_return QStringLiteral("done");
    } else {
        const T value = co_await std::move(task);
        co_return render(value);
    }
}

// The result, or the failure by type: "HttpError 409 code", "HttpError timeout", ...
inline QString outcome(QCoro::Task<QString> task) {
    // Handlers are tried from top to bottom, so a type derived from another one listed here must
    // come before its base. An exception that matches none of them leaves the function and reaches
    // the test.
    try {
        return runTask(std::move(task));
    } catch (const InviteRejected& e) {
        // Only the message is given, without the type's name, so a row expects the bare text.
        return e.message();
    } catch (const QuizRequired&) {
        return QStringLiteral("QuizRequired");
    } catch (const JoinClosed&) {
        return QStringLiteral("JoinClosed");
    } catch (const HttpError& e) {
        switch (e.failure()) {
        case HttpFailure::BadResponse:
            // The status is read for this kind alone, as the other kinds are told apart without
            // one. A missing code shows as "-", for example "HttpError 500 -".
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

using Call = std::function<QCoro::Task<QString>(const ApiClient&)>;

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

// GoogleTest builds a new object for each test, so server and folder are never shared between
// tests. The server exists before SetUp runs, which is why its host and port can be read there.
class RoomApiTest : public ::testing::Test {
protected:
    void SetUp() override { Config::overrideHostForTesting(fixture.hostAndPort()); }
    void TearDown() override { Config::overrideHostForTesting(std::nullopt); }

    ApiClient client(ApiClientOptions options = {}) const {
        return ApiClient(
            Session(kUser, QStringLiteral("dev-1"), QStringLiteral("n"), QString::fromLatin1(kToken)),
            options);
    }

    // Runs the rows in order over one client, so a call that changed the client's state would show
    // in a later row.
    void expectExchanges(std::initializer_list<Exchange> rows) {
        const ApiClient api = client();
        for (const Exchange& row : rows) {
            SCOPED_TRACE(row.name);
            // Drops what the row before left behind; the request count below is meant for this row
            // alone.
            fixture.clear();
            fixture.enqueue(CannedResponse::json(200, row.answer));
            EXPECT_EQ(outcome(row.call(api)), row.result);
            // An ASSERT, since last() needs a recorded request. On failure it leaves this
            // function, and the remaining rows are not run.
            ASSERT_EQ(fixture.requests().size(), 1);
            const RecordedRequest& sent = fixture.last();
            EXPECT_EQ(sent.method, row.method);
            EXPECT_EQ(sent.target, row.target);
            EXPECT_EQ(sent.body, row.body);
            EXPECT_EQ(sent.header("authorization"), "Bearer " + kToken);
            if (!row.body.isEmpty()) {
                EXPECT_TRUE(sent.header("content-type").startsWith("application/json"));
            }
        }
    }

    void expectMappings(std::initializer_list<Mapping> rows) {
        const ApiClient api = client();
        for (const Mapping& row : rows) {
            SCOPED_TRACE(row.name);
            fixture.clear();
            fixture.enqueue(CannedResponse::json(row.status, row.answer));
            EXPECT_EQ(outcome(row.call(api)), row.result);
            // A call that repeated its request after the failure would be caught here.
            EXPECT_EQ(fixture.requests().size(), 1);
        }
    }

    // Answers that must fail the call (a 200 with a body the operation cannot read).
    void expectMalformed(std::initializer_list<std::pair<Call, QByteArray>> rows) {
        const ApiClient api = client();
        int i = 0;
        for (const auto& [call, answer] : rows) {
            // These rows have no name, so the trace shows a number counted from 0 and the answer,
            // printed up to its first zero byte.
            SCOPED_TRACE(testing::Message() << "row " << i++ << ": " << answer.constData());
            fixture.clear();
            fixture.enqueue(CannedResponse::json(200, answer));
            EXPECT_EQ(outcome(call(api)), QStringLiteral("ResponseFormatError"));
            EXPECT_EQ(fixture.requests().size(), 1);
        }
    }

    // The body holds exactly one part: the file under the field "file", with its name and type.
    static void expectOneFilePart(const RecordedRequest& sent, const QByteArray& fileName,
                                  const QByteArray& type, const QByteArray& data) {
        const QByteArray contentType = sent.header("content-type");
        ASSERT_TRUE(contentType.startsWith("multipart/form-data; boundary="));
        QByteArray boundary = contentType.mid(contentType.indexOf('=') + 1);
        // A boundary may be sent in quotes, but the body uses it without them: "abc" in quotes
        // becomes abc.
        if (boundary.startsWith('"') && boundary.endsWith('"'))
            boundary = boundary.mid(1, boundary.size() - 2);
        const QByteArray delimiter = "--" + boundary;
        EXPECT_EQ(sent.body.count(delimiter), 2); // the part, then the closing delimiter
        EXPECT_TRUE(sent.body.contains(R"(Content-Disposition: form-data; name="file"; filename=")" +
                                       fileName + "\"\r\n"));
        EXPECT_TRUE(sent.body.contains("Content-Type: " + type + "\r\n"));
        // The data must start right after the blank line and end right before the closing
        // delimiter, so bytes added or lost at either end fail the check.
        EXPECT_TRUE(sent.body.contains("\r\n\r\n" + data + "\r\n" + delimiter + "--"));
    }

    QString writeFile(const QString& name, const QByteArray& data) {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) {
            // ASSERT macros return without a value and cannot be used in a function that returns
            // one, hence ADD_FAILURE.
            ADD_FAILURE() << "cannot write " << path.toStdString();
        }
        f.write(data);
        return path;
    }

    HttpFixture fixture;
    QTemporaryDir dir;
};

} // namespace zeltavo::test
