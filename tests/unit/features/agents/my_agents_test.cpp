// The agents screen's controller on the container while signed out, against an HTTP fixture: the
// code as it is sent, what a failed lookup says, the busy state over the lookup and its sheet,
// and the list as the server gives it.
#include "container_on_fixture.h"
#include "core/l10n/app_localizations.h"
#include "features/agents/my_agents_controller.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QTest>

namespace zeltavo::test {
namespace {

// The lookup's answer unless a test sets another, and the well-formed binding that
// MalformedBindingsAreRefused spoils one field at a time.
const QByteArray resolved =
    R"({"binding_id":"7f1c1b52-7a7e-4b53-9d8e-2f4f1b2b9a10","generation":3,"challenge":"AAECAw==",)"
    R"("agent":{"id":"0b8f5a4e-5d1c-4f43-8a43-6f0e1b7d2c55","nickname":"Claw"}})";

// Answers the list request from listAnswer and any other from lookupAnswer, both read when the
// request comes in. open builds the screen and returns once its first load has ended, so a test
// starts from a settled list.
class MyAgentsTest : public ContainerOnFixture {
protected:
    MyAgentsController& open(CannedResponse list = CannedResponse::json(200, R"({"bindings":[]})")) {
        listAnswer = list;
        http.setHandler([this](const RecordedRequest& r) {
            if (r.path == "/v1/owner-bindings/mine")
                return listAnswer;
            return lookupAnswer;
        });
        screen = std::make_unique<MyAgentsController>();
        // The tester is attached before the root is set, so it sees the model from its first rows
        // on; in Fatal mode a change whose signals do not fit the rows aborts the run.
        tester = std::make_unique<QAbstractItemModelTester>(
            screen->bindings(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        screen->setRoot(root.get());
        EXPECT_TRUE(waitUntil([&] { return !screen->loading(); }));
        return *screen;
    }
    QStringList nicknames() const {
        QStringList names;
        for (const AgentBinding& b : screen->bindings()->rows())
            names << b.nickname;
        return names;
    }

    CannedResponse listAnswer;
    CannedResponse lookupAnswer = CannedResponse::json(200, resolved);
    std::unique_ptr<MyAgentsController> screen;
    // Declared after screen so it is destroyed first, while the model it watches still exists.
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(MyAgentsTest, AFailedLookupSaysWhy) {
    struct Case {
        const char* what;
        CannedResponse answer;
        std::function<QString(const AppLocalizations&)> snack;
    };
    // Of these answers, 404 alone tells the user that the code is wrong or expired. A 410, a 500,
    // a dropped connection and a 200 carrying a list instead of an object share the general text.
    const Case cases[] = {
        {"unknown or expired", CannedResponse::json(404, R"({"error":"bind_code_not_found"})"),
         [](const AppLocalizations& l) { return l.bindCodeInvalid(); }},
        {"refused otherwise", CannedResponse::json(410, "{}"),
         [](const AppLocalizations& l) { return l.bindFailed(); }},
        {"a server failure", CannedResponse::json(500, "{}"),
         [](const AppLocalizations& l) { return l.bindFailed(); }},
        {"no answer", CannedResponse::dropped(), [](const AppLocalizations& l) { return l.bindFailed(); }},
        {"an answer that is no object", CannedResponse::json(200, "[1]"),
         [](const AppLocalizations& l) { return l.bindFailed(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MyAgentsController& s = open();
        lookupAnswer = c.answer;
        s.setCodeText(QStringLiteral("abcd2345"));
        s.resolve();
        EXPECT_TRUE(s.busy());
        ASSERT_TRUE(waitUntil([&] { return !s.busy(); }));
        EXPECT_EQ(snacks, QStringList{c.snack(texts())});
        EXPECT_TRUE(sheets.isEmpty());
        EXPECT_EQ(s.codeText(), QStringLiteral("abcd2345"));
        snacks.clear();
        screen.reset();
    }
}

TEST_F(MyAgentsTest, TheCodeGoesTrimmedInLowerCaseAndTheSheetHoldsTheField) {
    MyAgentsController& s = open();
    // The spaces, the tab and the capitals are cleaned for the request path only: abcd2345 is
    // looked up, while codeText at the end is still as typed.
    s.setCodeText(QStringLiteral("  ABcd2345 \t"));
    s.resolve();
    ASSERT_TRUE(waitUntil([&] { return !sheets.isEmpty(); }));
    const QList<RecordedRequest> lookups = requestsTo("GET", "/v1/owner-bindings/code/abcd2345");
    ASSERT_EQ(lookups.size(), 1);
    EXPECT_EQ(sheets.last().name, QStringLiteral("AgentBindConfirmSheet"));
    EXPECT_EQ(sheets.last().args.value("nickname").toString(), QStringLiteral("Claw"));
    EXPECT_TRUE(s.busy()) << "busy while the sheet is open";

    // The button and the done key do nothing meanwhile.
    s.resolve();
    // Nothing visible should happen, so there is no state to wait for; the pause gives a second
    // lookup or sheet time to appear.
    QTest::qWait(50);
    EXPECT_EQ(sheets.size(), 1);
    EXPECT_EQ(requestsTo("GET", "/v1/owner-bindings/code/abcd2345").size(), 1);

    // Dismissed: nothing is sent, and the field is free again.
    closeSheet(QVariant());
    ASSERT_TRUE(waitUntil([&] { return !s.busy(); }));
    QTest::qWait(50);
    EXPECT_TRUE(requestsTo("POST", "/v1/owner-bindings").isEmpty());
    EXPECT_TRUE(snacks.isEmpty());
    EXPECT_EQ(s.codeText(), QStringLiteral("  ABcd2345 \t"));
}

TEST_F(MyAgentsTest, AnAgentWithoutANicknameShowsAQuestionMark) {
    lookupAnswer = CannedResponse::json(
        200,
        R"({"binding_id":"7f1c1b52-7a7e-4b53-9d8e-2f4f1b2b9a10","generation":1,"challenge":"AA==","agent":{"id":"0b8f5a4e-5d1c-4f43-8a43-6f0e1b7d2c55"}})");
    // Five entries give three rows: a1, a2 without a nickname and a3 without an agent. The entry
    // without an id is skipped, and the second a1 is dropped in favour of the first, so "again"
    // does not show.
    MyAgentsController& s = open(CannedResponse::json(
        200, R"({"bindings":[{"id":"a1","agent":{"nickname":"Claw"}},{"id":"a2","agent":{}},{"id":"a3"},)"
             R"({"agent":{"nickname":"no id"}},{"id":"a1","agent":{"nickname":"again"}}]})"));
    EXPECT_EQ(nicknames(), (QStringList{"Claw", "?", "?"}));
    EXPECT_FALSE(s.showEmpty());
    s.setCodeText(QStringLiteral("abcd2345"));
    s.resolve();
    ASSERT_TRUE(waitUntil([&] { return !sheets.isEmpty(); }));
    EXPECT_EQ(sheets.last().args.value("nickname").toString(), QStringLiteral("?"));
}

TEST_F(MyAgentsTest, ConfirmedWithoutASessionNothingIsSigned) {
    MyAgentsController& s = open();
    s.setCodeText(QStringLiteral("abcd2345"));
    s.resolve();
    ASSERT_TRUE(waitUntil([&] { return !sheets.isEmpty(); }));
    // The confirmation is accepted, but the container is signed out, so the controller stops with
    // a snack before any POST. The typed code stays for another try.
    closeSheet(true);
    ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }));
    EXPECT_EQ(snacks, QStringList{texts().approvalCantSignHere()});
    EXPECT_TRUE(requestsTo("POST", "/v1/owner-bindings").isEmpty());
    EXPECT_EQ(s.codeText(), QStringLiteral("abcd2345"));
}

TEST_F(MyAgentsTest, TheListAndItsFailures) {
    // A failed first load: empty and no longer loading, so the explanation shows.
    MyAgentsController& s = open(CannedResponse::json(500, "{}"));
    EXPECT_TRUE(s.showEmpty());
    EXPECT_TRUE(snacks.isEmpty());

    listAnswer = CannedResponse::json(
        200,
        R"({"bindings":[{"id":"a1","agent":{"nickname":"Claw"}},{"id":"a2","agent":{"nickname":"Otto"}}]})");
    s.refresh();
    ASSERT_TRUE(waitUntil([&] { return s.bindings()->count() == 2; }));
    EXPECT_EQ(nicknames(), (QStringList{"Claw", "Otto"}));
    EXPECT_FALSE(s.showEmpty());

    // A failed refresh keeps what was listed.
    listAnswer = CannedResponse::dropped();
    const int before = int(requestsTo("GET", "/v1/owner-bindings/mine").size());
    s.refresh();
    // A failed refresh changes nothing in the rows, so the test waits for its request to be
    // recorded and then gives the dropped answer a moment to be handled.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/v1/owner-bindings/mine").size() > before; }));
    QTest::qWait(50);
    EXPECT_EQ(nicknames(), (QStringList{"Claw", "Otto"}));

    // The server's order, by rows moved and removed.
    listAnswer = CannedResponse::json(
        200,
        R"({"bindings":[{"id":"a2","agent":{"nickname":"Otto"}},{"id":"a3","agent":{"nickname":"Ivy"}}]})");
    s.refresh();
    // From a1, a2 to a2, a3: Claw leaves, Otto moves up and Ivy is added. The model tester checks
    // the row signals on the way.
    ASSERT_TRUE(waitUntil([&] { return nicknames() == QStringList{"Otto", "Ivy"}; }));
}

TEST(AcceptedBindingBytes, MalformedBindingsAreRefused) {
    const QString owner = QStringLiteral("5e0c4f3a-2b1d-4c6e-9f8a-7b6c5d4e3f21");
    const QJsonObject good = QJsonDocument::fromJson(resolved).object();
    // 80 bytes for this input. The exact length first shows that the unspoiled binding is
    // accepted, so each throw below comes from the one field changed.
    EXPECT_EQ(acceptedBindingBytes(good, owner).size(), 24 + 16 * 3 + 4 + 4);
    struct Case {
        const char* what;
        std::function<void(QJsonObject&)> spoil;
    };
    // Values close to right are refused rather than converted: a space within the base64, the text
    // "3" for the number, and 3.5, which would lose its half as an integer.
    const Case cases[] = {
        {"no binding id", [](QJsonObject& b) { b.remove("binding_id"); }},
        {"a binding id that is no UUID", [](QJsonObject& b) { b["binding_id"] = "not-a-uuid"; }},
        {"no agent", [](QJsonObject& b) { b.remove("agent"); }},
        {"an agent without an id",
         [](QJsonObject& b) {
             b["agent"] = QJsonObject{{"nickname", "Claw"}};
         }},
        {"a challenge that is not base64", [](QJsonObject& b) { b["challenge"] = "AAEC Aw=="; }},
        {"a generation as text", [](QJsonObject& b) { b["generation"] = "3"; }},
        {"a fractional generation", [](QJsonObject& b) { b["generation"] = 3.5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy each time, so the damage of one case does not carry over to the next.
        QJsonObject binding = good;
        c.spoil(binding);
        EXPECT_THROW(acceptedBindingBytes(binding, owner), std::exception);
    }
}

} // namespace
} // namespace zeltavo::test
