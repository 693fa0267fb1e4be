#pragma once

// The process-wide media store against the real test server, started in-process on a free
// loopback port, with its directories in a fresh temporary folder per test. A member of one
// room is signed in: the media headers carry their bearer token, as the repository's provider
// sets them.

#include "core/api/api_client.h"
#include "core/config.h"
#include "data/media_store.h"
#include "http_fixture.h"
#include "platform/directories.h"
#include "run_task.h"
#include "test_server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace zeltavo::test {

// A storage host that answers 200 with a long declared body, sends a little of it and closes:
// a download that breaks in the middle.
class BrokenStorage : public QObject {
public:
    BrokenStorage() {
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 100000\r\n\r\n");
                    socket->write(QByteArray(1000, 'x'));
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://localhost:%1/object").arg(_server.serverPort()); }

private:
    QTcpServer _server;
};

// What a load ended with, by kind: "ok", "MediaExpired", "Suspended", "Argument",
// "HttpError 404", "HttpError no response", "IoError", "Error".
inline std::string outcomeOf(QCoro::Task<QString> task) {
    try {
        runTask(std::move(task));
        return "ok";
    } catch (const MediaExpiredException&) {
        return "MediaExpired";
    } catch (const MediaStoreSuspendedError&) {
        return "Suspended";
    } catch (const MediaArgumentError&) {
        return "Argument";
    } catch (const HttpError& e) {
        return e.status() ? "HttpError " + std::to_string(*e.status()) : "HttpError no response";
    } catch (const IoError&) {
        return "IoError";
    } catch (const Error&) {
        return "Error";
    }
}

class MediaStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        _server = std::make_unique<TestServer>();
        ASSERT_NE(_server->listen(0), 0);
        Config::overrideHostForTesting(_server->hostAndPort());
        _account = _server->createUser(QStringLiteral("Ada"));
        _roomId = _server->createRoom(_account.userId, QStringLiteral("Garden"));
        _api.emplace(Session(_account.userId, _account.deviceId, _account.nickname, _account.token));
        ApiClient::mediaHeaders = {{QStringLiteral("authorization"), "Bearer " + _account.token}};
        ApiClient::presignedDownloadHook = nullptr;
        store().setDirectories(std::make_shared<RootedDirectories>(_dir.path()));
        store().resume();
    }
    void TearDown() override {
        ApiClient::presignedDownloadHook = nullptr;
        ApiClient::mediaHeaders.clear();
        store().resume();
        store().setDirectories(nullptr);
        Config::overrideHostForTesting(std::nullopt);
        _server.reset();
    }

    static MediaStore& store() { return MediaStore::instance(); }
    TestServer& server() { return *_server; }
    const QString& roomId() const { return _roomId; }
    const ApiClient& api() const { return *_api; }

    // A local file in the test's folder (outside the store's directories).
    QString localFile(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(_dir.filePath(QStringLiteral("local")));
        const QString path = _dir.filePath(QStringLiteral("local/") + name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        return path;
    }
    // Uploads `bytes` into the room as a member would; answers the media path.
    QString upload(const QByteArray& bytes, const QString& name = QStringLiteral("photo.jpg"),
                   const QString& roomId = {}) {
        const QString room = roomId.isEmpty() ? _roomId : roomId;
        return runTask(
            api().uploadFile(room, localFile(name, bytes), QStringLiteral("application/octet-stream")));
    }

    // Where the store keeps things.
    QString cacheRoot() const { return _dir.path() + QStringLiteral("/support/media"); }
    QString cachedFile(const QString& path) const {
        return cacheRoot() + u'/' + MediaStore::relativePathFor(path).value_or(QStringLiteral("?"));
    }
    QString openFolder() const { return _dir.path() + QStringLiteral("/tmp/zeltavo_open"); }
    QString testRoot() const { return _dir.path(); }

    // Every file under the test's folder whose name ends in `suffix`.
    QStringList filesEndingIn(const QString& suffix) const { return filesUnder(_dir.path(), suffix); }
    static QStringList filesUnder(const QString& folder, const QString& suffix = {}) {
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (file.endsWith(suffix))
                found.append(file);
        }
        return found;
    }

    static QByteArray contentOf(const QString& file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
    }
    static void write(const QString& file, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }

    // A hook that answers `answer` and records the paths it was asked for.
    void setHook(std::function<std::optional<QString>(const QString& path)> answer) {
        auto asked = _hookCalls;
        ApiClient::presignedDownloadHook = [answer = std::move(answer), asked](QString path) {
            asked->append(path);
            return hookAnswer(answer(path));
        };
    }
    const QStringList& hookCalls() const { return *_hookCalls; }

private:
    static QCoro::Task<std::optional<QString>> hookAnswer(std::optional<QString> url) { co_return url; }

    QTemporaryDir _dir;
    std::unique_ptr<TestServer> _server;
    TestServer::Account _account;
    QString _roomId;
    std::optional<ApiClient> _api;
    std::shared_ptr<QStringList> _hookCalls = std::make_shared<QStringList>();
};

// Bytes that look like a small JPEG.
inline QByteArray jpegBytes(char fill, int size = 2048) {
    return QByteArray::fromHex("ffd8ffe000104a464946") + QByteArray(size, fill);
}

} // namespace zeltavo::test
