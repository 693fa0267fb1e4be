/*
 * sendImage and sendFile differ only in their payload builder and MIME type; both hand over to
 * sendMedia, which checks the room, uploads through _uploadMedia, caches the local file under the
 * resulting URL and queues pushMedia in the room's send lane. For an "mls10" room pushMedia then
 * queues encryptMedia in the room's work queue, so encryption happens late, after the upload and
 * after the outbox flush. The server's answer travels back through a shared `reply` slot, and
 * sendMedia turns a missing or negative answer into a StateError. The repository can be disposed
 * during any wait, so its state is checked again before the steps that follow.
 */
#include "data/chat_repository/chat_repository.h"

#include "core/api/api_records_media.h"
#include "core/mls/mls_service.h"
#include "core/phoenix/phoenix_topic.h"
#include "data/chat_repository/send_support.h"
#include "data/chat_repository/state_error.h"
#include "data/db/app_database.h"
#include "data/media_store.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

#include <utility>

// Images and files: uploaded first, then sent without the outbox, behind the room's waiting rows.

namespace zeltavo {

using send_support::plainObject;
using send_support::requireLive;
using send_support::versionOf;

namespace {

// Runs in the room's queue: the wire envelope, or none once the repository is disposed.
QCoro::Task<std::optional<OrderedJsonObject>> encryptMedia(std::shared_ptr<ChatRepository> self,
                                                           QString roomId, QJsonObject payload) {
    // sendMedia made this check before the upload, but devices may have changed during the upload
    // and the wait in the queue. Asking again here puts the check right before the encryption.
    auto checking = self->_db->hasUnverifiedLeaves(roomId);
    const bool unverified = co_await std::move(checking);
    if (self->_disposed)
        co_return std::nullopt;
    if (unverified)
        throw StateError(QStringLiteral("room has unverified devices"));
    auto encrypting = self->_mls->encryptPayload(roomId, payload, std::nullopt);
    // An empty result from encryptPayload is passed on as it is; pushMedia treats it like a
    // disposed repository and throws.
    std::optional<OrderedJsonObject> wire = co_await std::move(encrypting);
    co_return wire;
}

// In the room's send lane: the room's older rows first, then the media message, encrypted in an
// "mls10" room. Throws when it cannot go now; `reply` takes the server's answer.
QCoro::Task<> pushMedia(std::shared_ptr<ChatRepository> self, QString kind, QString roomId, bool mls,
                        QString id, OrderedJsonObject envelope,
                        std::shared_ptr<std::optional<PhoenixReply>> reply) {
    auto flushing = self->_pushRoomOutbox(roomId, false);
    co_await std::move(flushing);
    requireLive(*self);
    // The flush can return with rows still waiting, so its completion alone does not prove that
    // the order is kept. If any row remains, the media message fails here instead of overtaking
    // it.
    auto looking = self->_roomOutboxWaits(roomId);
    const bool waits = co_await std::move(looking);
    requireLive(*self);
    if (waits)
        throw StateError(kind + QStringLiteral(" send failed: older messages wait in the outbox"));

    // `wire` is what goes to the server, while `envelope` stays in plain form, because
    // _sendOnTopic takes both. In a room without encryption the two are equal.
    OrderedJsonObject wire = envelope;
    if (mls) {
        const OrderedJsonValue* payloadValue = envelope.firstMember("payload");
        const QJsonObject plain = plainObject(*payloadValue->object());
        // Two optionals are nested: the outer one belongs to the queue, the inner one is
        // encryptMedia's own result. Both must hold a value before `wire` is replaced, so a plain
        // envelope is never sent in place of a failed encryption.
        auto encrypting = self->_enqueueRoomWork<std::optional<OrderedJsonObject>>(
            roomId, [self, roomId, plain] { return encryptMedia(self, roomId, plain); });
        std::optional<std::optional<OrderedJsonObject>> encrypted = co_await std::move(encrypting);
        if (!encrypted || !*encrypted)
            throw StateError(kind + QStringLiteral(" encrypt unavailable"));
        wire = std::move(**encrypted);
    }
    requireLive(*self);
    if (!self->_realtime)
        throw StateError(kind + QStringLiteral(" send failed: no realtime connection"));
    // Passed as copies, since a second try below needs the same `wire` and `envelope`.
    auto sending = self->_sendOnTopic(roomId, id, wire, envelope, std::nullopt);
    PhoenixReply answer = co_await std::move(sending);
    // Just after a start or a reconnect the room's channel may not be joined yet; a text waits in
    // the outbox for the join, a photo joins the channel now and goes once more.
    if (answer.response.value(QLatin1String("reason")) == QLatin1String("unmatched topic")) {
        auto joining = self->_joinAndCatchUp(roomId, std::nullopt);
        co_await std::move(joining);
        requireLive(*self);
        if (!self->_realtime)
            throw StateError(kind + QStringLiteral(" send failed: no realtime connection"));
        // The second try reuses the id and the envelope already encrypted, so nothing is encrypted
        // twice. There is no third: if this answer is "unmatched topic" again, it goes into
        // `reply` and sendMedia reports it.
        auto again = self->_sendOnTopic(roomId, id, std::move(wire), std::move(envelope), std::nullopt);
        answer = co_await std::move(again);
    }
    *reply = answer;
}

// The steps shared by images and files. `kind` is "image" or "file"; `payloadFor` builds the
// payload from the uploaded media path.
QCoro::Task<> sendMedia(std::shared_ptr<ChatRepository> self, QString kind, QString roomId, QString filePath,
                        QString uploadMime, std::function<OrderedJsonObject(QString)> payloadFor,
                        std::optional<QString> clientMsgId) {
    ChatRepository::Activity activity = self->_activity();
    requireLive(*self);

    auto reading = self->_db->watchRoom(roomId)->first();
    const std::optional<Room> room = co_await std::move(reading);
    requireLive(*self);
    // Without a row the room's mode is unknown: nothing is sent that might have to be encrypted.
    if (!room)
        throw StateError(QStringLiteral("room unknown"));
    const bool mls = room->encryptionMode == QLatin1String("mls10");
    // These checks run before the upload, so a room that cannot encrypt fails without any file
    // having been sent. The same `mls` value later decides whether pushMedia encrypts.
    if (mls) {
        auto holding = self->_mls->isEncrypted(roomId);
        const bool hasGroup = co_await std::move(holding);
        requireLive(*self);
        if (!hasGroup)
            throw StateError(QStringLiteral("mls group unavailable"));
        auto checking = self->_db->hasUnverifiedLeaves(roomId);
        const bool unverified = co_await std::move(checking);
        requireLive(*self);
        if (unverified)
            throw StateError(QStringLiteral("room has unverified devices"));
    }

    auto uploading = self->_uploadMedia(roomId, filePath, uploadMime);
    const QString url = co_await std::move(uploading);
    requireLive(*self);
    // The key is the URL that the payload will carry, so the sender's copy is stored under the
    // same name the message uses.
    auto caching = MediaStore::instance().put(url, filePath);
    co_await std::move(caching);
    requireLive(*self);

    OrderedJsonObject envelope = ChatRepository::_plainEnvelope(payloadFor(url));
    // The id is fixed once, outside the lane, so both tries in pushMedia carry the same one.
    const QString id = clientMsgId ? *clientMsgId : QUuid::createUuid().toString(QUuid::WithoutBraces);
    // In the room's send lane, after the room's outbox: a photo must not reach the server before
    // an older text that still waits.
    auto reply = std::make_shared<std::optional<PhoenixReply>>();
    // `mutable` lets the lambda move its captured envelope; without it the move would silently
    // become a copy. `reply` is a shared pointer, so the slot lives as long as either side holds
    // it.
    auto sending = self->_enqueueSendLane(roomId, [self, kind, roomId, mls, id, envelope, reply]() mutable {
        return pushMedia(self, kind, roomId, mls, id, std::move(envelope), reply);
    });
    const bool ran = co_await std::move(sending);
    requireLive(*self);
    if (!ran || !*reply)
        throw StateError(kind + QStringLiteral(" send failed"));
    // The text includes the server's response as compact JSON, for example: image send failed:
    // {"reason":"unmatched topic"}.
    if (!(*reply)->isOk())
        throw StateError(kind + QStringLiteral(" send failed: ") +
                         QString::fromUtf8(QJsonDocument((*reply)->response).toJson(QJsonDocument::Compact)));
}

} // namespace

QCoro::Task<> ChatRepository::sendImage(QString roomId, QString filePath, int width, int height,
                                        std::optional<QString> clientMsgId) {
    auto self = shared_from_this();
    // Worked out before the call below, because filePath is moved there and argument evaluation
    // has no fixed order.
    const QString mime = _mimeOf(filePath);
    auto payloadFor = [width, height](QString url) {
        return OrderedJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                                 {QStringLiteral("url"), url},
                                 {QStringLiteral("w"), width},
                                 {QStringLiteral("h"), height}};
    };
    auto sending = sendMedia(self, QStringLiteral("image"), std::move(roomId), std::move(filePath), mime,
                             payloadFor, std::move(clientMsgId));
    co_await std::move(sending);
}

