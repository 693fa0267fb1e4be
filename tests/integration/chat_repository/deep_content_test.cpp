// Content nested deeper than the archive can carry: one member's message must not make this
// user's export or backups fail. Past the depth rule it is stored as malformed; at the limit it
// is stored as it came and exported whole.

#include "repo_harness.h"

#include "data/archive/chat_archive.h"
#include "data/archive/content_depth.h"
#include "data/archive/json_scan.h"

namespace zeltavo::test {
namespace {

// `levels` arrays, one inside the other.
QJsonValue nested(int levels) {
    QJsonValue value(1);
    for (int i = 0; i < levels; ++i)
        value = QJsonArray{value};
    return value;
}

QJsonObject deepText(int levels) {
    return QJsonObject{{"type", "text"}, {"text", "deep"}, {"deep", nested(levels)}};
}

class DeepContentTest : public RepoFixture {
protected:
    // The archive of the client's database and the content of its message `seq`, as written.
    static QByteArray exportedContent(RepoClient& c, const QString& roomId, qint64 seq) {
        const QString archive = runTask(ChatArchive::exportJsonl(c.db, "me", c.userId()));
        for (const QString& line : archive.split(u'\n', Qt::SkipEmptyParts)) {
            const QString prefix =
                QStringLiteral(R"({"t":"msg","room_id":"%1","seq":%2,)").arg(roomId).arg(seq);
            if (!line.startsWith(prefix))
                continue;
            const QByteArray utf8 = line.toUtf8();
            const qsizetype from = utf8.indexOf(R"("content":)") + 10;
            const qsizetype to = utf8.lastIndexOf(R"(,"deleted":)");
            return utf8.mid(from, to - from);
        }
        ADD_FAILURE() << "no message " << seq;
        return {};
    }
};

TEST_F(DeepContentTest, ContentPastTheDepthRuleIsStoredAsMalformedAndNeverFailsAnExport) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    alice.build();
    const QString plain = server->createRoom(bob.userId(), "Plain");
    server->addMember(plain, alice.userId());
    storeRoomRow(alice, plain);
    const QString secret = createMlsRoom(*server, bob, {&alice});
    storeRoomRow(alice, secret, "mls10");

    // The envelope and the payload count as two levels of a plain content; the stored form
    // and the payload as two of a secret one. The limit is maxContentDepth levels.
    const int limit = maxContentDepth;
    const struct {
        const char* name;
        bool mls;
        int levels; // nested arrays inside the payload
        bool kept;
    } cases[] = {
        {"plain, at the limit", false, limit - 2, true},
        {"plain, one past it", false, limit - 1, false},
        {"plain, 600 levels", false, 598, false},
        {"secret, at the limit", true, limit - 2, true},
        {"secret, a payload of 512 levels", true, 511, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString room = c.mls ? secret : plain;
        const QJsonObject content =
            c.mls ? mlsContent(bob, room, deepText(c.levels)) : plainEnvelope(deepText(c.levels));
        const qint64 seq = server->sendEvent(room, bob.userId(), content);
        const qint64 after =
            server->sendEvent(room, bob.userId(),
                              c.mls ? mlsContent(bob, room, QJsonObject{{"type", "text"}, {"text", "after"}})
                                    : plainText("after"));
        EXPECT_TRUE(runTask(alice.repo->_catchUpRoom(room, std::nullopt)));

        const std::optional<Message> stored = runTask(alice.db->messageAt(room, seq));
        ASSERT_TRUE(stored && stored->contentJson);
        const std::optional<json_scan::Scanned> read = json_scan::scan(stored->contentJson->toUtf8());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->depth, c.kept ? limit : 2);
        if (!c.kept) {
            EXPECT_EQ(stored->contentJson->toUtf8(), malformedContent());
        }
        EXPECT_TRUE(runTask(alice.db->messageAt(room, after)));

        // Exported as stored; the export reads back, and the transcript has no line for it.
        EXPECT_EQ(exportedContent(alice, room, seq), stored->contentJson->toUtf8());
        const AppLocalizations en = lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
        const QString transcript =
            ChatArchive::renderRoomText(QDateTime::currentDateTimeUtc(), alice.messages(room), {}, "R", en);
        EXPECT_TRUE(transcript.contains("after"));
    }
    // The whole export, the other rooms' and the other messages included, imports again.
    const QString archive = runTask(ChatArchive::exportJsonl(alice.db, "me", alice.userId()));
    EXPECT_EQ(runTask(ChatArchive::importJsonl(alice.db, archive)).total(), 0);
}

} // namespace
} // namespace zeltavo::test
