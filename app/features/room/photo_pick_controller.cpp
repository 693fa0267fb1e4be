/*
 * Picks a photo and sends it as the room's photo or, with _mine set, as the user's own photo for
 * that room. pick() only remembers the path and type; usePicked() uploads them, and runSecondary()
 * removes or resets the photo instead. Both go through run(), which lets one action run at a time
 * and ends in done() or an error key.
 */
#include "features/room/photo_pick_controller.h"

#include "data/chat_repository/chat_repository.h"
#include "platform/photo_picker.h"
#include "providers.h"

namespace zeltavo {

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
    const Turn turn = beginTurn(0);
    const std::shared_ptr<PhotoPicker> picker = root() ? root()->photoPicker() : nullptr;
    if (!picker)
        co_return;
    std::optional<PickedPhoto> photo;
    try {
        auto picking = picker->pickImage(PhotoPicker::defaultMaxSide, PhotoPicker::defaultQuality);
        photo = co_await std::move(picking);
    } catch (const std::exception&) {
        photo.reset(); // as cancelled
    }
    // A cancelled or failed pick keeps the photo chosen before.
    if (!turn.current() || !photo)
        co_return;
    _path = photo->path;
    _mime = photo->mimeType.isEmpty() ? QStringLiteral("image/jpeg") : photo->mimeType;
    emit changed();
}

void PhotoPickController::usePicked() {
    if (_path.isEmpty())
        return;
    auto running = run(false);
    Q_UNUSED(running);
}

void PhotoPickController::forgetPicked() {
    // A running upload keeps its file and type, so a failure can still be retried.
    if (_busy)
        return;
    _path.clear();
    _mime.clear();
    _errorKey.clear();
    emit changed();
}

void PhotoPickController::runSecondary() {
    auto running = run(true);
    Q_UNUSED(running);
}

QCoro::Task<> PhotoPickController::run(bool secondary) {
    if (_busy)
        co_return;
    const Turn turn = lifeTurn();
    _busy = true;
    _errorKey.clear();
    emit changed();
    bool failed = false;
    try {
        // A missing repository is thrown as an error to share the failure path of a refused
        // request.
        const std::shared_ptr<ChatRepository> repo = providers() ? providers()->repo() : nullptr;
        if (!repo)
            throw std::runtime_error("signed out");
        // Only the chosen branch is evaluated, so exactly one request starts.
        QCoro::Task<> action =
            secondary ? (_mine ? repo->resetMyRoomPhoto(_roomId) : repo->removeRoomPhoto(_roomId))
            : _mine   ? repo->setMyRoomPhoto(_roomId, _path, _mime)
                      : repo->setRoomPhoto(_roomId, _path, _mime);
        co_await std::move(action);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!turn.current())
        co_return;
    // The busy flag stays up after success, so the same controller cannot send twice.
    if (!failed) {
        emit done();
        co_return;
    }
    // The picked file stays, so the user can try again.
    _busy = false;
    _errorKey = secondary ? QStringLiteral("photoRemoveFailed") : QStringLiteral("photoUploadFailed");
    emit changed();
}

} // namespace zeltavo
