#pragma once

#include "platform/qr_scanner.h"

#include <QStringList>

#include <deque>
#include <memory>

namespace zeltavo::test {

// A scanner that answers from a queue the test fills: each camera start or picture file takes
// the next answer (a batch of codes). With nothing queued the camera shows and finds nothing, and
// a picture holds no code. `hasCamera` false makes the scanner page offer a picture file instead.
class AnsweringQrScanner final : public QrScanner {
public:
    void answer(QStringList codes) { _answers.push_back(std::move(codes)); }
    void answer(const QString& code) { answer(QStringList{code}); }
    int pendingAnswers() const { return int(_answers.size()); }
    void setHasCamera(bool hasCamera) { _hasCamera = hasCamera; }
    // Camera sessions started so far, and how many of them are still running.
    int cameraStarts() const { return _starts; }
    int camerasRunning() const { return *_running; }

    bool hasCamera() const override { return _hasCamera; }
    std::unique_ptr<QrCameraSession> startCamera(QObject* preview, CameraHandlers handlers) override;
    QCoro::Task<QStringList> decodeFile(QString path) override;

private:
    std::optional<QStringList> take();

    std::deque<QStringList> _answers;
    bool _hasCamera = true;
    int _starts = 0;
    std::shared_ptr<int> _running = std::make_shared<int>(0);
};

} // namespace zeltavo::test
