#pragma once

#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zeltavo {

// The last step of the account deletion: the nickname typed again, then the deletion itself.
// The sheet stays open with its text after a failure; it closes once the account is gone.
class SettingsDeleteController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    // The nickname that must be typed.
    Q_PROPERTY(QString nickname READ nickname WRITE setNickname NOTIFY changed)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool matches READ matches NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool canDelete READ canDelete NOTIFY changed)

public:
    explicit SettingsDeleteController(QObject* parent = nullptr);

    QString nickname() const { return _nickname; }
    void setNickname(const QString& nickname);
    QString text() const { return _text; }
    void setText(const QString& text);
    bool matches() const { return _matches; }
    bool busy() const { return _busy; }
    bool canDelete() const { return _matches && !_busy; }

    // Only while the text matches and no deletion runs.
    Q_INVOKABLE void confirm();
    // Shows the sheet busy (screens on fixed data).
    void presentBusy() {
        _busy = true;
        emit changed();
    }

signals:
    void changed();
    void textChanged();
    void closeRequested();

private:
    void update();
    QCoro::Task<> _delete();

    QString _nickname;
    QString _text;
    bool _matches = false;
    bool _busy = false;
};

} // namespace zeltavo
