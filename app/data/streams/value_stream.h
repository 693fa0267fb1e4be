#pragma once

#include "data/db/watch.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace zeltavo {

// How a stream value shows in QML. Values of the app's own types add theirs beside the type.
QVariant toVariant(bool value);
QVariant toVariant(const QString& value);
QVariant toVariant(const QMap<QString, qint64>& value);
QVariant toVariant(const QJsonObject& value);

// A stream's latest event: loading before the first one, then a value or the latest failure
// (the last value stays readable while failed).
class ValueStreamBase : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    Q_PROPERTY(QVariant value READ variantValue NOTIFY valueChanged)

public:
    using QObject::QObject;

    bool loading() const { return !_hasValue && !_error; }
    bool hasValue() const { return _hasValue; }
    bool failed() const { return bool(_error); }
    std::exception_ptr error() const { return _error; }
    virtual QVariant variantValue() const = 0;

signals:
    void stateChanged();
    void valueChanged();

protected:
    void published(bool changed) {
        const bool stateMoved = !_hasValue || _error;
        _hasValue = true;
        _error = nullptr;
        if (stateMoved)
            emit stateChanged();
        if (changed || stateMoved)
            emit valueChanged();
    }
    void setFailed(std::exception_ptr error) {
        _error = std::move(error);
        emit stateChanged();
    }
    // Back to loading (the source was replaced); the last value stays readable.
    void setLoading() {
        if (!_hasValue && !_error)
            return;
        _hasValue = false;
        _error = nullptr;
        emit stateChanged();
    }

private:
    bool _hasValue = false;
    std::exception_ptr _error;
};

// The latest value of a stream of T. `toVariant` gives what QML reads.
template <typename T> class ValueStream : public ValueStreamBase {
public:
    using ValueStreamBase::ValueStreamBase;

    const T& value() const { return _value; }
    void setValue(T value) {
        const bool changed = !hasValue() || !(value == _value);
        _value = std::move(value);
        published(changed);
    }
    using ValueStreamBase::setFailed;
    using ValueStreamBase::setLoading;

    QVariant variantValue() const override { return toVariant(_value); }

    // Follows a watched query (none: stops, keeping the value).
    void follow(std::shared_ptr<Watch<T>> watch) {
        for (const QMetaObject::Connection& c : std::exchange(_connections, {}))
            QObject::disconnect(c);
        _watch = std::move(watch);
        if (!_watch)
            return;
        Watch<T>* w = _watch.get();
        _connections.append(w->listen(this, [this](const T& v) { setValue(v); }));
        _connections.append(
            QObject::connect(w, &WatchBase::failed, this, [this, w] { setFailed(w->error()); }));
    }

private:
    T _value{};
    std::shared_ptr<Watch<T>> _watch;
    QList<QMetaObject::Connection> _connections;
};

} // namespace zeltavo
