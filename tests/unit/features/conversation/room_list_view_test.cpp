// The room screen's list in a window over a real container and database: a burst of new
// messages reaches the list as inserts, and a reader scrolled up keeps what they are reading.

#include "core/config.h"
#include "core/theme/z_theme.h"
#include "data/db/app_database.h"
#include "features/conversation/room_screen_controller.h"
#include "features/shell/app.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"

#include <QAbstractItemModel>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::runTask;
using zeltavo::test::waitUntil;

namespace {

const Session me(QStringLiteral("00000000-0000-4000-8000-000000000001"),
                 QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("mina"),
                 QStringLiteral("token"));
// Differs from the signed-in user's id, so the list treats these as another member's messages.
const QString ann = QStringLiteral("22222222-2222-4222-8222-222222222222");
const QString roomId = QStringLiteral("11111111-1111-4111-8111-111111111111");

// Both ends are included: texts(301, 400) gives 100 rows. Messages are a minute apart, so time
// order matches sequence order.
QList<MessagesCompanion> texts(qint64 from, qint64 to) {
    QList<MessagesCompanion> rows;
    for (qint64 seq = from; seq <= to; ++seq) {
        Message m;
        m.roomId = roomId;
        m.seq = seq;
        m.serverId = QStringLiteral("s%1").arg(seq);
        m.clientMsgId = QStringLiteral("c%1").arg(seq);
        m.senderId = ann;
        m.insertedAt = 1'700'000'000 + seq * 60;
        m.contentJson = QStringLiteral(R"({"v":1,"payload":{"type":"text","text":"Message %1"}})").arg(seq);
        rows.append(m.toCompanion());
    }
    return rows;
}

class RoomListView : public ::testing::Test {
protected:
    RoomListView() {
        // The style and fonts belong to the whole process, so they are set once however many tests
        // use the fixture. The style has to be chosen before any QML that imports the controls is
        // loaded.
        static const bool styled = [] {
            QQuickStyle::setStyle(QStringLiteral("Material"));
            return registerAppFonts();
        }();
        EXPECT_TRUE(styled);
        // Keeps the test away from a real server. The override is global, so the destructor takes
        // it back.
        Config::overrideHostForTesting(QStringLiteral("localhost:1"));
        ProvidersOptions options;
        options.initialSession = me;
        options.prefs = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
        options.secureStore = std::make_shared<MemorySecureStore>();
        options.directories = std::make_shared<RootedDirectories>(dir.path());
        providers = std::make_unique<Providers>(std::move(options));
        root = std::make_unique<RootController>(*providers, navigator, RootController::Hooks{});
        App::prepareEngine(*view.engine());
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(400, 720);
    }
    // Takes things down from the outside in: the view lets go of the page, the page goes while its
    // root still exists, and the providers shut down before their directory is removed.
    ~RoomListView() override {
        view.setContent(QUrl(), nullptr, nullptr);
        // The guarded pointer is null if the page is already gone, and deleting null does nothing.
        delete page.data();
        runTask(providers->shutdown());
        Config::overrideHostForTesting(std::nullopt);
    }
    // The room is written before the page is created, so the screen finds it from the start. Call
    // this through ASSERT_NO_FATAL_FAILURE, since a failed assertion in here only leaves this
    // method.
    void show() {
        Room room;
        room.id = roomId;
        room.name = QStringLiteral("Book club");
        room.encryptionMode = QStringLiteral("plain");
        runTask(providers->db()->upsertRoom(room.toCompanion()));
        component = std::make_unique<QQmlComponent>(
            view.engine(), QUrl(App::homePage().toString().replace(QStringLiteral("Main.qml"),
                                                                   QStringLiteral("RoomScreen.qml"))));
        ASSERT_TRUE(component->isReady()) << component->errorString().toStdString();
        // The controller and room id are set during creation, so the page's bindings and
        // completion handlers already see them.
        page = component->createWithInitialProperties(
            {{QStringLiteral("controller"), QVariant::fromValue(root.get())},
             {QStringLiteral("roomId"), roomId}});
        view.setContent(QUrl(), component.get(), page);
        view.show();
        // A window that isn't exposed draws no frames, and the test later waits for drawn ones.
        ASSERT_TRUE(waitUntil([&] { return view.isExposed(); }));
        list = page->findChild<QQuickItem*>(QStringLiteral("roomMessageList"));
        ASSERT_NE(list, nullptr);
    }
    QAbstractItemModel* rows() const { return page->findChild<RoomScreenController*>()->messages(); }
    // The rows the list has made.
    QList<QQuickItem*> made() const {
        QList<QQuickItem*> out;
        for (QQuickItem* item : list->property("contentItem").value<QQuickItem*>()->childItems())
            if (item->objectName() == QLatin1String("messageRow"))
                out.append(item);
        return out;
    }
    // The drawn row of a sequence, if the list made one.
    QQuickItem* rowOf(qint64 seq) const {
        // A list may keep hidden rows for reuse, and these can still carry an old sequence, so
        // only visible ones count. Null means the row is outside the part the list has built.
        for (QQuickItem* row : made())
            if (row->isVisible() && row->property("seq").toLongLong() == seq)
                return row;
        return nullptr;
    }

