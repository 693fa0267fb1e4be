/*
 * Connects session, links, push, rekey requests and the app's pause and resume to the navigator
 * and the services behind it. A link enters through handleUri, which sorts it into a device link,
 * a bind code or an invite; an invite is stored as pending and opened once there is a session and
 * a ready navigator. A stored backup key is picked up after a frame and imported, across
 * repository changes if need be. Much of the work runs in coroutines nobody awaits, so each checks
 * after a suspension that the controller still exists before it touches members.
 */
#include "features/shell/root_controller.h"

#include "core/await_helpers.h"
#include "core/backup_key_store.h"
#include "core/invite.h"
#include "core/l10n/locale_controller.h"
#include "core/phoenix/phoenix_completion.h"
#include "core/push_service.h"
#include "core/quiz.h"
#include "core/settings/pending_invite_notifier.h"
#include "core/settings/rekey_state_notifier.h"
#include "core/settings/theme_id_notifier.h"
#include "core/settings/theme_mode_notifier.h"
#include "data/chat_repository/chat_repository.h"
#include "data/cold_backup_service.h"
#include "features/conversation/room_streams.h"
#include "features/shared/shared_dialogs.h"
#include "features/shell/navigator.h"
#include "platform/clipboard.h"
#include "platform/deep_links.h"
#include "platform/export_save_dialog.h"
#include "platform/file_launcher.h"
#include "platform/photo_library.h"
#include "platform/photo_picker.h"
#include "providers.h"
#include "session_notifier.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

