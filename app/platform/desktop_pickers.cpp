/*
 * Both pickers fill a FileDialogRequest, await runFileDialog and turn its optional list into their
 * own answer. A cancel, a busy dialog and a missing window therefore all look the same to the
 * caller: an empty list, or none.
 */
#include "platform/desktop_pickers.h"

#include "platform/file_dialog.h"
#include "platform/photo_picker.h"

#include <QStandardPaths>

namespace zeltavo {

QCoro::Task<QStringList> DesktopImagePicker::pickImages(int limit, int) {
    FileDialogRequest request;
    // A limit of 2 or more lets several files be chosen; 1, 0 or less asks for one.
    request.mode = limit > 1 ? FileDialogMode::OpenFiles : FileDialogMode::OpenFile;
    request.nameFilters = pictureNameFilters();
    request.currentFolder = startFolder({QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)});
    auto running = runFileDialog(std::move(request));
    const std::optional<QStringList> paths = co_await std::move(running);
    co_return paths.value_or(QStringList());
}

QCoro::Task<std::optional<QString>> DesktopFilePicker::pickFile() {
    FileDialogRequest request;
    request.currentFolder =
        startFolder({QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)});
    auto running = runFileDialog(std::move(request));
    const std::optional<QStringList> paths = co_await std::move(running);
    if (!paths || paths->isEmpty())
        co_return std::nullopt;
    co_return paths->first();
}

} // namespace zeltavo
