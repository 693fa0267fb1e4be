#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace zeltavo {

// What may be attached, by the picked file's name alone.

// Every attachment's limit in bytes, measured by the picked file's length.
inline constexpr qint64 attachmentByteLimit = 25'000'000 - 4'096;
inline constexpr int imageDraftLimit = 10;

enum class AttachmentKind { heic, image, file, unsupported };

// The text after the name's last ".", lower-cased; empty without a ".".
QString attachmentExtension(const QString& fileName);
AttachmentKind attachmentKindOf(const QString& extension);
// The MIME type a file draft of this extension carries; empty when it is no file type.
QString attachmentMimeOf(const QString& extension);

// The MD5 of the file's bytes as lower-case hex, read in chunks; empty when it cannot be read.
QString fileMd5Hex(const QString& path);

// The picked paths whose digest is neither among `held` nor earlier in `picked` (the first of
// duplicates stays). `digestOf` gives one path's digest.
QStringList newByDigest(const QStringList& picked, const QSet<QString>& held,
                        const std::function<QString(const QString&)>& digestOf);

} // namespace zeltavo
