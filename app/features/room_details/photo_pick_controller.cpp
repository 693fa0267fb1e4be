/*
 * Holds at most one picked photo for the sheet, uploads it, or runs the second action in its
 * place. The controller owns the picked file from the moment pickFlow takes it over until it is
 * replaced, forgotten, uploaded or the controller goes. While _busy is set, no new pick or action
 * starts.
 */
#include "features/room_details/photo_pick_controller.h"

#include "data/chat_repository/chat_repository.h"
#include "platform/photo_picker.h"
#include "providers.h"

#include <QFile>

namespace zeltavo {

PhotoPickController::~PhotoPickController() {
    dropPicked();
}

void PhotoPickController::dropPicked() {
    if (!_path.isEmpty())
        QFile::remove(_path);
    _path.clear();
    _mime.clear();
}

void PhotoPickController::setRoomId(const QString& roomId) {
    if (_roomId == roomId)
        return;
    _roomId = roomId;
    emit changed();
}

void PhotoPickController::setMine(bool mine) {
    if (_mine == mine)
        return;
    _mine = mine;
    emit changed();
}

void PhotoPickController::pick() {
    if (_busy)
        return;
    auto picking = pickFlow();
    Q_UNUSED(picking);
}

QCoro::Task<> PhotoPickController::pickFlow() {
    // A newer pick takes over the slot, so an older one that ends late is no longer current.
    const Turn turn = beginTurn(0);
    auto picking = pickPhoto(root() ? root()->photoPicker() : nullptr);
    const PhotoPick pick = co_await std::move(picking);
    // An upload may have started while the picker was open and still needs _path. The late file is
    // deleted here because nothing else holds its path.
    if (!turn.current() || _busy) {
        if (pick.photo)
            QFile::remove(pick.photo->path);
        co_return;
    }
    if (pick.unreadable) {
        _errorKey = QStringLiteral("photoUploadFailed");
        emit changed();
        co_return;
    }
    // Nothing chosen: the earlier photo and error stay.
    if (!pick.photo)
        co_return;
    // Must come before the new path is stored, or the earlier file could no longer be found and
    // deleted.
    dropPicked();
    _path = pick.photo->path;
    _mime = pick.photo->mimeType.isEmpty() ? QStringLiteral("image/jpeg") : pick.photo->mimeType;
    _errorKey.clear();
    emit changed();
}

void PhotoPickController::usePicked() {
    if (_path.isEmpty())
        return;
    auto running = run(false);
    Q_UNUSED(running);
}

void PhotoPickController::forgetPicked() {
    if (_busy)
        return;
    dropPicked();
    _errorKey.clear();
    emit changed();
}

void PhotoPickController::runSecondary() {
    auto running = run(true);
    Q_UNUSED(running);
}

QCoro::Task<> PhotoPickController::run(bool secondary) {
    // runSecondary has no check of its own and depends on this one.
    if (_busy)
        co_return;
    const Turn turn = lifeTurn();
    _busy = true;
    _errorKey.clear();
    emit changed();
    bool failed = false;
    try {
        const std::shared_ptr<ChatRepository> repo = providers() ? providers()->repo() : nullptr;
        // Thrown so that a missing repository ends in the same error text as a failed call.
        if (!repo)
            throw std::runtime_error("signed out");
        QCoro::Task<> action =
            secondary ? (_mine ? repo->resetMyRoomPhoto(_roomId) : repo->removeRoomPhoto(_roomId))
            : _mine   ? repo->setMyRoomPhoto(_roomId, _path, _mime)
                      : repo->setRoomPhoto(_roomId, _path, _mime);
        co_await std::move(action);
    } catch (const std::exception&) {
        failed = true;
    }
    // After the wait the controller may be gone, so no member may be touched before this check.
    if (!turn.current())
        co_return;
    if (!failed) {
        if (!secondary)
            dropPicked();
        // _busy stays set after success, so no second action can start while the sheet closes.
        emit done();
        co_return;
    }
    // The picked file stays, so the user can try again.
    _busy = false;
    _errorKey = secondary ? QStringLiteral("photoRemoveFailed") : QStringLiteral("photoUploadFailed");
    emit changed();
}

} // namespace zeltavo
