#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>

class QQuickItem;
class QPropertyAnimation;

namespace zeltavo {

// Moves a ListView laid out from the bottom (verticalLayoutDirection: BottomToTop, item 0 at the
// bottom edge) to an item index: at once, or animated with an ease-out curve. An animated move
// first positions the list within a screen of the target and animates only the rest, so that a
// far target does not build every row in between.
class ListJumper : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultDuration{250};

    explicit ListJumper(QObject* parent = nullptr);
    ~ListJumper() override;

    void setList(QQuickItem* list);
    QQuickItem* list() const { return _list; }
    void setDuration(std::chrono::milliseconds duration) { _duration = duration; }

    // A list with items to move to.
    bool attached() const;
    // True from a move's start until its animation ends or is stopped.
    bool moving() const { return _moving; }

    // The item's bottom edge at the list's bottom edge, where the list's bounds allow.
    void jumpTo(int index);
    // The item's bottom edge `alignment` of the list's height above its bottom edge.
    void animateTo(int index, double alignment = 0);
    // After the list was laid out anew (rows came or grew, the list's height changed): a move to
    // the newest item aims at its new place, and a list resting there stays there.
    void holdLatest();
    // Whether the newest item ends at the list's bottom edge (its margin kept).
    bool atLatest() const;

public slots:
    void stop();

signals:
    void movingChanged();

private:
    double targetContentY(int index, double alignment);
    double latestContentY() const;
    void setMoving(bool moving);

    QPointer<QQuickItem> _list;
    std::unique_ptr<QPropertyAnimation> _animation;
    std::chrono::milliseconds _duration = defaultDuration;
    bool _moving = false;
    bool _towardLatest = false;
};

} // namespace zeltavo
