#pragma once

#include "features/rooms/knocking_model.h"
#include "features/rooms/rooms_list_model.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

// The rooms list: its rows and knocking rows, the empty state with an invite found on the
// clipboard, the rejoin notice, the add sheet and the one-time notification prompts.
class RoomsController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel* rooms READ rooms NOTIFY modelsChanged)
    Q_PROPERTY(QAbstractItemModel* knocking READ knocking NOTIFY modelsChanged)
    // The page the controller belongs to: prompts show only while it is on top.
    Q_PROPERTY(QObject* page READ page WRITE setPage NOTIFY pageChanged)
    // The content area: nothing while the rooms load or failed, else the empty state or the list.
    Q_PROPERTY(bool ready READ ready NOTIFY contentChanged)
    Q_PROPERTY(bool hasRooms READ hasRooms NOTIFY contentChanged)
    Q_PROPERTY(bool showEmptyState READ showEmptyState NOTIFY contentChanged)
    Q_PROPERTY(bool rejoinNotice READ rejoinNotice NOTIFY rejoinNoticeChanged)
    // The invite the empty state offers (the whole text) and the code shown for it; empty: none.
    Q_PROPERTY(QString shownInvite READ shownInvite NOTIFY shownInviteChanged)
    Q_PROPERTY(QString shownInviteCode READ shownInviteCode NOTIFY shownInviteChanged)

public:
    struct Hooks {
        std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
        // The clipboard's plain text, none when empty or unreadable; not set: the root's.
        std::function<std::optional<QString>()> readClipboard;
        KnockingModel::RepeatTimer repeatTimer = KnockingModel::qtTimer();
    };

    explicit RoomsController(QObject* parent = nullptr);
    ~RoomsController() override;

    // Before the root is set.
    void setHooks(Hooks hooks) { _hooks = std::move(hooks); }

    QAbstractItemModel* rooms() const { return _rooms.get(); }
    QAbstractItemModel* knocking() const { return _knocking.get(); }
    KnockingModel* knockingModel() const { return _knocking.get(); }
    QObject* page() const { return _page; }
    void setPage(QObject* page);
    bool ready() const;
    bool hasRooms() const;
    bool showEmptyState() const;
    bool rejoinNotice() const;
    QString shownInvite() const;
    QString shownInviteCode() const;

    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void openRoom(const QString& roomId);
    // A knocking row's tap and long press (row of `knocking`).
    Q_INVOKABLE void knockTapped(int row);
    Q_INVOKABLE void knockLongPressed(int row);
    Q_INVOKABLE void dismissRejoinNotice();
    Q_INVOKABLE void turnOnRecoveryKit();
    Q_INVOKABLE void showAddSheet();
    Q_INVOKABLE void joinWithCode();
    Q_INVOKABLE void createRoom();
    Q_INVOKABLE void joinShownInvite();

    // The flows, for the list's other callers.
    void joinRoomFlow(const std::optional<QString>& prefill);
    QCoro::Task<> createRoomFlow();

signals:
    void modelsChanged();
    void pageChanged();
    void contentChanged();
    void rejoinNoticeChanged();
    void shownInviteChanged();

protected:
    void rootReady() override;

private:
    void onRows();
    void checkClipboard();
    void maybeAskPush();
    void askPushAfterFrame();
    QCoro::Task<> confirmDismiss(QString requestId);
    QCoro::Task<> runAddSheet();
    static QCoro::Task<> showPushPrompt(QPointer<RoomsController> self, PushPrompt prompt);

    Hooks _hooks;
    std::unique_ptr<RoomsListModel> _rooms;
    std::unique_ptr<KnockingModel> _knocking;
    QPointer<QObject> _page;
    QList<QMetaObject::Connection> _links;
    bool _wasEmptyState = false;
    std::optional<QString> _clipboardInvite;
    PushPrompt _prompt = PushPrompt::none;
    bool _promptScheduled = false;
    // A room is being created and its page is about to go over this screen: no prompt now.
    bool _entering = false;
};

// The strip shown while the realtime channel is known to be down.
class ConnectionBannerController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool down READ down NOTIFY downChanged)

public:
    using ScreenController::ScreenController;
    bool down() const;

signals:
    void downChanged();

protected:
    void rootReady() override;

private:
    QMetaObject::Connection _link;
};

} // namespace zeltavo
