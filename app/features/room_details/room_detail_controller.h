#pragma once

#include "data/streams/row_models.h"
#include "features/room_details/invite_rules.h"
#include "features/room_details/room_detail_rules.h"
#include "features/room_details/verified_ids_loader.h"
#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

// The details page of one room: header, mode, invite links, members with the joins at the door,
// mute, and leave or delete. Reads the room, member and own-invite streams; changes state only
// through the repository.
class RoomDetailController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString roomId READ roomId WRITE setRoomId NOTIFY roomIdChanged)
    // The page the controller belongs to: results and pops only while it is still shown.
    Q_PROPERTY(QObject* page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(QAbstractItemModel* members READ members CONSTANT)
    Q_PROPERTY(bool hasRoom READ hasRoom NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // "Original name: ..." under an aliased room's name; empty: none.
    Q_PROPERTY(QString originalLine READ originalLine NOTIFY changed)
    Q_PROPERTY(QString memberCountText READ memberCountText NOTIFY changed)
    Q_PROPERTY(QString membersCaption READ membersCaption NOTIFY changed)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(bool secret READ secret NOTIFY changed)
    Q_PROPERTY(bool ended READ ended NOTIFY changed)
    Q_PROPERTY(bool owner READ owner NOTIFY changed)
    // What the role and the ended state allow (DetailAbilities by field name).
    Q_PROPERTY(QVariantMap can READ can NOTIFY changed)
    Q_PROPERTY(bool muted READ muted NOTIFY changed)
    Q_PROPERTY(bool hasActiveInvite READ hasActiveInvite NOTIFY changed)
    // The intro, or the active link's status line.
    Q_PROPERTY(QString inviteText READ inviteText NOTIFY changed)
    Q_PROPERTY(QString activeCode READ activeCode NOTIFY changed)
    // The user's other open links besides the active one (left open by a failed close):
    // {id, subtitle}.
    Q_PROPERTY(QVariantList olderLinks READ olderLinks NOTIFY changed)
    // Other members' open links (owners only): {id, title, subtitle}.
    Q_PROPERTY(QVariantList otherLinks READ otherLinks NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    struct Hooks {
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        QTimeZone zone = QTimeZone::systemTimeZone();
        // How long a share waits for the invite rows' refresh.
        std::chrono::milliseconds refreshLimit{2000};
        // Benchmarks: the verified ids of the room; not set: the repository's.
        std::function<QCoro::Task<QSet<QString>>(QString roomId)> verifiedIds;
    };
    // Fixed data instead of the container's streams (screenshots, benchmarks).
    struct Streams {
        std::shared_ptr<RoomStream> room;
        std::shared_ptr<MembersModel> members;
        std::shared_ptr<MyInvitesModel> invites;
        std::optional<QString> ownUserId;
        const AppLocalizations* catalog = nullptr;
    };

    explicit RoomDetailController(QObject* parent = nullptr);
    ~RoomDetailController() override;

    // Before the root or the streams are set.
    void setHooks(Hooks hooks) { _hooks = std::move(hooks); }
    void useStreams(Streams streams);
    void setJoinsForTesting(QList<QJsonObject> waiting, QList<QJsonObject> entering);
    void setRoomInvitesForTesting(QList<RoomInviteSummary> invites);
    const VerifiedIdsLoader* verifiedLoader() const { return _verified.get(); }

    QString roomId() const { return _roomId; }
    void setRoomId(const QString& roomId);
    QObject* page() const { return _page; }
    void setPage(QObject* page);
    QAbstractItemModel* members() const { return _rows.get(); }
    DetailMembersModel* memberRowsModel() const { return _rows.get(); }

    bool hasRoom() const;
    QString title() const;
    QString originalLine() const;
    QString memberCountText() const;
    QString membersCaption() const;
    QString avatarUrl() const;
    bool secret() const;
    bool ended() const;
    bool owner() const;
    QVariantMap can() const;
    bool muted() const;
    bool hasActiveInvite() const;
    QString inviteText() const;
    QString activeCode() const;
    QVariantList olderLinks() const;
    QVariantList otherLinks() const;
    bool busy() const { return _busy; }
    std::optional<MyInvite> active() const;

    Q_INVOKABLE void editHeader();
    Q_INVOKABLE void editRoomPhoto();
    // A member row's tap, long press and avatar tap (row of `members`).
    Q_INVOKABLE void memberTapped(int row);
    Q_INVOKABLE void memberLongPressed(int row);
    Q_INVOKABLE void ownAvatarTapped();
    Q_INVOKABLE void setMuted(bool muted);
    Q_INVOKABLE void dangerTapped();
    Q_INVOKABLE void shareTapped();
    Q_INVOKABLE void copyInviteMessage();
    Q_INVOKABLE void showInviteQr();
    Q_INVOKABLE void newLink();
    Q_INVOKABLE void closeLink();
    // Closes one of `olderLinks` as closeLink closes the active one.
    Q_INVOKABLE void closeOlderLink(const QString& inviteId);
    Q_INVOKABLE void closeOtherLink(const QString& inviteId);

    // The flows, awaited by tests.
    QCoro::Task<> refresh();
    QCoro::Task<> issueAndShare();
    // True when the message was handed on (copied).
    QCoro::Task<bool> validateAndShare(MyInvite invite, bool refreshFirst);

signals:
    void roomIdChanged();
    void pageChanged();
    void changed();

protected:
    void rootReady() override;

private:
    void attach();
    void detach();
    void onStreams();
    void rebuildRows();
    std::optional<Room> room() const;
    QList<Member> memberList() const;
    std::optional<Member> myMember() const;
    std::optional<QString> ownUserId() const;
    const AppLocalizations* l10n() const;
    LocalClock clock() const;
    bool shown() const;
    void snack(const QString& text);
    std::shared_ptr<ChatRepository> repo() const;

    QCoro::Task<bool> confirmSteps(QList<ConfirmStep> steps, Turn turn);
    QCoro::Task<> rename();
    QCoro::Task<> editRoomAlias();
    QCoro::Task<> editRoomNickname();
    QCoro::Task<> editMemberAlias(Member member);
    QCoro::Task<> removeMemberFlow(Member member);
    QCoro::Task<> leaveFlow();
    QCoro::Task<> openPhotoSheet(bool mine);
    QCoro::Task<bool> share(MyInvite invite);
    // The confirm sheet, then the link closed; false when declined or refused (with a snack bar).
    QCoro::Task<bool> confirmAndClose(QString inviteId, QString body);
    QCoro::Task<> revoke(MyInvite invite);
    QCoro::Task<> revokeOther(QString inviteId);
    QCoro::Task<> setMutedFlow(bool muted);
    QCoro::Task<> waitUntilShownAgain(Turn turn);
    // Closes a link on the server; one it no longer knows counts as closed.
    static QCoro::Task<bool> closeOnServer(std::shared_ptr<ChatRepository> repo, QString roomId,
                                           QString inviteId);

    Hooks _hooks;
    QString _roomId;
    QPointer<QObject> _page;
    bool _attached = false;
    bool _fixed = false;
    Streams _streams;
    std::unique_ptr<DetailMembersModel> _rows = std::make_unique<DetailMembersModel>();
    std::unique_ptr<VerifiedIdsLoader> _verified;
    QSet<QString> _verifiedIds;
    // The members last seen, once their rows have loaded: a new one refreshes the links' counts.
    QSet<QString> _memberIds;
    bool _membersSeen = false;
    std::optional<QList<RoomInviteSummary>> _roomInvites;
    QList<QJsonObject> _waiting;
    QList<QJsonObject> _entering;
    bool _busy = false;
    bool _popScheduled = false;
    QList<QMetaObject::Connection> _links;
};

} // namespace zeltavo
