// What the client makes of the server's refusals, operation by operation: a bad token (401),
// a user who is not in the room (403), and ids the server does not know (404). The operations
// whose refusals the client maps give their mapped result; every other refusal reaches the
// caller as the HTTP client's error with the server's status.
#include "contract_fixture.h"

namespace zeltavo::test {
namespace {

using RefusalsContract = ApiContractTest;

// Body for the two backup uploads in the table below. Its content does not matter there, because
// the uploads are expected to be refused.
const QByteArray kBlob("blob");

// Every operation that needs a session, called with whatever ids `ids` gives.
struct Ids {
    // Both tests that fill this struct do so by position, and the fields are all `QString`.
    // Swapping or inserting fields would still compile and would send, say, an invite id where a
    // device id belongs, so change the initializers together with the order here.
    QString roomId;
    QString userId;
    QString deviceId;
    QString inviteId;
    // Used both by the probe `inviteJoinedRoomId` and by `joinRoom`, whereas `inviteId` serves
    // only to revoke the invite.
    QString inviteCode;
    QString joinRequestId;
    // The sender's own id for a commit: it goes out with `relayCommit` and `completeJoinRequest`,
    // and `commitSeqByClientId` looks a commit up by it.
    QString clientMsgId;
    // Both tests put a fresh id here that no rotation has. A bad token still gets 401 for it and a
    // valid one 404, so the token is judged before the id.
    QString rotationId;
    QString approvalId;
    QString bindingId;
    QString bindCode;
    // A local file from the fixture's `file`, read by the avatar, image and file uploads. It has
    // to exist even in the test of unknown ids, or the upload would fail before the server could
    // refuse it.
    QString filePath;
};

// Builds one row per operation, all expecting the same outcome `http`; exceptions are put in
// afterwards with `withMapped`. The lambdas capture `ids` by copy because the rows are returned
// and may outlive the caller's object. The table includes calls such as `deleteAccount` and
// `leaveRoom`, so run it only with a client that should be refused: with a valid session they
// would take effect and spoil the rows after them.
std::vector<RefusalRow> signedInOperations(const Ids& ids, const char* http) {
    const QString status = QLatin1String(http);
    return {
        {"deleteAccount", [](const ApiClient& a) { return settled(a.deleteAccount()); }, status},
        {"updateProfile", [](const ApiClient& a) { return settled(a.updateProfile(QStringLiteral("N"))); },
         status},
        {"uploadAvatar",
         [ids](const ApiClient& a) { return settled(a.uploadAvatar(ids.filePath, "image/png")); }, status},
        {"deleteAvatar", [](const ApiClient& a) { return settled(a.deleteAvatar()); }, status},
        {"getRecoveryEmail", [](const ApiClient& a) { return settled(a.getRecoveryEmail()); }, status},
        {"setRecoveryEmail", [](const ApiClient& a) { return settled(a.setRecoveryEmail("a@b.org")); },
         status},
        {"verifyRecoveryEmail", [](const ApiClient& a) { return settled(a.verifyRecoveryEmail("123456")); },
         status},
        {"deleteRecoveryEmail", [](const ApiClient& a) { return settled(a.deleteRecoveryEmail()); }, status},
        {"listMyDevices", [](const ApiClient& a) { return settled(a.listMyDevices()); }, status},
        {"revokeDevice", [ids](const ApiClient& a) { return settled(a.revokeDevice(ids.deviceId)); }, status},
        {"setPreviewMode", [](const ApiClient& a) { return settled(a.setPreviewMode("off")); }, status},
        {"putSigningKey", [](const ApiClient& a) { return settled(a.putSigningKey("a2V5")); }, status},
        {"activeRotation", [](const ApiClient& a) { return settled(a.activeRotation()); }, status},
        {"startRotation", [](const ApiClient& a) { return settled(a.startRotation("a2V5", {})); }, status},
        {"rotationOtp",
         [ids](const ApiClient& a) { return settled(a.rotationOtp(ids.rotationId, "123456")); }, status},
        {"rotationClaim", [ids](const ApiClient& a) { return settled(a.rotationClaim(ids.rotationId)); },
         status},
        {"linkCodeChallenge", [](const ApiClient& a) { return settled(a.linkCodeChallenge()); }, status},
        {"createLinkCode", [](const ApiClient& a) { return settled(a.createLinkCode()); }, status},
        {"uploadLinkBackup", [](const ApiClient& a) { return settled(a.uploadLinkBackup(kBlob)); }, status},
        {"downloadLinkBackup", [](const ApiClient& a) { return settled(a.downloadLinkBackup()); }, status},
        {"deleteLinkBackup", [](const ApiClient& a) { return settled(a.deleteLinkBackup()); }, status},
        {"coldBackupStatus", [](const ApiClient& a) { return settled(a.coldBackupStatus()); }, status},
        {"uploadColdBackup", [](const ApiClient& a) { return settled(a.uploadColdBackup(kBlob, 0)); },
         status},
        {"downloadColdBackup", [](const ApiClient& a) { return settled(a.downloadColdBackup()); }, status},
        {"deleteColdBackup", [](const ApiClient& a) { return settled(a.deleteColdBackup()); }, status},
        {"getApproval", [ids](const ApiClient& a) { return settled(a.getApproval(ids.approvalId)); }, status},
        {"decideApproval",
         [ids](const ApiClient& a) { return settled(a.decideApproval(ids.approvalId, true, "c2ln")); },
         status},
        {"revokeApproval", [ids](const ApiClient& a) { return settled(a.revokeApproval(ids.approvalId)); },
         status},
        {"resolveBindCode", [ids](const ApiClient& a) { return settled(a.resolveBindCode(ids.bindCode)); },
         status},
        {"acceptBinding",
         [ids](const ApiClient& a) { return settled(a.acceptBinding(ids.bindingId, "c2ln")); }, status},
        {"myBindings", [](const ApiClient& a) { return settled(a.myBindings()); }, status},
        {"revokeBinding", [ids](const ApiClient& a) { return settled(a.revokeBinding(ids.bindingId)); },
         status},
        {"listRooms", [](const ApiClient& a) { return settled(a.listRooms()); }, status},
        {"createRoom", [](const ApiClient& a) { return settled(a.createRoom("R")); }, status},
        {"renameRoom", [ids](const ApiClient& a) { return settled(a.renameRoom(ids.roomId, "R")); }, status},
        {"leaveRoom", [ids](const ApiClient& a) { return settled(a.leaveRoom(ids.roomId)); }, status},
        {"setRoomMuted", [ids](const ApiClient& a) { return settled(a.setRoomMuted(ids.roomId, true)); },
         status},
        {"setRoomNickname", [ids](const ApiClient& a) { return settled(a.setRoomNickname(ids.roomId, "N")); },
         status},
        {"removeMember",
         [ids](const ApiClient& a) { return settled(a.removeMember(ids.roomId, ids.userId)); }, status},
        {"listMessages", [ids](const ApiClient& a) { return settled(a.listMessages(ids.roomId, 0)); },
         status},
        {"pinMessage", [ids](const ApiClient& a) { return settled(a.pinMessage(ids.roomId, 1)); }, status},
        {"unpinMessage", [ids](const ApiClient& a) { return settled(a.unpinMessage(ids.roomId)); }, status},
        {"createInvite", [ids](const ApiClient& a) { return settled(a.createInvite(ids.roomId, false, 1)); },
         status},
        {"listInvites", [ids](const ApiClient& a) { return settled(a.listInvites(ids.roomId)); }, status},
        {"revokeInvite",
         [ids](const ApiClient& a) { return settled(a.revokeInvite(ids.roomId, ids.inviteId)); }, status},
        {"inviteJoinedRoomId",
         [ids](const ApiClient& a) { return settled(a.inviteJoinedRoomId(ids.inviteCode)); }, status},
        {"joinRoom", [ids](const ApiClient& a) { return settled(a.joinRoom(ids.inviteCode)); }, status},
        {"presignUpload",
         [ids](const ApiClient& a) { return settled(a.presignUpload(ids.roomId, "image/png", 3)); }, status},
        {"presignDownload",
         [ids](const ApiClient& a) {
             // The path has the shape the server gives to uploads, "/uploads/", the room id and a
             // file name, but no file x.png is ever uploaded.
             return settled(a.presignDownload("/uploads/" + ids.roomId + "/x.png"));
         },
         status},
        {"uploadImage",
         [ids](const ApiClient& a) { return settled(a.uploadImage(ids.roomId, ids.filePath, "image/png")); },
         status},
        {"uploadFile",
         [ids](const ApiClient& a) { return settled(a.uploadFile(ids.roomId, ids.filePath, "image/png")); },
         status},
        {"listJoinRequests", [ids](const ApiClient& a) { return settled(a.listJoinRequests(ids.roomId)); },
         status},
        {"bootstrapJoinRequests",
         [ids](const ApiClient& a) { return settled(a.bootstrapJoinRequests("a3A=", {ids.roomId})); },
         status},
        {"getJoinRequest", [ids](const ApiClient& a) { return settled(a.getJoinRequest(ids.joinRequestId)); },
         status},
        {"claimJoinRequest",
         [ids](const ApiClient& a) { return settled(a.claimJoinRequest(ids.joinRequestId)); }, status},
        {"completeJoinRequest",
         [ids](const ApiClient& a) {
             // The fixture's helpers are called by their qualified name because this is a free
             // function, not a test body that inherits them.
             return settled(a.completeJoinRequest(
                 ids.joinRequestId, ApiContractTest::admissionCommit(ids.clientMsgId, "c"), 0, "dw=="));
         },
         status},
        {"rejectJoinRequest",
         [ids](const ApiClient& a) { return settled(a.rejectJoinRequest(ids.joinRequestId)); }, status},
        {"ackJoinRequest", [ids](const ApiClient& a) { return settled(a.ackJoinRequest(ids.joinRequestId)); },
         status},
        {"abandonJoinRequest",
         [ids](const ApiClient& a) { return settled(a.abandonJoinRequest(ids.joinRequestId)); }, status},
        {"resolveJoinRequest",
         [ids](const ApiClient& a) { return settled(a.resolveJoinRequest(ids.joinRequestId)); }, status},
        {"relayCommit",
         [ids](const ApiClient& a) {
             // With the same `ids`, this sends the client id that `completeJoinRequest` above also
             // sent. That is harmless as long as both are refused, but an accepted commit would
             // make the second one a repeat.
             return settled(
                 a.relayCommit(ids.roomId, ids.clientMsgId, ApiContractTest::mlsEnvelope("c", "none"), 0));
         },
         status},
        {"commitSeqByClientId",
         [ids](const ApiClient& a) { return settled(a.commitSeqByClientId(ids.roomId, ids.clientMsgId)); },
         status},
        {"deviceKeys", [ids](const ApiClient& a) { return settled(a.deviceKeys(ids.userId)); }, status},
    };
}

// `rows` with the mapped outcomes put in.
std::vector<RefusalRow> withMapped(std::vector<RefusalRow> rows, const QMap<QString, QString>& mapped) {
    // Rows are matched by their name alone, and a key in `mapped` that matches no row is passed
    // over silently. After renaming an operation in the table, rename it in the map too, or its
    // row goes back to expecting the common status.
    for (RefusalRow& row : rows)
        if (const auto it = mapped.find(QLatin1String(row.name)); it != mapped.end())
            row.expected = *it;
    // `rows` came in by value, so the changes stay in this copy and a table kept by the caller is
    // not altered.
    return rows;
}

// Runs the whole table twice, once with a made-up token and once with no authorization, and
// expects 401 for all but three operations. Afterwards the real accounts check that none of the
// calls had an effect.
TEST_F(RefusalsContract, ABadTokenIsRefusedEverywhereAndOnlyTheProbeHidesIt) {
    // Real things to point at, so that nothing but the token can be what is refused.
    const Account ada = signUp(QStringLiteral("Ada"));
    const Account bea = signUp(QStringLiteral("Bea"));
    // In this mls10 room, Bea's join with a key package answers with a join request instead of
    // ending there. The request stays open, which gives the join request operations a real id to
    // aim at.
    const QJsonObject room = runTask(ada.api.createRoom(QStringLiteral("R"), QStringLiteral("mls10")));
    const QJsonObject invite = runTask(ada.api.createInvite(room.value("id").toString(), false, 5));
    const QString joinRequestId = runTask(bea.api.joinRoom(invite.value("code").toString(), b64("kp")))
                                      ->joinRequest->value("id")
                                      .toString();
    // The values follow the field order of `Ids`. User and device are Bea's while the room is
    // Ada's, so `removeMember` and `revokeDevice` point at someone other than the room's owner.
    // The approval and the binding are made directly on the test server, since no client call in
    // this test creates them.
    const Ids ids{room.value("id").toString(),
                  bea.userId(),
                  bea.deviceId(),
                  invite.value("id").toString(),
                  invite.value("code").toString(),
                  joinRequestId,
                  newId(),
                  newId(),
                  server().createApproval(room.value("id").toString(), ada.userId(), "{}"),
                  server().offerBinding(QString()).bindingId,
                  QStringLiteral("abcdefgh"),
                  file("a.png", "png")};

    // The probe answers nothing for every error, so that the caller falls back to joining. The
    // presigned paths do not exist on this server at all: their 404 comes before any token check.
    const std::vector<RefusalRow> rows =
        withMapped(signedInOperations(ids, "HttpError 401"),
                   {{"inviteJoinedRoomId", "none"}, {"presignUpload", "none"}, {"presignDownload", "none"}});
    // This client differs from Ada's and Bea's only in its token, so the ids that work for them
    // are refused here because of the token.
    const ApiClient stale = clientWithToken(QStringLiteral("not-a-token"));
    expectRows(stale, rows);
    // Without any authorization at all, the same.
    expectRows(ApiClient(), rows);

    // Nothing was done in the name of the bad token.
    EXPECT_EQ(runTask(ada.api.listRooms()).rooms.size(), 1);
    // Still pending means that none of the claim, complete, reject or abandon calls went through.
    // That Bea's session can ask at all also shows that `revokeDevice`, which was aimed at her
    // device, did nothing.
    EXPECT_EQ(runTask(bea.api.getJoinRequest(joinRequestId))->value("status").toString(), "pending");
    // Ada's session answering here, with her one device still listed, shows that her account
    // outlived the `deleteAccount` row.
    EXPECT_EQ(runTask(ada.api.listMyDevices()).size(), 1);
}

// Eve has a valid session but is never let into the room, so the refusals turn from 401 to 403.
// Everything she aims at really exists, because an unknown id would give 404 or an empty result
// instead, as the next test shows.
TEST_F(RefusalsContract, AUserOutsideTheRoomIsRefusedItsRoomsThings) {
    const Account ada = signUp(QStringLiteral("Ada"));
    const Account bea = signUp(QStringLiteral("Bea"));
    // Eve signs up but gets no invite. Bea cannot take her part, because her pending join request
    // gives her a claim to some of the things tried below.
    const Account eve = signUp(QStringLiteral("Eve"));
    const QString roomId =
        runTask(ada.api.createRoom(QStringLiteral("R"), QStringLiteral("mls10"))).value("id").toString();
    const QJsonObject invite = runTask(ada.api.createInvite(roomId, false, 5));
    // Bea's request is left pending, so that the rows below meet one that could still be claimed,
    // completed or rejected.
    const QString joinRequestId = runTask(bea.api.joinRoom(invite.value("code").toString(), b64("kp")))
                                      ->joinRequest->value("id")
                                      .toString();
    const QString approvalId = server().createApproval(roomId, ada.userId(), "{}");
    const QString path = file("a.png", "png");
    // Kept in a variable because the `commitSeqByClientId` row asks for this very commit. For an
    // id without a commit the client gives "none", which would hide the refusal.
    const QString commitId = newId();
    // The commit is accepted on 0, and the rows below that send a commit pass 1. Eve's commits
    // therefore carry the number that follows, and a conflict over an outdated one cannot stand in
    // for the 403.
    ASSERT_TRUE(runTask(ada.api.relayCommit(roomId, commitId, mlsEnvelope("c", "none"), 0)).has_value());

    // Written out instead of using `signedInOperations`, because operations that need no room,
    // such as `createRoom` or `listRooms`, would succeed for Eve. Capturing by reference is
    // enough, as the rows are used up inside this test.
    const std::vector<RefusalRow> rows = {
        {"renameRoom", [&](const ApiClient& a) { return settled(a.renameRoom(roomId, "R")); },
         "HttpError 403"},
        {"leaveRoom", [&](const ApiClient& a) { return settled(a.leaveRoom(roomId)); }, "HttpError 403"},
        {"setRoomMuted", [&](const ApiClient& a) { return settled(a.setRoomMuted(roomId, true)); },
         "HttpError 403"},
        {"setRoomNickname", [&](const ApiClient& a) { return settled(a.setRoomNickname(roomId, "N")); },
         "HttpError 403"},
        {"removeMember", [&](const ApiClient& a) { return settled(a.removeMember(roomId, ada.userId())); },
         "HttpError 403"},
        {"listMessages", [&](const ApiClient& a) { return settled(a.listMessages(roomId, 0)); },
         "HttpError 403"},
        {"pinMessage", [&](const ApiClient& a) { return settled(a.pinMessage(roomId, 1)); }, "HttpError 403"},
        {"unpinMessage", [&](const ApiClient& a) { return settled(a.unpinMessage(roomId)); },
         "HttpError 403"},
        {"createInvite", [&](const ApiClient& a) { return settled(a.createInvite(roomId, false, 1)); },
         "HttpError 403"},
        {"listInvites", [&](const ApiClient& a) { return settled(a.listInvites(roomId)); }, "HttpError 403"},
        {"revokeInvite",
         [&](const ApiClient& a) { return settled(a.revokeInvite(roomId, invite.value("id").toString())); },
         "HttpError 403"},
        {"uploadImage", [&](const ApiClient& a) { return settled(a.uploadImage(roomId, path, "image/png")); },
         "HttpError 403"},
        {"uploadFile", [&](const ApiClient& a) { return settled(a.uploadFile(roomId, path, "image/png")); },
         "HttpError 403"},
        {"listJoinRequests", [&](const ApiClient& a) { return settled(a.listJoinRequests(roomId)); },
         "HttpError 403"},
        {"getJoinRequest", [&](const ApiClient& a) { return settled(a.getJoinRequest(joinRequestId)); },
         "HttpError 403"},
        // The admitter leaves a request it may not claim alone.
        {"claimJoinRequest", [&](const ApiClient& a) { return settled(a.claimJoinRequest(joinRequestId)); },
         "none"},
        {"completeJoinRequest",
         [&](const ApiClient& a) {
             // `newId` runs inside the lambda, so the commit gets its own client id and cannot be
             // taken for a repeat of Ada's `commitId`.
             return settled(a.completeJoinRequest(joinRequestId, admissionCommit(newId(), "c"), 1, "dw=="));
         },
         "HttpError 403"},
        {"rejectJoinRequest", [&](const ApiClient& a) { return settled(a.rejectJoinRequest(joinRequestId)); },
         "HttpError 403"},
        {"ackJoinRequest", [&](const ApiClient& a) { return settled(a.ackJoinRequest(joinRequestId)); },
         "HttpError 403"},
        {"abandonJoinRequest",
         [&](const ApiClient& a) { return settled(a.abandonJoinRequest(joinRequestId)); }, "HttpError 403"},
        {"resolveJoinRequest",
         [&](const ApiClient& a) { return settled(a.resolveJoinRequest(joinRequestId)); }, "HttpError 403"},
        {"relayCommit",
         [&](const ApiClient& a) {
             // Again a fresh client id: sending `commitId` here could be answered as a commit
             // already known instead of being refused.
             return settled(a.relayCommit(roomId, newId(), mlsEnvelope("c", "none"), 1));
         },
         "HttpError 403"},
        {"commitSeqByClientId",
         [&](const ApiClient& a) { return settled(a.commitSeqByClientId(roomId, commitId)); },
         "HttpError 403"},
        {"getApproval", [&](const ApiClient& a) { return settled(a.getApproval(approvalId)); },
         "HttpError 403"},
        {"decideApproval",
         [&](const ApiClient& a) { return settled(a.decideApproval(approvalId, true, "c2ln")); },
         "HttpError 403"},
        {"revokeApproval", [&](const ApiClient& a) { return settled(a.revokeApproval(approvalId)); },
         "HttpError 403"},
    };
    // Only the claim row expects "none". The client maps that refusal to an empty result, so a
    // caller cannot tell from it whether the request is unknown or belongs to a room it is not in.
    expectRows(eve.api, rows);
    // An outsider's join with a device join request of their own files nothing.
    EXPECT_TRUE(runTask(eve.api.bootstrapJoinRequests(b64("kp"), {roomId})).isEmpty());
    // The one message is the commit Ada relayed herself. Had Eve's `relayCommit` or
    // `completeJoinRequest` been stored, there would be more.
    EXPECT_EQ(runTask(ada.api.listMessages(roomId, 0)).size(), 1);
}

// Ada's session is valid and the ids are made up, so what is left to test is how each call reports
// something missing. Reads such as `getJoinRequest` and `commitSeqByClientId` give "none", while
// most calls that change something fail with 404. The split is not the same as for outsiders:
// `getJoinRequest` and `ackJoinRequest` give 403 there and "none" here.
TEST_F(RefusalsContract, UnknownIdsAreAbsentWhereTheClientMapsItAndErrorsElsewhere) {
    const Account ada = signUp(QStringLiteral("Ada"));
    // Filled by position like the struct's other use: the fifth and eleventh values are the invite
    // code and the bind code, which are short texts and not ids. Only the file at the end is real,
    // so the image upload gets as far as the server's check of the room.
    const Ids ids{newId(), newId(), newId(), newId(), QStringLiteral("zzzzzzzz"), newId(),
                  newId(), newId(), newId(), newId(), QStringLiteral("zzzzzzzz"), file("a.png", "png")};
    // Contains only operations that take an id or look for a backup Ada never stored. Those that
    // need neither, such as `listRooms`, have nothing unknown to report. The expected outcome
    // stands in each row because it differs from call to call.
    const std::vector<RefusalRow> unknown = {
        {"revokeDevice", [ids](const ApiClient& a) { return settled(a.revokeDevice(ids.deviceId)); },
         "HttpError 404"},
        {"rotationOtp",
         [ids](const ApiClient& a) { return settled(a.rotationOtp(ids.rotationId, "123456")); },
         "HttpError 404"},
        {"rotationClaim", [ids](const ApiClient& a) { return settled(a.rotationClaim(ids.rotationId)); },
         "HttpError 404"},
        {"downloadLinkBackup", [](const ApiClient& a) { return settled(a.downloadLinkBackup()); }, "none"},
        {"downloadColdBackup", [](const ApiClient& a) { return settled(a.downloadColdBackup()); }, "none"},
        {"getApproval", [ids](const ApiClient& a) { return settled(a.getApproval(ids.approvalId)); },
         "HttpError 404"},
        {"decideApproval",
         [ids](const ApiClient& a) { return settled(a.decideApproval(ids.approvalId, false, "c2ln")); },
         "HttpError 404"},
        {"revokeApproval", [ids](const ApiClient& a) { return settled(a.revokeApproval(ids.approvalId)); },
         "HttpError 404"},
        {"resolveBindCode", [ids](const ApiClient& a) { return settled(a.resolveBindCode(ids.bindCode)); },
         "HttpError 404"},
        {"acceptBinding",
         [ids](const ApiClient& a) { return settled(a.acceptBinding(ids.bindingId, "c2ln")); },
         "HttpError 404"},
        {"revokeBinding", [ids](const ApiClient& a) { return settled(a.revokeBinding(ids.bindingId)); },
         "HttpError 404"},
        {"renameRoom", [ids](const ApiClient& a) { return settled(a.renameRoom(ids.roomId, "R")); },
         "HttpError 404"},
        {"leaveRoom", [ids](const ApiClient& a) { return settled(a.leaveRoom(ids.roomId)); },
         "HttpError 404"},
        {"setRoomMuted", [ids](const ApiClient& a) { return settled(a.setRoomMuted(ids.roomId, true)); },
         "HttpError 404"},
        {"setRoomNickname", [ids](const ApiClient& a) { return settled(a.setRoomNickname(ids.roomId, "N")); },
         "HttpError 404"},
        {"removeMember",
         [ids](const ApiClient& a) { return settled(a.removeMember(ids.roomId, ids.userId)); },
         "HttpError 404"},
        {"listMessages", [ids](const ApiClient& a) { return settled(a.listMessages(ids.roomId, 0)); },
         "HttpError 404"},
        {"pinMessage", [ids](const ApiClient& a) { return settled(a.pinMessage(ids.roomId, 1)); },
         "HttpError 404"},
        {"unpinMessage", [ids](const ApiClient& a) { return settled(a.unpinMessage(ids.roomId)); },
         "HttpError 404"},
        {"createInvite", [ids](const ApiClient& a) { return settled(a.createInvite(ids.roomId, false, 1)); },
         "HttpError 404"},
        {"listInvites", [ids](const ApiClient& a) { return settled(a.listInvites(ids.roomId)); },
         "HttpError 404"},
        {"revokeInvite",
         [ids](const ApiClient& a) { return settled(a.revokeInvite(ids.roomId, ids.inviteId)); },
         "HttpError 404"},
        {"inviteJoinedRoomId",
         [ids](const ApiClient& a) { return settled(a.inviteJoinedRoomId(ids.inviteCode)); }, "none"},
        {"joinRoom", [ids](const ApiClient& a) { return settled(a.joinRoom(ids.inviteCode)); }, "none"},
        {"uploadImage",
         [ids](const ApiClient& a) { return settled(a.uploadImage(ids.roomId, ids.filePath, "image/png")); },
         "HttpError 404"},
        {"presignUpload",
         [ids](const ApiClient& a) { return settled(a.presignUpload(ids.roomId, "image/png", 3)); }, "none"},
        {"presignDownload",
         [ids](const ApiClient& a) {
             // "none" does not come from the unknown room here: the route is missing on this
             // server, so a real room would give the same, as it does in the bad token test.
             return settled(a.presignDownload("/uploads/" + ids.roomId + "/x.png"));
         },
         "none"},
        {"listJoinRequests", [ids](const ApiClient& a) { return settled(a.listJoinRequests(ids.roomId)); },
         "HttpError 404"},
        {"getJoinRequest", [ids](const ApiClient& a) { return settled(a.getJoinRequest(ids.joinRequestId)); },
         "none"},
        {"claimJoinRequest",
         [ids](const ApiClient& a) { return settled(a.claimJoinRequest(ids.joinRequestId)); }, "none"},
        {"completeJoinRequest",
         [ids](const ApiClient& a) {
             // Completing an unknown request is an error, although reading, claiming or
             // acknowledging one gives "none". Whoever completes a request has built a commit for
             // it and must learn that it was not taken. `resolveJoinRequest` goes the other way
             // and reports "done", since a request that is gone needs no more resolving.
             return settled(a.completeJoinRequest(
                 ids.joinRequestId, ApiContractTest::admissionCommit(ids.clientMsgId, "c"), 0, "dw=="));
         },
         "HttpError 404"},
        {"rejectJoinRequest",
         [ids](const ApiClient& a) { return settled(a.rejectJoinRequest(ids.joinRequestId, "x")); },
         "HttpError 404"},
        {"ackJoinRequest", [ids](const ApiClient& a) { return settled(a.ackJoinRequest(ids.joinRequestId)); },
         "none"},
        {"abandonJoinRequest",
         [ids](const ApiClient& a) { return settled(a.abandonJoinRequest(ids.joinRequestId)); },
         "HttpError 404"},
        {"resolveJoinRequest",
         [ids](const ApiClient& a) { return settled(a.resolveJoinRequest(ids.joinRequestId)); }, "done"},
        {"relayCommit",
         [ids](const ApiClient& a) {
             // The same room and client id give 404 here but "none" in `commitSeqByClientId`
             // below: the lookup treats a missing commit as an ordinary answer, the sending does
             // not.
             return settled(
                 a.relayCommit(ids.roomId, ids.clientMsgId, ApiContractTest::mlsEnvelope("c", "none"), 0));
         },
         "HttpError 404"},
        {"commitSeqByClientId",
         [ids](const ApiClient& a) { return settled(a.commitSeqByClientId(ids.roomId, ids.clientMsgId)); },
         "none"},
        {"deviceKeys", [ids](const ApiClient& a) { return settled(a.deviceKeys(ids.userId)); },
         "HttpError 404"},
    };
    // All rows share Ada's one session. A row added to this table must not end it, as a successful
    // `deleteAccount` would, or the others would report 401 instead of their own outcome.
    expectRows(ada.api, unknown);
}

} // namespace
} // namespace zeltavo::test
