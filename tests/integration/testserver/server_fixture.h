/*
 * Runs a real server inside the test process and hands tests ready-made identities to call it
 * with. SetUp starts the server and then the network manager that the REST clients share; helpers
 * then create people, rooms and invites, either through the REST API or directly in the server's
 * state. Each Person carries a client already bound to its token, so tests act as someone through
 * who.rest. The server and clients are usable only between SetUp and TearDown.
 */
#pragma once

#include "realtime_socket.h"
#include "rest_client.h"
#include "run_task.h"
#include "test_server.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace zeltavo::test {

// A test server on a free loopback port, and helpers that talk to it over real HTTP and
// WebSocket the way a client does.
class ServerFixture : public ::testing::Test {
public:
    // The token is held twice, here and inside rest, and the two do not follow each other: a
    // changed token needs a new Person. Helpers fill it by position, so the field order matters.
    struct Person {
        QString userId;
        QString deviceId;
        QString token;
        QString nickname;
        RestClient rest;
    };

protected:
    // limits() is called here and not in a constructor, where a derived class's override would not
    // be reached. A test class with its own SetUp must call this one first.
    void SetUp() override {
        _server = std::make_unique<TestServer>(limits());
        ASSERT_NE(_server->listen(0), 0);
        _nam = std::make_unique<QNetworkAccessManager>();
    }
    // Reverse of SetUp: the client side goes while the server still exists. Both resets are
    // harmless if SetUp stopped early.
    void TearDown() override {
        _nam.reset();
        _server.reset();
    }
    virtual TestServerLimits limits() const { return {}; }

public:
    TestServer& server() { return *_server; }
    QString baseUrl() const { return "http://" + _server->hostAndPort(); }
    RestClient rest(const QString& token = {}) { return RestClient(*_nam, baseUrl(), token); }

    // Signs up over REST, as the client does.
    Person signUp(const QString& nickname) {
        // A failure here is recorded but does not stop the test, as ASSERT cannot be used in a
        // function that returns a value; the Person then has whatever fields could be read.
        const HttpResult r =
            rest().post("/v1/auth/anonymous", {{"nickname", nickname}, {"platform", "macos"}});
        EXPECT_EQ(r.status, 200);
        const QString token = r.json.value("access_token").toString();
        return {r.json.value("user_id").toString(), r.json.value("device_id").toString(), token, nickname,
                rest(token)};
    }
    // A person made directly in the server's state.
    Person storyPerson(const QString& nickname) {
        const TestServer::Account a = _server->createUser(nickname);
        return {a.userId, a.deviceId, a.token, a.nickname, rest(a.token)};
    }
    // Adds a second device to the same user, with a token of its own. Only of.userId is used, so
    // the given Person stays valid.
    Person storyDevice(const Person& of) {
        const TestServer::Account a = _server->addDevice(of.userId);
        return {a.userId, a.deviceId, a.token, a.nickname, rest(a.token)};
    }

    std::unique_ptr<RealtimeSocket> connectSocket(const Person& who) {
        auto socket = std::make_unique<RealtimeSocket>();
        // The socket is returned even when opening fails, so the caller gets an object and a
        // recorded failure, never null.
        EXPECT_TRUE(socket->open(_server->hostAndPort(), who.token.toLatin1()));
        return socket;
    }

    QString createRoom(const Person& owner, const QString& name, const QString& mode = {}) {
        QJsonObject body{{"name", name}};
        // Left out when empty, so the server's own default applies; has_quiz and hint below are
        // omitted in the same way.
        if (!mode.isEmpty())
            body.insert("encryption_mode", mode);
        const HttpResult r = owner.rest.post("/v1/rooms", body);
        EXPECT_EQ(r.status, 200);
        return r.json.value("room").toObject().value("id").toString();
    }
    QString createInvite(const Person& creator, const QString& roomId, int maxUses = 5, bool quiz = false) {
        QJsonObject body{{"max_uses", maxUses}};
        if (quiz)
            body.insert("has_quiz", true);
        const HttpResult r = creator.rest.post("/v1/rooms/" + roomId + "/invites", body);
        EXPECT_EQ(r.status, 200);
        return r.json.value("invite").toObject().value("code").toString();
    }

    static QString newClientMsgId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
    static QJsonObject plainText(const QString& text) {
        return {{"v", 1}, {"alg", "plain"}, {"payload", QJsonObject{{"type", "text"}, {"text", text}}}};
    }
    // MLS content is opaque to the server: any bytes do.
    static QJsonObject mlsEnvelope(const QByteArray& opaque, const QString& hint = {}) {
        // The bytes travel as base64 text, since JSON cannot hold raw bytes: 01 02 becomes "AQI=".
        QJsonObject envelope{{"v", 2},
                             {"alg", "mls10"},
                             {"payload", QJsonObject{{"ct", QString::fromLatin1(opaque.toBase64())}}}};
        if (!hint.isEmpty())
            envelope.insert("hint", hint);
        return envelope;
    }

private:
    // Declared before _nam, so that without a TearDown the manager is still destroyed first.
    std::unique_ptr<TestServer> _server;
    std::unique_ptr<QNetworkAccessManager> _nam;
};

} // namespace zeltavo::test
