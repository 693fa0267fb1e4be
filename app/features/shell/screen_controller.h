#pragma once

#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace zeltavo {

class AppLocalizations;
class Providers;

// What every screen's and sheet's controller shares: the root controller the page was handed
// (QML sets `root: controller`), the container and navigator it gives, and the rule for late
// results. An action takes a `Turn` when it starts; after each wait it goes on only while the
// turn is current: the controller still exists and no newer action of the same kind began.
class ScreenController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the base of the screens' controllers")
    Q_PROPERTY(zeltavo::RootController* root READ root WRITE setRoot NOTIFY rootChanged)

public:
    explicit ScreenController(QObject* parent = nullptr);
    ~ScreenController() override;

    RootController* root() const { return _root; }
    void setRoot(RootController* root);

    // None until a root is set.
    Providers* providers() const;
    Navigator* navigator() const;
    // The catalog in force (the root's); null without a root.
    const AppLocalizations* catalog() const;
    QObject* catalogObject() const;
    // One message of the catalog in force; empty without a root.
    QString text(const char* key) const;

    class Turn {
    public:
        Turn() = default;
        bool current() const {
            const std::shared_ptr<int> counter = _counter.lock();
            return counter && *counter == _number;
        }
        explicit operator bool() const { return current(); }

    private:
        friend class ScreenController;
        Turn(std::weak_ptr<int> counter, int number) : _counter(std::move(counter)), _number(number) {}
        std::weak_ptr<int> _counter;
        int _number = 0;
    };
    // A new turn of the action kind `slot` (0..7): earlier turns of that kind stop being current.
    Turn beginTurn(int slot = 0);
    // A turn that stays current as long as the controller lives.
    Turn lifeTurn() const;

signals:
    void rootChanged();

protected:
    // Called once a root is set (again when it changes).
    virtual void rootReady() {}

private:
    QPointer<RootController> _root;
    std::shared_ptr<int> _turns[8];
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

} // namespace zeltavo
