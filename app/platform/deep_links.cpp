#include "platform/deep_links.h"

#include <utility>

namespace zeltavo {

void DeepLinks::startDelivery() {
    if (_delivering)
        return;
    _delivering = true;
    // A receiver may stop listening while handling one; what it was given stays given.
    for (const QString& link : std::exchange(_kept, {}))
        emit linkReceived(link);
}

void DeepLinks::offer(const QString& link) {
    if (_delivering)
        emit linkReceived(link);
    else
        _kept.append(link);
}

} // namespace zeltavo
