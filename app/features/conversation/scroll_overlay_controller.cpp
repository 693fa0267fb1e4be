/*
 * Follows a list through its properties and signals and keeps the overlay's state in step with it.
 * Moves and layout changes lead to updateRange, which measures the delegates and then calls
 * updateGeometry; that signals only when the new result differs from the stored one. Drags and
 * jumps go to the ListJumper, whose movement comes back through onContentMoved. The flag
 * _followLatest decides whether a new layout is held at the newest item.
 */
#include "features/conversation/scroll_overlay_controller.h"

#include "core/l10n/catalog_object.h"

#include <QAbstractItemModel>
#include <QTimer>

#include <cmath>

namespace zeltavo {

namespace {

const AppLocalizations& englishFallback() {
    static const AppLocalizations english = lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
    return english;
}

// Null when the index has no delegate at the moment; the initial null also stands when the call
// itself fails.
QQuickItem* itemAt(QQuickItem* list, int index) {
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
    return item;
}

int indexAt(QQuickItem* list, qreal x, qreal y) {
    int index = -1;
    QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, x), Q_ARG(qreal, y));
    return index;
}

// A list without a readable contentItem counts as having items, so the caller's search still runs.
// True does not prove that a delegate exists, as other children count too.
bool hasContentItems(QQuickItem* list) {
    const auto* content = list->property("contentItem").value<QQuickItem*>();
    return !content || !content->childItems().isEmpty();
}

} // namespace

ScrollOverlayController::StartTimer ScrollOverlayController::qtTimer() {
    return [](std::chrono::milliseconds delay, std::function<void()> fire) -> std::unique_ptr<QObject> {
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(fire));
        timer->start(delay);
        return timer;
    };
}

ScrollOverlayController::ScrollOverlayController(QObject* parent) : QObject(parent) {
    // A jump counts as scrolling from its start. Its end needs no handling, since the idle timer
    // clears the flag.
    connect(&_jumper, &ListJumper::movingChanged, this, [this] {
        if (_jumper.moving())
            markScrolling();
    });
}

ScrollOverlayController::~ScrollOverlayController() = default;

void ScrollOverlayController::setHooks(Hooks hooks) {
    _hooks = std::move(hooks);
    _jumper.setDuration(_hooks.animation);
    // The clock decides what counts as today and how dates read, so the bubble is worked out
    // again.
    updateGeometry();
}

void ScrollOverlayController::setList(QQuickItem* list) {
    if (_list == list)
        return;
    if (_list)
        disconnect(_list, nullptr, this, nullptr);
    _list = list;
    _jumper.setList(list);
    if (list) {
        // These signals belong to the list type, not to QQuickItem, so they are connected by name
        // and looked up at run time.
        connect(list, SIGNAL(contentYChanged()), this, SLOT(onContentMoved()));
        connect(list, SIGNAL(heightChanged()), this, SLOT(onLaidOut()));
        connect(list, SIGNAL(countChanged()), this, SLOT(onLaidOut()));
        connect(list, SIGNAL(contentHeightChanged()), this, SLOT(onLaidOut()));
        connect(list, SIGNAL(originYChanged()), this, SLOT(onLaidOut()));
        connect(list, SIGNAL(modelChanged()), this, SLOT(onLaidOut()));
        connect(list, SIGNAL(movementStarted()), this, SLOT(onMovementStarted()));
        connect(list, SIGNAL(movementEnded()), this, SLOT(onMovementEnded()));
    }
    // Model first, then range, then the signal: the range needs the new model's dates, and
    // listeners should find both up to date.
    watchModel();
    updateRange();
    emit listChanged();
}

QObject* ScrollOverlayController::catalog() const {
    return _catalog;
}

void ScrollOverlayController::setCatalog(QObject* catalog) {
    // An object of another type becomes null here, and the bubble text then falls back to English.
    auto* object = qobject_cast<CatalogObject*>(catalog);
    if (_catalog == object)
        return;
    _catalog = object;
    updateGeometry();
    emit catalogChanged();
}

void ScrollOverlayController::setDateRole(const QString& role) {
    if (_dateRole == role)
        return;
    _dateRole = role;
    updateGeometry();
    emit rolesChanged();
}

void ScrollOverlayController::setSeqRole(const QString& role) {
    if (_seqRole == role)
        return;
    // Sequences are read only when one is looked up, so unlike the date role this needs no new
    // geometry.
    _seqRole = role;
    emit rolesChanged();
}

void ScrollOverlayController::setAreaHeight(qreal height) {
    if (_areaHeight == height)
        return;
    _areaHeight = height;
    updateGeometry();
    emit areaHeightChanged();
}

QAbstractItemModel* ScrollOverlayController::model() const {
    return _model;
}

