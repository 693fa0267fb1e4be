/*
 * Decides, without keeping state, what the media controllers show and do: whether to fetch, what a
 * tap means, and which message key follows a result or an exception.
 */
#include "features/media/room_media_rules.h"

#include "data/media_store.h"
#include "platform/photo_library.h"

namespace zeltavo {

std::optional<bool> fileFetchesAtOnce(qint64 size, bool force) {
    // A negative size is unknown: nothing says the file is small enough to fetch unasked.
    if (force || (size >= 0 && size <= autoDownloadBytes))
        return true;
    return std::nullopt;
}

// Rethrowing is how the type behind the pointer is found out; the pointer must not be null.
MediaState stateForLoadError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const MediaExpiredException&) {
        return MediaState::expired;
    } catch (...) {
        return MediaState::failed;
    }
}

FileTap fileTapFor(MediaState state) {
    switch (state) {
    case MediaState::ready:
        return FileTap::open;
    case MediaState::failed:
    case MediaState::tapToFetch:
        return FileTap::fetch;
    case MediaState::loading:
    case MediaState::expired:
        // A running load is not started twice, and expired media is not asked for again.
        break;
    }
    return FileTap::none;
}

FileStatusLine fileStatusLineFor(MediaState state) {
    switch (state) {
    case MediaState::loading:
        return {QStringLiteral("fileDownloading"), true};
    case MediaState::ready:
        return {QString(), true};
    case MediaState::expired:
        return {QStringLiteral("fileExpired"), false};
    case MediaState::failed:
        return {QStringLiteral("fileLoadFailed"), false};
    case MediaState::tapToFetch:
        return {QStringLiteral("fileTapToDownload"), true};
    }
    // Reached only by a value outside the enum, which a cast from int could give.
    return {};
}

bool noticeShowsCaption(std::optional<double> height) {
    // With the minimum at 88, a height of 88 shows the caption, 87.5 hides it and an unset one
    // shows it.
    return !height || *height >= noticeCaptionMinHeight;
}

OpenResult openResultForExit(int exitCode) {
    if (exitCode == 0)
        return {};
    return {QStringLiteral("fileOpenFailed"), false};
}

OpenResult openResultForError(std::exception_ptr error) {
    if (stateForLoadError(error) == MediaState::expired)
        return {QString(), true};
    return {QStringLiteral("fileLoadFailed"), false};
}

QString saveErrorKey(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const MediaExpiredException&) {
        return QStringLiteral("imageExpired");
    } catch (const PhotoLibraryError&) {
        return QStringLiteral("saveToPhotosFailed");
    } catch (...) {
        // Whatever is neither expiry nor a library error is put down to loading the picture.
        return QStringLiteral("imageLoadFailed");
    }
}

} // namespace zeltavo
