#pragma once

#include "features/conversation/message_list_model.h"
#include "features/conversation/room_streams.h"
#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>
#include <optional>

namespace zeltavo {

// One room's conversation page: its title, banners, list and composer text, and the read
// marker that follows the newest message while the page is in front.
class RoomScreenController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString roomId READ roomId WRITE setRoomId NOTIFY roomIdChanged)
    // The page the controller belongs to: read marking only while it is on top.
    Q_PROPERTY(QObject* page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(QAbstractItemModel* messages READ messages NOTIFY modelsChanged)
    Q_PROPERTY(bool hasRoom READ hasRoom NOTIFY roomChanged)
    Q_PROPERTY(QString title READ title NOTIFY roomChanged)
    Q_PROPERTY(QString memberCountText READ memberCountText NOTIFY roomChanged)
    Q_PROPERTY(bool ended READ ended NOTIFY roomChanged)
    Q_PROPERTY(bool showEmpty READ showEmpty NOTIFY contentChanged)
    // The unverified-devices strip: its catalog key, empty when hidden.
    Q_PROPERTY(QString unverifiedKey READ unverifiedKey NOTIFY unverifiedChanged)
    Q_PROPERTY(bool unverifiedDanger READ unverifiedDanger NOTIFY unverifiedChanged)
    // The composer's text; starts with the room's draft.
    Q_PROPERTY(QString composerText READ composerText WRITE setComposerText NOTIFY composerTextChanged)
    // How far the sequence badges show (0..1).
    Q_PROPERTY(double seqReveal READ seqReveal WRITE setSeqReveal NOTIFY seqRevealChanged)

public:
    explicit RoomScreenController(QObject* parent = nullptr);
    ~RoomScreenController() override;

    QString roomId() const { return _roomId; }
    void setRoomId(const QString& roomId);
    QObject* page() const { return _page; }
    void setPage(QObject* page);
    QAbstractItemModel* messages() const { return _list.get(); }
    MessageListModel* list() const { return _list.get(); }
    bool hasRoom() const;
    QString title() const;
    QString memberCountText() const;
    bool ended() const;
    bool showEmpty() const;
    QString unverifiedKey() const;
    bool unverifiedDanger() const;
    QString composerText() const { return _composerText; }
    void setComposerText(const QString& text);
    double seqReveal() const { return _seqReveal; }
    void setSeqReveal(double value);
    const QSet<QString>& verifiedIds() const { return _verifiedIds; }

    // The window's width and the list's height, which bound the bubbles.
    Q_INVOKABLE void setViewSize(double windowWidth, double listHeight);
    // A horizontal drag step on the list (dx to the right positive).
    Q_INVOKABLE void dragBadges(double dx);
    Q_INVOKABLE void openDetail();
    Q_INVOKABLE void openInvite();
    Q_INVOKABLE void showReactionSenders(qint64 seq);
    // After each frame of the page: marks the newest message read when the rules allow.
    Q_INVOKABLE void markReadIfShown();

signals:
    void roomIdChanged();
    void pageChanged();
    void modelsChanged();
    void roomChanged();
    void contentChanged();
    void unverifiedChanged();
    void composerTextChanged();
    void seqRevealChanged();

protected:
    void rootReady() override;

private:
    void attach();
    void detach();
    std::optional<Room> room() const;
    QList<Member> memberRows() const;
    QCoro::Task<> loadVerifiedMembers();
    void onTopChanged();

    QString _roomId;
    QPointer<QObject> _page;
    bool _attached = false;
    bool _reloadOnReturn = false;
    RoomStreams _streams;
    std::unique_ptr<MessageListModel> _list;
    QList<QMetaObject::Connection> _links;
    QSet<QString> _verifiedIds;
    QString _composerText;
    double _seqReveal = 0;
};

} // namespace zeltavo
