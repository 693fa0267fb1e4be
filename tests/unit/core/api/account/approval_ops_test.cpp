/*
 * Checks the calls for approvals and owner bindings: the request each one sends, the text its
 * result gives, and the failures it lets through. The table leans on one rule above all: an
 * approval or binding id must have the full UUID form, or the call ends in FormatError before
 * anything is sent, and such rows therefore expect an empty method, path and body. A bind code is
 * free text instead, so it is percent-encoded into the path and not refused.
 */
#include "api_op_table.h"

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// Contains the letters a to f, which the upper-case row needs: toUpper() has to change the id, and
// the path must then carry it unchanged in that case.
const QString kApproval = QStringLiteral("3f2b8c1e-9d4a-4b7e-8c2f-1a2b3c4d5e6f");
const QString kBinding = QStringLiteral("9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d");
// Built from kApproval when the program starts. Objects of one file are initialized from top to
// bottom, so this has to stay below it.
const QByteArray kApprovalPath = "/v1/approvals/" + kApproval.toLatin1();
// Serves both as the answer and as the expected outcome. That works because it is already compact
// JSON with a single key, so reading and printing it again gives the same text.
const QByteArray kRecord = R"({"status":"pending"})";

// Ids that must never reach a URL: more segments, a query, a fragment, nothing, or not quite a UUID.
QCoro::Task<QString> getBad(const ApiClient& a, const char* id) {
    // The ids fail for different reasons. The one with a query has 36 characters like a real UUID,
    // so a check of the length alone would let it pass; the long one has a single digit too many,
    // 37; the one without dashes has all 32 hex digits but not the form.
    return shown(a.getApproval(QString::fromUtf8(id)));
}

