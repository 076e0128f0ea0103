/*
 * Recognises HEIC data and decodes its primary image through libheif. readHeader() and decode()
 * both go through open(), which keeps the libheif context and the primary image's handle together,
 * and headerOf(), which reads the sizes without decoding. decode() checks those sizes against the
 * limit before any pixels are produced, then gives the decoded buffer to a QImage without copying
 * it. Failures come back as an empty optional or a null image.
 */
#include "platform/preview/codecs/HeifDecoder.h"

#include <QColorSpace>

#include <libheif/heif.h>

#include <memory>
#include <mutex>

namespace brevold::HeifDecoder {

using HeifImage::Header;

namespace {

// These deleters let unique_ptr hand each object back to libheif's own release function, so the
// early returns below need no clean-up.
struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;

void initialise() {
    static std::once_flag once;
    // Several threads may open their first file together; call_once makes the others wait until
    // libheif is initialised.
    std::call_once(once, [] { heif_init(nullptr); });
}

struct Opened {
    // Declared before the handle: members are destroyed in reverse order, so the handle is
    // released while its context still exists.
    Context context;
    Handle handle;
    int imageCount = 0;
};

std::optional<Opened> open(const std::string& path) {
    initialise();
    Opened opened;
    opened.context.reset(heif_context_alloc());
    if (!opened.context)
        return std::nullopt;
    if (heif_context_read_from_file(opened.context.get(), path.c_str(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    opened.imageCount = heif_context_get_number_of_top_level_images(opened.context.get());
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(opened.context.get(), &handle).code != heif_error_Ok || !handle)
        return std::nullopt;
    opened.handle.reset(handle);
    return opened;
}

Header headerOf(const Opened& opened) {
    const heif_image_handle* handle = opened.handle.get();
    Header header;
    header.storedSize = QSize(heif_image_handle_get_ispe_width(handle), heif_image_handle_get_ispe_height(handle));
    header.size = QSize(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
    header.imageCount = opened.imageCount;
    header.hasAlpha = heif_image_handle_has_alpha_channel(handle) != 0;
    return header;
}

bool withinLimit(QSize size, std::uint64_t limit) {
    // Testing both sides first keeps a zero height out of the division. With a limit of 64000000
    // and a height of 8000, a width of 8000 passes and 8001 does not.
    return size.width() >= 1 && size.height() >= 1 && std::uint64_t(size.width()) <= limit / std::uint64_t(size.height());
}

// The colour space the file declares: its ICC profile, or Display P3 for the matching colour
// primaries; sRGB otherwise.
QColorSpace colourSpaceOf(const heif_image_handle* handle) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        // Profiles of 16 MiB or more are ignored, so a size declared by the file cannot demand a
        // huge allocation. An ignored, unreadable or invalid profile ends in sRGB at the bottom.
        if (size > 0 && size < (std::size_t(1) << 24)) {
            QByteArray icc(qsizetype(size), Qt::Uninitialized);
            if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) {
                const QColorSpace space = QColorSpace::fromIccProfile(icc);
                if (space.isValid())
                    return space;
            }
        }
    } else if (type == heif_color_profile_type_nclx) {
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
            // The answer is kept in a local because the structure is freed before it is used.
            const bool p3 = nclx->color_primaries == heif_color_primaries_SMPTE_EG_432_1;
            heif_nclx_color_profile_free(nclx);
            if (p3)
                return QColorSpace(QColorSpace::DisplayP3);
        }
    }
    return QColorSpace(QColorSpace::SRgb);
}

} // namespace

bool isHeif(const QByteArray& head) {
    // Bytes 0 to 3 hold the box size, 4 to 7 its type and 8 to 11 the main brand, so fewer than 12
    // bytes cannot name a brand.
    if (head.size() < 12 || head.mid(4, 4) != "ftyp")
        return false;
    const auto* data = reinterpret_cast<const uint8_t*>(head.constData());
    const int length = int(std::min<qsizetype>(head.size(), 4096));
    const heif_brand2 brand = heif_read_main_brand(data, length);
    for (const char* still : {"heic", "heix", "heim", "heis"})
        if (brand == heif_fourcc_to_brand(still))
            return true;
    if (brand != heif_fourcc_to_brand("mif1"))
        return false;
    // Compared with 1 because libheif reports errors as negative numbers, which a plain truth test
    // would take for a match.
    return heif_has_compatible_brand(data, length, "heic") == 1 || heif_has_compatible_brand(data, length, "heix") == 1;
}

std::optional<Header> readHeader(const std::string& path) {
    const std::optional<Opened> opened = open(path);
    if (!opened)
        return std::nullopt;
    return headerOf(*opened);
}

QImage decode(const std::string& path, std::uint64_t pixelLimit, std::stop_token token) {
    const std::optional<Opened> opened = open(path);
    if (!opened)
        return {};
    const Header header = headerOf(*opened);
    // Both sizes count: a crop may show a few pixels of a very large coded image that must still
    // be decoded.
    if (header.imageCount != 1 || !withinLimit(header.storedSize, pixelLimit) || !withinLimit(header.size, pixelLimit))
        return {};
    // The last look at the token: a stop that arrives during heif_decode_image does not interrupt
    // it.
    if (token.stop_requested())
        return {};
    const std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        return {};
    // A damaged stream is an error, not a picture with a grey rest.
    options->strict_decoding = 1;
    // Deeper sources are brought down to 8 bits per channel, the depth that the check below and
    // the QImage formats require.
    options->convert_hdr_to_8bit = 1;
    const heif_chroma chroma = header.hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    heif_image* decoded = nullptr;
    if (heif_decode_image(opened->handle.get(), &decoded, heif_colorspace_RGB, chroma, options.get()).code != heif_error_Ok
        || !decoded)
        return {};
    int stride = 0;
    uint8_t* pixels = heif_image_get_plane(decoded, heif_channel_interleaved, &stride);
    const QSize size(heif_image_get_width(decoded, heif_channel_interleaved),
                     heif_image_get_height(decoded, heif_channel_interleaved));
    // The limit was checked on the header's size, so a decoded image of another size is refused.
    if (!pixels || stride <= 0 || size != header.size || heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved) != 8) {
        // No QImage owns the buffer yet, so this exit has to release it itself.
        heif_image_release(decoded);
        return {};
    }
    QImage::Format format = QImage::Format_RGB888;
    if (header.hasAlpha)
        format = heif_image_handle_is_premultiplied_alpha(opened->handle.get()) ? QImage::Format_RGBA8888_Premultiplied
                                                                              : QImage::Format_RGBA8888;
    // The image uses libheif's buffer as it is; the last copy of it releases the buffer.
    QImage image(pixels, size.width(), size.height(), stride, format,
                 [](void* info) { heif_image_release(static_cast<heif_image*>(info)); }, decoded);
    // Only labels the pixels with their colour space; their values are not converted.
    image.setColorSpace(colourSpaceOf(opened->handle.get()));
    return image;
}

} // namespace brevold::HeifDecoder
