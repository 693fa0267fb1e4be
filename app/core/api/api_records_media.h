#pragma once

#include <QMap>
#include <QString>

namespace zeltavo {

// A presigned upload: the storage URL to PUT the file to, the exact headers that go with the
// PUT, and the URL or path under which the media is then referenced.
struct PresignedUpload {
    QMap<QString, QString> headers;
    QString putUrl;
    QString url;
};

} // namespace zeltavo
