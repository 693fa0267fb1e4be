/*
 * Sorts picked files by extension and compares their contents by MD5. The extension, lower-cased,
 * decides the kind, and the MIME table doubles as the list of accepted non-picture files. Digests
 * are empty on a read failure, which the duplicate filter treats as unknown rather than as equal.
 */
#include "features/composer/attachment_rules.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>

namespace zeltavo {

QString attachmentExtension(const QString& fileName) {
    // Only the last dot counts: "a.tar.GZ" gives "gz", and "name." gives an empty text just as
    // "name" does.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
}

// Compares exactly, so the extension must already be lower-case, as attachmentExtension returns
// it; "JPG" would come out unsupported.
AttachmentKind attachmentKindOf(const QString& extension) {
    static const QSet<QString> images = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                         QStringLiteral("gif"), QStringLiteral("webp")};
    if (extension == QLatin1String("heic") || extension == QLatin1String("heif"))
        return AttachmentKind::heic;
    if (images.contains(extension))
        return AttachmentKind::image;
    return attachmentMimeOf(extension).isEmpty() ? AttachmentKind::unsupported : AttachmentKind::file;
}

QString attachmentMimeOf(const QString& extension) {
    static const QHash<QString, QString> table = {
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("doc"), QStringLiteral("application/msword")},
        {QStringLiteral("docx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral("xls"), QStringLiteral("application/vnd.ms-excel")},
        {QStringLiteral("xlsx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
        {QStringLiteral("ppt"), QStringLiteral("application/vnd.ms-powerpoint")},
        {QStringLiteral("pptx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("csv"), QStringLiteral("text/csv")},
    };
    // An unknown extension yields an empty string, which attachmentKindOf reads as unsupported.
    return table.value(extension);
}

QString fileMd5Hex(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Large reads: the hash, not the system calls, should be what a 20 MB photo costs.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        // A read error drops what was hashed so far, so a partial digest can never match another
        // file.
        if (got < 0)
            return {};
        if (got == 0)
            break;
        // Just the bytes read are hashed; the rest of the buffer is uninitialized or left from the
        // previous round.
        hash.addData(QByteArrayView(chunk.constData(), got));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QStringList newByDigest(const QStringList& picked, const QSet<QString>& held,
                        const std::function<QString(const QString&)>& digestOf) {
    // Starts from the held digests and grows with each kept path. With A held and picked digests
    // A, B, B and empty, the first B and the unreadable path stay.
    QSet<QString> seen = held;
    QStringList kept;
    for (const QString& path : picked) {
        const QString digest = digestOf(path);
        // An unreadable file has no digest to compare; it stays, and its send reports it.
        if (!digest.isEmpty() && seen.contains(digest))
            continue;
        if (!digest.isEmpty())
            seen.insert(digest);
        kept.append(path);
    }
    return kept;
}

} // namespace zeltavo