// clang-format off
const OpCase kApprovalCases[] = {
    {"getApproval", [](const ApiClient& a) { return shown(a.getApproval(kApproval)); },
     ok(kRecord), "GET", kApprovalPath, "", kRecord},
    {"getApproval_upperCaseUuid", [](const ApiClient& a) { return shown(a.getApproval(kApproval.toUpper())); },
     ok(kRecord), "GET", "/v1/approvals/" + kApproval.toUpper().toLatin1(), "", kRecord},
    {"getApproval_traversal_sendsNothing", [](const ApiClient& a) { return getBad(a, "../../me/devices"); },
     ok(kRecord), "", "", "", "FormatError"},
    {"getApproval_query_sendsNothing", [](const ApiClient& a) { return getBad(a, "3f2b8c1e-9d4a-4b7e-8c2f-1a2b3c4d?x=1"); },
     ok(kRecord), "", "", "", "FormatError"},
    {"getApproval_empty_sendsNothing", [](const ApiClient& a) { return getBad(a, ""); },
     ok(kRecord), "", "", "", "FormatError"},
    {"getApproval_tooLong_sendsNothing", [](const ApiClient& a) { return getBad(a, "3f2b8c1e-9d4a-4b7e-8c2f-1a2b3c4d5e6f0"); },
     ok(kRecord), "", "", "", "FormatError"},
    {"getApproval_noDashes_sendsNothing", [](const ApiClient& a) { return getBad(a, "3f2b8c1e9d4a4b7e8c2f1a2b3c4d5e6f"); },
     ok(kRecord), "", "", "", "FormatError"},
    {"getApproval_notObject", [](const ApiClient& a) { return shown(a.getApproval(kApproval)); },
     ok(R"(["pending"])"), "GET", kApprovalPath, "", "ResponseFormatError"},
    {"getApproval_404_propagates", [](const ApiClient& a) { return shown(a.getApproval(kApproval)); },
     status(404), "GET", kApprovalPath, "", "HttpError 404"},
    {"decideApproval_grant", [](const ApiClient& a) { return shown(a.decideApproval(kApproval, true, QStringLiteral("c2ln"))); },
     ok(R"({"status":"granted"})"), "POST", kApprovalPath + "/grant", R"({"signature":"c2ln"})", R"({"status":"granted"})"},
    {"decideApproval_deny", [](const ApiClient& a) { return shown(a.decideApproval(kApproval, false, QStringLiteral("c2ln"))); },
     ok(R"({"status":"denied"})"), "POST", kApprovalPath + "/deny", R"({"signature":"c2ln"})", R"({"status":"denied"})"},
    {"decideApproval_badId_sendsNothing", [](const ApiClient& a) { return shown(a.decideApproval(QStringLiteral("x/grant"), false, QStringLiteral("c2ln"))); },
     ok("{}"), "", "", "", "FormatError"},
    {"decideApproval_409_propagates", [](const ApiClient& a) { return shown(a.decideApproval(kApproval, true, QStringLiteral("c2ln"))); },
     status(409, R"({"error":"already_decided"})"), "POST", kApprovalPath + "/grant", R"({"signature":"c2ln"})", "HttpError 409"},
    {"revokeApproval", [](const ApiClient& a) { return shown(a.revokeApproval(kApproval)); },
     status(204), "POST", kApprovalPath + "/revoke", "", "done"},
    {"revokeApproval_badId_sendsNothing", [](const ApiClient& a) { return shown(a.revokeApproval(QStringLiteral("a#b"))); },
     status(204), "", "", "", "FormatError"},

    {"resolveBindCode_encodesCode", [](const ApiClient& a) { return shown(a.resolveBindCode(QStringLiteral("ab/c d?"))); },
     ok(R"({"binding_id":"b"})"), "GET", "/v1/owner-bindings/code/ab%2Fc%20d%3F", "", R"({"binding_id":"b"})"},
    {"resolveBindCode_404_propagates", [](const ApiClient& a) { return shown(a.resolveBindCode(QStringLiteral("abcd2345"))); },
     status(404), "GET", "/v1/owner-bindings/code/abcd2345", "", "HttpError 404"},
    {"acceptBinding", [](const ApiClient& a) { return shown(a.acceptBinding(kBinding, QStringLiteral("c2ln"))); },
     ok(R"({"ok":true})"), "POST", "/v1/owner-bindings",
     R"({"binding_id":")" + kBinding.toLatin1() + R"(","signature":"c2ln"})", R"({"ok":true})"},
    {"acceptBinding_badId_sendsNothing", [](const ApiClient& a) { return shown(a.acceptBinding(QStringLiteral("b1"), QStringLiteral("c2ln"))); },
     ok("{}"), "", "", "", "FormatError"},
    {"acceptBinding_emptyBody", [](const ApiClient& a) { return shown(a.acceptBinding(kBinding, QStringLiteral("c2ln"))); },
     status(201), "POST", "/v1/owner-bindings",
     R"({"binding_id":")" + kBinding.toLatin1() + R"(","signature":"c2ln"})", "ResponseFormatError"},
    {"myBindings_elementsAsReceived", [](const ApiClient& a) { return shown(a.myBindings()); },
     ok(R"({"bindings":[{"id":"b1"},7]})"), "GET", "/v1/owner-bindings/mine", "", R"([{"id":"b1"},7])"},
    {"myBindings_absent_empty", [](const ApiClient& a) { return shown(a.myBindings()); },
     ok("{}"), "GET", "/v1/owner-bindings/mine", "", "[]"},
    {"myBindings_null_empty", [](const ApiClient& a) { return shown(a.myBindings()); },
     ok(R"({"bindings":null})"), "GET", "/v1/owner-bindings/mine", "", "[]"},
    {"myBindings_notList", [](const ApiClient& a) { return shown(a.myBindings()); },
     ok(R"({"bindings":{"id":"b1"}})"), "GET", "/v1/owner-bindings/mine", "", "ResponseFormatError"},
    {"revokeBinding", [](const ApiClient& a) { return shown(a.revokeBinding(kBinding)); },
     status(204), "DELETE", "/v1/owner-bindings/" + kBinding.toLatin1(), "", "done"},
    {"revokeBinding_badId_sendsNothing", [](const ApiClient& a) { return shown(a.revokeBinding(QStringLiteral("mine"))); },
     status(204), "", "", "", "FormatError"},
};
// clang-format on

class ApprovalOps : public OpTableTest {};

} // namespace

// decideApproval turns its flag into the end of the path, true into /grant and false into /deny,
// with the same body for both. myBindings treats a missing or null list as empty and keeps
// elements of any kind, such as the 7, but fails if "bindings" is an object. acceptBinding checks
// its id although it travels in the body and not in the path.
TEST_P(ApprovalOps, SendsTheRowAndGivesItsOutcome) {
    runRow();
}
// Each row becomes a test of its own, so one failing row does not stop those after it.
INSTANTIATE_TEST_SUITE_P(Table, ApprovalOps, ::testing::ValuesIn(kApprovalCases), caseName);
