#pragma once

#include "core/api/api_client.h"
#include "core/phoenix/phoenix_client.h"
#include "core/session.h"
#include "data/cold_backup_service.h"
#include "data/streams/future_value.h"
#include "data/streams/row_models.h"
#include "session_services.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace zeltavo {

class AppDatabase;
class AppLocaleNotifier;
class ChatRepository;
class ColdBackupService;
class Directories;
class InviteQuizNotifier;
class InviteTtlDaysNotifier;
class LocaleController;
class MlsService;
class PendingInviteNotifier;
class Preferences;
class PreviewModeNotifier;
class PushService;
class RejoinNoticeNotifier;
class RekeyService;
class RekeyStateNotifier;
class SecureStore;
class SessionNotifier;
class StickerCatalog;
class ThemeIdNotifier;
class ThemeModeNotifier;
class UnreadCount;

template <typename T> class PhoenixCompletion;

// What the container is made with: the two values start-up injects (the stored session and the
// opened preferences store), the platform's stores, and seams for tests.
struct ProvidersOptions {
    std::optional<Session> initialSession;
    std::shared_ptr<Preferences> prefs;
    std::shared_ptr<SecureStore> secureStore;
    std::shared_ptr<Directories> directories;
    // The database start-up has begun to open; without one it is opened on first use.
    std::shared_ptr<AppDatabase> database;
    // Tests: shorter time-outs of every API client, faster realtime reconnects.
    ApiClientOptions apiOptions;
    std::optional<PhoenixClient::Options> realtimeOptions;
    // Holds the repository's start (its sync and realtime connection) until it completes: the app
    // lets the rooms list's first frame go first. None: the repository starts at once.
    std::shared_ptr<PhoenixCompletion<bool>> startGate;
};

using StickerCatalogValue = FutureValue<std::shared_ptr<const StickerCatalog>>;
QVariant toVariant(const std::shared_ptr<const StickerCatalog>& catalog);
// The account's recovery e-mail status map, as the server answers it under "recovery_email".
using RecoveryEmailStatusValue = FutureValue<QJsonObject>;
// Whether this device keeps a chat backup: off without a session or an answer.
using ColdBackupStateValue = FutureValue<ColdBackupState>;
QVariant toVariant(ColdBackupState state); // "off", "on" or "dormant"

// The container of every service of the app, for the whole run.
//
// One root of change, the session: whenever the session notifier publishes a new value (sign-up,
// link, token rotation, profile change, deletion) the per-session services (API client, MLS
// service, repository, cold backup, rekey) are built again for it. The old repository is disposed
// first: the new one starts only once the old one has stopped, so two never run at once. The
// database, the push service, the notifiers and the data streams are made once and kept.
//
// Families are maps by room id: most keep their instance for the run; members, the pin mismatch
// flag and the unverified devices are dropped when their last holder lets go.
class Providers : public QObject, public SessionServices {
    Q_OBJECT
public:
    // Throws FormatError("main()에서 주입") without a preferences store: start-up always injects one.
    explicit Providers(ProvidersOptions options, QObject* parent = nullptr);
    ~Providers() override;

    // ---- kept values
    std::shared_ptr<Preferences> prefs() const { return _options.prefs; }
    const std::optional<Session>& initialSession() const { return _options.initialSession; }
    SessionNotifier& sessionNotifier() const { return *_session; }
    const std::optional<Session>& session() const;
    std::shared_ptr<Directories> directories() const { return _options.directories; }
    std::shared_ptr<SecureStore> secureStore() const override { return _options.secureStore; }
    // Opened by start-up or on first use, never closed.
    std::shared_ptr<AppDatabase> db() override;
    std::shared_ptr<PushService> push() override { return _push; }

    // ---- per-session services; none while signed out
    ApiClient api() const override { return _api; }
    ApiClient signedOutApi() const override { return ApiClient(std::nullopt, _options.apiOptions); }
    std::shared_ptr<MlsService> mls() const override { return _mls; }
    std::shared_ptr<ChatRepository> repo() const override { return _repo; }
    std::shared_ptr<ColdBackupService> coldBackup() const { return _coldBackup; }
    std::shared_ptr<RekeyService> rekey() const { return _rekey; }

    // ---- notifiers
    RekeyStateNotifier& rekeyState() const { return *_rekeyState; }
    RejoinNoticeNotifier& rejoinNotice() const { return *_rejoinNotice; }
    PendingInviteNotifier& pendingInvite() const { return *_pendingInvite; }
    PreviewModeNotifier& previewMode() const { return *_previewMode; }
    InviteTtlDaysNotifier& inviteTtlDays() const { return *_inviteTtlDays; }
    InviteQuizNotifier& inviteQuiz() const { return *_inviteQuiz; }
    ThemeIdNotifier& themeId() const { return *_themeId; }
    ThemeModeNotifier& themeMode() const { return *_themeMode; }
    AppLocaleNotifier& appLocale() const { return *_appLocale; }
    LocaleController& locale() const { return *_locale; }