namespace zeltavo {

RootController::LinkBackupImporter RootController::repositoryImporter() {
    return [](std::shared_ptr<ChatRepository> repo, QByteArray key, QDateTime deadline) {
        return repo->importLinkBackup(std::move(key), std::move(deadline));
    };
}

RootController::LinkBackupImporter RootController::importerNotAvailable() {
    // Nothing comes back, and the key stays stored for a later start within its 30 minutes.
    return [](std::shared_ptr<ChatRepository>, QByteArray,
              QDateTime) -> QCoro::Task<std::optional<ImportSummary>> { co_return std::nullopt; };
}

// Milliseconds since the first call, which starts the clock and so gives about 0. The value has no
// meaning as a date; it serves to measure the span between two calls.
qint64 RootController::steadyMs() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

void RootController::singleShot(std::chrono::milliseconds delay, std::function<void()> work) {
    QTimer::singleShot(delay, Qt::PreciseTimer, std::move(work));
}

// The two earlier-state flags start from what the providers hold now, so a session or a rekey
// request already there at construction does not count as newly arrived; onSession and
// onRekeyState react to later changes.
RootController::RootController(Providers& providers, Navigator& navigator, Hooks hooks, QObject* parent)
    : QObject(parent), _providers(providers), _navigator(&navigator), _hooks(std::move(hooks)),
      _hadSession(bool(providers.session())), _hadRekeyRequest(bool(providers.rekeyState().state())) {
    connect(&providers, &Providers::sessionChanged, this, &RootController::onSession);
    connect(&providers.rekeyState(), &NotifierBase::changed, this, &RootController::onRekeyState);
    connect(&providers.themeId(), &NotifierBase::changed, this, &RootController::themeChanged);
    connect(&providers.themeMode(), &NotifierBase::changed, this, &RootController::themeChanged);
    navigator.setBeforePush(
        [this](const QString& name, const QVariantMap& args) { prefetchPage(name, args); });
}

// Coroutines still suspended hold their own copy of the _alive pointer and read false from it once
// they go on. The push hook captures this as a plain pointer, so it has to be taken off a
// navigator that lives longer.
RootController::~RootController() {
    *_alive = false;
    if (_navigator)
        _navigator->setBeforePush({});
}

void RootController::prefetchPage(const QString& name, const QVariantMap& args) {
    const QString roomId = args.value(QStringLiteral("roomId")).toString();
    if (name != QLatin1String("RoomScreen") || roomId.isEmpty() || !signedIn() || !_navigator)
        return;
    // The room screen's queries start now, while its page is built, so that its first frame can
    // have the rows. Held until that frame: by then the page's controller holds them.
    _navigator->afterNextFrame([held = RoomStreams::open(_providers, roomId)] { Q_UNUSED(held); });
}

bool RootController::signedIn() const {
    return bool(_providers.session());
}

// A hook handed in wins; otherwise each call makes a new desktop picker. The save dialog, file
// launcher and photo library below follow the same rule.
std::shared_ptr<PhotoPicker> RootController::photoPicker() const {
    if (_hooks.photoPicker)
        return _hooks.photoPicker;
    return std::make_shared<DesktopPhotoPicker>(_providers.directories());
}

std::shared_ptr<ExportSaveDialog> RootController::exportSaveDialog() const {
    if (_hooks.exportSaveDialog)
        return _hooks.exportSaveDialog;
    return std::make_shared<DesktopExportSaveDialog>();
}

// The readClipboard hook goes before the clipboard hook, and the system clipboard comes last.
// setClipboardText looks at the clipboard hook alone, so text written there is not what a
// readClipboard hook gives back.
std::optional<QString> RootController::clipboardText() const {
    if (_hooks.readClipboard)
        return _hooks.readClipboard();
    if (_hooks.clipboard)
        return _hooks.clipboard->text();
    return SystemClipboard().text();
}

std::shared_ptr<FileLauncher> RootController::fileLauncher() const {
    if (_hooks.fileLauncher)
        return _hooks.fileLauncher;
    return std::make_shared<ProcessFileLauncher>();
}

std::shared_ptr<PhotoLibrary> RootController::photoLibrary() const {
    if (_hooks.photoLibrary)
        return _hooks.photoLibrary;
    return std::make_shared<PicturesFolderLibrary>();
}

void RootController::setClipboardText(const QString& text) {
    if (_hooks.clipboard)
        _hooks.clipboard->setText(text);
    else
        SystemClipboard().setText(text);
}

QUrl RootController::homePage() const {
    return QUrl(signedIn() ? QStringLiteral("RoomsScreen.qml") : QStringLiteral("OnboardingScreen.qml"));
}

int RootController::themeMode() const {
    return int(_providers.themeMode().state());
}

QString RootController::themeId() const {
    return storageOf(_providers.themeId().state());
}

QObject* RootController::l10n() const {
    return &_providers.locale();
}

QAbstractItemModel* RootController::rooms() const {
    return _providers.rooms();
}

// Call once the navigator and the push service exist, as both are used here without a check. The
// launch link is handled first, then its re-checks are scheduled, and link delivery starts last,
// which keeps the order in which the links came.
void RootController::initialise() {
    const QPointer<RootController> self(this);
    if (const std::shared_ptr<DeepLinks> links = _hooks.deepLinks) {
        connect(links.get(), &DeepLinks::linkReceived, this, &RootController::handleUri);
        const std::optional<QString> launch = links->launchLink();
        if (launch && !launch->isEmpty())
            handleUri(*launch);
        // Not cancelled: a re-check after the root is gone does nothing.
        for (const std::chrono::milliseconds delay : launchRechecks)
            _hooks.after(delay, [self] {
                if (self)
                    self->recheckInitialLink();
            });
        // Links handed over while the app was starting come after the launch link.
        links->startDelivery();
    }
    PushService& push = *_providers.push();
    // The callbacks hold a guarded pointer because the service can keep them after this object is
    // gone. A request for the room already on screen is dropped, so the same room is not stacked
    // twice.
    push.setOpenRoomCallback([self](const QString& roomId) {
        if (!self || !self->_navigator || !self->signedIn() ||
            self->_providers.push()->currentRoom() == roomId)
            return;
        self->_navigator->pushPage(QStringLiteral("RoomScreen"), {{QStringLiteral("roomId"), roomId}});
    });
    push.setCatchUpCallback([self] {
        if (!self)
            return;
        if (const std::shared_ptr<ChatRepository> repo = self->_providers.repo()) {
            // The task object is dropped on purpose, here and in the other places that mark one as
            // unused: a QCoro coroutine starts at the call and runs on without its task, but
            // nobody sees its result or its exception.
            auto catchingUp = repo->nudgeCatchUp();
            Q_UNUSED(catchingUp);
        }
    });
    // Covers a start with a session restored earlier, for which onSession sees no change. Signed
    // out, the call returns at once and the sign-in brings the next try.
    _navigator->afterNextFrame([self] {
        if (self) {
            auto resuming = self->resumeStoredBackupImport();
            Q_UNUSED(resuming);
        }
    });
}

// Compares with the session flag of the previous call. None to some opens what was waiting and
// emits sessionChanged, some to none just emits, and one session replacing another does neither.
void RootController::onSession() {
    const bool now = signedIn();
    const bool signedInNow = now && !_hadSession;
    const bool toggled = now != _hadSession;
    _hadSession = now;
    if (signedInNow && _navigator) {
        // Sign-up or a device link: both need a laid-out navigator.
        const QPointer<RootController> self(this);
        _navigator->afterNextFrame([self] {
            if (!self)
                return;
            self->openPendingInvite();
            auto resuming = self->resumeStoredBackupImport();
            Q_UNUSED(resuming);
        });
    }
    if (toggled)
        emit sessionChanged();
}

void RootController::onRekeyState() {
    const bool requested = bool(_providers.rekeyState().state());
    const bool arrived = requested && !_hadRekeyRequest;
    _hadRekeyRequest = requested;
    // Only a change from none to a request; a request replacing another, or its clearing, does nothing.
    if (!arrived || _rekeySheetOpen || !_navigator)
        return;
    // Set already now and not when the sheet opens: a request that is cleared and comes again
    // before the next frame would otherwise schedule a second sheet.
    _rekeySheetOpen = true;
    const QPointer<RootController> self(this);
    _navigator->afterNextFrame([self] {
        if (!self)
            return;
        // Read again at the frame, so a request that replaced the first one meanwhile is the one
        // shown.
        const std::optional<RekeyNeeded> request = self->_providers.rekeyState().state();
        auto showing = self->showRekeySheet(request.value_or(RekeyNeeded{}));
        Q_UNUSED(showing);
    });
}

QCoro::Task<> RootController::showRekeySheet(RekeyNeeded request) {
    // A copy of the shared flag lives in the coroutine's frame. After a co_await this object may
    // be destroyed, and the copy can still be read when the member cannot; the other coroutines
    // here do the same.
    const std::shared_ptr<bool> alive = _alive;
    if (_navigator && _navigator->ready()) {
        auto sheet = _navigator->openSheet(QStringLiteral("RekeySheet"),
                                           {{QStringLiteral("newPublicKey"), request.newPublicKeyB64}});
        co_await std::move(sheet);
    }
    // Reached without a sheet too, when the navigator was not ready, so that a later request can
    // open one.
    if (*alive)
        _rekeySheetOpen = false;
}

void RootController::paused() {
    if (const std::shared_ptr<ColdBackupService> backup = _providers.coldBackup()) {
        auto syncing = backup->sync(); // unobserved
        Q_UNUSED(syncing);
    }
}

void RootController::resumed() {
    openPendingInvite();
    if (const std::shared_ptr<ChatRepository> repo = _providers.repo()) {
        auto catchingUp = repo->nudgeCatchUp();
        Q_UNUSED(catchingUp);
    }
}

// The text is picked from the catalogue at the moment of showing, so it follows the current
// language. Nothing is kept for later when the navigator is not ready.
void RootController::snack(const Text& pick) {
    if (_navigator && _navigator->ready())
        _navigator->showSnack(pick(_providers.locale().catalog()));
}

void RootController::handleDeviceLink(const QString& code, const QString& linkText) {
    auto linking = linkDevice(code, linkText);
    Q_UNUSED(linking);
}

// Asks the user first, then links with the code and the backup key taken from the full link text.
// Declining leaves the link among the recent ones, so the same text is ignored until its repeat
// window has passed; a failure removes it.
QCoro::Task<> RootController::linkDevice(QString code, QString linkText) {
    const std::shared_ptr<bool> alive = _alive;
    _linkHandled = true; // whatever comes of it: the launch link is not looked at again
    if (signedIn()) {
        snack([](const AppLocalizations& l) { return l.deviceAlreadyLinked(); });
        co_return;
    }
    // One request at a time: the user answers for the code they were shown, never another one.
    if (_deviceLinkPending) {
        _recentLinks.remove(linkText); // it may come again once the first is answered
        snack([](const AppLocalizations& l) { return l.deviceLinkPending(); });
        co_return;
    }
    // A link can come from anywhere: nobody is signed in to an account by merely opening one.
    if (!_navigator)
        co_return;
    _deviceLinkPending = true;
    const AppLocalizations& l = _providers.locale().catalog();
    auto asking = showZConfirmSheet(*_navigator, _providers.locale().catalogObject(), l.deviceLinkTitle(),
                                    l.deviceLinkConfirmBody(code), l.continueConversation());
    const bool confirmed = co_await std::move(asking);
    if (!*alive)
        co_return;
    if (confirmed) {
        try {
            auto linking =
                _providers.sessionNotifier().linkDeviceWithBackup(code, extractLinkBackupKey(linkText));
            co_await std::move(linking);
        } catch (const std::exception&) {
            if (*alive) {
                _recentLinks.remove(linkText); // the same link may be tried again at once
                snack([](const AppLocalizations& l) { return l.deviceLinkFailed(); });
            }
        }
    }
    if (*alive)
        _deviceLinkPending = false;
}

// The first match decides, in the order device link, bind code, invite; text that matches none is
// just remembered. With the first sight at 1000 ms, a repeat at 1000 + repeatWindowMs - 1 is
// dropped and one at 1000 + repeatWindowMs is handled. Repeats do not renew the stamp, so a steady
// stream of them cannot block a link for good.
void RootController::handleUri(const QString& link) {
    const qint64 now = _hooks.monotonicMs();
    if (const auto last = _recentLinks.constFind(link);
        last != _recentLinks.cend() && now - *last < repeatWindowMs)
        return; // the same text again (the launch link also comes as a later link): its stamp stays
    _recentLinks.insert(link, now);

    if (const std::optional<QString> code = extractLinkCode(link)) {
        handleDeviceLink(*code, link);
        return;
    }
    if (const std::optional<QString> code = extractBindCode(link)) {
        // With the navigator not ready the code is not stored, but _linkHandled stays as it was,
        // so a re-check of the launch link can still bring it.
        if (_navigator && _navigator->ready()) {
            _linkHandled = true;
            _navigator->pushPage(QStringLiteral("MyAgentsScreen"),
                                 {{QStringLiteral("initialBindCode"), *code}});
        }
        return;
    }
    if (const std::optional<QString> code = extractInviteCode(link)) {
        // An invite lookup still running for an earlier link finds its number outdated when it
        // returns and opens nothing.
        ++_inviteGeneration;
        // A quiz travels only in the link's fragment, so such a link is kept whole.
        _providers.pendingInvite().setState(QuizFragment::parse(link) ? link : *code);
        if (_navigator) {
            const QPointer<RootController> self(this);
            _navigator->afterNextFrame([self] {
                if (self)
                    self->consumePendingInvite();
            });
        }
    }
}

void RootController::openPendingInvite() {
    if (_hooks.consumePendingInvite)
        _hooks.consumePendingInvite();
    else
        consumePendingInvite();
}

// Each try that finds the navigator not ready waits one frame and uses up one retry: with retries
// 2 the checks run with 2, 1 and 0, three in all. After the last one the invite stays pending, and
// the next resume tries again.
void RootController::consumePendingInvite(int retries) {
    const std::optional<QString> pending = _providers.pendingInvite().state();
    if (!pending || !signedIn() || !_navigator)
        return; // signed out it waits for a session or the next resume
    if (_navigator->ready()) {
        // Cleared before the flow starts. A resume and a frame callback can both arrive here, and
        // the second one then finds nothing to open.
        _providers.pendingInvite().setState(std::nullopt);
        _linkHandled = true;
        auto opening = openInviteFlow(*pending, _inviteGeneration);
        Q_UNUSED(opening);
        return;
    }
    if (retries <= 0)
        return;
    const QPointer<RootController> self(this);
    _navigator->afterNextFrame([self, retries] {
        if (self)
            self->consumePendingInvite(retries - 1);
    });
}

// Gives the joined room for an invite code, or none when the lookup fails, finds nothing or takes
// longer than inviteLookupLimit. The lookup is not cancelled at the limit; the timer and the
// lookup share ownership of the answer, so whichever comes late still has a valid object to
// complete.
QCoro::Task<std::optional<Room>> RootController::joinedRoomWithin(std::shared_ptr<ChatRepository> repo,
                                                                  QString code) {
    using Answer = PhoenixCompletion<std::optional<Room>>;
    auto answer = std::make_shared<Answer>();
    _hooks.after(inviteLookupLimit, [answer] { answer->complete(std::nullopt); });
    // Everything goes in as parameters, which a coroutine copies into its own frame. Captures
    // would stay in the lambda object, which is gone at the end of this statement while the lookup
    // still runs.
    auto asking = [](std::shared_ptr<ChatRepository> repo, QString code,
                     std::shared_ptr<Answer> answer) -> QCoro::Task<> {
        std::optional<Room> room;
        try {
            auto looking = repo->joinedRoomForInvite(code);
            room = co_await std::move(looking);
        } catch (const std::exception&) {
            // counts as not joined: the join flow opens
        }
        answer->complete(std::move(room));
    }(std::move(repo), std::move(code), answer);
    Q_UNUSED(asking);
    auto waiting = Answer::wait(answer);
    std::optional<Room> room = co_await std::move(waiting);
    co_return room;
}

// Opens the room if the user is already in it, otherwise the join sheet. raw is a bare code or a
// whole link; the sheet gets it unchanged, so a quiz in the fragment is still there.
QCoro::Task<> RootController::openInviteFlow(QString raw, int generation) {
    const std::shared_ptr<bool> alive = _alive;
    const std::optional<QString> code = extractInviteCode(raw);
    const std::shared_ptr<ChatRepository> repo = _providers.repo();
    std::optional<Room> room;
    if (code && repo) {
        auto looking = joinedRoomWithin(repo, *code);
        room = co_await std::move(looking);
    }
    if (!*alive || generation != _inviteGeneration)
        co_return; // a newer invite link took over
    // The session or the view went away during the lookup. The invite goes back to pending for a
    // later try, and this comes after the generation check so that it cannot overwrite a newer
    // invite.
    if (!signedIn() || !_navigator || !_navigator->ready()) {
        _providers.pendingInvite().setState(raw);
        _linkHandled = false;
        co_return;
    }
    // No room also stands for no repository, a failed lookup or one that ran out of time; the join
    // sheet is the answer to each.
    if (!room) {
        auto joining =
            _navigator->openSheet(QStringLiteral("JoinRoomSheet"), {{QStringLiteral("prefill"), raw}});
        Q_UNUSED(joining);
        co_return;
    }
    if (_providers.push()->currentRoom() == room->id)
        co_return;
    _navigator->pushPage(QStringLiteral("RoomScreen"), {{QStringLiteral("roomId"), room->id}});
}

// Looks at the launch link again for platforms that deliver it late or a view that was not ready.
// It stops mattering once _linkHandled is set.
void RootController::recheckInitialLink() {
    if (_linkHandled || !_hooks.deepLinks)
        return;
    const std::optional<QString> launch = _hooks.deepLinks->launchLink();
    if (!launch || launch->isEmpty())
        return;
    // Without this, handleUri could take the link for a repeat of its first handling and drop it.
    _recentLinks.remove(*launch);
    handleUri(*launch);
}

QCoro::Task<> RootController::resumeStoredBackupImport() {
    const std::shared_ptr<bool> alive = _alive;
    if (!signedIn())
        co_return;
    BackupKeyStore keys(_providers.secureStore());
    auto loading = orNone(keys.load());
    const std::optional<std::optional<PendingBackupKey>> stored = co_await std::move(loading);
    // The outer optional is the one orNone adds, the inner one is the store's own answer; the
    // import needs both filled.
    if (!*alive || !stored || !*stored)
        co_return;
    auto importing = runBackupImport((*stored)->key, (*stored)->deadline);
    co_await std::move(importing);
}

QCoro::Task<> RootController::runBackupImport(QString keyText, QDateTime deadline) {
    const std::shared_ptr<bool> alive = _alive;
    BackupKeyStore keys(_providers.secureStore());
    const std::optional<QByteArray> key = ChatArchive::decodeKey(keyText);
    if (!key) {
        auto clearing = succeeded(keys.clear()); // silently: the link was malformed
        co_await std::move(clearing);
        co_return;
    }
    // There is no suspension between this test and setting the flag, so of two callers, say the
    // start and a new session, just one goes on to import.
    if (_importing)
        co_return; // the running import takes care of this key
    _importing = true;
    auto importing = importWithKey(keyText, *key, deadline);
    co_await std::move(importing);
    if (*alive)
        _importing = false;
}

// Tries until the import gives a summary, the deadline has passed or no new repository is there to
// go on with. The stored key is cleared in the first two cases and left alone in the last, for a
// later start.
QCoro::Task<> RootController::importWithKey(QString keyText, QByteArray key, QDateTime deadline) {
    const std::shared_ptr<bool> alive = _alive;
    BackupKeyStore keys(_providers.secureStore());
    for (;;) {
        const std::shared_ptr<ChatRepository> repo = _providers.repo();
        if (!repo)
            co_return; // the key stays stored
        std::optional<ImportSummary> summary;
        try {
            auto importing = _hooks.importLinkBackup(repo, key, deadline);
            summary = co_await std::move(importing);
        } catch (const std::exception&) {
            // the repository retries its own failures; one that escapes counts as nothing back
        }
        if (!*alive)
            co_return;
        // Any summary finishes the key, even one that counts nothing; the user hears of it when
        // the total is above 0.
        if (summary) {
            auto clearing = succeeded(keys.clear());
            co_await std::move(clearing);
            if (*alive && summary->total() > 0)
                snack([](const AppLocalizations& l) { return l.backupImportDone(); });
            co_return;
        }
        // Tested after the attempt, so a key that is already too old still gets one try before it
        // is cleared. At exactly the deadline the key still counts as valid.
        if (_hooks.clock() > deadline) {
            auto clearing = succeeded(keys.clear());
            co_await std::move(clearing);
            if (*alive)
                snack([](const AppLocalizations& l) { return l.backupImportFailed(); });
            co_return;
        }
        // Nothing back before the deadline: the repository went away with a session change. Its
        // successor goes on with the key, as long as the key is still the stored one.
        const std::shared_ptr<ChatRepository> next = _providers.repo();
        // The same repository again would most likely answer the same, and the loop would spin on
        // it.
        if (!next || next == repo)
            co_return;
        auto reloading = orNone(keys.load());
        const std::optional<std::optional<PendingBackupKey>> stored = co_await std::move(reloading);
        if (!*alive || !stored || !*stored || (*stored)->key != keyText)
            co_return;
        // The deadline is taken from the store again, as the same key may have been saved anew
        // with a later one.
        deadline = (*stored)->deadline;
    }
}

} // namespace zeltavo
