#pragma once

#include "core/l10n/app_locale.h"
#include "core/l10n/app_localizations.h"
#include "core/session.h"
#include "core/settings/invite_quiz_settings.h"
#include "core/settings/theme_mode_notifier.h"
#include "core/theme/theme_id.h"
#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace zeltavo {

template <typename T> class FutureValue;
enum class ColdBackupState;

// The application's version text, read once per process (empty while the host set none).
QString settingsVersionText();

// The settings screen: the profile header, the theme, appearance, language, notification and
// invite rows with their pickers, the account and information rows, and the account deletion.
// It keeps no data of its own: every value is read from the container's notifiers and streams.
class SettingsController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    // Whether the theme in effect is dark (the view binds it): the system mode's row value.
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QString nickname READ nickname NOTIFY changed)
    // The bio, or the placeholder without one.
    Q_PROPERTY(QString bioText READ bioText NOTIFY changed)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    // The storage text of the current theme ("quiet_teal", ...).
    Q_PROPERTY(QString themeId READ themeId NOTIFY changed)
    // 0 system, 1 light, 2 dark.
    Q_PROPERTY(int themeMode READ themeMode NOTIFY changed)
    Q_PROPERTY(QString appearanceValue READ appearanceValue NOTIFY changed)
    Q_PROPERTY(QString languageValue READ languageValue NOTIFY changed)
    // The language picker's rows: {title, tag ("" follows the system), ticked}.
    Q_PROPERTY(QVariantList languageChoices READ languageChoices NOTIFY changed)
    Q_PROPERTY(QString previewValue READ previewValue NOTIFY changed)
    Q_PROPERTY(QString pushSubtitle READ pushSubtitle NOTIFY changed)
    Q_PROPERTY(QString pushValue READ pushValue NOTIFY changed)
    Q_PROPERTY(QString ttlValue READ ttlValue NOTIFY changed)
    Q_PROPERTY(QString quizValue READ quizValue NOTIFY changed)
    Q_PROPERTY(QString recoveryValue READ recoveryValue NOTIFY changed)
    Q_PROPERTY(QString backupValue READ backupValue NOTIFY changed)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    // What the screen shows, as read from the container (or presented on fixed data).
    struct State {
        std::optional<Session> session;
        ZThemeId themeId = ZThemeId::quietTeal;
        ThemeMode themeMode = ThemeMode::system;
        std::optional<AppLocale> locale;
        QString previewMode;
        int inviteTtlDays = 1;
        InviteQuizSettings quiz;
        QString recoveryValue;
        QString backupValue;
        std::optional<QString> pushStatus;
        QString version;
    };

    explicit SettingsController(QObject* parent = nullptr);
    ~SettingsController() override;

    bool dark() const { return _dark; }
    void setDark(bool dark);
    bool signedIn() const { return state().session.has_value(); }
    QString nickname() const;
    QString bioText() const;
    QString avatarUrl() const;
    QString themeId() const { return storageOf(state().themeId); }
    int themeMode() const { return int(state().themeMode); }
    QString appearanceValue() const;
    QString languageValue() const;
    QVariantList languageChoices() const;
    QString previewValue() const;
    QString pushSubtitle() const;
    QString pushValue() const;
    QString ttlValue() const;
    QString quizValue() const;
    QString recoveryValue() const { return state().recoveryValue; }
    QString backupValue() const { return state().backupValue; }
    QString version() const;

    State state() const;
    // Shows `state` in the catalog `texts` instead of the container's (screens on fixed data).
    void present(State state, AppLocalizations texts);

    // The profile header.
    Q_INVOKABLE void editProfile();
    // Theme rows, appearance and language.
    Q_INVOKABLE void setThemeId(const QString& storage);
    Q_INVOKABLE void pickThemeMode();
    Q_INVOKABLE void setThemeMode(int mode);
    Q_INVOKABLE void pickLanguage();
    // "" follows the system.
    Q_INVOKABLE void setLanguage(const QString& tag);
    // Notifications.
    Q_INVOKABLE void notificationTapped();
    Q_INVOKABLE void pickPreviewMode();
    // Invites.
    Q_INVOKABLE void pickInviteTtl();
    Q_INVOKABLE void openInviteQuiz();
    // Account and information rows.
    Q_INVOKABLE void showAccountInfo();
    Q_INVOKABLE void openDeviceLink();
    Q_INVOKABLE void openRecoveryEmail();
    Q_INVOKABLE void openColdBackup();
    Q_INVOKABLE void exportChats();
    Q_INVOKABLE void openStorage();
    Q_INVOKABLE void openDevices();
    Q_INVOKABLE void openAgents();
    Q_INVOKABLE void showPromise();
    // Asks twice (a confirmation, then the nickname), then deletes the account.
    Q_INVOKABLE void deleteAccount();

signals:
    void changed();
    // The export row: whoever exports the chats listens.
    void exportRequested();

protected:
    void rootReady() override;

private:
    void follow();
    void onSession();
    void openPage(const char* name);
    void openPicker(const char* name);
    void showInfo(QString title, QString body);
    QCoro::Task<> _pickPreviewMode();
    QCoro::Task<> _notificationTapped();
    QCoro::Task<> _deleteAccount();

    bool _dark = false;
    std::optional<State> _presented;
    std::optional<AppLocalizations> _presentedTexts;
    std::shared_ptr<FutureValue<QJsonObject>> _recovery;
    std::shared_ptr<FutureValue<ColdBackupState>> _backup;
    QList<QMetaObject::Connection> _links;
    bool _leaving = false;
};

} // namespace zeltavo
