#pragma once

// One row per operation call: what is sent, what the fixture answers, and what the call gives.
// Results and failures are rendered as short texts so that a row states its outcome in one
// column.

#include "core/api/api_client.h"
#include "core/api/api_errors.h"
#include "core/api/cold_backup_blob.h"
#include "core/config.h"
#include "core/json/ordered_json.h"
#include "http_fixture.h"
#include "run_task.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <type_traits>

namespace zeltavo::test {

inline Session testSession() {
    return Session(QStringLiteral("u"), QStringLiteral("d"), QStringLiteral("n"), QStringLiteral("tok-123"));
}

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

// Awaits an operation and renders its result; "done" for operations without one.
template <typename T> QCoro::Task<QString> shown(QCoro::Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        co_return QStringLiteral("done");
    } else {
        const T value = co_await std::move(task);
        co_return show(value);
    }
}

using OpCall = std::function<QCoro::Task<QString>(const ApiClient&)>;

// The rendered result, or the kind of failure: "HttpError 409", "HttpError timeout",
// "RekeyConflict(code)", "ResponseFormatError", "FormatError", "IoError".
inline QString outcomeOf(const OpCall& call, const ApiClient& api) {
    try {
        return runTask(call(api));
    } catch (const RekeyConflict& e) {
        return QStringLiteral("RekeyConflict(%1)").arg(e.code());
    } catch (const HttpError& e) {
        if (e.status())
            return QStringLiteral("HttpError %1").arg(*e.status());
        return e.failure() == HttpFailure::Timeout ? QStringLiteral("HttpError timeout")
                                                   : QStringLiteral("HttpError no response");
    } catch (const ResponseFormatError&) {
        return QStringLiteral("ResponseFormatError");
    } catch (const FormatError&) {
        return QStringLiteral("FormatError");
    } catch (const IoError&) {
        return QStringLiteral("IoError");
    }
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
class OpTableTest : public ::testing::TestWithParam<OpCase> {
protected:
    void SetUp() override { Config::overrideHostForTesting(fixture.hostAndPort()); }
    void TearDown() override { Config::overrideHostForTesting(std::nullopt); }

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
        EXPECT_EQ(sent.method, row.method);
        EXPECT_EQ(sent.target, row.target);
        EXPECT_EQ(sent.body, row.body);
        if (row.body.startsWith('{')) {
            EXPECT_TRUE(sent.header("content-type").startsWith("application/json"));
        }
        if (row.signedIn) {
            EXPECT_EQ(sent.header("authorization"), "Bearer tok-123");
        } else {
            EXPECT_FALSE(sent.hasHeader("authorization"));
        }
        for (const auto& [name, value] : row.headers) {
            if (value) {
                EXPECT_EQ(sent.header(name), *value) << name.constData();
            } else {
                EXPECT_FALSE(sent.hasHeader(name)) << name.constData();
            }
        }
    }

    HttpFixture fixture;
};

inline CannedResponse ok(QByteArray body) {
    return CannedResponse::json(200, std::move(body));
}
inline CannedResponse status(int code, QByteArray body = {}) {
    return CannedResponse::json(code, std::move(body));
}

} // namespace zeltavo::test
