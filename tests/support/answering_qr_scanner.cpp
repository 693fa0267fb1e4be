#include "answering_qr_scanner.h"

#include <QCoreApplication>
#include <QTimer>

namespace zeltavo::test {

namespace {

// Delivers its answer on a later turn of the event loop, as a camera would after its first
// frames, and never after it was stopped. The page may stop it from inside the delivery.
class AnsweringCamera final : public QrCameraSession {
public:
    AnsweringCamera(std::shared_ptr<int> running, QrScanner::CameraHandlers handlers,
                    std::optional<QStringList> answer)
        : _running(std::move(running)) {
        ++*_running;
        if (!answer)
            return;
        QTimer::singleShot(
            0, qApp, [alive = std::weak_ptr<bool>(_alive), handlers = std::move(handlers), codes = *answer] {
                if (!alive.expired() && handlers.onDetect)
                    handlers.onDetect(codes);
            });
    }
    ~AnsweringCamera() override { --*_running; }

private:
    std::shared_ptr<int> _running;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace

std::optional<QStringList> AnsweringQrScanner::take() {
    if (_answers.empty())
        return std::nullopt;
    QStringList codes = std::move(_answers.front());
    _answers.pop_front();
    return codes;
}

std::unique_ptr<QrCameraSession> AnsweringQrScanner::startCamera(QObject*, CameraHandlers handlers) {
    if (!_hasCamera)
        return nullptr;
    ++_starts;
    return std::make_unique<AnsweringCamera>(_running, std::move(handlers), take());
}

QCoro::Task<QStringList> AnsweringQrScanner::decodeFile(QString) {
    QStringList codes = take().value_or(QStringList());
    co_return codes;
}

} // namespace zeltavo::test
