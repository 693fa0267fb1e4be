#include "core/phoenix/phoenix_timer.h"

#include <QTimer>

namespace zeltavo {

namespace {

class QtPhoenixTimer final : public PhoenixTimer {
public:
    QtPhoenixTimer(std::chrono::milliseconds delay, std::function<void()> fire) : _fire(std::move(fire)) {
        _timer = new QTimer;
        _timer->setSingleShot(true);
        _timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(_timer, &QTimer::timeout, _timer, [this] {
            // The callback may destroy this object: call a copy and touch nothing afterwards.
            auto fire = _fire;
            fire();
        });
        _timer->start(delay);
    }
    ~QtPhoenixTimer() override {
        _timer->stop();
        _timer->disconnect();
        // Not deleted here: this may run inside the timer's own timeout signal.
        _timer->deleteLater();
    }

private:
    std::function<void()> _fire;
    QTimer* _timer;
};

} // namespace

std::unique_ptr<PhoenixTimer> PhoenixTimer::start(std::chrono::milliseconds delay,
                                                  std::function<void()> fire) {
    return std::make_unique<QtPhoenixTimer>(delay, std::move(fire));
}

PhoenixTimer::Factory PhoenixTimer::defaultFactory() {
    return [](PhoenixTimerRole, std::chrono::milliseconds delay, std::function<void()> fire) {
        return start(delay, std::move(fire));
    };
}

} // namespace zeltavo
