/*
 * Runs the hand-over of links between launches of the app over a local socket: one instance
 * listens, a later launch passes its link on and ends. The running instance answers from this
 * thread's event loop, so the second side runs in a thread of its own while waitUntil keeps the
 * loop turning. Signals must be connected before startDelivery, because that call gives out the
 * links that have been waiting. The tests also cover how a link is picked from the arguments,
 * which socket folders are refused, and what becomes of malformed messages.
 */
#include "platform/local_deep_links.h"
#include "run_task.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zeltavo;
using zeltavo::test::waitUntil;

namespace {

// A socket folder as the app makes it: only this user may enter.
struct SocketFolder {
    SocketFolder() {
        folder = root.filePath(QStringLiteral("zeltavo"));
        // The permissions are given explicitly, since start() refuses a folder that others may
        // enter. The temporary root removes the folder and the socket when the test ends.
        QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString socket() const { return folder + QStringLiteral("/links"); }
    QTemporaryDir root;
    QString folder;
};

// What the running instance heard, taking links from now on.
struct Heard {
    // The handlers are connected before delivery starts, or links already waiting would be missed.
    // They hold this object's address, so it must stay in place for as long as links can emit.
    explicit Heard(DeepLinks& links) {
        QObject::connect(&links, &DeepLinks::linkReceived, [this](const QString& l) { this->links << l; });
        QObject::connect(&links, &DeepLinks::activationRequested, [this] { ++activations; });
        links.startDelivery();
    }
    QStringList links;
    int activations = 0;
};

// A second launch runs in a thread of its own: its hand-over waits, while this thread's event
// loop lets the running instance answer.
LocalDeepLinks::Start launchAgain(const QString& socket, std::optional<QString> link) {
    // Holds -1 while the second launch is still running, so the wait below ends at the first value
    // of 0 or more.
    std::atomic<int> result{-1};
    std::thread second([&] {
        // Made, started and destroyed inside the thread, because a QObject and its socket belong
        // to the thread that created them.
        LocalDeepLinks again(socket, link);
        result = int(again.start());
    });
    // Joining at once would block the event loop the running instance needs for its answer, and
    // the hand-over could not complete.
    EXPECT_TRUE(waitUntil([&] { return result.load() >= 0; }));
    second.join();
    return LocalDeepLinks::Start(result.load());
}

// Raw bytes to the socket from another thread; gives what came back.
QByteArray sendRaw(const QString& socket, QByteArray bytes) {
    std::atomic<bool> done{false};
    // A plain array is enough here: the client thread alone writes it, and it is read after the
    // join.
    QByteArray reply;
    std::thread client([&] {
        QLocalSocket s;
        s.connectToServer(socket);
        if (s.waitForConnected(2000)) {
            s.write(bytes);
            s.waitForBytesWritten(2000);
            // Reads until the instance closes the connection or two seconds pass without data. A
            // refused message therefore gives an empty reply, not a hang.
            while (s.state() == QLocalSocket::ConnectedState && s.waitForReadyRead(2000))
                reply += s.readAll();
        }
        done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done.load(); }));
    client.join();
    return reply;
}

} // namespace

TEST(LocalDeepLinks, takesTheLinkFromTheArguments) {
    struct Case {
        QStringList arguments;
        std::optional<QString> expected;
    };
    // The scheme is matched without regard to case and the link is returned unchanged. Options are
    // skipped, a bare code or a foreign scheme is no link, and the first argument is passed over
    // even when it looks like one.
    const Case cases[] = {
        {{"Zeltavo"}, std::nullopt},
        {{"Zeltavo", "zeltavo://link/abcdefgh#k=x"}, QStringLiteral("zeltavo://link/abcdefgh#k=x")},
        {{"Zeltavo", "ZELTAVO://b/abcdefgh"}, QStringLiteral("ZELTAVO://b/abcdefgh")},
        {{"Zeltavo", "--exit-when-rooms-ready", "https://zeltavo.app/r/abcd2345"},
         QStringLiteral("https://zeltavo.app/r/abcd2345")},
        {{"Zeltavo", "abcd2345"}, std::nullopt},
        {{"Zeltavo", "file:///etc/passwd"}, std::nullopt},
        {{"Zeltavo", "javascript:alert(1)"}, std::nullopt},
        {{"zeltavo://link/abcdefgh"}, std::nullopt}, // the program's own name
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalDeepLinks::linkFromArguments(c.arguments), c.expected)
            << c.arguments.join(u' ').toStdString();
}

TEST(LocalDeepLinks, aSecondLaunchHandsItsLinkToTheRunningInstance) {
    SocketFolder folder;
    LocalDeepLinks first(folder.socket(), QStringLiteral("zeltavo://b/aaaabbbb"));
    ASSERT_EQ(first.start(), LocalDeepLinks::Start::listening);
    // The link the app was started with is kept apart and read through launchLink(). It does not
    // arrive as a signal, so the count of heard links starts at 0.
    EXPECT_EQ(first.launchLink(), QStringLiteral("zeltavo://b/aaaabbbb"));
    Heard heard(first);

    const QString link = QStringLiteral("zeltavo://link/abcdefgh#k=") + QString(43, u'A');
    EXPECT_EQ(launchAgain(folder.socket(), link), LocalDeepLinks::Start::forwarded);
    ASSERT_TRUE(waitUntil([&] { return heard.links.size() == 1; }));
    EXPECT_EQ(heard.links.first(), link);
    // A handed-over link also asks the window to come forward, so one launch with a link gives one
    // link and one activation.
    EXPECT_EQ(heard.activations, 1);

    // Without a link, the running instance only comes forward.
    EXPECT_EQ(launchAgain(folder.socket(), std::nullopt), LocalDeepLinks::Start::forwarded);
    ASSERT_TRUE(waitUntil([&] { return heard.activations == 2; }));
    EXPECT_EQ(heard.links.size(), 1);
}

