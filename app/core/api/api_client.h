#pragma once

#include "core/api/api_errors.h"
#include "core/api/api_records_joins.h"
#include "core/api/api_records_media.h"
#include "core/api/api_records_rooms.h"
#include "core/api/cold_backup_blob.h"
#include "core/api/http_client.h"
#include "core/session.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace zeltavo {

// Time-outs of the client; only tests change them.
struct ApiClientOptions {
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds receiveTimeout{std::chrono::seconds(10)};
};

// The REST client of one session: base URL Config::apiBase(), 10 s connect and receive
// time-outs, and the bearer authorization of the session when there is one. No retries and
// no token refresh here; those belong to the callers.
//
// An ApiClient is a cheap handle: copies share one HTTP client, and calls in flight finish
// even when every handle is gone. Operations copy `_http` before their first wait, never
// touching `this` after it.
class ApiClient {
public:
    explicit ApiClient(std::optional<Session> session = std::nullopt, ApiClientOptions options = {});

    // Process-wide headers for media downloads from the API host (the bearer authorization
    // while a session exists). Written and read on the event loop only.
    static inline QMap<QString, QString> mediaHeaders;
    // The headers a media download from `url` carries: mediaHeaders when it is on the API host
    // (scheme, host and port of Config::apiBase()), none anywhere else. Media URLs come from
    // messages and may be absolute, so this is where the token stays home.
    static HeaderList mediaHeadersFor(const QString& url);

    // Process-wide: gives a presigned absolute URL for a media path, or none. Set by the room
    // sync while the server's media backend wants presigned downloads; empty otherwise.
    using PresignedDownloadHook = std::function<QCoro::Task<std::optional<QString>>(QString path)>;
    static inline PresignedDownloadHook presignedDownloadHook;

    // The server's error code of a failed request: the "error" text of a JSON-object body.
    static std::optional<QString> _errorOf(const HttpError& error) { return error.errorCode(); }

    // The frame every operation goes through.
    QCoro::Task<HttpResponse> send(HttpRequest request) const;
    // As send(), but a failure answered with one of `statuses` gives none.
    QCoro::Task<std::optional<HttpResponse>> sendOrNone(HttpRequest request,
                                                        std::initializer_list<int> statuses) const;

    const HttpClient::Options& httpOptions() const { return _http->options(); }

    // ---- operations: account, profile, recovery e-mail, devices, device keys, rotation, link
    // codes, backups, approvals, owner bindings (api_client_account.cpp, api_client_keys.cpp,
    // api_client_approvals.cpp)
    //
    // Account and profile. Sign-up and linking never send an authorization, whichever client
    // they run on: the session they answer is a new one.
    QCoro::Task<Session> registerAnonymous(QString nickname) const;
    QCoro::Task<Session> linkDevice(QString code) const;
    QCoro::Task<> deleteAccount() const;
    // An absent argument leaves its key out; neither gives an empty object.
    QCoro::Task<QJsonObject> updateProfile(std::optional<QString> nickname = std::nullopt,
                                           std::optional<QString> bio = std::nullopt) const;
    QCoro::Task<QJsonObject> uploadAvatar(QString filePath, QString mimeType) const;
    QCoro::Task<QJsonObject> deleteAvatar() const;
    QCoro::Task<QJsonObject> getRecoveryEmail() const;
    QCoro::Task<> setRecoveryEmail(QString address) const;
    QCoro::Task<> verifyRecoveryEmail(QString code) const;
    QCoro::Task<> deleteRecoveryEmail() const;
    QCoro::Task<QList<QJsonObject>> listMyDevices() const;
    QCoro::Task<> revokeDevice(QString deviceId) const; // the id must be a UUID
    QCoro::Task<> setPreviewMode(QString mode) const;

    // Device keys, rotation, link codes and backups.
    QCoro::Task<bool> putSigningKey(QString publicKeyB64) const; // 409: false
    QCoro::Task<std::optional<QJsonObject>> activeRotation() const;
    // 409 or 422 with an error code: throws RekeyConflict.
    QCoro::Task<QJsonObject> startRotation(QString newPublicKeyB64, QStringList keyPackagesB64) const;
    QCoro::Task<std::optional<QString>> rotationOtp(QString rotationId, QString code) const; // 422: none
    QCoro::Task<QJsonObject> rotationClaim(QString rotationId) const;
    QCoro::Task<QString> linkCodeChallenge() const;
    QCoro::Task<QJsonObject> createLinkCode(std::optional<QString> nonce = std::nullopt,
                                            std::optional<QString> signatureB64 = std::nullopt) const;
    QCoro::Task<> uploadLinkBackup(QByteArray blob) const;
    QCoro::Task<std::optional<QByteArray>> downloadLinkBackup() const; // 404: none
    QCoro::Task<> deleteLinkBackup() const;
    QCoro::Task<QJsonObject> coldBackupStatus() const;
    // The new revision; 409 (the server's copy moved on): none.
    QCoro::Task<std::optional<qint64>> uploadColdBackup(QByteArray blob, qint64 expectedRevision) const;
    // 404: none. The record is defined in core/api/cold_backup_blob.h.
    QCoro::Task<std::optional<ColdBackupBlob>> downloadColdBackup() const;
    QCoro::Task<> deleteColdBackup() const;

    // Approvals and owner bindings. Approval and binding ids must be UUIDs (they come from other
    // members' messages and reach signatures); nothing is sent otherwise.
    QCoro::Task<QJsonObject> getApproval(QString approvalId) const;
    QCoro::Task<QJsonObject> decideApproval(QString approvalId, bool grant, QString signatureB64) const;
    QCoro::Task<> revokeApproval(QString approvalId) const;
    QCoro::Task<QJsonObject> resolveBindCode(QString bindCode) const;
    QCoro::Task<QJsonObject> acceptBinding(QString bindingId, QString signatureB64) const;
    QCoro::Task<QJsonArray> myBindings() const; // elements as received; empty when absent
    QCoro::Task<> revokeBinding(QString bindingId) const;
    // ---- end of account operations

