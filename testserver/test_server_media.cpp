// Media uploads and downloads, held in memory under server-made paths.
#include "test_server.h"

#include "json_input.h"
#include "multipart.h"
#include "request_error.h"
#include "server_state.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>

#include <array>

namespace zeltavo {

using namespace testserver;

namespace {

// Keeps uploaded bytes in _state->media under paths like /uploads/<owner id>/<new id>.<extension>
// and serves them from there. A file arrives either as a multipart form or in two steps, where the
// presign route reserves a slot and a later PUT turns that slot into media. An entry belongs to a
// room or to a user, with the other id left empty, and that owner is checked before the entry is
// served or replaced. Downloads run through the API or through a presigned copy, and both are
// tallied per media path. Uploads run their checks first and change the stored media last, so a
// refused one leaves it as it was.
struct Kind {
    const char* extension;
    const char* mimeType;
};

// The only extensions a media path can end in. A client's file name or type picks one of
// these constants; nothing of the request text itself goes into the path.
constexpr std::array<Kind, 22> kinds{{
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"zip", "application/zip"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"csv", "text/csv"},
    {"json", "application/json"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"bin", "application/octet-stream"},
}};

// The name is tried first and the declared type second, so "scan.PDF" sent as text/plain is kept
// as application/pdf. An empty or unknown pair is no error. The reference points into the constant
// table and stays valid for the whole run.
const Kind& kindOf(const QByteArray& fileName, const QByteArray& contentType) {
    // Without a dot lastIndexOf gives -1 and the whole name comes back, so a file named just "pdf"
    // would match; the dot test in the loop rules that out.
    const QByteArray extension = fileName.mid(fileName.lastIndexOf('.') + 1).toLower();
    for (const Kind& kind : kinds)
        if (fileName.contains('.') && extension == kind.extension)
            return kind;
    // Parameters after the semicolon are cut off: "Image/JPEG; q=1" becomes image/jpeg and picks
    // jpg, the first entry with that type.
    const QByteArray type = contentType.split(';').value(0).trimmed().toLower();
    for (const Kind& kind : kinds)
        if (type == kind.mimeType)
            return kind;
    // The fallback is found by position, so the bin entry has to stay last when the table grows.
    return kinds.back();
}

bool isImage(const Kind& kind) {
    return QByteArray(kind.mimeType).startsWith("image/");
}

} // namespace

// Takes a snapshot: the GET reads only the storage entry, so a link goes on working after the
// media is replaced or erased. An unknown url gives a null string and creates no token.
QString TestServer::presignMedia(const QString& url) {
    const auto media = _state->media.find(url);
    if (media == _state->media.end())
        return {};
    // The route is added on the first successful lookup and only once. It looks the token up per
    // request, so one route serves all later links too.
    if (!_storageRouted) {
        _storageRouted = true;
        _http->route("/storage/<arg>", QHttpServerRequest::Method::Get,
                     [this](const QString& token, const QHttpServerRequest& request) -> Response {
                         return unguarded([&] {
                             const auto copy = _state->storage.find(token);
                             if (copy == _state->storage.end())
                                 throw RequestError(404, QStringLiteral("not_found"));
                             // Counted under the media path and not the token, so several links to
                             // one file add up in one tally.
                             MediaDownloads& counted = _mediaDownloads[copy->second.url];
                             ++counted.fromStorage;
                             // A bearer token sent to storage is counted and the file still
                             // served; mediaDownloads reports the number.
                             if (!request.value("authorization").isEmpty())
                                 ++counted.storageAuthorized;
                             return Response(copy->second.mimeType, copy->second.bytes);
                         });
                     });
    }
    const QString token = newId();
    _state->storage[token] = StorageCopy{url, media->second.mimeType, media->second.bytes};
    return QStringLiteral("http://%1/storage/%2").arg(hostAndPort(), token);
}

