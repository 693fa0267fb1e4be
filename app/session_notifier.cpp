/*
 * Changes the signed-in session through coroutines that end in a store to the keychain and a
 * publication of the new state. Sign-ups, links and profile edits await their server answer first
 * and queue only the short merge or store step, so a slow request holds up no other change.
 * Account deletion is queued whole, request included. Coroutines that resume after a wait consult
 * a shared alive flag before they publish, because the notifier may have been destroyed meanwhile.
 */
#include "session_notifier.h"

#include "core/await_helpers.h"
#include "core/backup_key_store.h"
#include "core/cold_backup_store.h"
#include "core/mls/mls_service.h"
#include "core/mls/signer_seal.h"
#include "core/phoenix/phoenix_completion.h"
#include "core/push_service.h"
#include "core/session_store.h"
#include "data/chat_repository/chat_repository.h"
#include "data/db/app_database.h"

#include <exception>

namespace zeltavo {

namespace {

// An error that carries no status matches no list, so callers treat it like any other unexpected
// failure and rethrow it.
bool statusIn(const HttpError& error, std::initializer_list<int> statuses) {
    const std::optional<int> status = error.status();
    return status && std::find(statuses.begin(), statuses.end(), *status) != statuses.end();
}

QString userIdOf(const std::optional<Session>& session) {
    return session ? session->userId() : QString();
}

} // namespace

// The initial session becomes the state without being written to the keychain. The services are
// held by reference and must outlive the notifier.
SessionNotifier::SessionNotifier(std::optional<Session> initial, SessionServices& services, QObject* parent)
    : StateNotifier(std::move(initial), parent), _services(services) {}

// Waiting coroutines hold their own shared pointer to this flag, so they can still read it once
// the object is gone.
SessionNotifier::~SessionNotifier() {
    *_alive = false;
}

QCoro::Task<> SessionNotifier::_change(std::function<QCoro::Task<>()> change) {
    auto queued = _queued(_changes, std::move(change));
    co_await std::move(queued);
}

// With A, B and C queued, each waits on the completion of the one before. If B throws, its
// completion is still set, C runs, and only B's caller sees the exception. `tail` refers to a
// member, so it is touched only before the first wait.
QCoro::Task<> SessionNotifier::_queued(std::shared_ptr<Completion>& tail,
                                       std::function<QCoro::Task<>()> work) {
    const std::shared_ptr<bool> alive = _alive;
    std::shared_ptr<Completion> previous = tail;
    auto mine = std::make_shared<Completion>();
    tail = mine; // before the first wait: work runs in call order
    if (previous) {
        auto waiting = Completion::wait(previous); // its failure was its caller's
        co_await std::move(waiting);
    }
    std::exception_ptr failure;
    // `work` captures the notifier, so it is skipped once that is destroyed; the completion below
    // is still set, which lets the rest of the queue finish.
    if (*alive) {
        try {
            auto running = work();
            co_await std::move(running);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Must be reached on failure too, hence the captured exception: a completion left unset would
    // block everything queued later.
    mine->complete(true);
    if (failure)
        std::rethrow_exception(failure);
}

// When saving throws, the state is never set and memory keeps the previous session.
QCoro::Task<> SessionNotifier::_store(Session session) {
    const std::shared_ptr<bool> alive = _alive;
    SessionStore store(_services.secureStore());
    auto saving = store.save(session);
    co_await std::move(saving);
    if (*alive)
        setState(std::move(session));
}

QCoro::Task<> SessionNotifier::signUp(QString nickname) {
    const ApiClient api = _services.signedOutApi();
    auto registering = api.registerAnonymous(nickname);
    auto signingIn = _signIn(std::move(registering));
    co_await std::move(signingIn);
}

QCoro::Task<> SessionNotifier::linkDevice(QString code) {
    const ApiClient api = _services.signedOutApi();
    auto linking = api.linkDevice(code);
    auto signingIn = _signIn(std::move(linking));
    co_await std::move(signingIn);
}

// The answer is awaited before queueing. If the notifier is destroyed during that wait, the new
// session is dropped unsaved.
QCoro::Task<> SessionNotifier::_signIn(QCoro::Task<Session> answer) {
    const std::shared_ptr<bool> alive = _alive;
    Session session = co_await std::move(answer);
    if (!*alive)
        co_return;
    auto storing = _change([this, session]() { return _store(session); });
    co_await std::move(storing);
}

QCoro::Task<> SessionNotifier::linkDeviceWithBackup(QString code, std::optional<QString> backupKey) {
    // Needs a chain of its own: the link inside ends up in `_changes`, and if this outer step sat
    // in that queue too, it would wait for itself forever.
    auto linking = _queued(_links, [this, code, backupKey]() { return _linkWithBackup(code, backupKey); });
    co_await std::move(linking);
}

QCoro::Task<> SessionNotifier::_linkWithBackup(QString code, std::optional<QString> backupKey) {
    if (state())
        co_return; // a link queued behind one that signed in
    BackupKeyStore keys(_services.secureStore());
    // Saved before linking, so the key is already in place when the new session is published; if
    // saving throws, no link is attempted. Without a key the store is left as it was.
    if (backupKey) {
        auto saving = keys.save(*backupKey);
        co_await std::move(saving);
    }
    std::optional<HttpError> refused;
    try {
        auto linking = linkDevice(code);
        co_await std::move(linking);
        co_return;
    } catch (const HttpError& error) {
        // With a key given, 404 goes on to the clearing below, while 500 or an error without a
        // status is rethrown and the key stays.
        if (!backupKey || !statusIn(error, {404, 422}))
            throw;
        // `co_await` is not allowed inside a catch handler, so the error is carried out and thrown
        // after the clearing.
        refused.emplace(error);
    }
    // The code is wrong or used up: the key can never serve. Other failures keep it for its 30 minutes.
    auto clearing = succeeded(keys.clear());
    co_await std::move(clearing);
    throw *refused;
}

QCoro::Task<> SessionNotifier::updateProfile(std::optional<QString> nickname, std::optional<QString> bio) {
    // Read together with the client, before any wait, so the answer stays tied to the account that
    // asked.
    const QString userId = userIdOf(state());
    const ApiClient api = _services.api();
    auto patching = api.updateProfile(nickname, bio);
    auto merging = _mergeUser(userId, std::move(patching));
    co_await std::move(merging);
}

QCoro::Task<> SessionNotifier::setAvatar(QString filePath, QString mimeType) {
    const QString userId = userIdOf(state());
    const ApiClient api = _services.api();
    auto uploading = api.uploadAvatar(filePath, mimeType);
    auto merging = _mergeUser(userId, std::move(uploading));
    co_await std::move(merging);
}

QCoro::Task<> SessionNotifier::removeAvatar() {
    const QString userId = userIdOf(state());
    const ApiClient api = _services.api();
    auto deleting = api.deleteAvatar();
    auto merging = _mergeUser(userId, std::move(deleting));
    co_await std::move(merging);
}

QCoro::Task<> SessionNotifier::_mergeUser(QString userId, QCoro::Task<QJsonObject> answer) {
    const std::shared_ptr<bool> alive = _alive;
    QJsonObject user = co_await std::move(answer);
    if (!*alive)
        co_return;
    // If a token rotation is stored while an upload is still running, the merge queued here starts
    // from the session with the new token.
    auto merging = _change([this, userId, user]() { return _applyUser(userId, user); });
    co_await std::move(merging);
}

QCoro::Task<> SessionNotifier::_applyUser(QString userId, QJsonObject user) {
    const std::optional<Session> current = state();
    // Signed out, or another account by now: the answer belongs to nobody here.
    if (!current || current->userId() != userId)
        co_return;
    auto storing = _store(current->mergeUser(user));
    co_await std::move(storing);
}

QCoro::Task<> SessionNotifier::rotateToken(QString accessToken) {
    auto rotating = _change([this, accessToken]() { return _applyToken(accessToken); });
    co_await std::move(rotating);
}

QCoro::Task<> SessionNotifier::_applyToken(QString accessToken) {
    // Read when the queue reaches this step, so a rotation queued behind a deletion finds no
    // session and stores nothing.
    const std::optional<Session> current = state();
    if (!current)
        co_return;
    auto storing = _store(current->withAccessToken(accessToken));
    co_await std::move(storing);
}

QCoro::Task<> SessionNotifier::deleteAccount() {
    auto deleting = _change([this]() { return _deleteAccount(); });
    co_await std::move(deleting);
}

QCoro::Task<> SessionNotifier::_deleteAccount() {
    const std::shared_ptr<bool> alive = _alive;
    const std::optional<Session> current = state();
    // Taken before the wipe, which needs the id to find this device's seal.
    const std::optional<QString> deviceId =
        current ? std::optional<QString>(current->deviceId()) : std::optional<QString>();
    const ApiClient api = _services.api();
    try {
        auto deleting = api.deleteAccount();
        co_await std::move(deleting);
    } catch (const HttpError& error) {
        if (!statusIn(error, {401, 404}))
            throw;
    }
    if (!*alive)
        co_return;
    try {
        auto wiping = _wipeLocal(deviceId);
        co_await std::move(wiping);
    } catch (...) {
        // The repository is drained and some stores may be empty: the app goes on signed in with
        // fresh services rather than a stopped repository until the next start.
        if (*alive)
            _services.rebuildSessionServices();
        throw;
    }
    // The local data is gone by now, but publishing would touch a destroyed notifier.
    if (!*alive)
        co_return;
    // These are static and outlast any single client. They are reset before publishing, since a
    // later reset would also erase whatever a listener installs in response.
    ApiClient::mediaHeaders.clear();
    ApiClient::presignedDownloadHook = nullptr;
    setState(std::nullopt);
}

// Order matters: the repository is drained before the stores it works on are emptied, and the
// stored session goes last, so a step that throws earlier leaves it in the keychain, in line with
// the state still held in memory.
QCoro::Task<> SessionNotifier::_wipeLocal(std::optional<QString> deviceId) {
    // Local copies let the steps after each wait run without going through the notifier.
    SessionServices& services = _services;
    const std::shared_ptr<SecureStore> secrets = services.secureStore();
    if (const std::shared_ptr<ChatRepository> repo = services.repo()) {
        auto draining = repo->shutdownAndDrain();
        co_await std::move(draining);
    }
    const std::shared_ptr<PushService> push = services.push();
    auto unregistering = succeeded(push->unregister());
    co_await std::move(unregistering);
    try {
        auto clearingMedia = services.clearMediaCache();
        co_await std::move(clearingMedia);
    } catch (const std::exception&) {
        // a cache that stays on disk is no reason to keep the account's data
    }
    const std::shared_ptr<AppDatabase> db = services.db();
    auto wiping = db->wipeAll();
    co_await std::move(wiping);
    if (const std::shared_ptr<MlsService> mls = services.mls()) {
        auto wipingMls = mls->wipeLocalState();
        co_await std::move(wipingMls);
    }
    BackupKeyStore keys(secrets);
    auto clearingKey = keys.clear();
    co_await std::move(clearingKey);
    auto clearingKit = ColdBackupStore::clear(secrets);
    co_await std::move(clearingKit);
    if (deviceId) {
        auto clearingSeal = succeeded(SignerSeal::clear(secrets, *deviceId));
        co_await std::move(clearingSeal);
    }
    SessionStore sessions(secrets);
    auto clearingSession = sessions.clear();
    co_await std::move(clearingSession);
}

} // namespace zeltavo
