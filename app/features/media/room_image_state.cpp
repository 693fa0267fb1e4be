/*
 * Turns a url into a picture state with a local source and size. Each new url raises the
 * generation and resets to Loading before run starts, and run hands its outcome to settle only if
 * the generation and url still match.
 */
#include "features/media/room_image_state.h"

#include "data/media_store.h"
#include "features/media/room_media_rules.h"

#include <QImageReader>
#include <QPointer>

namespace zeltavo {

RoomImageState::RoomImageState(QObject* parent) : QObject(parent), _hooks(RoomMediaHooks::mediaStore()) {}

void RoomImageState::setUrl(const QString& url) {
    if (url == _url)
        return;
    _url = url;
    _storable = MediaStore::isStorable(url);
    const int generation = ++_generation;
    // The old picture is dropped before urlChanged goes out. A url that is not storable stays in
    // Loading, as no load follows.
    settle(Loading, {});
    emit urlChanged();
    if (_storable) {
        auto loading = run(QPointer<RoomImageState>(this), url, generation);
        Q_UNUSED(loading);
    }
}

QCoro::Task<> RoomImageState::run(QPointer<RoomImageState> self, QString url, int generation) {
    int state = Failed;
    QString file;
    try {
        auto loading = self->_hooks.load(url);
        file = co_await std::move(loading);
        state = Ready;
    } catch (...) {
        state = stateForLoadError(std::current_exception()) == MediaState::expired ? Expired : Failed;
    }
    if (!self || self->_generation != generation || self->_url != url)
        co_return;
    // Only the header is read here; a file that cannot be decoded is the view's to report.
    const QSize size = state == Ready ? QImageReader(file).size() : QSize();
    self->settle(state, state == Ready ? QUrl::fromLocalFile(file) : QUrl(), size);
}

void RoomImageState::settle(int state, QUrl source, QSize pictureSize) {
    // Announces real changes only: the first url finds the state already at Loading with no
    // source, so stateChanged stays silent.
    if (state == _state && source == _localSource && pictureSize == _pictureSize)
        return;
    _state = state;
    _localSource = std::move(source);
    _pictureSize = pictureSize;
    emit stateChanged();
}

} // namespace zeltavo