// Can be called again to change the mode. The routes are added on the first call, and their
// handlers read _presignedUploads at each request, so a new mode also applies to slots handed out
// earlier.
void TestServer::setPresignedUploads(PresignedUploads mode) {
    _presignedUploads = mode;
    if (_presignRouted)
        return;
    _presignRouted = true;
    _http->route(
        "/v1/rooms/<arg>/uploads/presign", QHttpServerRequest::Method::Post,
        [this](const QString& roomId, const QHttpServerRequest& request) -> Response {
            return guarded(request, [&](const Caller& caller) {
                const Room& room = requireMemberRoom(caller, roomId);
                // Comes after the membership check, so an outsider gets that error whether or not
                // presigning is served.
                if (!_presignedUploads.served)
                    throw RequestError(404, QStringLiteral("not_found"));
                const QJsonObject body = bodyObject(request.body());
                const QString mime = requireString(body, "mime", 255);
                const qint64 size = requireInteger(body, "size", 1, _limits.maxUpload);
                // With no file name the mime alone decides. An unlisted type ends as bin with
                // application/octet-stream, and that is then the content type the PUT must send.
                const Kind& kind = kindOf(QByteArray(), mime.toUtf8());
                const QString url =
                    QStringLiteral("/uploads/%1/%2.%3").arg(room.id, newId(), QLatin1String(kind.extension));
                const QString token = newId();
                const QByteArray secret = newToken().toUtf8();
                // The slot keeps what the PUT is compared with. No media exists yet, so
                // downloading the returned url answers 404 until the PUT has succeeded.
                _state->uploadSlots[token] =
                    UploadSlot{url, room.id, QByteArray(kind.mimeType), secret, size};
                ++_presignCount;
                // The client has to send both headers back exactly as given, since the PUT
                // compares them for equality.
                const QJsonObject headers{{"content-type", QString::fromUtf8(kind.mimeType)},
                                          {"x-upload-secret", QString::fromUtf8(secret)}};
                return Response(QJsonObject{
                    {"put_url", QStringLiteral("http://%1/storage-uploads/%2").arg(hostAndPort(), token)},
                    {"headers", headers},
                    {"url", url}});
            });
        });
    // Storage takes no bearer token: one that arrives here went to the wrong host.
    _http->route(
        "/storage-uploads/<arg>", QHttpServerRequest::Method::Put,
        [this](const QString& token, const QHttpServerRequest& request) -> Response {
            return unguarded([&] {
                const auto slot = _state->uploadSlots.find(token);
                if (slot == _state->uploadSlots.end())
                    throw RequestError(404, QStringLiteral("not_found"));
                if (!request.value("authorization").isEmpty())
                    throw RequestError(400, QStringLiteral("unexpected_authorization"));
                if (request.value("x-upload-secret") != slot->second.secret ||
                    request.value("content-type") != slot->second.mimeType)
                    throw RequestError(403, QStringLiteral("signature_mismatch"));
                // The announced size is exact and not an upper bound: for 1000 bytes, both 999 and
                // 1001 are refused.
                if (request.body().size() != slot->second.size)
                    throw RequestError(400, QStringLiteral("size_mismatch"));
                // Placed after the other checks, so the simulated outage hits only a PUT that
                // would have succeeded. The slot survives it and the same link can be tried again.
                if (_presignedUploads.failPuts)
                    throw RequestError(503, QStringLiteral("storage_unavailable"));
                // Copied because the erase below invalidates the iterator. With the slot gone the
                // link is used up, and a second PUT gets 404.
                const UploadSlot stored = slot->second;
                _state->uploadSlots.erase(slot);
                _state->media[stored.url] = Media{stored.roomId, QString(), stored.mimeType, request.body()};
                ++_presignedPutCount;
                return Response(QJsonObject{});
            });
        });
}

// Uses find, since operator[] would add an entry and cannot be used in a const method. A path
// never fetched gives default counts.
TestServer::MediaDownloads TestServer::mediaDownloads(const QString& url) const {
    const auto counted = _mediaDownloads.find(url);
    return counted == _mediaDownloads.end() ? MediaDownloads{} : counted->second;
}

// The new photo gets a newly made path even if the bytes are the same, so the former avatar_url no
// longer resolves after a replacement.
TestServer::Response TestServer::uploadAvatar(const Caller& caller, const Request& request) {
    const auto file = findMultipartFile(request.value("content-type"), request.body(), "file");
    if (!file)
        throw RequestError(400, QStringLiteral("missing_field"), {{"field", "file"}});
    const Kind& kind = kindOf(file->fileName, file->contentType);
    if (file->data.isEmpty() || !isImage(kind))
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "file"}});
    if (file->data.size() > _limits.maxUpload)
        throw RequestError(413, QStringLiteral("body_too_large"));
    User& user = *caller.user;
    const auto old = _state->media.find(user.avatarUrl.toString());
    // The avatar url alone proves nothing: only a media entry owned by this user counts as the old
    // photo and may be erased.
    const bool replaces = old != _state->media.end() && old->second.ownerUserId == user.id;
    const qint64 replaced = replaces ? old->second.bytes.size() : 0;
    // The old photo makes room for the new one. With a limit of 100, 90 stored, an old photo of 20
    // and a new one of 25, the sum is 90 - 20 + 25 = 95 and fits.
    if (storedBytes() - replaced + file->data.size() > _limits.maxMediaTotal)
        throw RequestError(507, QStringLiteral("storage_full"));
    if (replaces)
        _state->media.erase(old);
    // Under the user's id, so that the path has the shape of every other media path.
    const QString url =
        QStringLiteral("/uploads/%1/%2.%3").arg(user.id, newId(), QLatin1String(kind.extension));
    _state->media[url] = Media{QString(), user.id, QByteArray(kind.mimeType), file->data};
    user.avatarUrl = url;
    return Response(QJsonObject{{"user", userJson(user)}});
}

