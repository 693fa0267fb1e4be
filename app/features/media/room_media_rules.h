#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace zeltavo {

// The state of a room picture or file tile.
enum class MediaState { loading, ready, expired, failed, tapToFetch };

// Files up to this many bytes download by themselves.
inline constexpr qint64 autoDownloadBytes = 8'388'608;

// Whether a tile downloads now: forced, small enough, or (only above the limit) already cached.
// Above the limit without force the cache decides: none means "ask it".
std::optional<bool> fileFetchesAtOnce(qint64 size, bool force);

// The state a failed load leaves: expired when the server no longer has the media.
MediaState stateForLoadError(std::exception_ptr error);

enum class FileTap { none, open, fetch };
FileTap fileTapFor(MediaState state);

// The catalog key of the tile's status line after the size ("" for the size alone), and
// whether the size leads it.
struct FileStatusLine {
    QString key;
    bool withSize = true;
    bool operator==(const FileStatusLine&) const = default;
};
FileStatusLine fileStatusLineFor(MediaState state);

// A notice under a picture shows its caption only when the picture's height is unset or at
// least this tall.
inline constexpr double noticeCaptionMinHeight = 88;
bool noticeShowsCaption(std::optional<double> height);

// The catalog key of the snack bar an open ends with ("" for none), or the tile going expired.
struct OpenResult {
    QString snackKey;
    bool expired = false;
    bool operator==(const OpenResult&) const = default;
};
// After the launcher ran: its exit code.
OpenResult openResultForExit(int exitCode);
// After a failure of materializing, saving or starting the opener.
OpenResult openResultForError(std::exception_ptr error);

// The snack bar key of a save to the photo library that failed (`savedToPhotos` on success).
QString saveErrorKey(std::exception_ptr error);

} // namespace zeltavo
