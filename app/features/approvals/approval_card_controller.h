#pragma once

#include "features/approvals/approval_rules.h"
#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QTimeZone>

#include <functional>
#include <optional>

namespace zeltavo {

// The card of an approval request in a room: loads the server's record, shows it only when it
// matches the canonical request the message carries, and lets another member approve or
// decline it with this device's signature, or the granter revoke it.
class ApprovalCardController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    // Either the message (room and sequence, looked up in the room's messages) or its parts.
    Q_PROPERTY(QString roomId READ roomId WRITE setRoomId NOTIFY inputChanged)
    Q_PROPERTY(qint64 seq READ seq WRITE setSeq NOTIFY inputChanged)
    Q_PROPERTY(bool showCard READ showCard NOTIFY changed)
    Q_PROPERTY(QString fallbackText READ fallbackText NOTIFY changed)
    Q_PROPERTY(QString actionKey READ actionKey NOTIFY changed)
    Q_PROPERTY(bool hasRecord READ hasRecord NOTIFY changed)
    Q_PROPERTY(QString usedText READ usedText NOTIFY changed)
    Q_PROPERTY(QString maxUsesText READ maxUsesText NOTIFY changed)
    Q_PROPERTY(QString expiryText READ expiryText NOTIFY changed)
    Q_PROPERTY(bool pending READ pending NOTIFY changed)
    // "buttons", "needsUpdate" or "status".
    Q_PROPERTY(QString footer READ footer NOTIFY changed)
    Q_PROPERTY(QString statusKey READ statusKey NOTIFY changed)
    Q_PROPERTY(bool statusAccent READ statusAccent NOTIFY changed)
    Q_PROPERTY(bool showRevoke READ showRevoke NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)

public:
    // How the card reaches the server and the signer; by default the container's services.
    struct Hooks {
        std::function<QCoro::Task<QJsonObject>(QString id, bool force)> fetch;
        std::function<QCoro::Task<QJsonObject>(QString id, bool approve, QString signature)> decide;
        std::function<QCoro::Task<>(QString id)> revoke;
        std::function<QCoro::Task<std::optional<QString>>(QByteArray bytes)> sign;
        std::function<QCoro::Task<bool>()> confirmRevoke;
        // The signer: user and device id; none without a session.
        std::function<std::optional<std::pair<QString, QString>>()> signer;
        // The locale and zone of the expiry line.
        QString locale;
        QTimeZone zone = QTimeZone::systemTimeZone();
    };

    explicit ApprovalCardController(QObject* parent = nullptr);

    QString roomId() const { return _roomId; }
    void setRoomId(const QString& roomId);
    qint64 seq() const { return _seq; }
    void setSeq(qint64 seq);
    // The message itself (tests, or a caller that has it): starts the first load.
    void setMessage(const QString& roomId, const QString& requesterUserId, const QJsonObject& payload,
                    bool isMine);

    bool showCard() const;
    QString fallbackText() const;
    QString actionKey() const;
    bool hasRecord() const { return _row.has_value(); }
    QString usedText() const;
    QString maxUsesText() const;
    QString expiryText() const;
    bool pending() const;
    QString footer() const;
    QString statusKey() const;
    bool statusAccent() const;
    bool showRevoke() const;
    bool busy() const { return _busy; }
    bool loading() const { return _loading; }

    Q_INVOKABLE void approve() { decideNow(true); }
    Q_INVOKABLE void decline() { decideNow(false); }
    Q_INVOKABLE void revoke();

    // Tests: replaces the services; fields left empty keep the container's.
    void setHooks(Hooks hooks);

signals:
    void inputChanged();
    void changed();

protected:
    void rootReady() override;

private:
    void lookUpMessage();
    void decideNow(bool approve);
    void reload(bool force);
    Hooks effectiveHooks() const;
    void snack(const QString& key) const;
    ApprovalFooter currentFooter() const;
    static QCoro::Task<> runLoad(QPointer<ApprovalCardController> self, Hooks hooks, QString id, bool force,
                                 int stamp);
    static QCoro::Task<> runDecide(QPointer<ApprovalCardController> self, Hooks hooks, bool approve);
    static QCoro::Task<> runRevoke(QPointer<ApprovalCardController> self, Hooks hooks);

    QString _roomId;
    qint64 _seq = 0;
    bool _haveMessage = false;
    QString _requesterUserId;
    QJsonObject _payload;
    bool _isMine = false;
    CanonicalRequest _canon;
    QString _approvalId;

    std::optional<QJsonObject> _row;
    bool _loading = true;
    bool _busy = false;
    // Every load and decision answer takes a stamp when it starts (a decision when it lands);
    // an answer is applied only when no later one has set the record already.
    int _stamps = 0;
    int _rowStamp = 0;
    Hooks _testHooks;
    QMetaObject::Connection _updates;
    QMetaObject::Connection _messagesLink;
};

} // namespace zeltavo
