#pragma once

#include "platform/on_worker.h"
#include "platform/photo_picker.h"

#include <QDir>

#include <deque>
#include <optional>

namespace zeltavo::test {

// A picker that answers from a queue the test fills: each pick takes the next picture file and
// fits it as the real picker does (on a worker; a file it cannot read throws), or gives none
// (the user cancelled). With nothing queued a pick is cancelled.
class AnsweringPhotoPicker final : public PhotoPicker {
public:
    void answer(std::optional<QString> sourceFile) { _answers.push_back(std::move(sourceFile)); }
    // Where the fitted copies go (the app's temporary folder on the test road).
    void setFolder(QString folder) { _folder = std::move(folder); }
    int picks() const { return _picks; }

    QCoro::Task<std::optional<PickedPhoto>> pickImage(int maxSide, int quality) override {
        ++_picks;
        std::optional<QString> source;
        if (!_answers.empty()) {
            source = _answers.front();
            _answers.pop_front();
        }
        if (!source)
            co_return std::nullopt;
        const QString path = *source;
        const QString folder = _folder;
        auto fitting = onWorker(
            [path, folder, maxSide, quality] { return fitPhotoAsJpeg(path, folder, maxSide, quality); });
        PickedPhoto photo = co_await std::move(fitting);
        co_return photo;
    }

private:
    std::deque<std::optional<QString>> _answers;
    int _picks = 0;
    QString _folder = QDir::tempPath();
};

} // namespace zeltavo::test
