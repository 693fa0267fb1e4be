#include "platform/desktop_pickers.h"

#include "platform/file_dialog.h"

namespace zeltavo {

namespace {

QCoro::Task<QStringList> runDialog(bool images, bool several) {
    FileDialogRequest request;
    request.mode = several ? FileDialogMode::OpenFiles : FileDialogMode::OpenFile;
    if (images)
        request.nameFilters = {QStringLiteral("Images (*.jpg *.jpeg *.png *.gif *.webp *.heic *.heif)")};
    auto running = runFileDialog(std::move(request));
    const std::optional<QStringList> paths = co_await std::move(running);
    co_return paths.value_or(QStringList());
}

} // namespace

QCoro::Task<QStringList> DesktopImagePicker::pickImages(int limit, int) {
    auto running = runDialog(true, limit > 1);
    QStringList paths = co_await std::move(running);
    co_return paths;
}

QCoro::Task<std::optional<QString>> DesktopFilePicker::pickFile() {
    auto running = runDialog(false, false);
    const QStringList paths = co_await std::move(running);
    if (paths.isEmpty())
        co_return std::nullopt;
    co_return paths.first();
}

} // namespace zeltavo
