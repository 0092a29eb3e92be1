#pragma once
// The picture embedded in a song's tags as a source picture: JPEG and BMP through the same
// readers as picture files, other formats (PNG above all) decoded by FFmpeg, all under the same
// limits.

#include <cstdint>
#include <optional>
#include <string>

#include "media/bitmap_reader.h"

namespace zarno::sound {

// The song's embedded picture as a packed bitmap, a large JPEG decoded at a fraction of its size
// when `limit` (as for source picture files) asks for less. Nothing when the song has no picture
// or it cannot be decoded.
std::optional<media::PackedBitmap> readEmbeddedPicture(const std::string& songPath, int32_t limit);

}  // namespace zarno::sound
