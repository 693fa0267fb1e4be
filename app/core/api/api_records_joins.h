#pragma once

#include <QJsonObject>
#include <QList>
#include <QtGlobal>

namespace zeltavo {

// A room's join requests as the admitting device sees them.
struct JoinRequestListing {
    QList<QJsonObject> inProgress;
    QList<QJsonObject> orphaned;
    QList<QJsonObject> pending;
};

// The invite quiz's state after a rejection: wrong answers so far, and whether it is locked.
struct RejectQuizState {
    bool locked = false;
    qint64 misses = 0;
};

} // namespace zeltavo
