#pragma once

#include "data/cold_backup_service.h"
#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

template <typename T> class FutureValue;

// Opens the chat-backup sheet and returns at once.
void showColdBackupSheet(Navigator& navigator);

// The chat-backup sheet: whether the backup is off, on or needs a restore; turning it on (and
// showing the new kit once), restoring with the stored or a typed kit, saving the server copy
// again from this device, and turning it off. The service does the work; the sheet picks the
// step and maps the answers to texts. A failure's text stays across step changes until the next
// action starts.
class ColdBackupController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int step READ step NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // Catalog key of the last failure; empty for none.
    Q_PROPERTY(QString errorKey READ errorKey NOTIFY changed)
    // The new kit after turning the backup on; empty before.
    Q_PROPERTY(QString kit READ kit NOTIFY changed)
    // The done step's body as a catalog key and its arguments; empty for none.
    Q_PROPERTY(QString doneKey READ doneKey NOTIFY changed)
    Q_PROPERTY(QVariantList doneArgs READ doneArgs NOTIFY changed)
    // The kit typed in the restore step.
    Q_PROPERTY(QString kitText READ kitText WRITE setKitText NOTIFY kitTextChanged)
    // The backup state is still loading, or reading it failed: the status step shows a spinner.
    Q_PROPERTY(bool stateWaiting READ stateWaiting NOTIFY changed)
    // BackupState.
    Q_PROPERTY(int backupState READ backupState NOTIFY changed)

public:
    enum Step { StatusStep, KitStep, RestoreStep, OverwriteStep, DoneStep };
    Q_ENUM(Step)
    enum BackupState { BackupOff, BackupOn, BackupDormant };
    Q_ENUM(BackupState)

    explicit ColdBackupController(QObject* parent = nullptr);
    ~ColdBackupController() override;

    int step() const { return _step; }
    bool busy() const { return _busy; }
    QString errorKey() const { return _errorKey; }
    QString kit() const { return _kit.value_or(QString()); }
    QString doneKey() const { return _doneKey; }
    QVariantList doneArgs() const { return _doneArgs; }
    QString kitText() const { return _kitText; }
    void setKitText(const QString& text);
    bool stateWaiting() const;
    int backupState() const;

    // Each does nothing while an action runs.
    Q_INVOKABLE void enable(bool force = false);
    // Restores with the typed kit, as typed.
    Q_INVOKABLE void restore();
    Q_INVOKABLE void restoreStored();
    Q_INVOKABLE void resync();
    Q_INVOKABLE void disable();
    // To the restore step; the error text stays.
    Q_INVOKABLE void showRestore();
    // The kit on the clipboard, then `kitCopied`.
    Q_INVOKABLE void copyKit();
    // The kit step's button: the state is read again, then the sheet closes.
    Q_INVOKABLE void savedIt();
    Q_INVOKABLE void close();

    QCoro::Task<> enableFlow(bool force);
    // Without a kit: the typed one.
    QCoro::Task<> restoreFlow(std::optional<QString> kit);
    QCoro::Task<> restoreStoredFlow();
    QCoro::Task<> resyncFlow();
    QCoro::Task<> disableFlow();
    // At opening: a kit that became the backup's without the user seeing it is shown now, in
    // the kit step, and from then on counts as shown.
    QCoro::Task<> showUnshownFlow();

    // Shows a step and a state as if they had come about (screens on fixed data); no state:
    // still loading.
    struct Presented {
        int step = StatusStep;
        std::optional<ColdBackupState> state;
        QString errorKey;
        QString kit;
        QString doneKey;
        QVariantList doneArgs;
        bool busy = false;
    };
    void present(const Presented& shown);

signals:
    void changed();
    void kitTextChanged();
    void closeRequested();

protected:
    void rootReady() override;

private:
    // Busy on, error cleared; answers the service of this moment (none while signed out).
    std::shared_ptr<ColdBackupService> _begin();
    // Runs a yes-or-no request of the service: done on yes, the failure's text otherwise.
    QCoro::Task<> _settle(std::function<QCoro::Task<bool>(ColdBackupService&)> call, const char* doneKey,
                          const char* failureKey);
    void _finish(const QString& errorKey);
    void _done(const QString& key, QVariantList args = {});
    void _invalidate();

    int _step = StatusStep;
    bool _busy = false;
    QString _errorKey;
    std::optional<QString> _kit;
    QString _doneKey;
    QVariantList _doneArgs;
    QString _kitText;
    std::shared_ptr<FutureValue<ColdBackupState>> _state;
    // The opening's look for a kit waiting to be shown has not answered yet.
    bool _lookingForUnshown = false;
    bool _presented = false;
    std::optional<ColdBackupState> _presentedState;
};

} // namespace zeltavo
