#pragma once

#include "features/shell/screen_controller.h"

#include <QDateTime>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace zeltavo {

// The settings screen's export row: every conversation of this device as one ZIP, saved where
// the user chooses. Each tap starts an export of its own; any failure ends in one snack bar, a
// cancelled save in none, and without a session nothing happens.
class ChatExportController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    struct Hooks {
        std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    };

    explicit ChatExportController(QObject* parent = nullptr);
    ChatExportController(Hooks hooks, QObject* parent = nullptr);
    ~ChatExportController() override;

    // While any export runs.
    bool busy() const { return _running > 0; }

    Q_INVOKABLE void exportChats();

signals:
    void busyChanged();
    // One export ended: saved, cancelled, failed or not started (for tests and the screen).
    void exportFinished();

private:
    QCoro::Task<> _export();

    Hooks _hooks;
    int _running = 0;
};

} // namespace zeltavo
