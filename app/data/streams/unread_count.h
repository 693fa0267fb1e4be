#pragma once

#include "data/streams/row_models.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace zeltavo {

// One room's number of unread visible messages, narrowed from the counts of every room so that
// it changes only when this room's number does: 0 without an entry, and while the counts are
// reloading (after a session change) the number they last had.
class UnreadCount : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    UnreadCount(QString roomId, UnreadCountsStream* counts, QObject* parent = nullptr);

    const QString& roomId() const { return _roomId; }
    int count() const { return _count; }

signals:
    void countChanged();

private:
    void update();

    QString _roomId;
    QPointer<UnreadCountsStream> _counts;
    int _count = 0;
};

} // namespace zeltavo
