#pragma once

#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zeltavo {

// What the user typed or pasted into the link sheet, as the session notifier takes it: the code
// of a pasted "zeltavo://link/" link, else the trimmed text itself (a code typed as shown, with or
// without its hyphen); and the backup key of the link's "#k=" fragment, if any.
struct LinkInput {
    QString code;
    std::optional<QString> backupKey;
};
// None for a text that is empty once trimmed.
std::optional<LinkInput> parseLinkInput(const QString& text);

// The sheet that links this computer to the account on the user's phone. On success it asks to
// be closed (`linked`); the new session then replaces the onboarding screen.
class LinkDeviceController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // Catalog key of the message under the field; empty for none.
    Q_PROPERTY(QString errorKey READ errorKey NOTIFY changed)

public:
    explicit LinkDeviceController(QObject* parent = nullptr);

    bool busy() const { return _busy; }
    QString errorKey() const { return _errorKey; }

    // Links with the code in `text`; nothing when it is empty or a link is running.
    Q_INVOKABLE void link(const QString& text);

signals:
    void changed();
    void linked();

private:
    QCoro::Task<> _link(LinkInput input);

    bool _busy = false;
    QString _errorKey;
};

} // namespace zeltavo
