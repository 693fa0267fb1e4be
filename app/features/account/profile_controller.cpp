#include "features/account/profile_controller.h"

#include "core/session.h"
#include "data/chat_repository/chat_repository.h"
#include "platform/photo_picker.h"
#include "providers.h"
#include "session_notifier.h"

#include <QFile>

namespace zeltavo {

namespace {

// Turn kinds: picking a photo (a newer pick replaces an older one's answer).
constexpr int pickTurn = 0;

const std::optional<Session> noSession;

} // namespace

ProfileController::ProfileController(QObject* parent) : ScreenController(parent) {}

ProfileController::~ProfileController() {
    dropPickedCopy();
}

void ProfileController::dropPickedCopy() {
    if (!_pickedCopy.isEmpty())
        QFile::remove(_pickedCopy);
    _pickedCopy.clear();
}

void ProfileController::rootReady() {
    Providers* container = providers();
    if (!container)
        return;
    connect(container, &Providers::sessionChanged, this, &ProfileController::sessionChanged,
            Qt::UniqueConnection);
    // The fields start with the session's values once; later sessions (a new photo) keep what
    // was typed.
    if (!_fieldsFilled) {
        if (const std::optional<Session>& session = _session()) {
            _fieldsFilled = true;
            _nickname = session->nickname();
            _bio = session->bio().value_or(QString());
            emit fieldsChanged();
        }
    }
    emit sessionChanged();
}

const std::optional<Session>& ProfileController::_session() const {
    if (_presentedSession)
        return _presentedSession;
    Providers* container = providers();
    return container ? container->session() : noSession;
}

bool ProfileController::hasSession() const {
    return _session().has_value();
}

QString ProfileController::sessionNickname() const {
    const std::optional<Session>& session = _session();
    return session ? session->nickname() : QString();
}

QString ProfileController::avatarUrl() const {
    const std::optional<Session>& session = _session();
    return session ? session->avatarUrl().value_or(QString()) : QString();
}

void ProfileController::setNickname(const QString& text) {
    if (_nickname == text)
        return;
    _nickname = text;
    emit fieldsChanged();
}

void ProfileController::setBio(const QString& text) {
    if (_bio == text)
        return;
    _bio = text;
    emit fieldsChanged();
}

void ProfileController::present(const Presented& shown) {
    _presentedSession = shown.session;
    if (_presentedSession) {
        _nickname = _presentedSession->nickname();
        _bio = _presentedSession->bio().value_or(QString());
        emit fieldsChanged();
    }
    dropPickedCopy();
    _pickedPath = shown.pickedPath;
    _pickedMime = QStringLiteral("image/jpeg");
    _errorKey = shown.errorKey;
    _saving = shown.saving;
    _photoBusy = shown.photoBusy;
    emit sessionChanged();
    emit changed();
}

void ProfileController::changePhoto() {
    if (_photoBusy)
        return;
    auto picking = changePhotoFlow();
    Q_UNUSED(picking);
}

void ProfileController::confirmPhoto() {
    auto uploading = confirmPhotoFlow();
    Q_UNUSED(uploading);
}

void ProfileController::cancelPhoto() {
    if (_photoBusy)
        return;
    dropPickedCopy();
    _pickedPath.clear();
    _pickedMime.clear();
    emit changed();
}

void ProfileController::removePhoto() {
    auto removing = removePhotoFlow();
    Q_UNUSED(removing);
}

void ProfileController::save() {
    auto saving = saveFlow();
    Q_UNUSED(saving);
}

QCoro::Task<> ProfileController::changePhotoFlow() {
    if (_photoBusy)
        co_return;
    const Turn turn = beginTurn(pickTurn);
    auto picking = pickPhoto(root() ? root()->photoPicker() : nullptr);
    const PhotoPick pick = co_await std::move(picking);
    // A photo upload that began meanwhile keeps the picture it took.
    if (!turn.current() || _photoBusy) {
        if (pick.photo)
            QFile::remove(pick.photo->path);
        co_return;
    }
    if (pick.unreadable) {
        _errorKey = QStringLiteral("photoUploadFailed");
        emit changed();
        co_return;
    }
    if (!pick.photo)
        co_return;
    dropPickedCopy();
    _pickedPath = pick.photo->path;
    _pickedCopy = pick.photo->path;
    _pickedMime = pick.photo->mimeType;
    _errorKey.clear();
    emit changed();
}

QCoro::Task<std::optional<bool>> ProfileController::_photoRequest(std::function<QCoro::Task<>()> call,
                                                                  const char* failureKey) {
    const Turn turn = lifeTurn();
    _photoBusy = true;
    _errorKey.clear();
    emit changed();
    bool succeeded = false;
    try {
        auto requesting = call();
        co_await std::move(requesting);
        succeeded = true;
    } catch (const std::exception&) {
        succeeded = false;
    }
    if (!turn.current())
        co_return std::nullopt;
    if (!succeeded)
        _errorKey = QString::fromLatin1(failureKey);
    _photoBusy = false;
    co_return succeeded;
}

QCoro::Task<bool> ProfileController::confirmPhotoFlow() {
    if (_pickedPath.isEmpty() || _photoBusy || !providers())
        co_return false;
    const QPointer<ProfileController> self(this);
    const QString path = _pickedPath;
    const QString mime = _pickedMime.isEmpty() ? QStringLiteral("image/jpeg") : _pickedMime;
    SessionNotifier& notifier = providers()->sessionNotifier();
    auto requesting = _photoRequest([&notifier, path, mime] { return notifier.setAvatar(path, mime); },
                                    "photoUploadFailed");
    const std::optional<bool> uploaded = co_await std::move(requesting);
    if (!uploaded || !self)
        co_return false;
    // A failed upload keeps the picture, to try again or cancel.
    if (*uploaded) {
        dropPickedCopy();
        _pickedPath.clear();
        _pickedMime.clear();
    }
    emit changed();
    co_return *uploaded;
}

QCoro::Task<> ProfileController::removePhotoFlow() {
    if (_photoBusy || !providers())
        co_return;
    const QPointer<ProfileController> self(this);
    SessionNotifier& notifier = providers()->sessionNotifier();
    auto requesting = _photoRequest([&notifier] { return notifier.removeAvatar(); }, "photoRemoveFailed");
    const std::optional<bool> removed = co_await std::move(requesting);
    if (removed && self)
        emit changed();
}

QCoro::Task<> ProfileController::saveFlow() {
    if (_saving || _photoBusy || !hasSession())
        co_return;
    const QString nickname = _nickname.trimmed();
    const QString bio = _bio.trimmed();
    if (nickname.isEmpty())
        co_return;
    const Turn turn = lifeTurn();
    _saving = true;
    emit changed();

    if (!_pickedPath.isEmpty()) {
        auto uploading = confirmPhotoFlow();
        co_await std::move(uploading);
        if (!turn.current())
            co_return;
        // The upload failed: its error shows, and nothing else is sent.
        if (!_pickedPath.isEmpty() || !hasSession()) {
            _saving = false;
            emit changed();
            co_return;
        }
    }

    const Session session = *_session();
    std::optional<QString> newNickname;
    std::optional<QString> newBio;
    if (nickname != session.nickname())
        newNickname = nickname;
    if (bio != session.bio().value_or(QString()))
        newBio = bio;
    if (!newNickname && !newBio) {
        _saving = false;
        emit changed();
        emit closeRequested();
        co_return;
    }

    bool saved = false;
    try {
        auto updating = providers()->sessionNotifier().updateProfile(newNickname, newBio);
        co_await std::move(updating);
        // The rooms show the new profile; the repository is the one built for the new session.
        if (!turn.current())
            co_return;
        if (const std::shared_ptr<ChatRepository> repo = providers()->repo()) {
            auto syncing = repo->syncRooms();
            co_await std::move(syncing);
        }
        saved = true;
    } catch (const std::exception&) {
        saved = false;
    }
    if (!turn.current())
        co_return;
    _saving = false;
    if (!saved)
        _errorKey = QStringLiteral("saveFailed");
    emit changed();
    if (saved)
        emit closeRequested();
}

} // namespace zeltavo
