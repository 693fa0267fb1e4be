/*
 * Owns the app's long-lived services and rebuilds the ones tied to a session whenever that session
 * changes. rebuild() retires the old repository, replaces the API client and, when signed in,
 * creates new encryption, backup, rekey and repository objects, then points the lasting streams at
 * them. Two completions keep repositories from overlapping: _disposed marks the end of the retired
 * ones, _started the start of the newest. Models and streams for the UI are mostly made at their
 * first request, and are either kept by the container or dropped with their last holder.
 */
#include "providers.h"

#include "core/await_helpers.h"
#include "core/backup_key_store.h"
#include "core/cold_backup_store.h"
#include "core/l10n/app_locale_notifier.h"
#include "core/l10n/locale_controller.h"
#include "core/mls/mls_service.h"
#include "core/mls/rekey_service.h"
#include "core/phoenix/phoenix_completion.h"
#include "core/push_service.h"
#include "core/settings/invite_quiz_notifier.h"
#include "core/settings/invite_ttl_days_notifier.h"
#include "core/settings/pending_invite_notifier.h"
#include "core/settings/preview_mode_notifier.h"
#include "core/settings/rejoin_notice_notifier.h"
#include "core/settings/rekey_state_notifier.h"
#include "core/settings/theme_id_notifier.h"
#include "core/settings/theme_mode_notifier.h"
#include "core/stickers/sticker_catalog.h"
#include "data/chat_repository/chat_repository.h"
#include "data/cold_backup_service.h"
#include "data/db/app_database.h"
#include "data/media_image_loader.h"
#include "data/media_store.h"
#include "data/notification_janitor.h"
#include "data/streams/unread_count.h"
#include "platform/directories.h"
#include "platform/preferences.h"
#include "session_notifier.h"

