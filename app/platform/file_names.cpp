/*
 * Turns a name and path received with a file into a name fit for display and disk.
 * sanitizeFileName replaces risky characters, drops the name's own extension, cuts the rest to
 * length and appends the given extension; whenever nothing visible remains, "file" stands in.
 * fileDisplayNameFor takes that extension from the path, so the name's own never decides the type.
 */
#include "platform/file_names.h"

#include <QList>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace zeltavo {

namespace {

bool isUnsafeCharacter(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x061C || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// QChar::isSpace is false for these although they draw nothing, so isBlank has to test for them
// separately.
bool isInvisibleFiller(char32_t c) {
    return c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x2800 || c == 0x3164 ||
           c == 0xFFA0;
}

// Control, format and direction characters (so that a name cannot disguise its extension) and
// path separators become spaces.
QString withoutUnsafeCharacters(const QString& name) {
    QString out;
    out.reserve(name.size());
    // UCS-4 gives whole code points, so a character stored as a surrogate pair is tested and
    // copied as one.
    for (const char32_t c : name.toUcs4()) {
        if (isUnsafeCharacter(c) || c == U'/' || c == U'\\' || c == U':')
            out += u' ';
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// Nothing visible is left. Dots alone count as nothing too: "." and ".." name folders, not files.
bool isBlank(const QString& name) {
    for (const char32_t c : name.toUcs4())
        if (!QChar::isSpace(c) && !isInvisibleFiller(c) && c != U'.')
            return false;
    return true;
}

// The end offsets of the text's grapheme clusters, in order.
QList<qsizetype> clusterEnds(const QString& text) {
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1)
        if (finder.position() > 0)
            ends.append(finder.position());
    return ends;
}

} // namespace

QString sanitizeFileName(const QString& name, const QString& ext) {
    QString cleaned = withoutUnsafeCharacters(name).trimmed();
    // Only the last extension goes: "a.tar.gz" leaves "a.tar". A name such as ".txt" leaves
    // nothing and becomes "file".
    const qsizetype dot = cleaned.lastIndexOf(u'.');
    if (dot >= 0)
        cleaned = cleaned.left(dot).trimmed();
    if (isBlank(cleaned))
        cleaned = QStringLiteral("file");

    constexpr qsizetype maxClusters = 80;
    constexpr qsizetype maxBytes = 200;
    QList<qsizetype> ends = clusterEnds(cleaned);
    if (ends.size() > maxClusters) {
        // The cut falls on a cluster's end, so an emoji sequence or accented letter is not split.
        // Trimming may shorten the text further, so the offsets are computed again.
        cleaned = cleaned.left(ends[maxClusters - 1]).trimmed();
        ends = clusterEnds(cleaned);
    }
    const qsizetype extBytes = ext.toUtf8().size();
    // The byte limit counts UTF-8 and includes the extension: ".pdf" leaves 196 bytes, so 80 emoji
    // of 4 bytes each (320) shrink to 49.
    while (!ends.isEmpty() && cleaned.toUtf8().size() + extBytes > maxBytes) {
        ends.removeLast();
        cleaned.truncate(ends.isEmpty() ? 0 : ends.last());
    }
    cleaned = cleaned.trimmed();
    // Asked again because the cuts can leave only blanks, or nothing when the first cluster alone
    // is too large.
    if (isBlank(cleaned))
        cleaned = QStringLiteral("file");
    return cleaned + ext;
}

QString fileDisplayNameFor(const std::optional<QString>& name, const std::optional<QString>& path) {
    const QString url = path.value_or(QString());
    const qsizetype dot = url.lastIndexOf(u'.');
    // A dot at the very start gives no extension: "a/b.pdf" yields ".pdf", but ".pdf" alone yields
    // none.
    const QString ext = dot >= 1 ? url.mid(dot) : QString();
    return sanitizeFileName(name.value_or(QStringLiteral("file")), ext);
}

bool isOpenableExtension(const QString& ext) {
    // The types a room accepts for sending; HEIC and HEIF arrive converted, but other clients
    // may send them as they are.
    static const QStringList openable{
        QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("jpg"),  QStringLiteral("jpeg"),
        QStringLiteral("png"),  QStringLiteral("gif"),  QStringLiteral("webp"), QStringLiteral("pdf"),
        QStringLiteral("doc"),  QStringLiteral("docx"), QStringLiteral("xls"),  QStringLiteral("xlsx"),
        QStringLiteral("ppt"),  QStringLiteral("pptx"), QStringLiteral("zip"),  QStringLiteral("txt"),
        QStringLiteral("csv"),
    };
    // The dot is optional and case is ignored, so ".PDF" and "pdf" both match.
    const QString bare = ext.startsWith(u'.') ? ext.mid(1) : ext;
    return !bare.isEmpty() && openable.contains(bare.toLower());
}

} // namespace zeltavo
