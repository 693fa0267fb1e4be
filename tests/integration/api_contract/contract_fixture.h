#pragma once

// The app's own ApiClient against the real test server, started in-process on a free loopback
// port. Each test is a small story told through the client's operations; a server answer the
// client cannot read, or a refusal it maps differently, fails the story.

#include "core/api/api_client.h"
#include "core/api/api_errors.h"
#include "core/config.h"
#include "core/json/ordered_json.h"
#include "run_task.h"
#include "test_server.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <type_traits>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace zeltavo::test {

// ---- rendering outcomes --------------------------------------------------------------------
// Rows of a table state what an operation gives in one short text: "done" for an operation
// without a result, "none" or "some" for an optional one, "true"/"false" for a flag, "value"
// for anything else; a failure is rendered by kind (see outcomeOf).

template <typename T> QString describe(const T&) {
    return QStringLiteral("value");
}
inline QString describe(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}
inline QString describe(const std::optional<QString>& v) {
    return v ? QStringLiteral("\"%1\"").arg(*v) : QStringLiteral("none");
}
inline QString describe(const std::optional<qint64>& v) {
    return v ? QString::number(*v) : QStringLiteral("none");
}
template <typename T> QString describe(const std::optional<T>& v) {
    return v ? QStringLiteral("some") : QStringLiteral("none");
}

template <typename T> QCoro::Task<QString> settled(QCoro::Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        co_return QStringLiteral("done");
    } else {
        const T value = co_await std::move(task);
        co_return describe(value);
    }
}

using ContractCall = std::function<QCoro::Task<QString>(const ApiClient&)>;

// The rendered result, or the failure: "HttpError 404", "HttpError no response",
// "InviteRejected(expired)", "QuizRequired", "JoinClosed", "RekeyConflict(code)",
// "ResponseFormatError", "FormatError".
inline QString outcomeOf(const ContractCall& call, const ApiClient& api) {
    try {
        return runTask(call(api));
    } catch (const InviteRejected& e) {
        return QStringLiteral("InviteRejected(%1)").arg(toString(e.reason()).section(QLatin1Char('.'), 1));
    } catch (const QuizRequired&) {
        return QStringLiteral("QuizRequired");
    } catch (const JoinClosed&) {
        return QStringLiteral("JoinClosed");
    } catch (const RekeyConflict& e) {
        return QStringLiteral("RekeyConflict(%1)").arg(e.code());
    } catch (const HttpError& e) {
        return e.status() ? QStringLiteral("HttpError %1").arg(*e.status())
                          : QStringLiteral("HttpError no response");
    } catch (const ResponseFormatError&) {
        return QStringLiteral("ResponseFormatError");
    } catch (const FormatError&) {
        return QStringLiteral("FormatError");
    }
}

// One operation called in a situation the server refuses, and what the client makes of it.
struct RefusalRow {
    const char* name;
    ContractCall call;
    QString expected;
};

// ---- the fixture ---------------------------------------------------------------------------

class ApiContractTest : public ::testing::Test {
protected:
    // A signed-up user: the session the server answered and a client of that session.
    struct Account {
        Session session;
        ApiClient api;
        const QString& userId() const { return session.userId(); }
        const QString& deviceId() const { return session.deviceId(); }
    };

    void SetUp() override {
        _server = std::make_unique<TestServer>();
        ASSERT_NE(_server->listen(0), 0);
        Config::overrideHostForTesting(_server->hostAndPort());
        ASSERT_TRUE(_files.isValid());
    }
    void TearDown() override {
        Config::overrideHostForTesting(std::nullopt);
        _server.reset();
    }

    TestServer& server() { return *_server; }

    // Sign-up as the app does it: a fresh client without a session.
    Account signUp(const QString& nickname) {
        const ApiClient anonymous;
        const Session session = runTask(anonymous.registerAnonymous(nickname));
        return {session, ApiClient(session)};
    }
    // A further device of `of`, linked through a link code as the device-link screen does it.
    Account linkDevice(const Account& of) {
        const QJsonObject link = runTask(of.api.createLinkCode());
        const ApiClient anonymous;
        const Session session = runTask(anonymous.linkDevice(link.value("code").toString()));
        return {session, ApiClient(session)};
    }
    static ApiClient clientWithToken(const QString& token) {
        return ApiClient(Session(newId(), newId(), QStringLiteral("nobody"), token));
    }

    // A local file to upload.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = _files.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }

public:
    static QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
    static bool isUuid(const QString& text) {
        static const QRegularExpression pattern(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        return pattern.match(text).hasMatch();
    }
    // The media paths the client's media store can cache.
    static bool isMediaPath(const QString& text) {
        static const QRegularExpression pattern(
            QStringLiteral("^/uploads/([0-9a-f\\-]{36})/([0-9a-f\\-]{36}\\.[a-z0-9]{2,5})$"));
        return pattern.match(text).hasMatch();
    }
    static QDateTime timeOf(const QJsonValue& value) {
        return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    }

    static QJsonObject plainText(const QString& text) {
        return {{"v", 1}, {"alg", "plain"}, {"payload", QJsonObject{{"type", "text"}, {"text", text}}}};
    }
    // MLS content is opaque to the server: any bytes do. Commits carry the hint "none".
    static OrderedJsonObject mlsEnvelope(const QByteArray& opaque, const QString& hint = {}) {
        OrderedJsonObject envelope{{QStringLiteral("v"), 2}, {QStringLiteral("alg"), "mls10"}};
        if (!hint.isEmpty())
            envelope.insert(QStringLiteral("hint"), hint);
        envelope.insert(QStringLiteral("payload"),
                        OrderedJsonObject{{QStringLiteral("ct"), QString::fromLatin1(opaque.toBase64())}});
        return envelope;
    }
    // The commit object an admitter hands in with a completion.
    static OrderedJsonObject admissionCommit(const QString& clientMsgId, const QByteArray& opaque) {
        return {{QStringLiteral("client_msg_id"), clientMsgId},
                {QStringLiteral("content"), mlsEnvelope(opaque, QStringLiteral("none"))}};
    }
    static QString b64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

protected:
    // Runs every row with `api`, naming the failing row.
    static void expectRows(const ApiClient& api, const std::vector<RefusalRow>& rows) {
        for (const RefusalRow& row : rows)
            EXPECT_EQ(outcomeOf(row.call, api), row.expected) << row.name;
    }

private:
    std::unique_ptr<TestServer> _server;
    QTemporaryDir _files;
};

} // namespace zeltavo::test
