#pragma once

#include "features/shell/screen_controller.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

// A link code is shown for at most this long, whatever the server allows.
inline constexpr std::chrono::seconds linkCodeShownFor{300};

// "m:ss": whole minutes without leading zeros, seconds as two digits (negative counts as 0).
QString formatCountdown(std::chrono::seconds remaining);
// "abcd-efgh" for an 8-character code; any other code unchanged.
QString prettyLinkCode(const QString& code);
// When a code stops being shown as valid: the server's expiry, but no later than `now` plus
// linkCodeShownFor.
QDateTime linkCodeExpiry(const QDateTime& serverExpiry, const QDateTime& now);
// Whole seconds from `now` to `expiresAt`; 0 without an expiry or once it passed.
std::chrono::seconds remainingUntil(const std::optional<QDateTime>& expiresAt, const QDateTime& now);

// What the server answered for a new code, as the screen shows it.
struct IssuedLinkCode {
    QString code;
    QString link; // the server's link URL with "#k=" and the backup key
    QDateTime expiresAt;
};
// Reads the answer of a link-code request; FormatError for a missing or malformed field.
IssuedLinkCode readIssuedLinkCode(const QJsonObject& answer, const QString& encodedKey, const QDateTime& now);

// The device-link screen on a device that holds the account: a short-lived, single-use link code
// asked for with this device's signature, its QR code and countdown, and the upload of the chat
// history sealed with the fresh key that each link carries.
class DeviceLinkController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString code READ code NOTIFY changed)
    Q_PROPERTY(QString prettyCode READ prettyCode NOTIFY changed)
    Q_PROPERTY(QString link READ link NOTIFY changed)
    Q_PROPERTY(bool expired READ expired NOTIFY ticked)
    Q_PROPERTY(QString remainingText READ remainingText NOTIFY ticked)
    // BackupStatus.
    Q_PROPERTY(int backupStatus READ backupStatus NOTIFY changed)
    Q_PROPERTY(bool canCopy READ canCopy NOTIFY ticked)
    Q_PROPERTY(bool canRenew READ canRenew NOTIFY ticked)

public:
    enum BackupStatus { BackupPreparing, BackupReady, BackupFailed };
    Q_ENUM(BackupStatus)

    struct Hooks {
        std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
        std::chrono::milliseconds tick{1000};
    };

    explicit DeviceLinkController(QObject* parent = nullptr);
    DeviceLinkController(Hooks hooks, QObject* parent = nullptr);
    ~DeviceLinkController() override;

    bool loading() const { return _loading; }
    bool failed() const { return _failed; }
    QString code() const { return _code.value_or(QString()); }
    QString prettyCode() const { return prettyLinkCode(code()); }
    QString link() const { return _link.value_or(QString()); }
    bool expired() const;
    QString remainingText() const;
    int backupStatus() const { return _backupStatus; }
    bool canCopy() const { return !_loading && !_failed && !expired() && _link.has_value(); }
    bool canRenew() const { return !_loading && (_failed || expired()); }
    bool countdownRunning() const { return _countdown != nullptr; }

    // A new code; only from the expired or failed form (the first one comes with the root).
    Q_INVOKABLE void renew();
    // The whole link, key fragment included, on the clipboard; only while the code is valid.
    Q_INVOKABLE void copyLink();

    // Shows `issued` as the current code and starts its countdown, as a request's answer would.
    void present(const IssuedLinkCode& issued);

signals:
    void changed();
    void ticked();

protected:
    void rootReady() override;

private:
    QCoro::Task<> _issue();
    QCoro::Task<> _uploadBackup(QByteArray key);
    void _startCountdown();

    Hooks _hooks;
    std::optional<QString> _code;
    std::optional<QString> _link;
    std::optional<QDateTime> _expiresAt;
    bool _loading = true;
    bool _failed = false;
    bool _started = false;
    int _backupStatus = BackupPreparing;
    std::unique_ptr<QTimer> _countdown;
};

} // namespace zeltavo
