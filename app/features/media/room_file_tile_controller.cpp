/*
 * Runs the tile of a file message as a small state machine. Setting the url or completing the
 * component goes through startLoad to runLoad, which fetches the file, waits for a tap or ends in
 * an error state; tap then reads that state to load again or call runOpen. Both coroutines are
 * static and hold the tile by QPointer, because it can be destroyed while they wait. A generation
 * counter shared by the loads lets only the newest one report its result.
 */
#include "features/media/room_file_tile_controller.h"

#include "core/l10n/locale_controller.h"
#include "data/media_store.h"
#include "features/media/room_image_state.h"
#include "features/media/room_media_rules.h"
#include "platform/error.h"
#include "platform/file_launcher.h"
#include "platform/file_names.h"
#include "platform/file_opener.h"
#include "providers.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace zeltavo {

namespace {

MediaState mediaStateOf(int state) {
    return static_cast<MediaState>(state);
}

} // namespace

// The cast above relies on both enums listing the states in the same order, so that the last one
// is 4 in each.
static_assert(int(MediaState::tapToFetch) == RoomImageState::TapToFetch);

RoomFileTileController::RoomFileTileController(QObject* parent)
    : ScreenController(parent), _hooks(RoomMediaHooks::mediaStore()) {}

void RoomFileTileController::setUrl(const QString& url) {
    if (url == _url)
        return;
    _url = url;
    emit urlChanged();
    // The display name is derived from the url as well as the name, so it is announced here too.
    emit nameChanged();
    // Until QML has set the size, the default of 0 would pass as small enough and start a
    // download, so the first load waits for componentComplete.
    if (_complete)
        startLoad(false);
}

void RoomFileTileController::setName(const QString& name) {
    if (name == _name)
        return;
    _name = name;
    emit nameChanged();
}

// A new size starts no load; runLoad reads the size once, when it begins.
void RoomFileTileController::setSize(qint64 size) {
    if (size == _size)
        return;
    _size = size;
    emit sizeChanged();
}

QString RoomFileTileController::displayName() const {
    return fileDisplayNameFor(_name, _url);
}

QString RoomFileTileController::sizeText() const {
    // A negative size means unknown and shows no text, while 0 is formatted like any other size.
    return _size < 0 ? QString() : formatBytes(_size);
}

QString RoomFileTileController::statusKey() const {
    return fileStatusLineFor(mediaStateOf(_state)).key;
}

bool RoomFileTileController::statusWithSize() const {
    return fileStatusLineFor(mediaStateOf(_state)).withSize;
}

bool RoomFileTileController::tappable() const {
    return fileTapFor(mediaStateOf(_state)) != FileTap::none;
}

void RoomFileTileController::componentComplete() {
    _complete = true;
    startLoad(false);
}

void RoomFileTileController::tap() {
    switch (fileTapFor(mediaStateOf(_state))) {
    case FileTap::open:
        // One open runs at a time; taps during it are dropped.
        if (!_opening) {
            auto opening = runOpen(QPointer<RoomFileTileController>(this), _url);
            Q_UNUSED(opening);
        }
        break;
    case FileTap::fetch:
        startLoad(true);
        break;
    case FileTap::none:
        break;
    }
}

void RoomFileTileController::setState(int state) {
    if (state == _state)
        return;
    _state = state;
    emit stateChanged();
}

void RoomFileTileController::startLoad(bool force) {
    // Raising the generation makes every earlier load stale, even one for the same url.
    const int generation = ++_generation;
    // A forced load asks the cache nothing first, so runLoad itself moves to Loading, or leaves
    // Failed standing without a flicker when the url cannot be stored.
    if (!force)
        setState(RoomImageState::Loading);
    auto loading = runLoad(QPointer<RoomFileTileController>(this), _url, generation, force);
    Q_UNUSED(loading);
}

