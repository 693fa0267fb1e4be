#include "features/conversation/list_jumper.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QQuickItem>

#include <algorithm>
#include <cmath>

namespace zeltavo {

namespace {

// ListView.PositionMode's Beginning: for a bottom-up list, the item's bottom at the bottom edge.
constexpr int positionAtBeginning = 0;

double real(const QObject* list, const char* name) {
    return list->property(name).toDouble();
}

} // namespace

ListJumper::ListJumper(QObject* parent) : QObject(parent) {}

ListJumper::~ListJumper() {
    if (_animation)
        _animation->stop();
}

void ListJumper::setList(QQuickItem* list) {
    if (_list == list)
        return;
    stop();
    _list = list;
    _animation.reset();
    if (list) {
        _animation = std::make_unique<QPropertyAnimation>(list, "contentY");
        _animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(_animation.get(), &QAbstractAnimation::finished, this, [this] { setMoving(false); });
        // A finger on the list takes over from a running move.
        connect(list, SIGNAL(movementStarted()), this, SLOT(stop()));
    }
}

bool ListJumper::attached() const {
    return _list && _list->property("count").toInt() > 0;
}

void ListJumper::stop() {
    if (_animation)
        _animation->stop();
    setMoving(false);
}

double ListJumper::targetContentY(int index, double alignment) {
    QMetaObject::invokeMethod(_list, "positionViewAtIndex", Q_ARG(int, index),
                              Q_ARG(int, positionAtBeginning));
    const double height = real(_list, "height");
    const double origin = real(_list, "originY");
    const double top = origin - real(_list, "topMargin");
    // The newest item's place is the list's very end, its margin included.
    const double bottom = latestContentY();
    if (index == 0 && alignment == 0)
        return bottom;
    const double y = real(_list, "contentY");
    if (alignment == 0)
        return y;
    // The list held the item within its bounds; from the item's own place, lift it and hold the
    // list within its bounds again.
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(_list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
    if (!item)
        return y;
    return std::clamp(item->y() + item->height() - (1 - alignment) * height, std::min(top, bottom), bottom);
}

// A list laid out from the bottom keeps its newest item at the bottom edge even when its rows
// do not fill it: the newest item's own edge says where that is; without it laid out, the end
// of the content does.
double ListJumper::latestContentY() const {
    const double height = real(_list, "height");
    const double margin = real(_list, "bottomMargin");
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(_list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, 0));
    if (item)
        return item->y() + item->height() - height + margin;
    return real(_list, "originY") + real(_list, "contentHeight") - height + margin;
}

bool ListJumper::atLatest() const {
    if (!attached())
        return true;
    return std::abs(real(_list, "contentY") - latestContentY()) < 1;
}

void ListJumper::holdLatest() {
    if (!attached())
        return;
    const double to = latestContentY();
    if (_moving) {
        // A running move to the newest item ends where that item now is; other moves go on.
        if (_towardLatest && _animation && _animation->state() == QAbstractAnimation::Running)
            _animation->setEndValue(to);
        return;
    }
    if (std::abs(real(_list, "contentY") - to) >= 0.5)
        _list->setProperty("contentY", to);
}

void ListJumper::jumpTo(int index) {
    if (!attached())
        return;
    stop();
    const int count = _list->property("count").toInt();
    _towardLatest = false;
    setMoving(true);
    _list->setProperty("contentY", targetContentY(std::clamp(index, 0, count - 1), 0));
    setMoving(false);
}

void ListJumper::animateTo(int index, double alignment) {
    if (!attached())
        return;
    stop();
    const int count = _list->property("count").toInt();
    const double from = real(_list, "contentY");
    _towardLatest = index <= 0 && alignment == 0;
    setMoving(true);
    const double to = targetContentY(std::clamp(index, 0, count - 1), alignment);
    // From afar, start a screen away on the side the list came from.
    const double near = real(_list, "height");
    const double start = std::abs(to - from) > near ? (from < to ? to - near : to + near) : from;
    _list->setProperty("contentY", start);
    _animation->setDuration(int(_duration.count()));
    _animation->setStartValue(start);
    _animation->setEndValue(to);
    _animation->start();
}

void ListJumper::setMoving(bool moving) {
    if (_moving == moving)
        return;
    _moving = moving;
    emit movingChanged();
}

} // namespace zeltavo
