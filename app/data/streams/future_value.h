#pragma once

#include "data/streams/value_stream.h"

#include <QCoroTask>
#include <QPointer>

#include <exception>
#include <functional>

namespace zeltavo {

// The result of one asynchronous read: loading, then its value or its failure. `reload`
// starts over (a result of an earlier load that arrives late is dropped).
template <typename T> class FutureValue : public ValueStream<T> {
public:
    using Loader = std::function<QCoro::Task<T>()>;

    explicit FutureValue(Loader loader, QObject* parent = nullptr)
        : ValueStream<T>(parent), _loader(std::move(loader)) {}

    // Starts the first load; later calls change nothing.
    void ensureLoaded() {
        if (!_started)
            reload();
    }
    void reload() {
        _started = true;
        this->setLoading();
        run(QPointer<FutureValue>(this), ++_generation);
    }

private:
    static QCoro::Task<> run(QPointer<FutureValue> self, quint64 generation) {
        Loader loader = self->_loader;
        std::optional<T> value;
        std::exception_ptr failure;
        try {
            auto loading = loader();
            T result = co_await std::move(loading);
            value.emplace(std::move(result));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || self->_generation != generation)
            co_return;
        if (value)
            self->setValue(std::move(*value));
        else
            self->setFailed(failure);
    }

    Loader _loader;
    bool _started = false;
    quint64 _generation = 0;
};

} // namespace zeltavo