QCoro::Task<> RoomFileTileController::runLoad(QPointer<RoomFileTileController> self, QString url,
                                              int generation, bool force) {
    // Checked after each wait: the tile still exists, no newer load has begun and the url is the
    // same. The parameters are copies, so they outlive the caller.
    const auto current = [&] { return self && self->_generation == generation && self->_url == url; };
    if (!MediaStore::isStorable(url)) {
        self->setState(RoomImageState::Failed);
        co_return;
    }
    // With the limit at 8388608 bytes, a file of exactly that size is fetched at once; 8388609 or
    // an unknown -1 gives no answer, and the cache is asked.
    std::optional<bool> fetch = fileFetchesAtOnce(self->_size, force);
    if (!fetch) {
        bool cached = false;
        try {
            auto asking = self->_hooks.hasLocal(url);
            cached = co_await std::move(asking);
        } catch (...) {
            // A cache that cannot answer counts as not having the file, so the tile waits for a
            // tap instead of failing.
            cached = false;
        }
        if (!current())
            co_return;
        fetch = cached;
    }
    if (!*fetch) {
        self->setState(RoomImageState::TapToFetch);
        co_return;
    }
    self->setState(RoomImageState::Loading);
    int state = RoomImageState::Failed;
    try {
        // The returned path is not kept: success alone makes the tile ready, and runOpen asks for
        // the file again.
        auto loading = self->_hooks.load(url);
        co_await std::move(loading);
        state = RoomImageState::Ready;
    } catch (...) {
        state = stateForLoadError(std::current_exception()) == MediaState::expired ? RoomImageState::Expired
                                                                                   : RoomImageState::Failed;
    }
    if (current())
        self->setState(state);
}

QCoro::Task<> RoomFileTileController::runOpen(QPointer<RoomFileTileController> self, QString url) {
    // Snack bars go through the navigator of the moment the tap came, so they still show
    // when the tile scrolled away meanwhile.
    const QPointer<Navigator> navigator(self->navigator());
    const QPointer<RootController> root(self->root());
    const std::shared_ptr<FileLauncher> launcher = root ? root->fileLauncher() : nullptr;
    const QString downloads = root ? root->downloadDirectory() : QString();
    // Read before the first wait, since the tile may be gone afterwards.
    const QString displayName = self->displayName();
    self->_opening = true;
    emit self->openingChanged();
    OpenResult result;
    QString savedTo;
    try {
        auto materializing = self->_hooks.materializeForOpen(url, displayName);
        const QString path = co_await std::move(materializing);
        // The suffix tested is that of the materialized path, not of the display name.
        if (!isOpenableExtension(QFileInfo(path).suffix())) {
            // Could run as a program if opened: only saved.
            const FileOpener saver(downloads, [](const QUrl&) { return false; });
            auto saving = saver.openReceived(path, displayName);
            const ReceivedFileOutcome outcome = co_await std::move(saving);
            savedTo = outcome.path;
        } else {
            // This lands in the catch below like any other failure, so the user still gets a
            // message.
            if (!launcher)
                throw IoError(QStringLiteral("no file opener"));
            auto opening = launcher->open(path);
            const int code = co_await std::move(opening);
            result = openResultForExit(code);
        }
    } catch (...) {
        result = openResultForError(std::current_exception());
    }
    if (self) {
        self->_opening = false;
        emit self->openingChanged();
        // The tile may have been given another url during the wait; the expiry then does not
        // concern what it shows.
        if (result.expired && self->_url == url)
            self->setState(RoomImageState::Expired);
    }
    // A file kept from being opened says where it went.
    if (!savedTo.isEmpty() && navigator && root) {
        navigator->showSnack(
            root->providers().locale().catalog().fileSavedTo(QDir::toNativeSeparators(savedTo)));
        co_return;
    }
    if (result.snackKey.isEmpty() || !navigator || !root)
        co_return;
    // "No app can open this file" belongs to the tile: only while it is shown.
    if (result.snackKey == QLatin1String("fileOpenFailed") && !self)
        co_return;
    navigator->showSnack(root->providers().locale().catalog().message(result.snackKey).value_or(QString()));
}

} // namespace zeltavo
