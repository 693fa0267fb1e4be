#pragma once

#include "data/streams/row_models.h"

#include <QHash>

#include <map>

#include <chrono>
#include <functional>
#include <memory>

namespace zeltavo {

// The knocking rows: the pending joins of no listed room, each with its note line. An open
// join's row repaints its note every minute on its own timer, made again when the join's
// status changes; a closed join has none.
class KnockingModel : public RowListModel<PendingJoin> {
    Q_OBJECT

public:
    // Starts a repeating timer that calls `tick`; it stops when the object goes.
    using RepeatTimer =
        std::function<std::unique_ptr<QObject>(std::chrono::milliseconds, std::function<void()>)>;
    static RepeatTimer qtTimer();
    static constexpr std::chrono::milliseconds repaintInterval{60000};

    enum Role {
        TitleRole = Qt::UserRole + 100,
        NoteKeyRole,
        ClosedRole,
        CanKnockAgainRole,
    };

    // `nowSeconds`: the clock the note lines are read at; `fallbackTitle`: the title of a join
    // without a room name.
    KnockingModel(std::function<qint64()> nowSeconds, RepeatTimer timer, QObject* parent = nullptr);
    ~KnockingModel() override;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setFallbackTitle(const QString& title);
    // The joins of no room in `rooms`.
    void update(const QList<Room>& rooms, const QList<PendingJoin>& joins);
    // Tests: how many repaint timers run.
    int runningTimers() const { return int(_timers.size()); }

private:
    struct RowTimer {
        QString status;
        std::unique_ptr<QObject> timer;
    };
    void syncTimers();
    void repaint(const QString& requestId);

    std::function<qint64()> _now;
    RepeatTimer _makeTimer;
    QString _fallbackTitle;
    std::map<QString, RowTimer> _timers;
};

} // namespace zeltavo
