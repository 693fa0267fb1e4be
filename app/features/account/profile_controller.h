#pragma once

#include "features/shell/screen_controller.h"

#include "core/session.h"

#include <QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace zeltavo {

// The profile sheet: the account's nickname, one-line bio and photo. A photo goes to the server
// once the user confirms it; nickname and bio when the user saves, only the fields that changed,
// followed by one room sync so that the rooms show the new profile, then the sheet closes.
class ProfileController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY sessionChanged)
    Q_PROPERTY(QString sessionNickname READ sessionNickname NOTIFY sessionChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY sessionChanged)
    // The fields as typed; they start with the session's values.
    Q_PROPERTY(QString nickname READ nickname WRITE setNickname NOTIFY fieldsChanged)
    Q_PROPERTY(QString bio READ bio WRITE setBio NOTIFY fieldsChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool photoBusy READ photoBusy NOTIFY changed)
    // Catalog key of the last failure; empty for none.
    Q_PROPERTY(QString errorKey READ errorKey NOTIFY changed)
    // A picture chosen and not yet uploaded; empty for none.
    Q_PROPERTY(QString pickedPath READ pickedPath NOTIFY changed)

public:
    static constexpr int maxNickname = 30;
    static constexpr int maxBio = 60;

    explicit ProfileController(QObject* parent = nullptr);
    ~ProfileController() override;

    bool hasSession() const;
    QString sessionNickname() const;
    QString avatarUrl() const;
    QString nickname() const { return _nickname; }
    void setNickname(const QString& text);
    QString bio() const { return _bio; }
    void setBio(const QString& text);
    bool saving() const { return _saving; }
    bool photoBusy() const { return _photoBusy; }
    QString errorKey() const { return _errorKey; }
    QString pickedPath() const { return _pickedPath; }

    Q_INVOKABLE void changePhoto();
    Q_INVOKABLE void confirmPhoto();
    Q_INVOKABLE void cancelPhoto();
    Q_INVOKABLE void removePhoto();
    Q_INVOKABLE void save();

    QCoro::Task<> changePhotoFlow();
    // False when nothing was picked, the photo is busy, the upload failed, or the sheet went.
    QCoro::Task<bool> confirmPhotoFlow();
    QCoro::Task<> removePhotoFlow();
    QCoro::Task<> saveFlow();

    // Shows the sheet as if it had come about (screens on fixed data): the session's values fill
    // the fields.
    struct Presented {
        std::optional<Session> session;
        QString pickedPath;
        QString errorKey;
        bool saving = false;
        bool photoBusy = false;
    };
    void present(const Presented& shown);

signals:
    void changed();
    void fieldsChanged();
    void sessionChanged();
    void closeRequested();

protected:
    void rootReady() override;

private:
    const std::optional<Session>& _session() const;
    void dropPickedCopy();
    // Runs a photo request with the photo busy and the error cleared: whether it succeeded (its
    // failure's text set), or none when the sheet went meanwhile.
    QCoro::Task<std::optional<bool>> _photoRequest(std::function<QCoro::Task<>()> call,
                                                   const char* failureKey);

    QString _nickname;
    QString _bio;
    bool _fieldsFilled = false;
    bool _saving = false;
    bool _photoBusy = false;
    QString _errorKey;
    QString _pickedPath;
    QString _pickedMime;
    // The picker's temporary copy behind _pickedPath, removed once it is uploaded or dropped.
    QString _pickedCopy;
    std::optional<Session> _presentedSession;
};

} // namespace zeltavo
