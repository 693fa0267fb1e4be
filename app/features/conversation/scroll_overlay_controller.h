#pragma once

#include "features/conversation/list_jumper.h"
#include "features/conversation/scroll_geometry.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAbstractItemModel;

namespace zeltavo {

class CatalogObject;

// The state of the scroll overlay over a message list laid out from the bottom (a ListView with
// verticalLayoutDirection BottomToTop, item 0 the newest, delegates as wide as the list): the
// visible range, the scrolling flag with its idle timer, the thumb drag, and the jumps. The
// list's model gives each row's date and sequence through the roles named by dateRole and
// seqRole (a date or seconds since the epoch; a number). The overlay only reads the list, so its
// changes repaint the overlay alone.
class ScrollOverlayController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* list READ list WRITE setList NOTIFY listChanged)
    Q_PROPERTY(QObject* catalog READ catalog WRITE setCatalog NOTIFY catalogChanged)
    Q_PROPERTY(QString dateRole READ dateRole WRITE setDateRole NOTIFY rolesChanged)
    Q_PROPERTY(QString seqRole READ seqRole WRITE setSeqRole NOTIFY rolesChanged)
    // The overlay's height: that of the list area.
    Q_PROPERTY(qreal areaHeight READ areaHeight WRITE setAreaHeight NOTIFY areaHeightChanged)

    Q_PROPERTY(bool scrolling READ scrolling NOTIFY scrollingChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY geometryChanged)
    // -1 while nothing is visible.
    Q_PROPERTY(int firstVisible READ firstVisible NOTIFY rangeChanged)
    Q_PROPERTY(int lastVisible READ lastVisible NOTIFY rangeChanged)
    Q_PROPERTY(bool thumbShown READ thumbShown NOTIFY geometryChanged)
    Q_PROPERTY(qreal thumbTop READ thumbTop NOTIFY geometryChanged)
    Q_PROPERTY(qreal thumbHeight READ thumbHeight NOTIFY geometryChanged)
    Q_PROPERTY(bool bubbleShown READ bubbleShown NOTIFY geometryChanged)
    Q_PROPERTY(qreal bubbleTop READ bubbleTop NOTIFY geometryChanged)
    Q_PROPERTY(QString bubbleText READ bubbleText NOTIFY geometryChanged)
    Q_PROPERTY(bool jumpShown READ jumpShown NOTIFY geometryChanged)

public:
    static constexpr std::chrono::milliseconds idleDelay{1200};
    static constexpr double quoteAlignment = 0.4;

    // Starts a one-shot timer that calls back after the delay; dropping the object cancels it.
    using StartTimer =
        std::function<std::unique_ptr<QObject>(std::chrono::milliseconds, std::function<void()>)>;
    static StartTimer qtTimer();

    struct Hooks {
        LocalClock clock;
        StartTimer startTimer = qtTimer();
        std::chrono::milliseconds animation = ListJumper::defaultDuration;
    };

    explicit ScrollOverlayController(QObject* parent = nullptr);
    ~ScrollOverlayController() override;

    void setHooks(Hooks hooks);

    QQuickItem* list() const { return _list; }
    void setList(QQuickItem* list);
    QObject* catalog() const;
    void setCatalog(QObject* catalog);
    QString dateRole() const { return _dateRole; }
    void setDateRole(const QString& role);
    QString seqRole() const { return _seqRole; }
    void setSeqRole(const QString& role);
    qreal areaHeight() const { return _areaHeight; }
    void setAreaHeight(qreal height);

    bool scrolling() const { return _scrolling; }
    bool dragging() const { return _dragFraction.has_value(); }
    std::optional<VisibleRange> visibleRange() const { return _range; }
    int firstVisible() const { return _range ? _range->first : -1; }
    int lastVisible() const { return _range ? _range->last : -1; }
    const ScrollOverlayGeometry& geometry() const { return _geometry; }
    bool thumbShown() const { return _geometry.thumbShown; }
    qreal thumbTop() const { return _geometry.thumbTop; }
    qreal thumbHeight() const { return _geometry.thumbHeight; }
    bool bubbleShown() const { return _geometry.bubbleShown; }
    qreal bubbleTop() const { return _geometry.bubbleTop; }
    QString bubbleText() const { return _geometry.bubbleText; }
    bool jumpShown() const { return _geometry.jumpShown; }

    // The list moved (or the thumb did): scrolling until the idle delay passes without movement.
    Q_INVOKABLE void markScrolling();
    // A drag of the thumb: its start, each vertical movement in pixels, its end or cancel.
    Q_INVOKABLE void beginDrag();
    Q_INVOKABLE void dragBy(qreal dy);
    Q_INVOKABLE void endDrag();
    // The drag action: at once to the item under a track fraction (0 the oldest, 1 the newest).
    Q_INVOKABLE void jumpToFraction(qreal fraction);
    // Animated to item 0.
    Q_INVOKABLE void scrollToLatest();
    // Animated to the first row of that sequence; false (and no move) when no row has it.
    Q_INVOKABLE bool jumpToSeq(qint64 seq);
    // The row of a sequence, or -1.
    Q_INVOKABLE int indexOfSeq(qint64 seq) const;
    // Reads the visible range again (the list laid out anew without moving).
    Q_INVOKABLE void refresh();

signals:
    void listChanged();
    void catalogChanged();
    void rolesChanged();
    void areaHeightChanged();
    void scrollingChanged();
    void rangeChanged();
    void geometryChanged();

private slots:
    void onContentMoved();
    void onLaidOut();
    void onMovementStarted();
    void onMovementEnded();

private:
    QAbstractItemModel* model() const;
    int count() const;
    int roleOf(const QString& name) const;
    std::optional<QDateTime> dateOf(int index) const;
    void updateRange();
    void updateGeometry();
    void setScrolling(bool scrolling);
    void watchModel();

    Hooks _hooks;
    QPointer<QQuickItem> _list;
    QPointer<CatalogObject> _catalog;
    QPointer<QAbstractItemModel> _model;
    QList<QMetaObject::Connection> _modelLinks;
    QString _dateRole = QStringLiteral("time");
    QString _seqRole = QStringLiteral("seq");
    qreal _areaHeight = 0;
    ListJumper _jumper;
    std::optional<VisibleRange> _range;
    bool _scrolling = false;
    std::unique_ptr<QObject> _idleTimer;
    std::optional<double> _dragFraction;
    // The list keeps its newest item at the bottom as rows come and grow and the list's height
    // changes: after a jump to it (every send) and after the user leaves the list there; a
    // finger or a jump elsewhere ends it.
    bool _followLatest = false;
    ScrollOverlayGeometry _geometry;
};

} // namespace zeltavo
