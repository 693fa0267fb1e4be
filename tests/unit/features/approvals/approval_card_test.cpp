/*
 * Tests the approval card on two levels: the free functions that compare a server record with the
 * canonical request a message carries, and the controller that loads the record, signs, decides
 * and revokes. Controller tests build a CardFixture, whose Gates stand in for the network and the
 * signer: a load or decision queues a promise, and the test answers or refuses it when it likes,
 * which fixes the order of events. Results are mostly read after waitUntil or processEvents,
 * because answers reach the controller through the event loop.
 */
#include "core/api/http_client.h"
#include "core/config.h"
#include "core/l10n/locale_controller.h"
#include "data/chat_repository/chat_repository.h"
#include "features/approvals/approval_card_controller.h"
#include "features/approvals/approval_rules.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "offline_container.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFuture>
#include <QJsonDocument>
#include <QPromise>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <deque>
#include <memory>

using namespace zeltavo;
using zeltavo::test::runTask;
using zeltavo::test::waitUntil;

namespace {

// The ids differ from one another so that a mix-up shows: agent serves as the wrong room, and me
// as the wrong requester, in the cases of a record that does not match. me and myDevice are also
// the session and the signer.
const QString roomId = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString agent = QStringLiteral("22222222-2222-4222-8222-222222222222");
const QString approvalId = QStringLiteral("33333333-3333-4333-8333-333333333333");
const QString me = QStringLiteral("00000000-0000-4000-8000-000000000001");
const QString myDevice = QStringLiteral("00000000-0000-4000-8000-000000000002");

// Its room_id and requester differ from those in recordFor, yet the plain record is verified: room
// and requester are checked against what the caller passes, not against these two keys. The exact
// bytes count, not just the values, since the fingerprint is taken over them.
const QByteArray canonJson =
    R"({"v":1,"action":"room.invite.create","target":"room:abc","requester":"agent","room_id":"r","max_uses":3,"nonce":"n"})";

QString b64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}
// A SHA-256 hash has 32 bytes, so this text is 44 characters with one = at the end; the unpadded
// case removes that character and must be refused.
QString fingerprintOf(const QByteArray& bytes) {
    return b64(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

// Takes only the fingerprint from canonical; action, target_ref and max_uses are fixed to fit
// canonJson. For other canonical bytes a caller must change those fields too if they differ.
QJsonObject recordFor(const QByteArray& canonical, const QString& status = QStringLiteral("pending")) {
    QJsonObject r;
    r.insert(QStringLiteral("id"), approvalId);
    r.insert(QStringLiteral("room_id"), roomId);
    r.insert(QStringLiteral("requester_user_id"), agent);
    r.insert(QStringLiteral("fingerprint"), fingerprintOf(canonical));
    r.insert(QStringLiteral("action"), QStringLiteral("room.invite.create"));
    r.insert(QStringLiteral("max_uses"), 3);
    r.insert(QStringLiteral("target_ref"), QStringLiteral("room:abc"));
    r.insert(QStringLiteral("status"), status);
    r.insert(QStringLiteral("used"), 0);
    r.insert(QStringLiteral("challenge"), b64("challenge-bytes"));
    return r;
}

// Undefined removes the key and Null stores a null, so tests can tell an absent field from an
// empty one. The object is taken by value, so the caller's record stays as it was.
QJsonObject withValue(QJsonObject o, const char* key, const QJsonValue& value) {
    if (value.isUndefined())
        o.remove(QLatin1String(key));
    else
        o.insert(QLatin1String(key), value);
    return o;
}

// QJsonObject writes its keys in sorted order, so the result differs from canonJson in more than
// the one key. The fingerprint must be taken from the bytes returned here.
QByteArray canonWith(const char* key, const QJsonValue& value) {
    QJsonObject o = QJsonDocument::fromJson(canonJson).object();
    o = withValue(o, key, value);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

TEST(ApprovalRules, TheRecordMustMatchTheCanonicalRequestTheMessageCarries) {
    const CanonicalRequest canon = canonicalRequestOf(b64(canonJson));
    ASSERT_TRUE(canon.valid);
    const QJsonObject good = recordFor(canonJson);
    const struct {
        const char* what;
        QJsonObject record;
        bool verified;
    } cases[] = {
        {"matching", good, true},
        {"other fingerprint", withValue(good, "fingerprint", fingerprintOf("x")), false},
        {"fingerprint unpadded", withValue(good, "fingerprint", fingerprintOf(canonJson).remove(u'=')),
         false},
        {"no fingerprint", withValue(good, "fingerprint", QJsonValue::Undefined), false},
        {"fingerprint not text", withValue(good, "fingerprint", 5), false},
        {"other action", withValue(good, "action", QStringLiteral("room.pin.set")), false},
        {"other max_uses", withValue(good, "max_uses", 4), false},
        {"max_uses as text", withValue(good, "max_uses", QStringLiteral("3")), false},
        {"other target", withValue(good, "target_ref", QStringLiteral("room:xyz")), false},
        {"target as list", withValue(good, "target_ref", QJsonArray{QStringLiteral("room:abc")}), false},
        {"other room", withValue(good, "room_id", agent), false},
        {"other requester", withValue(good, "requester_user_id", me), false},
        {"requester not text", withValue(good, "requester_user_id", 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(approvalVerified(canon, c.record, roomId, agent), c.verified);
    }

    // Absent equals null on both sides; a list or an object never matches, not even itself.
    const QByteArray noTarget = canonWith("target", QJsonValue::Undefined);
    const QJsonObject nullTarget = withValue(withValue(recordFor(noTarget), "target_ref", QJsonValue::Null),
                                             "fingerprint", fingerprintOf(noTarget));
    EXPECT_TRUE(approvalMatchesRecord(canonicalRequestOf(b64(noTarget)), nullTarget));
    EXPECT_TRUE(approvalMatchesRecord(canonicalRequestOf(b64(noTarget)),
                                      withValue(nullTarget, "target_ref", QJsonValue::Undefined)));
    const QByteArray objectTarget = canonWith("target", QJsonObject{{QStringLiteral("a"), 1}});
    // The record holds the same object and the right fingerprint, so the refusal comes from the
    // kind of value alone.
    EXPECT_FALSE(
        approvalMatchesRecord(canonicalRequestOf(b64(objectTarget)),
                              withValue(withValue(good, "target_ref", QJsonObject{{QStringLiteral("a"), 1}}),
                                        "fingerprint", fingerprintOf(objectTarget))));
}

TEST(ApprovalRules, OnlyAStrictBase64ObjectOfVersionOneIsAValidRequest) {
    // valid and digest are apart because they fail at different points: strict base64 gives a
    // digest, even of "not json", while valid also needs an object whose v is the number 1. In the
    // case past a group, seven bytes make ten characters without padding and three more make 13,
    // one over a multiple of four, which base64 cannot have.
    const struct {
        const char* what;
        QJsonValue canon;
        bool valid;
        bool digest;
    } cases[] = {
        {"object v 1", b64(canonJson), true, true},
        {"v 1.0", b64(R"({"v":1.0})"), true, true},
        {"v 2", b64(R"({"v":2})"), false, true},
        {"v as text", b64(R"({"v":"1"})"), false, true},
        {"no v", b64(R"({"action":"x"})"), false, true},
        {"a list", b64(R"([1])"), false, true},
        {"not JSON", b64("not json"), false, true},
        {"url alphabet", QStringLiteral("-_-_"), false, false},
        {"white space", QStringLiteral("eyJ2 IjoxfQ=="), false, false},
        {"padding inside", QStringLiteral("eyJ2=IjoxfQ=="), false, false},
        {"a lone character past a group", b64(R"({"v":1})").remove(u'=') + QStringLiteral("AAA"), false,
         false},
        {"not text", QJsonValue(12), false, false},
        {"absent", QJsonValue(QJsonValue::Undefined), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CanonicalRequest r = canonicalRequestOf(c.canon);
        EXPECT_EQ(r.valid, c.valid);
        EXPECT_EQ(r.digest.has_value(), c.digest);
    }
    // The digest is over the decoded bytes, whatever they are.
    EXPECT_EQ(canonicalRequestOf(b64("not json")).digest,
              QCryptographicHash::hash("not json", QCryptographicHash::Sha256));
}

TEST(ApprovalRules, UnknownKeysActionsCountsAndExpiry) {
    EXPECT_FALSE(approvalHasUnknownKeys(canonicalRequestOf(b64(canonJson))));
    EXPECT_TRUE(approvalHasUnknownKeys(canonicalRequestOf(b64(canonWith("scope", QStringLiteral("all"))))));
    // Version 2 is not a valid request, so its extra key is not reported as unknown.
    EXPECT_FALSE(approvalHasUnknownKeys(canonicalRequestOf(b64(R"({"v":2,"scope":1})"))));

    const CanonicalRequest none = canonicalRequestOf(QJsonValue());
    // The action in the canonical request decides, and the record's is used when the request has
    // none. The number 5 is present but no text, so it reads as an outside action.
    const struct {
        QByteArray canon;
        std::optional<QJsonObject> record;
        const char* key;
    } actions[] = {
        {canonJson, std::nullopt, "approvalActionInvite"},
        {canonWith("action", QStringLiteral("room.pin.set")), std::nullopt, "approvalActionPin"},
        {canonWith("action", QStringLiteral("mail.send")), std::nullopt, "approvalActionOutside"},
        {canonWith("action", QJsonValue::Undefined),
         QJsonObject{{QStringLiteral("action"), QStringLiteral("room.pin.set")}}, "approvalActionPin"},
        {canonWith("action", 5), std::nullopt, "approvalActionOutside"},
    };
    for (const auto& a : actions) {
        SCOPED_TRACE(a.key);
        EXPECT_EQ(approvalActionKey(canonicalRequestOf(b64(a.canon)), a.record), QLatin1String(a.key));
    }
    // With no readable request at all the record's action is used as well.
    EXPECT_EQ(approvalActionKey(
                  none, QJsonObject{{QStringLiteral("action"), QStringLiteral("room.invite.create")}}),
              QStringLiteral("approvalActionInvite"));

    EXPECT_EQ(approvalCountText(QJsonValue(2)), QStringLiteral("2"));
    EXPECT_EQ(approvalCountText(QJsonValue(QJsonValue::Undefined)), QStringLiteral("—"));
    EXPECT_EQ(approvalCountText(QJsonValue(QStringLiteral("2"))), QStringLiteral("—"));

    const QTimeZone utc = QTimeZone::utc();
    EXPECT_EQ(approvalExpiryText(QStringLiteral("2026-03-04T17:05:00Z"), QStringLiteral("en_US"), utc),
              QStringLiteral("3/4 17:05"));
    // Tokyo is nine hours ahead of UTC, so 17:05 on 4 March becomes 02:05 on the 5th: the date
    // must be taken after the shift, not before.
    EXPECT_EQ(approvalExpiryText(QStringLiteral("2026-03-04T17:05:00Z"), QStringLiteral("en_US"),
                                 QTimeZone("Asia/Tokyo")),
              QStringLiteral("3/5 02:05"));
    EXPECT_EQ(approvalExpiryText(QStringLiteral("soon"), QStringLiteral("en_US"), utc), QStringLiteral("—"));
    EXPECT_EQ(approvalExpiryText(QJsonValue(17), QStringLiteral("en_US"), utc), QStringLiteral("—"));
}

TEST(ApprovalRules, FooterAndDecisionErrors) {
    using F = ApprovalFooter;
    const struct {
        const char* status;
        bool mine, loading, unknown, signerIsMe;
        ApprovalFooter footer;
    } cases[] = {
        {"pending", false, false, false, false, {F::buttons, {}, false, false}},
        {"pending",
         true,
         false,
         false,
         false,
         {F::status, QStringLiteral("approvalTapToSign"), false, false}},
        {"pending",
         false,
         true,
         false,
         false,
         {F::status, QStringLiteral("approvalTapToSign"), false, false}},
        {"pending", false, false, true, false, {F::needsUpdate, {}, false, false}},
        {"granted",
         false,
         false,
         true,
         false,
         {F::status, QStringLiteral("approvalStatusGranted"), true, false}},
        {"granted",
         false,
         false,
         false,
         true,
         {F::status, QStringLiteral("approvalStatusGranted"), true, true}},
        {"denied",
         false,
         false,
         false,
         false,
         {F::status, QStringLiteral("approvalStatusDenied"), false, false}},
        {"expired",
         false,
         false,
         false,
         false,
         {F::status, QStringLiteral("approvalStatusExpired"), false, false}},
        {"revoked",
         false,
         false,
         false,
         true,
         {F::status, QStringLiteral("approvalStatusRevoked"), false, false}},
        {"odd", false, false, false, false, {F::status, QStringLiteral("approvalTapToSign"), false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(approvalFooterFor(QLatin1String(c.status), c.mine, c.loading, c.unknown, c.signerIsMe),
                  c.footer);
    }
    // 403 and 422 share a text and 410 has its own. A 409, a timeout that carries no HTTP status
    // and an exception of another kind all end in the general failure.
    const struct {
        std::exception_ptr error;
        const char* key;
    } errors[] = {
        {std::make_exception_ptr(HttpError(403, {}, {})), "approvalNotQualified"},
        {std::make_exception_ptr(HttpError(422, {}, {})), "approvalNotQualified"},
        {std::make_exception_ptr(HttpError(410, {}, {})), "approvalStatusExpired"},
        {std::make_exception_ptr(HttpError(409, {}, {})), "approvalFailed"},
        {std::make_exception_ptr(HttpError(HttpFailure::Timeout, QStringLiteral("slow"))), "approvalFailed"},
        {std::make_exception_ptr(std::runtime_error("x")), "approvalFailed"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.key);
        EXPECT_EQ(approvalDecideErrorKey(e.error), QLatin1String(e.key));
    }
}

// Server answers the test settles by hand, in the order it picks.
struct Gates {
    // One promise per hook call, in call order, so back() is the newest load and an index picks an
    // older one. The fixture's cards share them.
    std::deque<std::shared_ptr<QPromise<QJsonObject>>> fetches;
    std::deque<std::shared_ptr<QPromise<QJsonObject>>> decisions;
    QList<bool> forced;
    QList<QByteArray> signedBytes;
    // When false the sign hook returns no signature, as on a device that cannot sign. It is read
    // at each call.
    bool signs = true;

    // The promise is taken by value, so the coroutine keeps it alive while it waits. After refuse,
    // the co_await throws the stored exception, which reaches the controller as a failed request.
    static QCoro::Task<QJsonObject> wait(std::shared_ptr<QPromise<QJsonObject>> p) {
        QFuture<QJsonObject> f = p->future();
        const QJsonObject r = co_await f;
        co_return r;
    }
    static std::shared_ptr<QPromise<QJsonObject>> fresh() {
        auto p = std::make_shared<QPromise<QJsonObject>>();
        p->start();
        return p;
    }
    // The hooks hold a pointer to this Gates, so it must outlive each card that uses them; the
    // tests declare the fixture first and the cards after it.
    ApprovalCardController::Hooks hooks() {
        ApprovalCardController::Hooks h;
        h.fetch = [this](QString, bool force) {
            forced.append(force);
            // Queued before the first wait, so the promise is there as soon as the controller has
            // called the hook, and a test can answer it right after card() returns.
            fetches.push_back(fresh());
            return wait(fetches.back());
        };
        h.decide = [this](QString, bool, QString) {
            decisions.push_back(fresh());
            return wait(decisions.back());
        };
        // This lambda is a coroutine itself. Its captured pointer lives in the lambda and not in
        // the coroutine's frame, so the lambda must still exist whenever the body runs; with no
        // wait in it, the body does not come back later.
        h.sign = [this](QByteArray bytes) -> QCoro::Task<std::optional<QString>> {
            signedBytes.append(bytes);
            if (!signs)
                co_return std::nullopt;
            co_return QStringLiteral("c2lnbmF0dXJl");
        };
        h.revoke = [](QString) -> QCoro::Task<> { co_return; };
        h.confirmRevoke = []() -> QCoro::Task<bool> { co_return true; };
        h.signer = [] { return std::optional<std::pair<QString, QString>>({me, myDevice}); };
        h.locale = QStringLiteral("en_US");
        h.zone = QTimeZone::utc();
        return h;
    }
    static void answer(std::shared_ptr<QPromise<QJsonObject>> p, const QJsonObject& r) {
        p->addResult(r);
        p->finish();
    }
    static void refuse(std::shared_ptr<QPromise<QJsonObject>> p, std::exception_ptr e) {
        p->setException(e);
        p->finish();
    }
};

const Session mina(me, myDevice, QStringLiteral("mina"), QStringLiteral("token"));

struct CardFixture {
    CardFixture() {
        QObject::connect(&navigator, &Navigator::snackRequested,
                         [this](const QString& t) { snacks.append(t); });
    }
    // The hooks go in first, because the fetch hook has already been called for the first load
    // when card returns. Passing true for mine makes it the requester's own card, which gets no
    // buttons.
    std::unique_ptr<ApprovalCardController> card(const QByteArray& canonical = canonJson, bool mine = false) {
        auto c = std::make_unique<ApprovalCardController>();
        c->setHooks(gates.hooks());
        c->setRoot(root.get());
        QJsonObject payload{{QStringLiteral("type"), QStringLiteral("approval_request")},
                            {QStringLiteral("approval_id"), approvalId},
                            {QStringLiteral("canon"), b64(canonical)},
                            {QStringLiteral("text"), QStringLiteral("May I invite Bo?")}};
        c->setMessage(roomId, agent, payload, mine);
        return c;
    }
    QString text(const char* key) const {
        return providers->locale().catalog().message(QString::fromLatin1(key)).value_or(QString());
    }
    Gates gates;
    // Declared before the references below, which point into it, and after gates, so that gates is
    // destroyed last.
    zeltavo::test::OfflineContainer container{mina};
    std::unique_ptr<Providers>& providers = container.providers;
    Navigator& navigator = container.navigator;
    std::unique_ptr<RootController>& root = container.root;
    QStringList snacks;
};

TEST(ApprovalCard, ShowsTheCardWhileLoadingAndOnlyTheTextWhenTheRecordDoesNotMatch) {
    CardFixture f;
    auto matching = f.card();
    EXPECT_TRUE(matching->showCard());
    EXPECT_EQ(matching->footer(), QStringLiteral("status")); // no buttons while loading
    ASSERT_EQ(f.gates.fetches.size(), 1u);
    EXPECT_FALSE(f.gates.forced.front());
    Gates::answer(f.gates.fetches.back(), recordFor(canonJson));
    ASSERT_TRUE(waitUntil([&] { return !matching->loading(); }));
    EXPECT_TRUE(matching->showCard());
    EXPECT_EQ(matching->footer(), QStringLiteral("buttons"));
    EXPECT_EQ(matching->usedText(), QStringLiteral("0"));
    EXPECT_EQ(matching->expiryText(), QStringLiteral("—"));

    auto other = f.card();
    // Nine uses in the record against three in the message: the card hides what it cannot confirm
    // and shows the message's own text instead.
    Gates::answer(f.gates.fetches.back(), withValue(recordFor(canonJson), "max_uses", 9));
    ASSERT_TRUE(waitUntil([&] { return !other->loading(); }));
    EXPECT_FALSE(other->showCard());
    EXPECT_EQ(other->fallbackText(), QStringLiteral("May I invite Bo?"));

    // A failed load with no record shows the text too.
    auto failing = f.card();
    Gates::refuse(f.gates.fetches.back(), std::make_exception_ptr(HttpError(500, {}, {})));
    ASSERT_TRUE(waitUntil([&] { return !failing->loading(); }));
    EXPECT_FALSE(failing->showCard());

    // Unknown keys: the card, but no buttons while pending.
    const QByteArray newer = canonWith("scope", QStringLiteral("all"));
    auto update = f.card(newer);
    Gates::answer(f.gates.fetches.back(), withValue(recordFor(newer), "fingerprint", fingerprintOf(newer)));
    ASSERT_TRUE(waitUntil([&] { return !update->loading(); }));
    EXPECT_TRUE(update->showCard());
    EXPECT_EQ(update->footer(), QStringLiteral("needsUpdate"));

    // The requester's own device signs nothing.
    auto own = f.card(canonJson, true);
    Gates::answer(f.gates.fetches.back(), recordFor(canonJson));
    ASSERT_TRUE(waitUntil([&] { return !own->loading(); }));
    EXPECT_EQ(own->footer(), QStringLiteral("status"));
    EXPECT_EQ(own->statusKey(), QStringLiteral("approvalTapToSign"));
}

TEST(ApprovalCard, ADoublePressSendsOneDecisionSignedOverTheGrantBytes) {
    CardFixture f;
    auto card = f.card();
    Gates::answer(f.gates.fetches.back(), recordFor(canonJson));
    ASSERT_TRUE(waitUntil([&] { return card->footer() == QStringLiteral("buttons"); }));
    // The three calls follow one another with no wait between them, so the first must have set
    // busy by itself for the other two to be ignored.
    card->approve();
    card->approve();
    card->decline();
    EXPECT_TRUE(card->busy());
    ASSERT_TRUE(waitUntil([&] { return f.gates.decisions.size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.gates.decisions.size(), 1u);
    ASSERT_EQ(f.gates.signedBytes.size(), 1);
    const QByteArray bytes = f.gates.signedBytes.front();
    // The literal must stay split: a hex escape takes as many hex digits as follow, so in one
    // literal the c of challenge would join the \x01. The challenge itself is signed as decoded
    // bytes, not as the base64 text in the record.
    EXPECT_TRUE(bytes.endsWith(QByteArray("\x01") + "challenge-bytes"));
    EXPECT_TRUE(bytes.contains(QCryptographicHash::hash(canonJson, QCryptographicHash::Sha256)));

    QJsonObject granted = recordFor(canonJson, QStringLiteral("granted"));
    // The signer is me, so the granted card offers revoking; a grant by someone else would not.
    granted.insert(QStringLiteral("signer_user_id"), me);
    Gates::answer(f.gates.decisions.back(), granted);
    ASSERT_TRUE(waitUntil([&] { return !card->busy(); }));
    EXPECT_EQ(card->statusKey(), QStringLiteral("approvalStatusGranted"));
    EXPECT_TRUE(card->showRevoke());
    EXPECT_TRUE(f.snacks.isEmpty());
}

TEST(ApprovalCard, ALateLoadNeverBringsTheButtonsBackAfterTheDecision) {
    CardFixture f;
    auto card = f.card();
    Gates::answer(f.gates.fetches.back(), recordFor(canonJson));
    ASSERT_TRUE(waitUntil([&] { return card->footer() == QStringLiteral("buttons"); }));
    // An update event starts a reload that answers only after the decision.
    emit f.providers->repo()->approvalUpdates(approvalId);
    // An update for another approval must not load this card again. The counts below leave no room
    // for it: one load from opening, one from the matching event and two from the last pair make
    // four.
    emit f.providers->repo()->approvalUpdates(QStringLiteral("another-id"));
    ASSERT_TRUE(waitUntil([&] { return f.gates.fetches.size() == 2; }));
    EXPECT_TRUE(f.gates.forced.back());
    auto lateLoad = f.gates.fetches.back();
    card->approve();
    ASSERT_TRUE(waitUntil([&] { return f.gates.decisions.size() == 1; }));
    Gates::answer(f.gates.decisions.back(), recordFor(canonJson, QStringLiteral("granted")));
    ASSERT_TRUE(waitUntil([&] { return !card->busy(); }));
    Gates::answer(lateLoad, recordFor(canonJson, QStringLiteral("pending")));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(card->statusKey(), QStringLiteral("approvalStatusGranted"));
    EXPECT_NE(card->footer(), QStringLiteral("buttons"));

    // Of two overlapping loads, an older answer arriving last does not replace the newer one.
    emit f.providers->repo()->approvalUpdates(approvalId);
    emit f.providers->repo()->approvalUpdates(approvalId);
    ASSERT_TRUE(waitUntil([&] { return f.gates.fetches.size() == 4; }));
    // The newer load is answered first, as revoked, and the older one after it, as granted; the
    // different statuses show which one the card kept.
    Gates::answer(f.gates.fetches[3], recordFor(canonJson, QStringLiteral("revoked")));
    ASSERT_TRUE(waitUntil([&] { return card->statusKey() == QStringLiteral("approvalStatusRevoked"); }));
    Gates::answer(f.gates.fetches[2], recordFor(canonJson, QStringLiteral("granted")));
    QCoreApplication::processEvents();
    EXPECT_EQ(card->statusKey(), QStringLiteral("approvalStatusRevoked"));
}

TEST(ApprovalCard, RefusedDecisionsSayWhyAndReload) {
    const struct {
        const char* what;
        std::exception_ptr error;
        bool signs;
        const char* snack;
        bool reloads;
    } cases[] = {
        {"403", std::make_exception_ptr(HttpError(403, {}, {})), true, "approvalNotQualified", true},
        {"422", std::make_exception_ptr(HttpError(422, {}, {})), true, "approvalNotQualified", true},
        {"410", std::make_exception_ptr(HttpError(410, {}, {})), true, "approvalStatusExpired", true},
        {"500", std::make_exception_ptr(HttpError(500, {}, {})), true, "approvalFailed", true},
        {"no signature", nullptr, false, "approvalCantSignHere", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CardFixture f;
        f.gates.signs = c.signs;
        auto card = f.card();
        Gates::answer(f.gates.fetches.back(), recordFor(canonJson));
        ASSERT_TRUE(waitUntil([&] { return card->footer() == QStringLiteral("buttons"); }));
        card->approve();
        // Without a signature no decision is sent, so there is no promise to refuse; the count of
        // decisions below is then zero and the record is not loaded again.
        if (c.error) {
            ASSERT_TRUE(waitUntil([&] { return f.gates.decisions.size() == 1; }));
            Gates::refuse(f.gates.decisions.back(), c.error);
        }
        ASSERT_TRUE(waitUntil([&] { return !card->busy(); }));
        EXPECT_EQ(f.snacks, QStringList{f.text(c.snack)});
        EXPECT_EQ(f.gates.decisions.size(), c.error ? 1u : 0u);
        // One load from opening the card, and a forced one after a refusal, so the card picks up a
        // status that changed on the server.
        EXPECT_EQ(f.gates.fetches.size(), c.reloads ? 2u : 1u);
        if (c.reloads) {
            EXPECT_TRUE(f.gates.forced.back());
            // After a 410 the server reports it expired: the line, no buttons.
            Gates::answer(f.gates.fetches.back(), recordFor(canonJson, QStringLiteral("expired")));
            ASSERT_TRUE(
                waitUntil([&] { return card->statusKey() == QStringLiteral("approvalStatusExpired"); }));
            EXPECT_EQ(card->footer(), QStringLiteral("status"));
        }
    }
}

TEST(ApprovalCard, NothingIsSignedWithoutAChallengeAndRevokingReloads) {
    CardFixture f;
    auto card = f.card();
    Gates::answer(f.gates.fetches.back(),
                  withValue(recordFor(canonJson), "challenge", QJsonValue::Undefined));
    ASSERT_TRUE(waitUntil([&] { return !card->loading(); }));
    card->approve();
    QCoreApplication::processEvents();
    EXPECT_FALSE(card->busy());
    EXPECT_TRUE(f.gates.signedBytes.isEmpty());

    QJsonObject granted = recordFor(canonJson, QStringLiteral("granted"));
    granted.insert(QStringLiteral("signer_user_id"), me);
    auto mine = f.card();
    Gates::answer(f.gates.fetches.back(), granted);
    ASSERT_TRUE(waitUntil([&] { return mine->showRevoke(); }));
    // Counted here because the first card has made a load of its own in the same Gates.
    const size_t before = f.gates.fetches.size();
    mine->revoke();
    // The hooks confirm and revoke at once, so the new load is the sign the test can see that
    // revoking went through, and it must be a forced one.
    ASSERT_TRUE(waitUntil([&] { return f.gates.fetches.size() == before + 1; }));
    EXPECT_TRUE(f.gates.forced.back());
}

} // namespace
