#pragma once

#include <QObject>

#include <utility>

namespace zeltavo {

// The signal side of a notifier: `changed` fires after every published state. A listener that
// needs the previous value keeps it itself.
class NotifierBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void changed();
};

// A notifier whose state is one value: readers take `state()` and listen to `changed`.
template <typename T> class StateNotifier : public NotifierBase {
public:
    const T& state() const { return _state; }
    // Publishes the value; every listener has run when this returns.
    void setState(T value) {
        _state = std::move(value);
        emit changed();
    }

protected:
    explicit StateNotifier(T initial, QObject* parent = nullptr)
        : NotifierBase(parent), _state(std::move(initial)) {}

private:
    T _state;
};

} // namespace zeltavo
