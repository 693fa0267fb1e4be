#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace zeltavo {

// The downloaded cold backup: the sealed blob and the server revision it has (the "etag"
// header read as a plain decimal number, 0 when absent or not a number).
struct ColdBackupBlob {
    QByteArray bytes;
    qint64 revision = 0;
};

} // namespace zeltavo
