#pragma once

#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

class RekeyService;
class RekeyStarted;

// Whether the completion poll of tick `tick` (counted from 1) asks the server: on every tick of
// the first minute, then on every fifth.
bool rekeyPollsOnTick(int tick);
// The text for a start the server refused with `code`.
QString rekeyStartErrorKey(const QString& code);

// The rekey sheet: registers this device's new signing key with the server, proved by a code
// mailed to the recovery address or by another device of the user (the server picks), and offers
// a recovery address or a fresh start when there is no proof at all. Nothing is sent until the
// user starts. It asks to be closed (`closeRequested`) shortly after the key was taken, or once
// the account was deleted for a fresh start; nothing else closes it.
class RekeyController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString newPublicKey READ newPublicKey WRITE setNewPublicKey NOTIFY changed)
    Q_PROPERTY(int step READ step NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // Catalog key of the message under the body; empty for none.
    Q_PROPERTY(QString errorKey READ errorKey NOTIFY changed)

public:
    enum Step { Intro, Otp, Waiting, NoAnchor, Done };
    Q_ENUM(Step)

    static constexpr std::chrono::milliseconds pollInterval{3000};
    static constexpr std::chrono::milliseconds closeDelay{900};

    using Repeating =
        std::function<std::unique_ptr<QObject>(std::chrono::milliseconds, std::function<void()>)>;
    struct Hooks {
        // The service that talks to the server; not set: the container's (none without a session
        // or MLS).
        std::function<std::shared_ptr<RekeyService>()> service;
        // Calls `tick` every `interval` until the returned object is gone.
        Repeating every = repeatingTimer;
        // Calls `work` once after `delay`.
        std::function<void(std::chrono::milliseconds, std::function<void()>)> after =
            RootController::singleShot;
    };
    static std::unique_ptr<QObject> repeatingTimer(std::chrono::milliseconds interval,
                                                   std::function<void()> tick);

    explicit RekeyController(QObject* parent = nullptr);
    explicit RekeyController(Hooks hooks, QObject* parent = nullptr);
    ~RekeyController() override;

    QString newPublicKey() const { return _newPublicKey; }
    void setNewPublicKey(const QString& key);
    int step() const { return _step; }
    bool busy() const { return _busy; }
    QString errorKey() const { return _errorKey; }
    std::optional<QString> rotationId() const { return _rotationId; }
    bool polling() const { return _poll != nullptr; }

    // Starts a new rotation (the intro's button, and trying again after registering an address).
    Q_INVOKABLE void begin();
    // Sends the one-time code exactly as typed.
    Q_INVOKABLE void submitOtp(const QString& code);
    Q_INVOKABLE void registerRecoveryEmail();
    // Asks, then deletes the account.
    Q_INVOKABLE void freshStart();

    // Shows a step as if it had come about (screens on fixed data).
    void present(int step, QString errorKey = {});

signals:
    void changed();
    void closeRequested();

private:
    QCoro::Task<> _begin(std::shared_ptr<RekeyService> service);
    QCoro::Task<> _submitOtp(std::shared_ptr<RekeyService> service, QString rotationId, QString code);
    QCoro::Task<> _pollOnce(std::shared_ptr<RekeyService> service, QString rotationId);
    QCoro::Task<> _freshStart();
    void _apply(const RekeyStarted& started);
    void _startPolling();
    void _tick();
    void _finish();
    std::shared_ptr<RekeyService> _service() const;

    Hooks _hooks;
    QString _newPublicKey;
    int _step = Intro;
    bool _busy = false;
    QString _errorKey;
    std::optional<QString> _rotationId;
    std::unique_ptr<QObject> _poll;
    int _ticks = 0;
    bool _finished = false;
};

} // namespace zeltavo
