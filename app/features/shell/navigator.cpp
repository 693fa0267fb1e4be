/*
 * Turns calls from C++ into signals that the root view answers, and keeps a completion for each
 * open sheet. A sheet gets a token, its caller waits on the completion stored under it, and
 * sheetClosed with the same token passes the result back. Losing readiness or destroying the
 * navigator ends the waits with an empty result.
 */
#include "features/shell/navigator.h"

#include "core/phoenix/phoenix_completion.h"

#include <QFile>
#include <QQuickWindow>
#include <QTimer>

namespace zeltavo {

Navigator::Navigator(QObject* parent) : QObject(parent) {}

Navigator::~Navigator() {
    // Whoever still waits for a sheet learns that it closed.
    for (const auto& open : std::exchange(_open, {}))
        open->complete(QVariant());
}

void Navigator::setWindow(QQuickWindow* window) {
    _window = window;
}

void Navigator::setReady(bool ready) {
    if (_ready == ready)
        return;
    _ready = ready;
    // The map is emptied before the waits end, so a caller that resumes here already sees no open
    // sheets and a navigator that is not ready.
    if (!ready)
        for (const auto& open : std::exchange(_open, {}))
            open->complete(QVariant());
    emit readyChanged();
    emit topChanged();
}

void Navigator::showSnack(const QString& text) {
    if (_ready)
        emit snackRequested(text);
}

bool Navigator::hasScreen(const QString& name) const {
    if (_screenLookup)
        return _screenLookup(name);
    return QFile::exists(QStringLiteral(":/qt/qml/Zeltavo/") + name + QStringLiteral(".qml"));
}

void Navigator::pushPage(const QString& name, const QVariantMap& args) {
    if (!_ready || !hasScreen(name))
        return;
    if (_beforePush)
        _beforePush(name, args);
    emit pageRequested(name, args);
}

void Navigator::popToFirst() {
    if (_ready)
        emit popToFirstRequested();
}

bool Navigator::isOnTop(QObject* page) const {
    return _ready && page && page == _currentPage && _open.isEmpty();
}

void Navigator::setCurrentPage(QObject* page) {
    if (_currentPage == page)
        return;
    _currentPage = page;
    emit topChanged();
}

QCoro::Task<QVariant> Navigator::waitFor(int token) {
    auto open = std::make_shared<Completion>();
    _open.insert(token, open);
    emit topChanged();
    return Completion::wait(open);
}

QCoro::Task<QVariant> Navigator::openSheet(QString name, QVariantMap args) {
    if (!_ready || !hasScreen(name))
        co_return QVariant();
    const int token = ++_nextToken;
    // The completion is registered before the request goes out: a view that closes the sheet while
    // still handling the signal finds its token.
    auto waiting = waitFor(token);
    emit sheetRequested(token, name, args);
    co_return co_await std::move(waiting);
}

void Navigator::sheetClosed(int token, const QVariant& result) {
    // Taking the entry out makes a second close with the same token, or an unknown one, do
    // nothing.
    if (const std::shared_ptr<Completion> open = _open.take(token)) {
        emit topChanged();
        open->complete(result);
    }
}

void Navigator::afterNextFrame(std::function<void()> work) {
    if (!_window) {
        QTimer::singleShot(0, this, std::move(work));
        return;
    }
    // frameSwapped comes from the render thread: the work runs back here, once.
    connect(
        _window, &QQuickWindow::frameSwapped, this, [work = std::move(work)] { work(); },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    // An idle window may draw nothing by itself, and the work would then wait without end.
    _window->requestUpdate();
}

} // namespace zeltavo
