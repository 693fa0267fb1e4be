#pragma once

#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zeltavo {

// The home while signed out: the first view (sync with the phone), and the nickname form of a
// new account once chosen (there is no way back from it). Sign-up goes through the session
// notifier; its new session replaces this screen, so busy stays set after a success.
class OnboardingController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // Catalog key of the message under the nickname field; empty for none.
    Q_PROPERTY(QString errorKey READ errorKey NOTIFY changed)
    Q_PROPERTY(bool nicknameFormShown READ nicknameFormShown NOTIFY changed)

public:
    explicit OnboardingController(QObject* parent = nullptr);

    bool busy() const { return _busy; }
    QString errorKey() const { return _errorKey; }
    bool nicknameFormShown() const { return _nicknameFormShown; }

    Q_INVOKABLE void showNicknameForm();
    // Signs up with the trimmed nickname; nothing when it is empty or a sign-up is running.
    Q_INVOKABLE void start(const QString& nickname);
    // The link sheet, not waited for; not while a sign-up runs.
    Q_INVOKABLE void openLinkSheet();

signals:
    void changed();

private:
    QCoro::Task<> _start(QString nickname);

    bool _busy = false;
    QString _errorKey;
    bool _nicknameFormShown = false;
};

} // namespace zeltavo
