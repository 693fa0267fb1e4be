#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace zeltavo {

// Picks photos from the user's pictures. `limit` 1 picks a single one; `quality` is the
// re-encoding quality where the platform re-encodes (0..100). Empty when cancelled.
class ImagePicker {
public:
    virtual ~ImagePicker() = default;
    virtual QCoro::Task<QStringList> pickImages(int limit, int quality) = 0;
};

// Picks one file of any type; none when cancelled.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    virtual QCoro::Task<std::optional<QString>> pickFile() = 0;
};

} // namespace zeltavo