// Succeeds without a photo as well: nothing is erased and the url is simply set to null.
TestServer::Response TestServer::deleteAvatar(const Caller& caller) {
    User& user = *caller.user;
    const auto old = _state->media.find(user.avatarUrl.toString());
    if (old != _state->media.end() && old->second.ownerUserId == user.id)
        _state->media.erase(old);
    user.avatarUrl = QJsonValue::Null;
    return Response(QJsonObject{{"user", userJson(user)}});
}

TestServer::Response TestServer::upload(const Caller& caller, const QString& roomId, const Request& request) {
    const Room& room = requireMemberRoom(caller, roomId);
    const auto file = findMultipartFile(request.value("content-type"), request.body(), "file");
    if (!file)
        throw RequestError(400, QStringLiteral("missing_field"), {{"field", "file"}});
    if (file->data.isEmpty())
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "file"}});
    // The limit is inclusive: a file of exactly maxUpload bytes passes, one byte more gives 413.
    if (file->data.size() > _limits.maxUpload)
        throw RequestError(413, QStringLiteral("body_too_large"));
    if (storedBytes() + file->data.size() > _limits.maxMediaTotal)
        throw RequestError(507, QStringLiteral("storage_full"));

    // Files of any kind are accepted here, unlike in the two image uploads. The type stored, and
    // later served, is the one from the table.
    const Kind& kind = kindOf(file->fileName, file->contentType);
    const QString url =
        QStringLiteral("/uploads/%1/%2.%3").arg(room.id, newId(), QLatin1String(kind.extension));
    // The owner id stays empty for a room's file, so deleteAccount, which erases by owner, leaves
    // it to the room.
    _state->media[url] = Media{room.id, QString(), QByteArray(kind.mimeType), file->data};
    return Response(QJsonObject{{"url", url}});
}

TestServer::Response TestServer::download(const Caller& caller, const QString& roomId, const QString& file) {
    // Counted before any check, so refused and missing downloads raise fromApi too. The key equals
    // the media key: room r1 and file a.png give /uploads/r1/a.png.
    ++_mediaDownloads[QStringLiteral("/uploads/%1/%2").arg(roomId, file)].fromApi;
    // Profile photos live under their user's id and are shown to anyone signed in.
    if (_state->users.count(roomId) && !_state->rooms.count(roomId)) {
        // The id names a user and no room, so there is no membership to ask for, but the entry
        // must still belong to that user.
        const auto media = _state->media.find(QStringLiteral("/uploads/%1/%2").arg(roomId, file));
        if (media == _state->media.end() || media->second.ownerUserId != roomId)
            throw RequestError(404, QStringLiteral("not_found"));
        Response response(media->second.mimeType, media->second.bytes);
        // The type was chosen from the file's name or declared type, not from its bytes; this
        // header tells a browser to keep to it and not guess another.
        response.addHeader("x-content-type-options", "nosniff");
        return response;
    }
    // Asked before the lookup, so an outsider gets the same answer whether or not the file exists.
    requireMemberRoom(caller, roomId);
    const auto media = _state->media.find(QStringLiteral("/uploads/%1/%2").arg(roomId, file));
    if (media == _state->media.end() || media->second.roomId != roomId)
        throw RequestError(404, QStringLiteral("not_found"));
    Response response(media->second.mimeType, media->second.bytes);
    response.addHeader("x-content-type-options", "nosniff");
    return response;
}

// Returns the new path and leaves the room itself unchanged; recording the path there is up to the
// caller.
QString TestServer::storeRoomImage(const Room& room, const Request& request, const QJsonValue& replaced) {
    const auto file = findMultipartFile(request.value("content-type"), request.body(), "file");
    if (!file)
        throw RequestError(400, QStringLiteral("missing_field"), {{"field", "file"}});
    const Kind& kind = kindOf(file->fileName, file->contentType);
    if (file->data.isEmpty() || !isImage(kind))
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "file"}});
    if (file->data.size() > _limits.maxUpload)
        throw RequestError(413, QStringLiteral("body_too_large"));
    if (storedBytes() + file->data.size() > _limits.maxMediaTotal)
        throw RequestError(507, QStringLiteral("storage_full"));
    dropRoomImage(room, replaced);
    // A media path of the room, so that every member can fetch it.
    const QString url =
        QStringLiteral("/uploads/%1/%2.%3").arg(room.id, newId(), QLatin1String(kind.extension));
    _state->media[url] = Media{room.id, QString(), QByteArray(kind.mimeType), file->data};
    return url;
}

// Does nothing for a null url, an unknown path or another room's media, so a room's image field
// can be passed in as it is.
void TestServer::dropRoomImage(const Room& room, const QJsonValue& url) {
    const auto old = _state->media.find(url.toString());
    if (old != _state->media.end() && old->second.roomId == room.id)
        _state->media.erase(old);
}

} // namespace zeltavo
