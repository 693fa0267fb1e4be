/*
 * Walks a multipart body from delimiter to delimiter and copies out the first part whose
 * disposition names the wanted field. The boundary comes from the request's content type, through
 * the same parameter lookup that later reads each part's disposition. Malformed framing ends the
 * search with none, even if a later part would match.
 */
#include "multipart.h"

#include <QList>

namespace zeltavo::testserver {

namespace {

// The value of `name=` in a header's parameters, quotes removed.
QByteArray parameter(const QByteArray& header, const QByteArray& name) {
    const QList<QByteArray> parts = header.split(';');
    for (const QByteArray& raw : parts) {
        const QByteArray part = raw.trimmed();
        const qsizetype eq = part.indexOf('=');
        // Skips pieces without a name, such as the leading "form-data". The whole text before '='
        // is compared, so "filename" does not match "name"; `name` must be passed in lower case.
        if (eq <= 0 || part.left(eq).trimmed().toLower() != name)
            continue;
        QByteArray value = part.mid(eq + 1).trimmed();
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

} // namespace

std::optional<MultipartFile> findMultipartFile(const QByteArray& contentType, const QByteArray& body,
                                               const QByteArray& field) {
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data"))
        return std::nullopt;
    const QByteArray boundary = parameter(contentType, "boundary");
    if (boundary.isEmpty() || boundary.size() > 200)
        return std::nullopt;
    const QByteArray delimiter = "--" + boundary;

    // Text before the first delimiter is skipped.
    qsizetype pos = body.indexOf(delimiter);
    // Bounded: a body holds few parts, and each step moves past a delimiter.
    for (int parts = 0; pos >= 0 && parts < 32; ++parts) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            return std::nullopt; // the closing delimiter
        if (body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0)
            return std::nullopt;
        const qsizetype dataStart = headerEnd + 4;
        // The line break before a delimiter belongs to the delimiter, so it is searched for
        // together with it and stays out of the file's data.
        const qsizetype next = body.indexOf("\r\n" + delimiter, dataStart);
        if (next < 0)
            return std::nullopt;

        QByteArray disposition;
        QByteArray partType;
        // Splitting at '\n' leaves a '\r' on the lines, which the trimming below removes.
        const QList<QByteArray> lines = body.mid(pos, headerEnd - pos).split('\n');
        for (const QByteArray& rawLine : lines) {
            const QByteArray line = rawLine.trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            if (name == "content-disposition")
                disposition = line.mid(colon + 1).trimmed();
            else if (name == "content-type")
                partType = line.mid(colon + 1).trimmed();
        }
        if (parameter(disposition, "name") == field) {
            MultipartFile file;
            file.fileName = parameter(disposition, "filename");
            file.contentType = partType;
            file.data = body.mid(dataStart, next - dataStart);
            return file;
        }
        // Steps over the line break onto the delimiter itself, where the top of the loop expects
        // `pos` to be.
        pos = next + 2;
    }
    return std::nullopt;
}

} // namespace zeltavo::testserver
