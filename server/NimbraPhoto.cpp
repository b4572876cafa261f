/*
 * Decodes and encodes PNG pictures in memory through libpng's simplified API. Uploads are checked
 * by signature and dimensions, unpacked to plain pixels and handed to the same encoder that serves
 * raw RGB input and the built-in silhouette. No state is shared except that silhouette, which is
 * kept after its first use.
 */
#include "NimbraPhoto.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace nimbra {

namespace {

// Expects tightly packed rows matching AFormat, since a row stride of 0 is passed to libpng.
// Callers must size APixels accordingly, as the length is not checked here.
std::optional<std::string> EncodePng(const std::vector<unsigned char>& APixels, unsigned AWidth,
                                     unsigned AHeight, unsigned AFormat) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = AWidth;
    image.height = AHeight;
    image.format = AFormat;
    png_alloc_size_t size = 0;
    // A null buffer makes libpng only compute the size needed; the second call then writes into a
    // string of that size.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, APixels.data(), 0, nullptr))
        return std::nullopt;
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, APixels.data(), 0, nullptr))
        return std::nullopt;
    out.resize(size);
    return out;
}

} // namespace

std::optional<std::string> ReencodePhoto(std::string_view ABytes, const TPhotoLimits& ALimits,
                                         std::string& AError) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (ABytes.size() < 8 || std::memcmp(ABytes.data(), kSignature, 8) != 0) {
        AError = "The photo is not a PNG picture!";
        return std::nullopt;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, ABytes.data(), ABytes.size())) {
        AError = "The photo cannot be read!";
        return std::nullopt;
    }
    // Only the header has been read so far, so the limits apply before the pixel buffer is
    // allocated. At the default limits, 2048 x 2048 RGBA pixels take 16 MiB. A side exactly at its
    // limit passes.
    if (image.width == 0 || image.height == 0 || image.width > ALimits.MaxWidth ||
        image.height > ALimits.MaxHeight) {
        // Leaving before the read is finished means the decoder state must be released by hand.
        png_image_free(&image);
        AError = "The photo is larger than " + std::to_string(ALimits.MaxWidth) + "x" +
                 std::to_string(ALimits.MaxHeight) + " pixels!";
        return std::nullopt;
    }
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Makes libpng convert palette, grey and 16-bit pictures to 8 bits per channel. Alpha is kept
    // when present, so no background colour is needed. This must precede PNG_IMAGE_SIZE, which
    // depends on the format.
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        AError = "The photo cannot be read!";
        return std::nullopt;
    }
    auto out = EncodePng(pixels, image.width, image.height, image.format);
    if (!out)
        AError = "The photo cannot be stored!";
    return out;
}

std::optional<std::string> EncodePngRgb(unsigned AWidth, unsigned AHeight, const std::string& ARgb) {
    // The cast widens the product beyond 32 bits on 64-bit platforms. A 2x2 picture needs exactly
    // 12 bytes.
    if (ARgb.size() != static_cast<std::size_t>(AWidth) * AHeight * 3)
        return std::nullopt;
    const std::vector<unsigned char> px(ARgb.begin(), ARgb.end());
    return EncodePng(px, AWidth, AHeight, PNG_FORMAT_RGB);
}

bool PngSize(std::string_view ABytes, unsigned& AWidth, unsigned& AHeight) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, ABytes.data(), ABytes.size()))
        return false;
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    // Decoding the pixels too makes a good header with damaged picture data return false. The
    // sizes are set even then, but stay untouched when the header cannot be read.
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    AWidth = image.width;
    AHeight = image.height;
    return ok;
}

const std::string& DefaultPhotoPng() {
    // Initialised once, even with concurrent first callers. A failed encoding would leave an empty
    // string for the life of the process.
    static const std::string png = [] {
        const unsigned n = 75;
        std::vector<unsigned char> px(n * n * 3);
        for (unsigned y = 0; y < n; ++y) {
            for (unsigned x = 0; x < n; ++x) {
                const int dx = static_cast<int>(x) - 37;
                const int headY = static_cast<int>(y) - 27;
                // The body circle is centred just below the last row, so only its upper part
                // shows, from row 45 down. The head spans rows 13 to 41.
                const int bodyY = static_cast<int>(y) - 75;
                const bool head = dx * dx + headY * headY <= 14 * 14;
                const bool body = dx * dx + bodyY * bodyY <= 30 * 30;
                const unsigned char v = (head || body) ? 0xB0 : 0xE4;
                unsigned char* p = &px[(y * n + x) * 3];
                p[0] = p[1] = p[2] = v;
            }
        }
        return EncodePng(px, n, n, PNG_FORMAT_RGB).value_or(std::string());
    }();
    return png;
}

} // namespace nimbra
