#pragma once

#include "core/mls/rekey_service.h"
#include "data/archive/chat_archive.h"
#include "data/db/db_rows.h"
#include "features/shell/app_lifecycle.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

class AppLifecycle;
class AppLocalizations;
class Clipboard;
class FileLauncher;
class PhotoLibrary;
class FilePicker;
class ImagePicker;
class ChatRepository;
class DeepLinks;
class ExportSaveDialog;
class Navigator;
class Providers;
class PhotoPicker;
class QrScanner;

// The state of the app's root view for the whole run: which home the session chooses, the theme
// and language, the rekey sheet (one at a time), the app's pause and resume, deep links (device
// links, agent bind codes, invites), and the import of a link backup whose key was stored while
// this computer was being linked.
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
        LinkBackupImporter importLinkBackup = repositoryImporter();
        // Tests: replaces the opening of a waiting invite on sign-in and on resume.
        std::function<void()> consumePendingInvite;
        std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
        // The launch link and later links; none: the app receives no links.
        std::shared_ptr<DeepLinks> deepLinks;
        // The scanner the screens scan codes with; none: the desktop scanner.
        std::shared_ptr<QrScanner> qrScanner;
        // The clipboard copies go to and the empty state reads; none: the display's.
        std::shared_ptr<Clipboard> clipboard;
        // The picker of profile and room photos; none: the desktop's file dialog.
        std::shared_ptr<PhotoPicker> photoPicker;
        // The composer's pickers; none: no picking.
        std::shared_ptr<ImagePicker> imagePicker;
        std::shared_ptr<FilePicker> filePicker;
        // Where a chat export is saved; none: the desktop's save dialog.
        std::shared_ptr<ExportSaveDialog> exportSaveDialog;
        // The clipboard's plain text, none when empty or unreadable; not set: the system clipboard.
        std::function<std::optional<QString>()> readClipboard;
        // Runs the system's file opener; none: xdg-open.
        std::shared_ptr<FileLauncher> fileLauncher;
        // Where saved pictures go; none: the Pictures folder.
        std::shared_ptr<PhotoLibrary> photoLibrary;
        // Where received files that are never opened are saved; empty: the download folder.
        QString downloadDirectory;
        // A monotonic clock in milliseconds (the repeated-link rule) and a one-shot timer on the
        // same clock (the launch link's re-checks, the invite lookup's time limit).
        std::function<qint64()> monotonicMs = steadyMs;
        std::function<void(std::chrono::milliseconds, std::function<void()>)> after = singleShot;
    };

    static qint64 steadyMs();
    static void singleShot(std::chrono::milliseconds delay, std::function<void()> work);

    // The same link text again within this time of its last handling is dropped.
    static constexpr qint64 repeatWindowMs = 3000;
    // The launch link is looked at again after these times, until a link has been taken up.
    static constexpr std::chrono::milliseconds launchRechecks[] = {std::chrono::milliseconds(2000),
                                                                   std::chrono::milliseconds(5000)};
    // How long an invite may take to tell whether it leads to a room already joined.
    static constexpr std::chrono::milliseconds inviteLookupLimit{2000};

    // The repository's own import (ChatRepository::importLinkBackup).
    static LinkBackupImporter repositoryImporter();
    // Gives none at once, so the key stays stored: for tests that must not import.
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
    // The container the screens' controllers read from (they are given this controller).
    Providers& providers() const { return _providers; }
    QAbstractItemModel* rooms() const;
    std::shared_ptr<QrScanner> qrScanner() const { return _hooks.qrScanner; }
    std::shared_ptr<PhotoPicker> photoPicker() const;
    std::shared_ptr<ImagePicker> imagePicker() const { return _hooks.imagePicker; }
    std::shared_ptr<FilePicker> filePicker() const { return _hooks.filePicker; }
    std::shared_ptr<ExportSaveDialog> exportSaveDialog() const;
    std::optional<QString> clipboardText() const;
    void setClipboardText(const QString& text);
    std::shared_ptr<FileLauncher> fileLauncher() const;
    std::shared_ptr<PhotoLibrary> photoLibrary() const;
    QString downloadDirectory() const { return _hooks.downloadDirectory; }

    // Once, when the root view is up: deep links (the launch link, later links and the launch
    // link's re-checks), push callbacks, and the stored import after the first frame.
    void initialise();

    // One link, from wherever it came: a device link, else an agent bind code, else an invite.
    void handleUri(const QString& link);
    // Opens the waiting invite once a session and the navigator exist, trying again on each of
    // the next `retries` frames while the navigator is missing.
    void consumePendingInvite(int retries = 60);
    // The launch link once more, unless a link was taken up already.
    void recheckInitialLink();
    bool linkHandled() const { return _linkHandled; }
    // A device link is being confirmed or carried out: another one is refused meanwhile.
    bool deviceLinkPending() const { return _deviceLinkPending; }

    // The app's lifecycle.
    void paused();
    void resumed();
    // Where screens read whether the app is in front; none: unknown.
    void setLifecycle(AppLifecycle* lifecycle) { _lifecycle = lifecycle; }
    AppLifecycle* lifecycle() const { return _lifecycle; }

    // A device link: signed out, the user confirms (shown the code) before this computer is linked
    // to the account that issued it; signed in, or while another one waits, only a message.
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
    void prefetchPage(const QString& name, const QVariantMap& args);
    QCoro::Task<> showRekeySheet(RekeyNeeded request);
    QCoro::Task<> linkDevice(QString code, QString linkText);
    QCoro::Task<> importWithKey(QString keyText, QByteArray key, QDateTime deadline);
    void openPendingInvite();
    QCoro::Task<> openInviteFlow(QString raw, int generation);
    QCoro::Task<std::optional<Room>> joinedRoomWithin(std::shared_ptr<ChatRepository> repo, QString code);

    Providers& _providers;
    QPointer<Navigator> _navigator;
    QPointer<AppLifecycle> _lifecycle;
    Hooks _hooks;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    bool _hadSession = false;
    bool _hadRekeyRequest = false;
    bool _rekeySheetOpen = false;
    bool _importing = false;
    // Deep links: when each link text was last handled (monotonic ms), whether a link was taken
    // up (stops the launch link's re-checks), and the newest invite's number.
    QHash<QString, qint64> _recentLinks;
    bool _linkHandled = false;
    int _inviteGeneration = 0;
    bool _deviceLinkPending = false;
};

} // namespace zeltavo
