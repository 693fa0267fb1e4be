// The bare work of the first-frame benchmark: a window of the program's size that reads the rooms
// and their unread counts from the database file (the same query text as the app's, on a thread of
// its own while the view loads) and lists them in a plain ListView. Once the window has drawn the
// rows it prints that moment, and after the same quiet seconds as the program its resident memory.
//     first_frame_bare DATABASE_FILE USER_ID

#include <QAbstractListModel>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// As the program's report: the same settling before the memory is read.
constexpr int settleMs = 2500;

// One line of the list, filled on the reading thread and then moved as part of a vector to the
// model. `unread` stays 0 for a room without unread messages, which hides its badge.
struct Row {
    QString name, preview;
    qint64 unread = 0;
};

// The rooms in the list's order and the visible unread counts, as the app's two watches read them.
std::vector<Row> readRooms(const QByteArray& path, const QByteArray& userId) {
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error rather than a new empty database, so
    // the caller gets no rows and exits with 1. SQLite usually hands out a handle even when
    // opening fails, hence the close on that path too.
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    // A NULL column comes back as a null pointer with length 0, which gives an empty QString, so a
    // room without a preview needs no case of its own.
    const auto text = [](sqlite3_stmt* s, int column) {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, column)),
                                 sqlite3_column_bytes(s, column));
    };
    std::map<QString, qint64> unread;
    sqlite3_stmt* s = nullptr;
    // In SQLite, CROSS JOIN fixes the nesting: rooms outside, messages inside. With a last read
    // seq of 370 in a room of 400, seqs 371 to 400 are candidates, less the user's own, deleted
    // ones, two payload types and well-formed reactions. `IS` yields 0 rather than NULL when there
    // is no reaction, so such a message still counts.
    sqlite3_prepare_v2(
        db,
        R"(SELECT m."room_id", COUNT(*) FROM "rooms" AS r CROSS JOIN "messages" AS m ON m."room_id" = r."id")"
        R"( WHERE m.seq > r.my_last_read_seq AND m.deleted = 0 AND m.sender_id <> ?1)"
        R"( AND COALESCE(json_extract(m.content_json, '$.payload.type'), '') NOT IN ('mls_handshake', 'undecryptable'))"
        R"( AND NOT (json_type(m.content_json, '$.payload.reaction') IS 'object')"
        R"( AND json_type(m.content_json, '$.payload.reaction.target_seq') IS 'integer')"
        R"( AND COALESCE(json_extract(m.content_json, '$.payload.reaction.target_seq'), 0) > 0)"
        R"( AND json_extract(m.content_json, '$.payload.reaction.target_seq') <= 9223372036854775807)"
        R"( AND COALESCE(json_extract(m.content_json, '$.payload.reaction.action'), '') IN ('add', 'remove')))"
        R"( GROUP BY m."room_id")",
        -1, &s, nullptr);
    sqlite3_bind_text(s, 1, userId.constData(), int(userId.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(s) == SQLITE_ROW)
        unread[text(s, 0)] = sqlite3_column_int64(s, 1);
    sqlite3_finalize(s);
    // `IS NULL` sorts as 0 before 1, which puts rooms without any activity last; name and then id
    // settle ties, so the order is the same on each run.
    sqlite3_prepare_v2(
        db,
        R"(SELECT "id", "name", "last_message_preview" FROM "rooms")"
        R"( ORDER BY "last_activity_at" IS NULL, "last_activity_at" DESC, "name" ASC, "id" ASC)",
        -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        // GROUP BY gives no row for a room with nothing unread, so a missing key means 0.
        const auto found = unread.find(text(s, 0));
        rows.push_back({text(s, 1), text(s, 2), found == unread.end() ? 0 : found->second});
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

class RoomsRows : public QAbstractListModel {
public:
    enum Role { NameRole = Qt::UserRole + 1, PreviewRole, UnreadRole };
    // Expects an empty model and at least one row: 500 rows announce the range 0 to 499, while
    // none would announce 0 to -1. main returns before calling it with an empty vector.
    void fill(std::vector<Row> rows) {
        beginInsertRows({}, 0, int(rows.size()) - 1);
        _rows = std::move(rows);
        endInsertRows();
    }
    // The list is flat: only the invalid root index has children.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(_rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const Row& row = _rows.at(size_t(index.row()));
        switch (role) {
        case NameRole:
            return row.name;
        case PreviewRole:
            return row.preview;
        case UnreadRole:
            return row.unread;
        }
        return {};
    }
    // These names are what the delegate reads as model.name, model.preview and model.unread; a
    // name changed here must change in the QML too.
    QHash<int, QByteArray> roleNames() const override {
        return {{NameRole, "name"}, {PreviewRole, "preview"}, {UnreadRole, "unread"}};
    }

private:
    std::vector<Row> _rows;
};

// Rows have a fixed height of 73, so about 11 fit in the 800 pixel window. At a width of 440 the
// text runs from 78 to 378 and the badge from 396 to 424, so they don't overlap.
const QByteArray bareList = R"(import QtQuick
ListView {
    objectName: "bareList"
    delegate: Item {
        width: ListView.view.width
        height: 73
        Rectangle { x: 16; y: 12; width: 48; height: 48; radius: 16; color: "#e0e0e0" }
        Column {
            x: 78; y: 14; width: parent.width - 140
            Text { width: parent.width; text: model.name; font.pixelSize: 15; elide: Text.ElideRight }
            Text { width: parent.width; text: model.preview; font.pixelSize: 13; color: "gray"; elide: Text.ElideRight }
        }
        Rectangle {
            visible: model.unread > 0
            anchors.right: parent.right; anchors.rightMargin: 16; y: 26
            width: 28; height: 20; radius: 10; color: "#2e7d6b"
            Text { anchors.centerIn: parent; text: model.unread; color: "white"; font.pixelSize: 12 }
        }
    }
})";

