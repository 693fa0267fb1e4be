// The cold backup: one opaque blob per account with a server-chosen revision. A write states the
// revision it expects in "if-match"; a stale one is refused, so two devices cannot overwrite each
// other unknowingly.
#include "test_server.h"

#include "json_input.h"
#include "request_error.h"
#include "server_state.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>

namespace zeltavo {

using namespace testserver;
using Method = QHttpServerRequest::Method;

namespace {

// Plain decimal digits only, as the client sends them.
qint64 expectedRevision(const QByteArray& header) {
    // Surrounding blanks are dropped first, so " 7 " reads as 7.
    const QByteArray value = header.trimmed();
    // Fifteen digits reach at most 999,999,999,999,999, which fits a qint64, so the conversion
    // below cannot overflow.
    if (value.isEmpty() || value.size() > 15)
        throw RequestError(400, QStringLiteral("invalid_if_match"));
    // A sign, a decimal point or quotes are refused too: "-1" and a quoted 3 both end in 400.
    for (const char c : value)
        if (c < '0' || c > '9')
            throw RequestError(400, QStringLiteral("invalid_if_match"));
    return value.toLongLong();
}

} // namespace

void TestServer::registerColdBackupRoutes() {
    QHttpServer& http = *_http;
    using Req = const QHttpServerRequest&;
    http.route("/v1/devices/cold-backup/status", Method::Get, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return coldBackupStatus(c); });
    });
    http.route("/v1/devices/cold-backup", Method::Put, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return putColdBackup(c, r); });
    });
    http.route("/v1/devices/cold-backup", Method::Get, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return getColdBackup(c); });
    });
    http.route("/v1/devices/cold-backup", Method::Delete, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return deleteColdBackup(c); });
    });
}

TestServer::Response TestServer::coldBackupStatus(const Caller& caller) {
    const auto backup = _state->coldBackups.find(caller.userId());
    // Having no backup is a normal answer here, while getColdBackup turns the same case into a
    // 404.
    if (backup == _state->coldBackups.end())
        return Response(QJsonObject{{"exists", false}});
    return Response(QJsonObject{
        {"exists", true},
        {"revision", backup->second.revision},
        {"size", qint64(backup->second.bytes.size())},
        {"updated_at", isoTime(backup->second.updatedAt)},
    });
}

// Every check comes before the first change to the state, so a refused write leaves the old blob
// and its revision as they were.
TestServer::Response TestServer::putColdBackup(const Caller& caller, const Request& request) {
    const QByteArray ifMatch = request.value("if-match");
    // A missing header gets its own status, 428, while a malformed one gets 400 from
    // expectedRevision.
    if (ifMatch.isEmpty())
        throw RequestError(428, QStringLiteral("if_match_required"));
    const qint64 expected = expectedRevision(ifMatch);
    const QByteArray bytes = request.body();
    // A planned failure is used up before anything is stored, so the same request can succeed when
    // sent again. A request with a bad "if-match" does not use one up.
    if (_failedColdBackupUploads > 0) {
        --_failedColdBackupUploads;
        throw RequestError(500, QStringLiteral("internal_error"));
    }
    if (bytes.isEmpty())
        throw RequestError(400, QStringLiteral("empty_body"));
    if (bytes.size() > _limits.maxUpload)
        throw RequestError(413, QStringLiteral("body_too_large"));
    const auto existing = _state->coldBackups.find(caller.userId());
    // No backup stands for revision 0.
    const qint64 current = existing == _state->coldBackups.end() ? 0 : existing->second.revision;
    // With revision 3 stored, "if-match: 2" gets 409 and the number 3. A first write has to state
    // 0, and 0 is refused once a backup exists.
    if (expected != current)
        throw RequestError(409, QStringLiteral("revision_conflict"), {{"revision", current}});
    // The old blob is about to go, so its bytes are not counted: with 90 stored, 30 of them the
    // old blob, a new one of 35 makes 95.
    const qint64 replaced = existing == _state->coldBackups.end() ? 0 : existing->second.bytes.size();
    if (storedBytes() - replaced + bytes.size() > _limits.maxMediaTotal)
        throw RequestError(507, QStringLiteral("storage_full"));
    // Revisions keep rising across deletes, so a writer from before a delete stays stale.
    qint64& counter = _state->coldBackupRevisions[caller.userId()];
    // After revision 3 is deleted, current is 0 but the counter is still 3, so the next write
    // states 0 and gets 4.
    counter = std::max(counter, current) + 1;
    _state->coldBackups[caller.userId()] = ColdBackup{bytes, counter, QDateTime::currentDateTimeUtc()};
    // Here the blob is already stored and only the answer is lost. A retry that again states 3
    // finds 4 and gets the conflict with that number.
    if (_lostColdBackupAnswers > 0) {
        --_lostColdBackupAnswers;
        throw RequestError(500, QStringLiteral("internal_error"));
    }
    return Response(QJsonObject{{"revision", counter}});
}

TestServer::Response TestServer::getColdBackup(const Caller& caller) {
    if (_failedColdBackupDownloads > 0) {
        --_failedColdBackupDownloads;
        throw RequestError(500, QStringLiteral("internal_error"));
    }
    const auto backup = _state->coldBackups.find(caller.userId());
    if (backup == _state->coldBackups.end())
        throw RequestError(404, QStringLiteral("not_found"));
    Response response(QByteArrayLiteral("application/octet-stream"), backup->second.bytes);
    // The revision goes out as bare digits without quotes, the form expectedRevision accepts when
    // it comes back in "if-match".
    response.addHeader("etag", QByteArray::number(backup->second.revision));
    return response;
}

TestServer::Response TestServer::deleteColdBackup(const Caller& caller) {
    if (_failedColdBackupDeletes > 0) {
        --_failedColdBackupDeletes;
        throw RequestError(500, QStringLiteral("internal_error"));
    }
    // Deleting needs no revision and also succeeds when there is no backup. The counter in
    // coldBackupRevisions is left alone on purpose: putColdBackup continues from it.
    _state->coldBackups.erase(caller.userId());
    return Response(QJsonObject{});
}

} // namespace zeltavo