TEST(LocalDeepLinks, refusesAFolderThatIsNotPrivate) {
    SocketFolder folder;
    struct Case {
        const char* what;
        std::function<QString()> socketIn;
    };
    // The functions run inside the loop, so the permissions change and the alias is made just
    // before the start that has to refuse them.
    const Case cases[] = {
        {"others may enter",
         [&] {
             QFile::setPermissions(folder.folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther);
             return folder.socket();
         }},
        {"a link to a private folder",
         [&] {
             const QString target = folder.root.filePath(QStringLiteral("real"));
             QDir().mkdir(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
             const QString link = folder.root.filePath(QStringLiteral("alias"));
             // The target is itself private, so its permissions would pass. The refusal has to
             // come from the folder being a link.
             QFile::link(target, link);
             return link + QStringLiteral("/links");
         }},
        {"no folder", [&] { return folder.root.filePath(QStringLiteral("missing/links")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalDeepLinks links(c.socketIn(), std::nullopt);
        EXPECT_EQ(links.start(), LocalDeepLinks::Start::failed);
    }
}

TEST(LocalDeepLinks, aLeftOverSocketFileIsReplaced) {
    SocketFolder folder;
    // An ordinary file stands where the socket belongs, with nobody listening behind it. Start
    // must remove it and listen, not take it for a running instance.
    QFile stale(folder.socket());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    LocalDeepLinks first(folder.socket(), std::nullopt);
    EXPECT_EQ(first.start(), LocalDeepLinks::Start::listening);
    Heard heard(first);
    EXPECT_EQ(launchAgain(folder.socket(), QStringLiteral("zeltavo://b/aaaabbbb")),
              LocalDeepLinks::Start::forwarded);
    ASSERT_TRUE(waitUntil([&] { return heard.links.size() == 1; }));
}

TEST(LocalDeepLinks, dropsMessagesThatAreTooLongOrUnfinished) {
    SocketFolder folder;
    LocalDeepLinks first(folder.socket(), std::nullopt);
    ASSERT_EQ(first.start(), LocalDeepLinks::Start::listening);
    Heard heard(first);
    // Ten bytes over the limit, sent once without the closing newline and once with it. The
    // newline must not make an overlong message acceptable.
    const QByteArray tooLong(LocalDeepLinks::maxMessageBytes + 10, 'a');
    EXPECT_EQ(sendRaw(folder.socket(), tooLong), QByteArray());
    EXPECT_EQ(sendRaw(folder.socket(), tooLong + '\n'), QByteArray());
    // A proper message after the two dropped ones is still answered, so a bad client does not stop
    // the listening.
    EXPECT_EQ(sendRaw(folder.socket(), QByteArray("zeltavo://b/aaaabbbb\n")), QByteArray("ok\n"));
    ASSERT_TRUE(waitUntil([&] { return heard.links.size() == 1; }));
    EXPECT_EQ(heard.links, QStringList{QStringLiteral("zeltavo://b/aaaabbbb")});
    EXPECT_EQ(heard.activations, 1);
}

// Links handed over before the app takes them are kept in order and given out once it does.
TEST(LocalDeepLinks, linksBeforeDeliveryStartsAreKeptInOrder) {
    SocketFolder folder;
    LocalDeepLinks first(folder.socket(), std::nullopt);
    ASSERT_EQ(first.start(), LocalDeepLinks::Start::listening);
    QStringList heard;
    int activations = 0;
    // Connected by hand because Heard would start the delivery at once.
    QObject::connect(&first, &DeepLinks::linkReceived, [&](const QString& l) { heard << l; });
    QObject::connect(&first, &DeepLinks::activationRequested, [&] { ++activations; });
    const QStringList links{QStringLiteral("zeltavo://b/aaaabbbb"), QStringLiteral("zeltavo://b/ccccdddd")};
    // launchAgain returns after its launch has finished, so the order of arrival is fixed.
    for (const QString& link : links)
        EXPECT_EQ(launchAgain(folder.socket(), link), LocalDeepLinks::Start::forwarded);
    ASSERT_TRUE(waitUntil([&] { return activations == 2; })); // the window comes forward at once
    EXPECT_TRUE(heard.isEmpty());

    first.startDelivery();
    // No wait is needed: the waiting links are emitted inside startDelivery itself.
    EXPECT_EQ(heard, links);
    EXPECT_EQ(launchAgain(folder.socket(), QStringLiteral("zeltavo://b/eeeeffff")),
              LocalDeepLinks::Start::forwarded);
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 3; }));
    EXPECT_EQ(heard.last(), QStringLiteral("zeltavo://b/eeeeffff"));
}