// Takes the number from a line such as "VmRSS:   123456 kB": past the six characters of the label,
// trimmed, up to the first space. Answers 0 when the file can't be read or has no such line.
qint64 residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Checked after the application is constructed, since Qt removes the options it recognises
    // from argc and argv.
    if (argc != 3)
        return 2;
    // Written by the reading thread alone until join() returns, and used here only after that, so
    // it needs no lock.
    std::vector<Row> read;
    std::thread reading(
        [&read, path = QByteArray(argv[1]), user = QByteArray(argv[2])] { read = readRooms(path, user); });

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(440, 800);
    RoomsRows rows;
    QQmlComponent component(view.engine());
    component.setData(bareList, QUrl(QStringLiteral("qrc:/bench/BareRooms.qml")));
    QObject* list = component.create();
    if (!list)
        return 1;
    // The model is still empty here; the rows reach the view later through the insert signals of
    // fill().
    list->setProperty("model", QVariant::fromValue<QObject*>(&rows));
    view.setContent(QUrl(), &component, list);
    view.show();

    // The rows join the list on the UI thread, as the app's do.
    reading.join();
    if (read.empty())
        return 1;
    rows.fill(std::move(read));
    // Set on the thread that renders and read on the UI thread, hence atomic.
    std::atomic<qint64> frameAt = 0;
    const auto direct = static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection);
    // Connected after fill(), so the next synchronisation carries the rows. The swap is only
    // listened for from within it, which keeps the swap of an earlier, empty frame from being
    // taken for the first one with rows.
    QObject::connect(
        &view, &QQuickWindow::afterSynchronizing, &view,
        [&] {
            QObject::connect(
                &view, &QQuickWindow::frameSwapped, &view,
                [&] {
                    frameAt = QDateTime::currentMSecsSinceEpoch();
                    // Hands over to the UI thread, whose event loop runs the timer. The moment is
                    // already stored, so the 2500 ms of settling don't count towards it.
                    QMetaObject::invokeMethod(&app, [&] {
                        QTimer::singleShot(settleMs, &app, [&] {
                            std::printf("{\"first_frame_at_epoch_ms\":%lld,\"rss_kb\":%lld}\n",
                                        frameAt.load(), residentKb());
                            std::fflush(stdout);
                            QCoreApplication::exit(0);
                        });
                    });
                },
                direct);
        },
        direct);
    return app.exec();
}
