#pragma once

#include "platform/media_pickers.h"

namespace zeltavo {

// The app's file dialog: photos from the user's pictures, files from the documents folder (the
// home folder without one). Photos come back as the files they are (no re-encoding).
class DesktopImagePicker final : public ImagePicker {
public:
    QCoro::Task<QStringList> pickImages(int limit, int quality) override;
};

class DesktopFilePicker final : public FilePicker {
public:
    QCoro::Task<std::optional<QString>> pickFile() override;
};

} // namespace zeltavo
