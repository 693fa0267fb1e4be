#pragma once

// Devices with the real cold-backup service against the real test server on a free loopback port:
// each device has its own SQLite file, keychain (in memory) and application folders, and talks
// to the server through the app's own ApiClient.

#include "core/api/api_client.h"
#include "core/cold_backup_store.h"
#include "core/config.h"
#include "core/recovery_kit.h"
#include "data/archive/chat_archive.h"
#include "data/cold_backup_service.h"
#include "data/db/app_database.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "run_task.h"
#include "test_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <ostream>

namespace zeltavo {
inline void PrintTo(ColdBackupState state, std::ostream* os) {
    *os << (state == ColdBackupState::off ? "off" : state == ColdBackupState::on ? "on" : "dormant");
}
inline void PrintTo(const ColdBackupMarker& marker, std::ostream* os) {
    *os << "{floor " << marker.floor << ", revision " << marker.revision << "}";
}
} // namespace zeltavo

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace zeltavo::test {

// One installation of the app: a session and what the service keeps on the device.
struct Device {
    Session session;
    ApiClient api;
    std::shared_ptr<MemorySecureStore> keychain;
    std::shared_ptr<RootedDirectories> directories;
    std::shared_ptr<AppDatabase> db;
    std::shared_ptr<ColdBackupService> service;

    const QString& userId() const { return session.userId(); }

    // The service a new session of the same device gets (the app makes one per session).
    std::shared_ptr<ColdBackupService> newService(ColdBackupService::Clock clock = {}) const {
        if (!clock)
            clock = [] { return QDateTime::currentDateTimeUtc(); };
        return ColdBackupService::create(api, db, session, keychain, directories, std::move(clock));
    }

    std::optional<QString> storedKit() const { return keychain->value(ColdBackupStore::kitEntry); }
    std::optional<ColdBackupMarker> marker() const { return service->_readMarker(); }
    bool hasMarkerFile() const { return QFile::exists(service->_markerPath()); }
    ColdBackupState state() const { return runTask(service->state()); }
    qint64 messageCount() const { return runTask(db->messageCount()); }
};

class ColdBackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_root.isValid());
        _server = std::make_unique<TestServer>(limits());
        ASSERT_NE(_server->listen(0), 0);
        Config::overrideHostForTesting(_server->hostAndPort());
    }
    void TearDown() override {
        for (const std::unique_ptr<Device>& device : _devices) {
            device->service.reset();
            std::weak_ptr<AppDatabase> gone = device->db;
            device->db.reset();
            EXPECT_TRUE(waitUntil([&] { return gone.expired(); }));
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _devices.clear();
        _server.reset();
        Config::overrideHostForTesting(std::nullopt);
    }
    virtual TestServerLimits limits() const { return {}; }

public:
    TestServer& server() { return *_server; }
    // The server goes away: the devices' clients (made for its port) are offline from now on.
    void stopServer() { _server.reset(); }

    // A new account and its first device.
    Device& signUp(const QString& nickname) { return newDevice(server().createUser(nickname)); }
    // A further device of the same account, with nothing on it yet.
    Device& linkDevice(const Device& of) { return newDevice(server().addDevice(of.userId())); }

    // A room on the server that this device has synchronised (room and its members).
    QString createRoom(Device& owner, const QString& name) {
        const QString roomId = server().createRoom(owner.userId(), name);
        syncRooms(owner);
        return roomId;
    }
    // What the room sync brings to a device: the rooms and members the server lists, no history.
    static void syncRooms(Device& device) {
        const RoomListing listing = runTask(device.api.listRooms());
        for (const QJsonObject& room : listing.rooms) {
            RoomsCompanion row;
            row.id = room.value("id").toString();
            row.name = room.value("name").toString();
            runTask(device.db->upsertRoom(row));
            for (const QJsonValue& value : room.value("members").toArray()) {
                const QJsonObject member = value.toObject();
                MembersCompanion m;
                m.roomId = room.value("id").toString();
                m.userId = member.value("user_id").toString();
                m.nickname = member.value("nickname").toString();
                m.role = member.value("role").toString();
                runTask(device.db->upsertMember(m));
            }
        }
    }
    // `count` messages after the room's last one on this device, as received: each with a
    // random text, so that the sealed history does not compress to nothing.
    static void addHistory(Device& device, const QString& roomId, int count,
                           std::optional<qint64> insertedAt = std::nullopt) {
        const qint64 last = runTask(device.db->maxSeq(roomId)).value_or(0);
        const qint64 at = insertedAt.value_or(QDateTime::currentSecsSinceEpoch());
        QList<MessagesCompanion> rows;
        for (qint64 seq = last + 1; seq <= last + count; ++seq) {
            MessagesCompanion m;
            m.roomId = roomId;
            m.seq = seq;
            m.serverId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            m.senderId = device.userId();
            m.clientMsgId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            m.contentJson = QStringLiteral(R"({"v":1,"alg":"plain","payload":{"type":"text","text":"%1"}})")
                                .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
            m.insertedAt = at;
            rows.append(m);
        }
        runTask(device.db->upsertMessages(rows));
    }

    // The server's revision of the account's backup; 0 when there is none.
    static qint64 serverRevision(const Device& device) {
        const QJsonObject status = runTask(device.api.coldBackupStatus());
        return status.value("exists").toBool() ? status.value("revision").toInteger() : 0;
    }
    // The archive in the server's backup when `kit` opens it; none otherwise or without a backup.
    static std::optional<QString> serverArchive(const Device& device, const QString& kit) {
        const std::optional<ColdBackupBlob> blob = runTask(device.api.downloadColdBackup());
        const std::optional<QByteArray> key = runTask(RecoveryKit::keyFrom(kit));
        if (!blob || !key)
            return std::nullopt;
        return runTask(ChatArchive::openBackup(blob->bytes, *key));
    }
    // The records of an archive of one type ("room", "member", "msg").
    static QList<QJsonObject> records(const QString& archive, const QString& type) {
        QList<QJsonObject> out;
        for (const QString& line : archive.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
            if (record.value("t").toString() == type)
                out.append(record);
        }
        return out;
    }

    static ColdBackupEnableResult::Outcome enableOutcome(Device& device, bool force) {
        return runTask(device.service->enable(force)).outcome();
    }
    // Turns the backup on and answers the kit.
    static QString enable(Device& device, bool force = false) {
        const ColdBackupEnableResult result = runTask(device.service->enable(force));
        EXPECT_EQ(result.outcome(), ColdBackupEnableResult::Outcome::success);
        return result.kit().value_or(QString());
    }

private:
    Device& newDevice(const TestServer::Account& account) {
        const QString root = QDir(_root.path()).filePath(QString::number(_devices.size()));
        auto device = std::make_unique<Device>(Device{
            Session(account.userId, account.deviceId, account.nickname, account.token),
            ApiClient(Session(account.userId, account.deviceId, account.nickname, account.token)),
            std::make_shared<MemorySecureStore>(),
            std::make_shared<RootedDirectories>(root),
            nullptr,
            nullptr,
        });
        device->db = AppDatabase::openFile(QDir(device->directories->documents()).filePath("zeltavo.sqlite"),
                                           processTemporaryDirectory(), device->keychain);
        device->service = device->newService();
        _devices.push_back(std::move(device));
        return *_devices.back();
    }
    // SQLite's temporary directory is set once per process, so it outlives every test.
    static QString processTemporaryDirectory() {
        static QTemporaryDir dir;
        return dir.path();
    }

    QTemporaryDir _root;
    std::unique_ptr<TestServer> _server;
    std::deque<std::unique_ptr<Device>> _devices;
};

} // namespace zeltavo::test
