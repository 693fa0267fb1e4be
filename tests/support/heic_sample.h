/*
 * Encodes a QImage to an HEIC file through libheif's C interface: canWriteHeic tells beforehand
 * whether an encoder exists, and writeHeic returns false whichever step fails.
 */
#pragma once

// HEIC pictures for tests, written with libheif's own HEVC encoder (none where the installed
// libheif has no encoder: such tests skip).

#include <QFile>
#include <QImage>
#include <QString>

#include <libheif/heif.h>

namespace zeltavo::test {

inline bool canWriteHeic() {
    return heif_have_encoder_for_format(heif_compression_HEVC) != 0;
}

inline bool writeHeic(const QImage& picture, const QString& path) {
    // RGB888 has the three-byte layout of the interleaved plane, so rows copy unchanged.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    // The chain stops at the first failure, leaving later handles null; hence the null checks
    // before the releases.
    bool ok =
        heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image)
                .code == heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code ==
            heif_error_Ok;
    if (ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        // Rows are copied singly because both sides may pad them: at width 5 a row has 15 pixel
        // bytes, but QImage aligns it to 16.
        for (int y = 0; y < rgb.height(); ++y)
            memcpy(plane + y * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
        heif_encoder_set_lossy_quality(encoder, 90);
        ok = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
             heif_context_write_to_file(context, QFile::encodeName(path).constData()).code == heif_error_Ok;
    }
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
}

} // namespace zeltavo::test
