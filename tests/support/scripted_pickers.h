#pragma once

// Doubles of the composer's pickers: each answers with what the test queued (nothing when the
// queue is empty, as a cancelled dialog does) and remembers what it was asked.

#include "platform/media_pickers.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace zeltavo::test {

class ScriptedImagePicker final : public ImagePicker {
public:
    struct Ask {
        int limit = 0;
        int quality = 0;
    };
    void queue(QStringList paths) { _answers.append(std::move(paths)); }
    const QList<Ask>& asked() const { return _asked; }

    QCoro::Task<QStringList> pickImages(int limit, int quality) override {
        _asked.append({limit, quality});
        QStringList answer = _answers.isEmpty() ? QStringList() : _answers.takeFirst();
        co_return answer;
    }

private:
    QList<QStringList> _answers;
    QList<Ask> _asked;
};

class ScriptedFilePicker final : public FilePicker {
public:
    void queue(QString path) { _answers.append(std::move(path)); }
    int asked() const { return _asked; }

    QCoro::Task<std::optional<QString>> pickFile() override {
        ++_asked;
        if (_answers.isEmpty())
            co_return std::nullopt;
        std::optional<QString> answer = _answers.takeFirst();
        co_return answer;
    }

private:
    QStringList _answers;
    int _asked = 0;
};

} // namespace zeltavo::test
