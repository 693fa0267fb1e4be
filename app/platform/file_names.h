#pragma once

#include <QString>

#include <optional>

namespace zeltavo {

// A file name safe to show and to write: no control, format or direction characters, no path
// separators, no extension of its own, at most 80 grapheme clusters and, with `ext` (appended
// unchanged, with its "."), at most 200 UTF-8 bytes; "file" when nothing is left.
QString sanitizeFileName(const QString& name, const QString& ext);
// The display name of a file message: its name (or "file") sanitised, with the extension of
// the media path (from its last ".", when that is not the first character).
QString fileDisplayNameFor(const std::optional<QString>& name, const std::optional<QString>& path);
// Whether a file of this extension (with or without its leading ".", any case) may be handed
// to another application: the types a room accepts for sending.
bool isOpenableExtension(const QString& ext);

} // namespace zeltavo
