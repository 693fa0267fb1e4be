#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace zeltavo {

// The links that open the app: the one it was launched with, and every later one (a link opened
// while the app runs). The launch link may be asked for again; it does not change once known.
class DeepLinks : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::optional<QString> launchLink() const = 0;

signals:
    void linkReceived(const QString& link);
    // Another launch of the app handed over to this one: its window should come forward.
    void activationRequested();
};

// Links given by hand: tests, and runs without a link source.
class ManualDeepLinks final : public DeepLinks {
    Q_OBJECT
public:
    explicit ManualDeepLinks(std::optional<QString> launch = std::nullopt, QObject* parent = nullptr)
        : DeepLinks(parent), _launch(std::move(launch)) {}

    std::optional<QString> launchLink() const override { return _launch; }
    void setLaunchLink(std::optional<QString> link) { _launch = std::move(link); }
    void deliver(const QString& link) { emit linkReceived(link); }

private:
    std::optional<QString> _launch;
};

} // namespace zeltavo