int ScrollOverlayController::count() const {
    return _list ? _list->property("count").toInt() : 0;
}

void ScrollOverlayController::watchModel() {
    // A list model that is not a QAbstractItemModel, such as a plain number, gives null: the count
    // still comes from the list, but there are no dates or sequences.
    auto* now =
        _list ? qobject_cast<QAbstractItemModel*>(_list->property("model").value<QObject*>()) : nullptr;
    if (now == _model)
        return;
    for (const QMetaObject::Connection& link : std::as_const(_modelLinks))
        disconnect(link);
    _modelLinks.clear();
    _model = now;
    if (!now)
        return;
    // A row's date may change in place (a pending row that was sent).
    _modelLinks << connect(now, &QAbstractItemModel::dataChanged, this,
                           &ScrollOverlayController::updateGeometry)
                << connect(now, &QAbstractItemModel::layoutChanged, this, &ScrollOverlayController::onLaidOut)
                << connect(now, &QAbstractItemModel::rowsMoved, this, &ScrollOverlayController::onLaidOut);
}

int ScrollOverlayController::roleOf(const QString& name) const {
    if (!_model || name.isEmpty())
        return -1;
    const QHash<int, QByteArray> roles = _model->roleNames();
    const QByteArray wanted = name.toUtf8();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it)
        if (it.value() == wanted)
            return it.key();
    return -1;
}

std::optional<QDateTime> ScrollOverlayController::dateOf(int index) const {
    const int role = roleOf(_dateRole);
    // roleOf gives -1 without a model, so testing the role first is what makes the use of _model
    // below valid.
    if (role < 0 || index < 0 || index >= _model->rowCount())
        return std::nullopt;
    const QVariant value = _model->data(_model->index(index, 0), role);
    if (value.metaType() == QMetaType::fromType<QDateTime>()) {
        const QDateTime time = value.toDateTime();
        return time.isValid() ? std::optional(time) : std::nullopt;
    }
    bool number = false;
    const qint64 seconds = value.toLongLong(&number);
    // Without these checks a null value or unreadable text would count as 0 seconds and show a
    // date in 1970.
    if (!value.isValid() || value.isNull() || !number)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
}

int ScrollOverlayController::indexOfSeq(qint64 seq) const {
    const int role = roleOf(_seqRole);
    if (role < 0)
        return -1;
    const int rows = _model->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QVariant value = _model->data(_model->index(row, 0), role);
        bool number = false;
        // The conversion sets the flag, so the flag is tested last. Text that is no number
        // converts to 0 and would otherwise match sequence 0.
        if (value.isValid() && !value.isNull() && value.toLongLong(&number) == seq && number)
            return row;
    }
    return -1;
}

void ScrollOverlayController::onContentMoved() {
    // Only what moves the list counts as scrolling: a finger or wheel, a jump or a drag; a list
    // laid out anew under a still viewport does not.
    if (_list && (_list->property("moving").toBool() || _jumper.moving() || _dragFraction))
        markScrolling();
    updateRange();
}

void ScrollOverlayController::onLaidOut() {
    // The model is checked first because a replaced model also arrives here. Holding the newest
    // item comes before the range is read, so that the range is measured at the held position.
    watchModel();
    if (_followLatest)
        _jumper.holdLatest();
    updateRange();
}

void ScrollOverlayController::onMovementStarted() {
    // Cleared at the start of the movement, or rows arriving while the user scrolls would pull the
    // list back down.
    _followLatest = false;
}

void ScrollOverlayController::onMovementEnded() {
    _followLatest = _jumper.atLatest();
}

void ScrollOverlayController::refresh() {
    updateRange();
}

