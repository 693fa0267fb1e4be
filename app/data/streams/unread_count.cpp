#include "data/streams/unread_count.h"

namespace zeltavo {

UnreadCount::UnreadCount(QString roomId, UnreadCountsStream* counts, QObject* parent)
    : QObject(parent), _roomId(std::move(roomId)), _counts(counts) {
    connect(counts, &ValueStreamBase::valueChanged, this, &UnreadCount::update);
    update();
}

void UnreadCount::update() {
    if (!_counts)
        return;
    const int next = int(_counts->value().value(_roomId, 0));
    if (next == _count)
        return;
    _count = next;
    emit countChanged();
}

} // namespace zeltavo
