#pragma once

#include "core/mls/rekey_service.h"
#include "data/archive/chat_archive.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

class AppLocalizations;
class ChatRepository;
class Navigator;
class Providers;

// The state of the app's root view for the whole run: which home the session chooses, the theme
// and language, the rekey sheet (one at a time), the app's pause and resume, device links, and
// the import of a link backup whose key was stored while this computer was being linked.
class RootController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY sessionChanged)
    Q_PROPERTY(QUrl homePage READ homePage NOTIFY sessionChanged)
    Q_PROPERTY(int themeMode READ themeMode NOTIFY themeChanged)
    Q_PROPERTY(QString themeId READ themeId NOTIFY themeChanged)
    Q_PROPERTY(QObject* l10n READ l10n CONSTANT)
    Q_PROPERTY(zeltavo::Navigator* navigator READ navigator CONSTANT)
    Q_PROPERTY(QAbstractItemModel* rooms READ rooms CONSTANT)

public:
    // Imports the link backup with `key` through `repo` until `deadline`: the summary, or none
    // when the deadline passed or the repository went away first.
    using LinkBackupImporter = std::function<QCoro::Task<std::optional<ImportSummary>>(
        std::shared_ptr<ChatRepository> repo, QByteArray key, QDateTime deadline)>;
    // Picks one text of the catalog.
    using Text = std::function<QString(const AppLocalizations&)>;

    struct Hooks {
        LinkBackupImporter importLinkBackup = importerNotAvailable();
        // Opens a waiting invite (the deep-link handling's; nothing without it).
        std::function<void()> consumePendingInvite;
        std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    };

    // The importer until the repository has one: gives none at once, so the key stays stored.
    static LinkBackupImporter importerNotAvailable();

    RootController(Providers& providers, Navigator& navigator, Hooks hooks, QObject* parent = nullptr);
    ~RootController() override;

    QString title() const { return QStringLiteral("Zeltavo"); }
    bool signedIn() const;
    QUrl homePage() const;
    int themeMode() const;
    QString themeId() const;
    QObject* l10n() const;
    Navigator* navigator() const { return _navigator; }
    QAbstractItemModel* rooms() const;

    // Once, when the root view is up: push callbacks, and the stored import after the first frame.
    void initialise();

    // The app's lifecycle.
    void paused();
    void resumed();

    // A device link: signed out, the user confirms before this computer is linked to the account
    // that issued the code; signed in, only a message.
    Q_INVOKABLE void handleDeviceLink(const QString& code, const QString& linkText);

    // Continues a pending link-backup import when a session exists and a key is stored.
    QCoro::Task<> resumeStoredBackupImport();
    QCoro::Task<> runBackupImport(QString keyText, QDateTime deadline);

    void snack(const Text& pick);
    bool rekeySheetOpen() const { return _rekeySheetOpen; }

signals:
    void sessionChanged();
    void themeChanged();

private:
    void onSession();
    void onRekeyState();
    QCoro::Task<> showRekeySheet(RekeyNeeded request);
    QCoro::Task<> linkDevice(QString code, QString linkText);
    QCoro::Task<> importWithKey(QString keyText, QByteArray key, QDateTime deadline);

    Providers& _providers;
    QPointer<Navigator> _navigator;
    Hooks _hooks;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    bool _hadSession = false;
    bool _hadRekeyRequest = false;
    bool _rekeySheetOpen = false;
    bool _importing = false;
};

} // namespace zeltavo