    // Declared first, so it is destroyed last and the database's directory outlives everything
    // that uses it.
    QTemporaryDir dir;
    std::unique_ptr<Providers> providers;
    Navigator navigator;
    std::unique_ptr<RootController> root;
    QQuickView view;
    std::unique_ptr<QQmlComponent> component;
    QPointer<QObject> page;
    QQuickItem* list = nullptr;
};

} // namespace

// 100 messages in one write while the reader is scrolled up: the list takes them as inserts at
// its newest end (the oldest leave the watched window at the other), never a reset or a move,
// and the row being read stays where it is on screen.
TEST_F(RoomListView, ABurstOfMessagesIsInsertedAndKeepsAScrolledUpReaderInPlace) {
    // Exactly fills the watched window: the count is 300 here and must still be 300 after another
    // 100 arrive.
    runTask(providers->db()->upsertMessages(texts(1, 300)));
    ASSERT_NO_FATAL_FAILURE(show());
    ASSERT_TRUE(waitUntil([&] { return list->property("count").toInt() == 300; }));

    // Up by some forty rows; the row across the middle of the list is the one being read.
    list->setProperty("contentY", list->property("contentY").toReal() - 2400);
    const QPointF middle = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
    qint64 reading = -1;
    // Rows for the new position may not exist yet, so this looks again until one lies under the
    // middle point. Both are compared in scene coordinates, because a row's own position is
    // relative to the scrolled content.
    ASSERT_TRUE(waitUntil([&] {
        for (QQuickItem* row : made())
            if (row->isVisible() &&
                row->mapRectToScene(QRectF(0, 0, row->width(), row->height())).contains(middle))
                reading = row->property("seq").toLongLong();
        return reading > 0;
    }));
    // Guards the rest of the test: at the newest end the row would be close to 300, and staying in
    // place there would prove nothing about a reader who scrolled up.
    EXPECT_LT(reading, 290) << "scrolled up";
    const qreal readingAt = rowOf(reading)->mapToScene(QPointF(0, 0)).y();

    // The spies start after the first load, so they record only what the burst causes.
    QSignalSpy inserted(rows(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(rows(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(rows(), &QAbstractItemModel::rowsMoved);
    QSignalSpy reset(rows(), &QAbstractItemModel::modelReset);
    runTask(providers->db()->upsertMessages(texts(301, 400)));
    // Row 0 is the newest message. The model names its roles by number, so the number is looked up
    // from the name "seq".
    ASSERT_TRUE(waitUntil(
        [&] { return rows()->index(0, 0).data(rows()->roleNames().key("seq")).toLongLong() == 400; }));

    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(moved.size(), 0);
    int insertedRows = 0;
    // The signal's arguments are the parent, the first row and the last row, both included. One
    // insert of rows 0 to 99 passes the check with 99 and adds 99 - 0 + 1 = 100; several smaller
    // ranges are fine too if they add up.
    for (const QList<QVariant>& range : inserted) {
        EXPECT_LT(range.at(2).toInt(), 100) << "inserted at the newest end";
        insertedRows += range.at(2).toInt() - range.at(1).toInt() + 1;
    }
    EXPECT_EQ(insertedRows, 100);
    // Before the burst, row i holds sequence 300 - i, so the hundred oldest are rows 200 to 299.
    // If the inserts come first they are rows 300 to 399, which the check accepts as well.
    for (const QList<QVariant>& range : removed)
        EXPECT_GE(range.at(1).toInt(), 200) << "only the oldest leave the window";
    EXPECT_EQ(list->property("count").toInt(), 300);

    // The list settles its layout while frames are prepared, so the position is read only after
    // two have been shown. update() asks for each one, as a still scene would not be redrawn, and
    // the spy exists before the request so the signal can't be missed.
    for (int frame = 0; frame < 2; ++frame) {
        QSignalSpy drawn(&view, &QQuickWindow::frameSwapped);
        view.update();
        ASSERT_TRUE(drawn.wait(2000));
    }
    ASSERT_NE(rowOf(reading), nullptr);
    // Compared on screen, not by contentY, which may change when rows are added or removed. One
    // pixel is allowed for rounding.
    EXPECT_NEAR(rowOf(reading)->mapToScene(QPointF(0, 0)).y(), readingAt, 1.0);
}
