#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbra {

struct TPhotoLimits {
    unsigned MaxWidth = 2048;
    unsigned MaxHeight = 2048;
};

// Decodes a PNG picture and encodes its pixels afresh as an 8-bit PNG, so
// that what the service hands out never carries the uploader's bytes (no
// extra chunks, no trailing data). Returns nothing for data that is not a
// PNG picture or exceeds the limits; AError then says why.
std::optional<std::string> ReencodePhoto(std::string_view ABytes, const TPhotoLimits& ALimits,
                                         std::string& AError);

// The picture served at "/Images/default-photo.png": a 75x75 grey
// silhouette, drawn once.
const std::string& DefaultPhotoPng();

// Encodes 8-bit RGB pixels (AWidth * AHeight * 3 bytes, rows top down).
std::optional<std::string> EncodePngRgb(unsigned AWidth, unsigned AHeight, const std::string& ARgb);

// Reads width and height of a PNG (for tests and checks); false when the
// bytes are not a decodable PNG.
bool PngSize(std::string_view ABytes, unsigned& AWidth, unsigned& AHeight);

} // namespace nimbra