QCoro::Task<> ChatRepository::sendFile(QString roomId, QString filePath, QString mimeType, QString fileName,
                                       qint64 size, std::optional<QString> clientMsgId) {
    auto self = shared_from_this();
    auto payloadFor = [mimeType, fileName, size](QString url) {
        return OrderedJsonObject{{QStringLiteral("type"), QStringLiteral("file")},
                                 {QStringLiteral("url"), url},
                                 {QStringLiteral("name"), fileName},
                                 {QStringLiteral("size"), size},
                                 {QStringLiteral("mime"), mimeType},
                                 {QStringLiteral("text"), QStringLiteral("(파일) ") + fileName}};
    };
    auto sending = sendMedia(self, QStringLiteral("file"), std::move(roomId), std::move(filePath), mimeType,
                             payloadFor, std::move(clientMsgId));
    co_await std::move(sending);
}

QCoro::Task<QString> ChatRepository::_uploadMedia(QString roomId, QString filePath, QString mimeType) {
    auto self = shared_from_this();
    // A presigned upload is tried first. If the server offers none, `unavailable` turns the flag
    // off and later uploads go straight to multipart; an exception leaves the flag on and affects
    // this upload alone.
    if (_r2Enabled) {
        std::optional<QString> uploaded;
        bool unavailable = false;
        try {
            const QFileInfo info(filePath);
            if (!info.isFile())
                throw IoError(QStringLiteral("no file to upload"));
            auto presigning = _api.presignUpload(roomId, mimeType, info.size());
            const std::optional<PresignedUpload> presigned = co_await std::move(presigning);
            if (presigned) {
                auto putting = ApiClient::putPresigned(presigned->putUrl, filePath, presigned->headers);
                co_await std::move(putting);
                // Set only after the put has finished: if the put throws, this stays empty and the
                // multipart upload runs. The message gets `url`, not the `putUrl` used for the
                // transfer.
                uploaded = presigned->url;
            } else {
                unavailable = true;
            }
        } catch (const std::exception&) {
            // the multipart upload below is the fallback; presigned uploads stay on
        }
        if (uploaded)
            co_return *uploaded;
        // Until the next room sync reports the backend again.
        if (unavailable)
            self->_r2Enabled = false;
    }
    // The fallback stands after the try block because co_await is not allowed inside a catch
    // handler. The MIME type picks the endpoint, not the message kind: sendFile with "image/png"
    // uses uploadImage, with "application/pdf" uploadFile.
    const bool image = mimeType.startsWith(QLatin1String("image/"));
    auto uploading = image ? self->_api.uploadImage(roomId, filePath, mimeType)
                           : self->_api.uploadFile(roomId, filePath, mimeType);
    QString url = co_await std::move(uploading);
    co_return url;
}

QString ChatRepository::_mimeOf(const QString& filePath) {
    // "trip/IMG.PNG" gives "png" and so "image/png". Without a dot lastIndexOf returns -1, the
    // extension is empty and the result is the JPEG default, as for any extension not listed.
    const qsizetype dot = filePath.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : filePath.mid(dot + 1).toLower();
    if (extension == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (extension == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    if (extension == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (extension == QLatin1String("heic"))
        return QStringLiteral("image/heic");
    return QStringLiteral("image/jpeg");
}

} // namespace zeltavo