// The laid-out delegates form one run of indexes: walk it both ways from any of them and keep
// those that overlap the viewport.
void ScrollOverlayController::updateRange() {
    std::optional<VisibleRange> range;
    const int n = count();
    const double height = _list ? _list->height() : 0;
    if (_list && n > 0 && height > 0) {
        const double top = _list->property("contentY").toDouble();
        int seed = -1;
        // The last known first item is the cheapest start, but it may have lost its delegate or
        // fallen beyond the count. Next comes the item at the viewport's centre, which can miss
        // when a gap lies there, and last a search through the indexes.
        if (_range && _range->first < n && itemAt(_list, _range->first))
            seed = _range->first;
        if (seed < 0)
            seed =
                indexAt(_list, _list->property("contentX").toDouble() + _list->width() / 2, top + height / 2);
        // A list whose content holds no item has no delegate to find: the rows of a room just
        // opened are made at the next polish, and probing every index first finds nothing.
        if (seed < 0 && hasContentItems(_list))
            for (int i = 0; seed < 0 && i < n; ++i)
                if (itemAt(_list, i))
                    seed = i;
        std::vector<ItemEdges> edges;
        const auto add = [&](int index) {
            QQuickItem* item = itemAt(_list, index);
            if (!item)
                return false;
            // Item positions are in content coordinates, so contentY is taken off first. In a
            // viewport of 400, an item 50 high at 300 from the top gets leading (400 - 350) / 400
            // = 0.125 and trailing (400 - 300) / 400 = 0.25.
            const double itemTop = item->y() - top;
            const double itemBottom = itemTop + item->height();
            edges.push_back({index, (height - itemBottom) / height, (height - itemTop) / height});
            return true;
        };
        if (seed >= 0) {
            // Each walk stops at the first index without a delegate. The second starts one above
            // the seed, so the seed is not measured twice.
            for (int i = seed; i >= 0 && add(i); --i) {
            }
            for (int i = seed + 1; i < n && add(i); ++i) {
            }
        }
        range = visibleRangeOf(edges);
    }
    if (range != _range) {
        _range = range;
        emit rangeChanged();
    }
    // Runs even for an unchanged range, because the count or the rows' dates may have changed
    // under it.
    updateGeometry();
}

void ScrollOverlayController::updateGeometry() {
    ScrollOverlayInput in;
    in.range = _range;
    in.count = count();
    in.height = _areaHeight;
    in.scrolling = _scrolling;
    in.dragFraction = _dragFraction;
    if (_range) {
        in.newestDate = dateOf(0);
        in.topDate = dateOf(_range->last);
    }
    const AppLocalizations& catalog = _catalog ? _catalog->catalog() : englishFallback();
    ScrollOverlayGeometry geometry = scrollOverlayGeometry(in, catalog, _hooks.clock);
    if (geometry == _geometry)
        return;
    _geometry = std::move(geometry);
    emit geometryChanged();
}

void ScrollOverlayController::setScrolling(bool scrolling) {
    if (_scrolling == scrolling)
        return;
    _scrolling = scrolling;
    emit scrollingChanged();
    updateGeometry();
}

void ScrollOverlayController::markScrolling() {
    // Dropping the old timer cancels it, so the delay runs from the latest movement: moves at 0
    // and 500 ms keep the flag set until about 1700 ms.
    _idleTimer.reset();
    _idleTimer = _hooks.startTimer(idleDelay, [this] {
        _idleTimer.reset();
        setScrolling(false);
    });
    setScrolling(true);
}

void ScrollOverlayController::beginDrag() {
    if (!_geometry.drawn || !(_areaHeight > 0))
        return;
    // Starting from the drawn top keeps the thumb in place until the first movement.
    _dragFraction = _geometry.thumbTop / _areaHeight;
    markScrolling();
    updateGeometry();
}

void ScrollOverlayController::dragBy(qreal dy) {
    if (!_geometry.drawn || !(_areaHeight > 0))
        return;
    const double start = _dragFraction.value_or(_geometry.thumbTop / _areaHeight);
    // Copied because updateGeometry below may replace the geometry, and both conversions must use
    // one travel. At height 400, travel 360 and top 180, a step of 18 goes from 0.45 to 0.495,
    // which is 0.55 of the track.
    const double travel = _geometry.travel;
    _dragFraction = dragStepFraction(start, dy, _areaHeight, travel);
    markScrolling();
    updateGeometry();
    jumpToFraction(dragTrackFraction(*_dragFraction, _areaHeight, travel));
}

void ScrollOverlayController::endDrag() {
    if (!_dragFraction)
        return;
    // Without a drag fraction the thumb goes back to the top that follows from the visible range.
    _dragFraction.reset();
    updateGeometry();
}

void ScrollOverlayController::jumpToFraction(qreal fraction) {
    const int n = count();
    if (n == 0 || !_jumper.attached())
        return;
    markScrolling();
    const int index = dragTargetIndex(fraction, n);
    // Set before the jump, so a layout change during it already sees the new choice. Dragging to
    // the newest item starts following, and dragging anywhere else ends it.
    _followLatest = index == 0;
    _jumper.jumpTo(index);
}

void ScrollOverlayController::scrollToLatest() {
    // Also before the list has rows: the first one sent is held at the bottom once it comes.
    _followLatest = true;
    _jumper.animateTo(0);
}

bool ScrollOverlayController::jumpToSeq(qint64 seq) {
    const int index = indexOfSeq(seq);
    if (index < 0 || !_jumper.attached())
        return false;
    // Reached only once the row is found and the jumper attached; a failed lookup leaves the
    // following as it was.
    _followLatest = false;
    _jumper.animateTo(index, quoteAlignment);
    return true;
}

} // namespace zeltavo