namespace zeltavo {

QVariant toVariant(const std::shared_ptr<const StickerCatalog>&) {
    return {}; // read from C++ only
}

namespace {

// An already finished completion: the first repository has no predecessor to wait for, and
// repoStarted() returns at once when none was ever built.
std::shared_ptr<PhoenixCompletion<bool>> completed() {
    auto done = std::make_shared<PhoenixCompletion<bool>>();
    done->complete(true);
    return done;
}

// Gives the token callback in rebuild() something to await when the session notifier is already
// gone.
QCoro::Task<> nothing() {
    co_return;
}

} // namespace

// The options parameter is moved from here, so the API client reads _options instead; _options
// must stay declared before _api for that.
Providers::Providers(ProvidersOptions options, QObject* parent)
    : QObject(parent), _options(std::move(options)), _api(std::nullopt, _options.apiOptions),
      _disposed(completed()), _started(completed()) {
    if (!_options.prefs)
        throw FormatError(QStringLiteral("main()에서 주입"));
    // A database passed in the options is used as it is; without one, db() opens it at the first
    // call.
    _db = std::exchange(_options.database, nullptr);
    MediaStore::instance().setDirectories(_options.directories);
    // Pictures fetched by address are kept beside the media cache, in the app's own folder.
    const std::shared_ptr<Directories> dirs =
        _options.directories ? _options.directories : std::make_shared<StandardDirectories>();
    MediaImageLoader::instance().setDiskCacheDirectory(dirs->applicationSupport() +
                                                       QStringLiteral("/images"));

    // The push service reads the current API client each time it needs one.
    const QPointer<Providers> self(this);
    // Capturing a QPointer rather than a client matters because rebuild() replaces _api; once the
    // container is gone the callback falls back to a default client.
    _push = std::make_shared<PushService>([self] { return self ? self->api() : ApiClient(); });

    _rekeyState = new RekeyStateNotifier(this);
    _rejoinNotice = new RejoinNoticeNotifier(_options.prefs, this);
    _pendingInvite = new PendingInviteNotifier(this);
    _previewMode = new PreviewModeNotifier(
        _options.prefs, _push, [self] { return self ? self->api() : ApiClient(); }, this);
    _inviteTtlDays = new InviteTtlDaysNotifier(_options.prefs, this);
    _inviteQuiz = new InviteQuizNotifier(_options.prefs, this);
    _themeId = new ThemeIdNotifier(_options.prefs, this);
    _themeMode = new ThemeModeNotifier(_options.prefs, this);
    _appLocale = new AppLocaleNotifier(_options.prefs, this);
    _locale = new LocaleController(_appLocale, LocaleController::systemUiLanguages, this);

    _connection = new FlagStream(this);
    _unreads = new UnreadCountsStream(this);

    _session = new SessionNotifier(_options.initialSession, *this, this);
    // The first build is called by hand, and last, because it uses _session, _push, _connection
    // and _unreads; later ones come through this signal.
    connect(_session, &NotifierBase::changed, this, &Providers::rebuild);
    rebuild();
}

Providers::~Providers() {
    // Stops the realtime channel now; the repository finishes disposing on its own.
    if (_repo) {
        // Dropping an unfinished QCoro task does not cancel it, so the disposal goes on without
        // being awaited here. A caller that must know it has ended awaits shutdown() first.
        auto disposing = _repo->dispose();
        Q_UNUSED(disposing);
    }
}

const std::optional<Session>& Providers::session() const {
    return _session->state();
}

// Opened once and shared by later sessions. If opening throws, _db stays null and the next call
// tries again.
std::shared_ptr<AppDatabase> Providers::db() {
    if (!_db)
        _db = AppDatabase::open(*_options.directories, _options.secureStore);
    return _db;
}

void Providers::rebuild() {
    // A copy, so the whole rebuild works with one session even if the notifier's state changes
    // meanwhile.
    const std::optional<Session> session = _session->state();

    // The old repository stops first; the new one waits for that before it starts.
    std::shared_ptr<ChatRepository> old = std::exchange(_repo, nullptr);
    if (old) {
        auto done = std::make_shared<Completion>();
        // Each disposal also waits for the one before it. When A gives way to B and B soon to C,
        // the completion C waits for is done only after both A and B have been disposed of,
        // however fast the changes came.
        disposeThen(std::move(old), _disposed, done);
        _disposed = done;
    }
    // These belong to the old session and client. Signed out they stay null, which
    // coldBackupState() reports as off.
    _coldBackup.reset();
    _rekey.reset();
    _mls.reset();
    _api = ApiClient(session, _options.apiOptions);

    if (session) {
        const std::shared_ptr<PushService> push = _push;
        // The callback holds the push service itself, not this container, so it stays usable after
        // the container is gone.
        _mls = MlsService::create(
            *session, [push]() { return push->appGroupContainerPath(); }, _options.secureStore,
            _options.directories);
        const std::shared_ptr<Directories> dirs = _options.directories;
        _coldBackup = ColdBackupService::create(_api, db(), *session, _options.secureStore, dirs);
        const QPointer<SessionNotifier> notifier(_session);
        // _mls must be set by now: the rekey service takes it here and buildRepository() passes it
        // on.
        _rekey = std::make_shared<RekeyService>(_api, _mls, [notifier](QString token) {
            return notifier ? notifier->rotateToken(token) : nothing();
        });
        _repo = buildRepository(*session);
    }

    // A rooms model nobody has asked for yet is skipped; rooms() sets up its query when it makes
    // one.
    if (_rooms)
        _rooms->follow(db()->watchRooms());
    if (session) {
        _unreads->setLoading(); // the counts so far stay readable until the new ones arrive
        _unreads->follow(db()->watchVisibleUnreadCounts(session->userId()));
    } else {
        // Signed out, the query is let go first and the counts then become a known empty value
        // rather than staying in loading.
        _unreads->follow(nullptr);
        _unreads->setValue({});
    }
    // Runs after _repo is settled, since it connects to whatever repository is current.
    followConnection();
    // A new API client: its holders see the status of the new session.
    if (const std::shared_ptr<RecoveryEmailStatusValue> status = _recoveryEmailStatus.lock())
        status->reload();
    if (const std::shared_ptr<ColdBackupStateValue> backup = _coldBackupState.lock())
        backup->reload();
    // Emitted last, so that a slot already finds the new client, repository and streams.
    emit repoChanged();
    emit sessionChanged();
}

std::shared_ptr<ChatRepository> Providers::buildRepository(const Session& session) {
    // Media downloads carry the new token before the new repository exists.
    ApiClient::mediaHeaders = {
        {QStringLiteral("authorization"), QStringLiteral("Bearer ") + session.accessToken()}};
    // An account deletion that stopped halfway may have left it suspended.
    MediaStore::instance().resume();

    std::shared_ptr<ChatRepository> repo = ChatRepository::create(_api, db(), _mls, session);
    if (_options.realtimeOptions)
        repo->setRealtimeOptionsForTesting(*_options.realtimeOptions);
    // The hooks go in before the start is arranged, so nothing the repository reports once running
    // goes unheard.
    installHooks(*repo, session);

    // A fresh completion for each repository lets repoStarted() wait for the newest one. The
    // repository itself is passed on as a weak pointer, so waiting for its turn does not keep it
    // alive after it was replaced.
    auto started = std::make_shared<Completion>();
    startAfter(repo, _disposed, _options.startGate, started);
    _started = started;
    return repo;
}

void Providers::installHooks(ChatRepository& repo, const Session&) {
    // The repository can outlive this container while its disposal finishes, so the hooks go
    // through a guarded pointer and check it on each call.
    const QPointer<Providers> self(this);
    repo.onRekeyNeeded = [self](const RekeyNeeded& request) {
        if (self)
            self->_rekeyState->setState(request);
    };
    repo.onSyncComplete = [self] {
        // The session may have ended by the time a sync reports, and the sweep below needs its
        // user id.
        if (!self || !self->session())
            return;
        const std::shared_ptr<PushService> push = self->_push;
        auto sweeping = sweepStaleNotifications(
            self->db(), [push](QString roomId) { return push->clearRoomNotifications(roomId); },
            self->session()->userId());
        Q_UNUSED(sweeping);
    };
    repo.onNoInviteRequests = [self](const QString& roomId) {
        if (!self)
            return;
        auto clearing = self->_push->clearKnockNotifications(roomId);
        Q_UNUSED(clearing);
    };
    // Read once, now: what mattered is whether a backup could follow this device when it joined.
    auto presence = std::make_shared<PhoenixCompletion<bool>>();
    // A coroutine lambda must take what it needs as parameters, not captures: parameters are
    // copied into the coroutine, while this temporary lambda, and its captures with it, would be
    // gone at the end of the statement, before the coroutine resumes.
    [](std::shared_ptr<SecureStore> secrets, std::shared_ptr<PhoenixCompletion<bool>> out) -> QCoro::Task<> {
        auto checking = backupPresent(std::move(secrets));
        const bool present = co_await std::move(checking);
        out->complete(present);
    }(_options.secureStore, presence);
    // A join reported before the check has finished waits for it here. The notice is raised only
    // when no backup was found; with one present nothing happens.
    repo.onDeviceJoined = [self, presence] {
        [](QPointer<Providers> self, std::shared_ptr<PhoenixCompletion<bool>> presence) -> QCoro::Task<> {
            auto waiting = PhoenixCompletion<bool>::wait(presence);
            const bool present = co_await std::move(waiting);
            // The container may have gone during the wait, so the pointer is tested after it, not
            // before.
            if (self && !present)
                self->_rejoinNotice->set(true);
        }(self, presence);
    };
}

QCoro::Task<bool> Providers::backupPresent(std::shared_ptr<SecureStore> secrets) {
    // Both reads start before either is awaited.
    BackupKeyStore keys(secrets);
    auto key = orNone(keys.load());
    auto kit = ColdBackupStore::read(secrets);
    // Two layers of optional: the outer one is added by orNone(), the inner one is the key store's
    // own answer. A key counts only when both hold a value.
    const std::optional<std::optional<PendingBackupKey>> pending = co_await std::move(key);
    const std::optional<QString> storedKit = co_await std::move(kit);
    // Either one is enough: a stored kit without a pending key still means a backup is present.
    co_return (pending && *pending) || storedKit;
}

void Providers::followConnection() {
    // The old repository may still be alive while it is disposed of, so it is disconnected first;
    // otherwise its last signals could overwrite the state of the new one. Without a repository
    // the stream stays in loading.
    QObject::disconnect(_connectionSub);
    _connection->setLoading();
    if (_repo)
        _connectionSub = connect(_repo.get(), &ChatRepository::connectionStream, _connection,
                                 [stream = _connection](bool connected) { stream->setValue(connected); });
}

QCoro::Task<> Providers::disposeThen(std::shared_ptr<ChatRepository> old,
                                     std::shared_ptr<Completion> previous, std::shared_ptr<Completion> done) {
    // An exception must not leave here before done is completed, or the next repository would wait
    // for its turn forever. The old parameter keeps the repository alive until its disposal has
    // ended.
    try {
        auto disposing = old->dispose();
        co_await std::move(disposing);
    } catch (const std::exception&) {
        // a repository that failed to stop cleanly is still marked disposed
    }
    auto waiting = Completion::wait(previous);
    co_await std::move(waiting);
    done->complete(true);
}

QCoro::Task<> Providers::startAfter(std::weak_ptr<ChatRepository> weak, std::shared_ptr<Completion> gate,
                                    std::shared_ptr<Completion> held, std::shared_ptr<Completion> started) {
    // The gate is the end of the earlier repositories; the optional hold from the options comes
    // after it, and a null one means no further wait.
    auto waiting = Completion::wait(gate);
    co_await std::move(waiting);
    if (held) {
        auto holding = Completion::wait(held);
        co_await std::move(holding);
    }
    // Another session change during the waits may have dropped or disposed of this repository;
    // then it is never started.
    std::shared_ptr<ChatRepository> repo = weak.lock();
    if (repo && !repo->disposed()) {
        auto starting = repo->start(); // runs on; its failures stay inside the repository
        // Completed as soon as start() has handed back its task, not when that task ends, so
        // repoStarted() does not wait for the whole run. The local pointer holds the repository
        // while the task runs.
        started->complete(true);
        try {
            co_await std::move(starting);
        } catch (const std::exception&) {
        }
    }
    // Also reached when there was nothing left to start, so that callers of repoStarted() are
    // released in that case too.
    started->complete(true);
}

QCoro::Task<> Providers::repoStarted() {
    // Waits for the repository current at the call; one built by a later rebuild() has its own
    // completion.
    auto waiting = Completion::wait(_started);
    co_await std::move(waiting);
}

QCoro::Task<> Providers::shutdown() {
    // Both are copied before the first wait, since a rebuild meanwhile would replace the members.
    // The current repository is disposed of here, and _disposed covers those retired earlier.
    // _repo stays set, so the destructor calls dispose() again.
    std::shared_ptr<ChatRepository> repo = _repo;
    std::shared_ptr<Completion> disposed = _disposed;
    if (repo) {
        auto disposing = repo->dispose();
        co_await std::move(disposing);
    }
    auto waiting = Completion::wait(disposed);
    co_await std::move(waiting);
}

QCoro::Task<> Providers::clearMediaCache() {
    std::exception_ptr failure;
    try {
        auto clearing = MediaStore::instance().clearAll(true);
        co_await std::move(clearing);
    } catch (...) {
        // Kept for later because C++ allows no co_await inside a catch block; it is rethrown once
        // the pictures are cleared. Should that second step throw, its own exception is the one
        // the caller gets.
        failure = std::current_exception();
    }
    // The pictures go as well when the media cache could not.
    auto forgetting = MediaImageLoader::instance().clearAll();
    co_await std::move(forgetting);
    if (failure)
        std::rethrow_exception(failure);
}

// ---- data streams

RoomsModel* Providers::rooms() {
    // Made at the first request and owned by the container; from then on rebuild() points the same
    // model at a new query, so its address stays valid across sessions.
    if (!_rooms) {
        _rooms = new RoomsModel(this);
        _rooms->follow(db()->watchRooms());
    }
    return _rooms;
}

PendingJoinsModel* Providers::pendingJoins() {
    if (!_pendingJoins) {
        _pendingJoins = new PendingJoinsModel(this);
        _pendingJoins->follow(db()->watchPendingJoins());
    }
    return _pendingJoins;
}

UnreadCountsStream* Providers::visibleUnreads() {
    // Made in the constructor rather than on demand, because rebuild() feeds it whether or not
    // anyone has asked for it.
    return _unreads;
}

FutureValue<QString>* Providers::pushPermission() {
    if (!_pushPermission) {
        const std::shared_ptr<PushService> push = _push;
        _pushPermission = new FutureValue<QString>([push] { return push->permissionStatus(); }, this);
        // Loaded at the first request only; neither later calls nor rebuild() ask again.
        _pushPermission->ensureLoaded();
    }
    return _pushPermission;
}

StickerCatalogValue* Providers::stickerCatalog() {
    if (!_stickers) {
        _stickers = new StickerCatalogValue(
            []() -> QCoro::Task<std::shared_ptr<const StickerCatalog>> {
                auto loading = StickerCatalog::load();
                StickerCatalog catalog = co_await std::move(loading);
                // Moved into one shared constant object, so holders share a catalog instead of
                // copying it.
                co_return std::make_shared<const StickerCatalog>(std::move(catalog));
            },
            this);
        _stickers->ensureLoaded();
    }
    return _stickers;
}

std::shared_ptr<RecoveryEmailStatusValue> Providers::recoveryEmailStatus() {
    if (std::shared_ptr<RecoveryEmailStatusValue> alive = _recoveryEmailStatus.lock())
        return alive;
    // The client is read at each load, so a reload after a session change asks with the new one.
    auto status = std::shared_ptr<RecoveryEmailStatusValue>(
        new RecoveryEmailStatusValue([self = QPointer<Providers>(this)]() -> QCoro::Task<QJsonObject> {
            if (!self)
                throw Error(QStringLiteral("the container is gone"));
            // A local copy: a rebuild may replace _api while the answer is on its way, and the
            // request must keep the client it began with.
            const ApiClient client = self->api();
            auto loading = client.getRecoveryEmail();
            QJsonObject answer = co_await std::move(loading);
            co_return answer;
        }),
        [](RecoveryEmailStatusValue* object) { object->deleteLater(); });
    // Only a weak reference is stored. Once the last holder lets go, the next call makes a new
    // value and loads again.
    _recoveryEmailStatus = status;
    status->ensureLoaded();
    return status;
}

QVariant toVariant(ColdBackupState state) {
    switch (state) {
    case ColdBackupState::on:
        return QStringLiteral("on");
    case ColdBackupState::dormant:
        return QStringLiteral("dormant");
    case ColdBackupState::off:
        break;
    }
    return QStringLiteral("off");
}

std::shared_ptr<ColdBackupStateValue> Providers::coldBackupState() {
    if (std::shared_ptr<ColdBackupStateValue> alive = _coldBackupState.lock())
        return alive;
    // The service is read at each load: signed out, the backup is off.
    auto state = std::shared_ptr<ColdBackupStateValue>(
        new ColdBackupStateValue([self = QPointer<Providers>(this)]() -> QCoro::Task<ColdBackupState> {
            // The shared pointer keeps the service alive through the read below, even if rebuild()
            // resets _coldBackup meanwhile.
            const std::shared_ptr<ColdBackupService> service = self ? self->coldBackup() : nullptr;
            if (!service)
                co_return ColdBackupState::off;
            auto reading = service->state();
            const ColdBackupState answer = co_await std::move(reading);
            co_return answer;
        }),
        [](ColdBackupStateValue* object) { object->deleteLater(); });
    _coldBackupState = state;
    state->ensureLoaded();
    return state;
}

template <typename T, typename Make>
std::shared_ptr<T> Providers::kept(QHash<QString, std::shared_ptr<T>>& family, const QString& roomId,
                                   Make make) {
    // The map owns its entries, so a room's object is made once, returned again on later requests,
    // and lives at least as long as the container.
    auto it = family.find(roomId);
    if (it == family.end())
        it = family.insert(roomId, make());
    return it.value();
}

template <typename T, typename Make>
std::shared_ptr<T> Providers::dropped(QHash<QString, std::weak_ptr<T>>& family, const QString& roomId,
                                      Make make) {
    // A room never asked for and one whose object has died look the same here: both lock to null,
    // and the insert below replaces any expired entry.
    if (std::shared_ptr<T> alive = family.value(roomId).lock())
        return alive;
    std::shared_ptr<T> fresh = make();
    family.insert(roomId, fresh);
    return fresh;
}

namespace {

// A family member lives as long as its holders, not the container: no QObject parent. Deleted
// later, never inside one of its own signals.
template <typename T> std::shared_ptr<T> makeShared() {
    return std::shared_ptr<T>(new T, [](T* object) { object->deleteLater(); });
}

} // namespace

std::shared_ptr<RoomStream> Providers::room(const QString& roomId) {
    return kept(_roomFamily, roomId, [&] {
        auto stream = makeShared<RoomStream>();
        stream->follow(db()->watchRoom(roomId));
        return stream;
    });
}

std::shared_ptr<MessagesModel> Providers::messages(const QString& roomId) {
    return kept(_messagesFamily, roomId, [&] {
        auto model = makeShared<MessagesModel>();
        model->follow(db()->watchMessages(roomId));
        return model;
    });
}

std::shared_ptr<PendingModel> Providers::pending(const QString& roomId) {
    return kept(_pendingFamily, roomId, [&] {
        auto model = makeShared<PendingModel>();
        model->follow(db()->watchPending(roomId));
        return model;
    });
}

std::shared_ptr<MyInvitesModel> Providers::myInvites(const QString& roomId) {
    return kept(_myInvitesFamily, roomId, [&] {
        auto model = makeShared<MyInvitesModel>();
        model->follow(db()->watchMyInvites(roomId));
        return model;
    });
}

std::shared_ptr<UnreadCount> Providers::visibleUnread(const QString& roomId) {
    return kept(_unreadFamily, roomId, [&] {
        // Built on the shared _unreads stream instead of a query of its own. makeShared() only
        // default-constructs, so the deferred deletion is written out here.
        return std::shared_ptr<UnreadCount>(new UnreadCount(roomId, _unreads),
                                            [](UnreadCount* object) { object->deleteLater(); });
    });
}

std::shared_ptr<MembersModel> Providers::members(const QString& roomId) {
    // Holders of the same room share one model and one query; both are made anew when the room is
    // asked for after the last holder has gone.
    return dropped(_membersFamily, roomId, [&] {
        auto model = makeShared<MembersModel>();
        model->follow(db()->watchMembers(roomId));
        return model;
    });
}

std::shared_ptr<FlagStream> Providers::leafPinMismatch(const QString& roomId) {
    return dropped(_pinMismatchFamily, roomId, [&] {
        auto stream = makeShared<FlagStream>();
        stream->follow(db()->watchLeafPinMismatch(roomId));
        return stream;
    });
}

std::shared_ptr<UnverifiedLeavesModel> Providers::unverifiedLeaves(const QString& roomId) {
    return dropped(_leavesFamily, roomId, [&] {
        auto model = makeShared<UnverifiedLeavesModel>();
        model->follow(db()->watchUnverifiedLeaves(roomId));
        return model;
    });
}

} // namespace zeltavo
