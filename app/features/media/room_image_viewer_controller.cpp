/*
 * Saves the shown picture to the photo library. A save loads the file through the hooks, adds it
 * to the library and ends with one snack bar, whose key starts as the success message and is
 * replaced on failure. The page may close meanwhile, so it is checked again before its busy flag
 * is cleared.
 */
#include "features/media/room_image_viewer_controller.h"

#include "core/l10n/locale_controller.h"
#include "data/media_store.h"
#include "features/media/room_media_rules.h"
#include "platform/error.h"
#include "platform/photo_library.h"
#include "providers.h"

#include <QPointer>

namespace zeltavo {

RoomImageViewerController::RoomImageViewerController(QObject* parent)
    : ScreenController(parent), _hooks(RoomMediaHooks::mediaStore()) {}

void RoomImageViewerController::setUrl(const QString& url) {
    if (url == _url)
        return;
    _url = url;
    emit urlChanged();
}

bool RoomImageViewerController::canSave() const {
    return MediaStore::isStorable(_url);
}

void RoomImageViewerController::save() {
    // The root must exist here because runSave uses it unchecked before its first wait.
    if (!canSave() || _saving || !root())
        return;
    auto saving = runSave(QPointer<RoomImageViewerController>(this), _url);
    Q_UNUSED(saving);
}

QCoro::Task<> RoomImageViewerController::runSave(QPointer<RoomImageViewerController> self, QString url) {
    // The answer goes through the navigator of the moment the action began, page or not.
    const QPointer<Navigator> navigator(self->navigator());
    const QPointer<RootController> root(self->root());
    const std::shared_ptr<PhotoLibrary> library = root->photoLibrary();
    self->_saving = true;
    emit self->savingChanged();
    QString key = QStringLiteral("savedToPhotos");
    try {
        auto loading = self->_hooks.load(url);
        const QString file = co_await std::move(loading);
        // Tested only after the load, so an expired picture is reported as expired even where
        // there is no library.
        if (!library)
            throw PhotoLibraryError(QStringLiteral("no photo library"));
        auto adding = library->addImage(file);
        co_await std::move(adding);
    } catch (...) {
        key = saveErrorKey(std::current_exception());
    }
    if (self) {
        self->_saving = false;
        emit self->savingChanged();
    }
    if (navigator && root)
        navigator->showSnack(root->providers().locale().catalog().message(key).value_or(QString()));
}

} // namespace zeltavo
