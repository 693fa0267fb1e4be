#pragma once

#include <QByteArray>

#include <optional>

namespace zeltavo::testserver {

// One file part of a multipart/form-data body.
struct MultipartFile {
    QByteArray fileName;    // as the client named it; used only to pick a checked extension
    QByteArray contentType; // as the client sent it
    QByteArray data;
};

// The part named `field` of a multipart/form-data body, or none when the content type is not
// multipart, the boundary is missing or the body does not hold such a part.
std::optional<MultipartFile> findMultipartFile(const QByteArray& contentType, const QByteArray& body,
                                               const QByteArray& field);

} // namespace zeltavo::testserver
