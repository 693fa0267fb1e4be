/*
 * Decodes the primary picture of a HEIF file to a QImage and, on request, writes it out as a JPEG.
 * The library is reached through a table of function pointers filled once, on first use; without a
 * full table decodeHeic gives a null image and convertHeicToJpeg false. Decoding goes from context
 * to primary handle to decoded image, with each libheif object owned by a unique_ptr. The pixels
 * are copied before those are released, so callers hold nothing of libheif's.
 */
#include "platform/heic_converter.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QLibrary>

#include <libheif/heif.h>

#include <memory>
#include <optional>

namespace zeltavo {

namespace {

// libheif and its codecs are loaded on the first HEIC photo, not with the program: linked, they
// would add to every start and to the memory at rest.
struct Heif {
    // The types come from the header's declarations without calling them, so the program compiles
    // against libheif but needs no link to it.
    decltype(&heif_context_alloc) contextAlloc = nullptr;
    decltype(&heif_context_free) contextFree = nullptr;
    decltype(&heif_context_read_from_file) readFromFile = nullptr;
    decltype(&heif_context_get_primary_image_handle) primaryHandle = nullptr;
    decltype(&heif_image_handle_release) handleRelease = nullptr;
    decltype(&heif_decoding_options_alloc) optionsAlloc = nullptr;
    decltype(&heif_decoding_options_free) optionsFree = nullptr;
    decltype(&heif_decode_image) decodeImage = nullptr;
    decltype(&heif_image_release) imageRelease = nullptr;
    decltype(&heif_image_get_width) imageWidth = nullptr;
    decltype(&heif_image_get_height) imageHeight = nullptr;
    decltype(&heif_image_get_plane_readonly) planeReadonly = nullptr;

    bool complete() const {
        return contextAlloc && contextFree && readFromFile && primaryHandle && handleRelease &&
               optionsAlloc && optionsFree && decodeImage && imageRelease && imageWidth && imageHeight &&
               planeReadonly;
    }
};

// The name must be that of the function the field was typed from, as the cast accepts any pointer.
// A missing symbol gives null, which complete() catches.
template <typename F> void resolve(QLibrary& library, F& function, const char* name) {
    function = reinterpret_cast<F>(library.resolve(name));
}

// Null when the library or one of its entries is missing: the photo then counts as unreadable.
const Heif* heif() {
    // A function-local static is set up once even when several workers arrive together. A failed
    // load is remembered too and not tried again until the process restarts. The version's top
    // byte is the major number: 0x01110000 >> 24 asks for major version 1.
    static const std::optional<Heif> loaded = []() -> std::optional<Heif> {
        // Never unloaded: the process keeps it once a photo needed it.
        static QLibrary library(QStringLiteral("heif"), LIBHEIF_NUMERIC_VERSION >> 24);
        if (!library.load())
            return std::nullopt;
        Heif h;
        resolve(library, h.contextAlloc, "heif_context_alloc");
        resolve(library, h.contextFree, "heif_context_free");
        resolve(library, h.readFromFile, "heif_context_read_from_file");
        resolve(library, h.primaryHandle, "heif_context_get_primary_image_handle");
        resolve(library, h.handleRelease, "heif_image_handle_release");
        resolve(library, h.optionsAlloc, "heif_decoding_options_alloc");
        resolve(library, h.optionsFree, "heif_decoding_options_free");
        resolve(library, h.decodeImage, "heif_decode_image");
        resolve(library, h.imageRelease, "heif_image_release");
        resolve(library, h.imageWidth, "heif_image_get_width");
        resolve(library, h.imageHeight, "heif_image_get_height");
        resolve(library, h.planeReadonly, "heif_image_get_plane_readonly");
        if (!h.complete())
            return std::nullopt;
        return h;
    }();
    return loaded ? &*loaded : nullptr;
}

} // namespace

QImage decodeHeic(const QString& source) {
    const Heif* lib = heif();
    if (!lib)
        return {};
    const auto contextFree = [lib](heif_context* c) { lib->contextFree(c); };
    const auto handleFree = [lib](heif_image_handle* h) { lib->handleRelease(h); };
    const auto imageFree = [lib](heif_image* i) { lib->imageRelease(i); };
    const auto optionsFree = [lib](heif_decoding_options* o) { lib->optionsFree(o); };
    // Locals are destroyed in reverse order, so the image and the handle go before the context
    // they came from.
    std::unique_ptr<heif_context, decltype(contextFree)> context(lib->contextAlloc(), contextFree);
    if (!context)
        return {};
    const QByteArray path = QFile::encodeName(source);
    if (lib->readFromFile(context.get(), path.constData(), nullptr).code != heif_error_Ok)
        return {};
    heif_image_handle* rawHandle = nullptr;
    if (lib->primaryHandle(context.get(), &rawHandle).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, decltype(handleFree)> handle(rawHandle, handleFree);
    std::unique_ptr<heif_decoding_options, decltype(optionsFree)> options(lib->optionsAlloc(), optionsFree);
    if (!options)
        return {};
    options->ignore_transformations = 0; // rotation and mirroring applied
    heif_image* rawImage = nullptr;
    // Interleaved RGB puts three bytes per pixel in one plane, the layout Format_RGB888 reads
    // below; the two must change together.
    if (lib->decodeImage(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                         options.get())
            .code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, decltype(imageFree)> image(rawImage, imageFree);
    const int width = lib->imageWidth(image.get(), heif_channel_interleaved);
    const int height = lib->imageHeight(image.get(), heif_channel_interleaved);
    // Rows may be padded: a width of 101 needs 303 bytes, but the stride can be larger, so QImage
    // is given it.
    int stride = 0;
    const uint8_t* pixels = lib->planeReadonly(image.get(), heif_channel_interleaved, &stride);
    if (!pixels || width <= 0 || height <= 0)
        return {};
    // A deep copy: the plane goes with the libheif image.
    return QImage(pixels, width, height, stride, QImage::Format_RGB888).copy();
}

bool convertHeicToJpeg(const QString& source, const QString& target, int quality, int maxSide) {
    QImage picture = decodeHeic(source);
    if (picture.isNull())
        return false;
    // With maxSide 10000, a picture of 12000 x 9000 becomes 10000 x 7500, and one of 4000 x 3000
    // is left alone.
    if (picture.width() > maxSide || picture.height() > maxSide)
        picture = picture.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImageWriter writer(target, "jpeg");
    writer.setQuality(quality);
    if (writer.write(picture))
        return true;
    // A write that fails midway can leave a partial file, which could later be taken for a photo.
    QFile::remove(target);
    return false;
}

} // namespace zeltavo
