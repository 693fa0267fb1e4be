#pragma once

#include "data/media_image_loader.h"

#include <QImage>
#include <QObject>
#include <QQmlParserStatus>
#include <QQuickImageProvider>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace zeltavo {

// Serves the loader's images to QML; each engine that shows media images gets one.
class MediaImageProvider : public QQuickImageProvider {
public:
    MediaImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// A photo for an image view: set photoUrl, show `source` once status is Ready. The view keeps its
// fallback (a letter, a broken-image icon) while Loading and on Error.
class MediaImage : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString photoUrl READ photoUrl WRITE setPhotoUrl NOTIFY photoUrlChanged)
    Q_PROPERTY(QUrl source READ source NOTIFY stateChanged)
    Q_PROPERTY(Status status READ status NOTIFY stateChanged)
    // Fetch only from the API host (pictures in members' messages).
    Q_PROPERTY(bool apiHostOnly READ apiHostOnly WRITE setApiHostOnly NOTIFY apiHostOnlyChanged)

public:
    enum Status { Null, Loading, Ready, Error };
    Q_ENUM(Status)

    explicit MediaImage(QObject* parent = nullptr);

    QString photoUrl() const { return _photoUrl; }
    void setPhotoUrl(const QString& photoUrl);
    QUrl source() const { return _source; }
    bool apiHostOnly() const { return _apiHostOnly; }
    void setApiHostOnly(bool only);
    Status status() const { return _status; }

    // Gives the view's engine the image provider before any image of it asks for one.
    void classBegin() override;
    void componentComplete() override;

signals:
    void photoUrlChanged();
    void apiHostOnlyChanged();
    void stateChanged();

private:
    void start();
    void settle(Status status, QUrl source);
    void provideFor();

    QString _photoUrl;
    QUrl _source;
    Status _status = Null;
    bool _apiHostOnly = false;
    bool _initialising = false;
    // Loads answer in order of asking; an answer for an earlier photoUrl is dropped.
    int _generation = 0;
};

} // namespace zeltavo