    // ---- data streams
    RoomsModel* rooms();
    PendingJoinsModel* pendingJoins();
    UnreadCountsStream* visibleUnreads();
    FlagStream* connection() { return _connection; }
    FutureValue<QString>* pushPermission();
    StickerCatalogValue* stickerCatalog();
    // Loaded when first held, again on every session change while held; dropped when the last
    // holder lets go, so the next holder loads it afresh. Holders reload it after a change.
    std::shared_ptr<RecoveryEmailStatusValue> recoveryEmailStatus();
    // Held and reloaded as the e-mail status is; holders reload it after changing the backup.
    std::shared_ptr<ColdBackupStateValue> coldBackupState();
    // Families kept per room id.
    std::shared_ptr<RoomStream> room(const QString& roomId);
    std::shared_ptr<MessagesModel> messages(const QString& roomId);
    std::shared_ptr<PendingModel> pending(const QString& roomId);
    std::shared_ptr<MyInvitesModel> myInvites(const QString& roomId);
    std::shared_ptr<UnreadCount> visibleUnread(const QString& roomId);
    // Families dropped when the last holder lets go: a later call starts a fresh query.
    std::shared_ptr<MembersModel> members(const QString& roomId);
    std::shared_ptr<FlagStream> leafPinMismatch(const QString& roomId);
    std::shared_ptr<UnverifiedLeavesModel> unverifiedLeaves(const QString& roomId);

    // ---- SessionServices
    QCoro::Task<> clearMediaCache() override;

    // Disposes the repository and waits until every repository of the run has stopped. For
    // orderly ends (tests, the benchmark); the app itself simply quits.
    QCoro::Task<> shutdown();
    // Completes once the current repository has been started (at once without one).
    QCoro::Task<> repoStarted();

signals:
    // A new session value was published and every per-session service rebuilt for it.
    void sessionChanged();
    // The repository was replaced (or dropped).
    void repoChanged();

private:
    using Completion = PhoenixCompletion<bool>;

    void rebuild();
    std::shared_ptr<ChatRepository> buildRepository(const Session& session);
    void installHooks(ChatRepository& repo, const Session& session);
    void followConnection();
    static QCoro::Task<> disposeThen(std::shared_ptr<ChatRepository> old,
                                     std::shared_ptr<Completion> previous, std::shared_ptr<Completion> done);
    static QCoro::Task<> startAfter(std::weak_ptr<ChatRepository> repo, std::shared_ptr<Completion> gate,
                                    std::shared_ptr<Completion> held, std::shared_ptr<Completion> started);
    static QCoro::Task<bool> backupPresent(std::shared_ptr<SecureStore> secrets);

    template <typename T, typename Make>
    std::shared_ptr<T> kept(QHash<QString, std::shared_ptr<T>>& family, const QString& roomId, Make make);
    template <typename T, typename Make>
    std::shared_ptr<T> dropped(QHash<QString, std::weak_ptr<T>>& family, const QString& roomId, Make make);

    ProvidersOptions _options;
    std::shared_ptr<PushService> _push;
    std::shared_ptr<AppDatabase> _db;

    SessionNotifier* _session = nullptr;
    RekeyStateNotifier* _rekeyState = nullptr;
    RejoinNoticeNotifier* _rejoinNotice = nullptr;
    PendingInviteNotifier* _pendingInvite = nullptr;
    PreviewModeNotifier* _previewMode = nullptr;
    InviteTtlDaysNotifier* _inviteTtlDays = nullptr;
    InviteQuizNotifier* _inviteQuiz = nullptr;
    ThemeIdNotifier* _themeId = nullptr;
    ThemeModeNotifier* _themeMode = nullptr;
    AppLocaleNotifier* _appLocale = nullptr;
    LocaleController* _locale = nullptr;

    ApiClient _api;
    std::shared_ptr<MlsService> _mls;
    std::shared_ptr<ChatRepository> _repo;
    std::shared_ptr<ColdBackupService> _coldBackup;
    std::shared_ptr<RekeyService> _rekey;
    // Completes when every repository replaced so far has finished disposing.
    std::shared_ptr<Completion> _disposed;
    // Completes when the current repository's start has been called.
    std::shared_ptr<Completion> _started;

    RoomsModel* _rooms = nullptr;
    PendingJoinsModel* _pendingJoins = nullptr;
    UnreadCountsStream* _unreads = nullptr;
    FlagStream* _connection = nullptr;
    QMetaObject::Connection _connectionSub;
    FutureValue<QString>* _pushPermission = nullptr;
    StickerCatalogValue* _stickers = nullptr;
    std::weak_ptr<RecoveryEmailStatusValue> _recoveryEmailStatus;
    std::weak_ptr<ColdBackupStateValue> _coldBackupState;

    QHash<QString, std::shared_ptr<RoomStream>> _roomFamily;
    QHash<QString, std::shared_ptr<MessagesModel>> _messagesFamily;
    QHash<QString, std::shared_ptr<PendingModel>> _pendingFamily;
    QHash<QString, std::shared_ptr<MyInvitesModel>> _myInvitesFamily;
    QHash<QString, std::shared_ptr<UnreadCount>> _unreadFamily;
    QHash<QString, std::weak_ptr<MembersModel>> _membersFamily;
    QHash<QString, std::weak_ptr<FlagStream>> _pinMismatchFamily;
    QHash<QString, std::weak_ptr<UnverifiedLeavesModel>> _leavesFamily;
};

} // namespace zeltavo
