#pragma once

#include "features/shell/screen_controller.h"

#include <QCoroTask>

namespace zeltavo {

// The photo sheet of the room photo and of the user's own photo in the room: picks a picture,
// then uses it, or runs the second action (remove the room photo, back to the account photo).
// `done` asks the sheet to close.
class PhotoPickController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString roomId READ roomId WRITE setRoomId NOTIFY changed)
    // The user's own photo in the room (else the room's photo).
    Q_PROPERTY(bool mine READ mine WRITE setMine NOTIFY changed)
    Q_PROPERTY(QString pickedPath READ pickedPath NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // The failure's catalog key; empty: none.
    Q_PROPERTY(QString errorKey READ errorKey NOTIFY changed)

public:
    using ScreenController::ScreenController;
    ~PhotoPickController() override;

    QString roomId() const { return _roomId; }
    void setRoomId(const QString& roomId);
    bool mine() const { return _mine; }
    void setMine(bool mine);
    QString pickedPath() const { return _path; }
    bool busy() const { return _busy; }
    QString errorKey() const { return _errorKey; }

    Q_INVOKABLE void pick();
    Q_INVOKABLE void usePicked();
    Q_INVOKABLE void forgetPicked();
    Q_INVOKABLE void runSecondary();

    QCoro::Task<> pickFlow();
    QCoro::Task<> run(bool secondary);

signals:
    void changed();
    void done();

private:
    // The picked file is the picker's temporary copy: removed once it is used or dropped.
    void dropPicked();

    QString _roomId;
    bool _mine = false;
    QString _path;
    QString _mime;
    bool _busy = false;
    QString _errorKey;
};

} // namespace zeltavo
