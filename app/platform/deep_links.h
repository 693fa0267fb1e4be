#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace zeltavo {

// The links that open the app: the one it was launched with, and every later one (a link opened
// while the app runs). The launch link may be asked for again; it does not change once known.
// Later links that arrive before the app can take them (while it starts) are kept, in order,
// until it calls startDelivery.
class DeepLinks : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::optional<QString> launchLink() const = 0;

    // From now on every later link goes out on linkReceived, first those kept so far.
    void startDelivery();
    bool delivering() const { return _delivering; }

signals:
    void linkReceived(const QString& link);
    // Another launch of the app handed over to this one: its window should come forward.
    void activationRequested();

protected:
    // A later link: sent on at once while delivering, else kept.
    void offer(const QString& link);

private:
    bool _delivering = false;
    QStringList _kept;
};

// Links given by hand: tests, and runs without a link source.
class ManualDeepLinks final : public DeepLinks {
    Q_OBJECT
public:
    explicit ManualDeepLinks(std::optional<QString> launch = std::nullopt, QObject* parent = nullptr)
        : DeepLinks(parent), _launch(std::move(launch)) {}

    std::optional<QString> launchLink() const override { return _launch; }
    void setLaunchLink(std::optional<QString> link) { _launch = std::move(link); }
    void deliver(const QString& link) { offer(link); }

private:
    std::optional<QString> _launch;
};

} // namespace zeltavo
