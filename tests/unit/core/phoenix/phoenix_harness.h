#pragma once

#include "core/config.h"
#include "core/phoenix/phoenix_client.h"
#include "core/phoenix/phoenix_topic.h"
#include "phoenix_fixture.h"
#include "run_task.h"

#include <QCoroTask>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>

namespace zeltavo::test {

// Runs a task in the background and keeps its result for later checks.
template <typename T> std::shared_ptr<std::optional<T>> startTask(QCoro::Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> o) -> QCoro::Task<> {
        T value = co_await std::move(t);
        o->emplace(std::move(value));
    }(std::move(task), out);
    return out;
}

inline QString reasonOf(const PhoenixReply& reply) {
    return reply.response.value(QLatin1String("reason")).toString();
}

// A client pointed at the loopback fixture, with scaled timers and scripted jitter.
class PhoenixTest : public ::testing::Test {
protected:
    void SetUp() override { Config::overrideHostForTesting(server.hostAndPort()); }
    void TearDown() override {
        client.reset();
        Config::overrideHostForTesting(std::nullopt);
    }

    PhoenixClient& makeClient(bool scriptedJitter = true) {
        PhoenixClient::Options options;
        options.timers = timers.factory();
        if (scriptedJitter)
            options.jitter = [this] {
                if (jitter.empty())
                    return 0;
                const int j = jitter.front();
                jitter.pop_front();
                return j;
            };
        client =
            std::make_unique<PhoenixClient>(Config::socketUrl(), QStringLiteral("tok-1"), std::move(options));
        QObject::connect(client.get(), &PhoenixClient::connectionStream, client.get(),
                         [this](bool up) { states.append(up); });
        QObject::connect(client.get(), &PhoenixClient::connectionStreamClosed, client.get(),
                         [this] { streamClosed = true; });
        return *client;
    }

    // The set-up's own handshake and join have no time-out: scaled down, 10 s are 100 ms, which
    // a busy machine can miss, and these helpers are never what a test looks at.
    PhoenixClient& connected() {
        makeClient();
        timers.frozenWhile(PhoenixTimerRole::handshake, [this] { runTask(client->connect()); });
        EXPECT_TRUE(client->connected());
        return *client;
    }

    std::shared_ptr<PhoenixTopic> joinedTopic(const QString& name) {
        auto topic = client->topic(name);
        PhoenixReply reply;
        timers.frozenWhile(PhoenixTimerRole::reply, [&] { reply = runTask(topic->join()); });
        EXPECT_TRUE(reply.isOk());
        return topic;
    }

    PhoenixFixture server;
    TestTimers timers;
    std::deque<int> jitter;
    std::unique_ptr<PhoenixClient> client;
    QList<bool> states;
    bool streamClosed = false;
};

} // namespace zeltavo::test