    // ---- operations: rooms, members, messages, pins, invites, joining, media, join requests,
    // MLS commits (api_client_rooms.cpp, api_client_media.cpp, api_client_joins.cpp)
    //
    // Records: core/api/api_records_rooms.h, api_records_media.h, api_records_joins.h. Room,
    // user and client message ids must be UUIDs and nothing is sent otherwise; every other id
    // is percent-encoded as one path segment.
    //
    // Rooms, members, messages, pins, invites and joining.
    QCoro::Task<RoomListing> listRooms() const;
    QCoro::Task<QJsonObject> createRoom(QString name,
                                        std::optional<QString> encryptionMode = std::nullopt) const;
    QCoro::Task<QJsonObject> renameRoom(QString roomId, QString name) const;
    QCoro::Task<> leaveRoom(QString roomId) const;
    QCoro::Task<QJsonObject> uploadRoomAvatar(QString roomId, QString filePath, QString mimeType) const;
    QCoro::Task<QJsonObject> deleteRoomAvatar(QString roomId) const;
    QCoro::Task<> setRoomMuted(QString roomId, bool muted) const;
    // No nickname clears it: {"nickname": null}.
    QCoro::Task<QJsonObject> setRoomNickname(QString roomId, std::optional<QString> nickname) const;
    QCoro::Task<QJsonObject> uploadMemberAvatar(QString roomId, QString filePath, QString mimeType) const;
    QCoro::Task<QJsonObject> deleteMemberAvatar(QString roomId) const;
    QCoro::Task<> removeMember(QString roomId, QString userId) const;
    // At most 200 messages after `afterSeq`.
    QCoro::Task<QList<QJsonObject>> listMessages(QString roomId, qint64 afterSeq) const;
    QCoro::Task<QJsonObject> pinMessage(QString roomId, qint64 seq) const;
    QCoro::Task<> unpinMessage(QString roomId) const;
    QCoro::Task<QJsonObject> createInvite(QString roomId, bool hasQuiz, qint64 maxUses,
                                          std::optional<qint64> ttlDays = std::nullopt) const;
    QCoro::Task<QList<QJsonObject>> listInvites(QString roomId) const;
    QCoro::Task<> revokeInvite(QString roomId, QString inviteId) const;
    // Best effort: every error of the HTTP client gives none.
    QCoro::Task<std::optional<QString>> inviteJoinedRoomId(QString inviteCode) const;
    // 404: none. Throws InviteRejected (410 expired; 409 alreadyPending or full) and QuizRequired.
    QCoro::Task<std::optional<JoinRoomAnswer>>
    joinRoom(QString inviteCode, std::optional<QString> keyPackageB64 = std::nullopt,
             std::optional<QString> quizAnswerSealedB64 = std::nullopt) const;

    // Media uploads and presigned storage.
    // 404: none (no presigned uploads for this room).
    QCoro::Task<std::optional<PresignedUpload>> presignUpload(QString roomId, QString mimeType,
                                                              qint64 size) const;
    // Streams the file to the storage host with its own client: no authorization, only `headers`.
    static QCoro::Task<> putPresigned(QString putUrl, QString filePath, QMap<QString, QString> headers);
    QCoro::Task<QString> uploadImage(QString roomId, QString filePath, QString mimeType) const;
    QCoro::Task<QString> uploadFile(QString roomId, QString filePath, QString mimeType) const;
    // 404, or no "url": none.
    QCoro::Task<std::optional<QString>> presignDownload(QString mediaPath) const;

    // Join requests, MLS commits and device keys.
    QCoro::Task<JoinRequestListing> listJoinRequests(QString roomId) const;
    QCoro::Task<QList<QJsonObject>> bootstrapJoinRequests(QString keyPackageB64, QStringList roomIds) const;
    // 404: none.
    QCoro::Task<std::optional<QJsonObject>> getJoinRequest(QString joinRequestId) const;
    // 403, 404 or 409: none.
    QCoro::Task<std::optional<QJsonObject>> claimJoinRequest(QString joinRequestId) const;
    // None when accepted; the server's code when it answered 409 with one.
    QCoro::Task<std::optional<QString>> completeJoinRequest(QString joinRequestId, OrderedJsonObject commit,
                                                            qint64 epochSeq, QString welcomeB64) const;
    // The quiz state of a success body that holds one; no reason: no body at all.
    QCoro::Task<std::optional<RejectQuizState>>
    rejectJoinRequest(QString joinRequestId, std::optional<QString> reason = std::nullopt) const;
    // The room; 404: none; 409: throws JoinClosed.
    QCoro::Task<std::optional<QJsonObject>> ackJoinRequest(QString joinRequestId) const;
    QCoro::Task<> abandonJoinRequest(QString joinRequestId) const;
    // 404 counts as done.
    QCoro::Task<> resolveJoinRequest(QString joinRequestId) const;
    // The stored commit message; 409 (the epoch moved on): none.
    QCoro::Task<std::optional<QJsonObject>> relayCommit(QString roomId, QString clientMsgId,
                                                        OrderedJsonObject content, qint64 epochSeq) const;
    // The commit's sequence number; 404, or none known: none.
    QCoro::Task<std::optional<qint64>> commitSeqByClientId(QString roomId, QString clientMsgId) const;
    QCoro::Task<QList<QJsonObject>> deviceKeys(QString userId) const;
    // ---- end of room operations

private:
    std::shared_ptr<HttpClient> _http;
};

} // namespace zeltavo
