// The GIF encoder on pictures made from the input: sizes, colour counts, still or animated,
// global or local colour tables, one to three frames, pixels from noise to long runs (so that
// the LZW dictionary fills and starts again). giflib decodes every file, and each frame must
// come back pixel for pixel and each colour table entry for entry. A pixel outside the colour
// table must be refused rather than written.

#include <gif_lib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "media/gif_encoder.h"

namespace zarno::fuzz {
namespace {

constexpr size_t kMaxInput = 8192;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// One 8-bit frame as a windowed surface hands it over: header and colour table, and
// bottom-up rows whose fill bytes are 0xCD, so that reading them would show.
struct Frame {
  int32_t width = 0, height = 0;
  uint32_t colours = 0;
  std::vector<uint8_t> header;  // 40 bytes and the colour table (blue, green, red, 0)
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> topDown;  // width × height indices, the top line first

  int32_t stride() const { return (width + 3) / 4 * 4; }
};

// The frame's table as GIF stores it: 2^bits entries of red, green, blue, black beyond the
// bitmap's own.
std::vector<uint8_t> expectedTable(const Frame& frame, int bits) {
  std::vector<uint8_t> table(3 * (size_t{1} << bits), 0);
  for (uint32_t i = 0; i < frame.colours && i < (1u << bits); ++i) {
    const uint8_t* e = frame.header.data() + 40 + 4 * i;
    table[3 * i] = e[2];
    table[3 * i + 1] = e[1];
    table[3 * i + 2] = e[0];
  }
  return table;
}

Frame makeFrame(FuzzedDataProvider& in, int32_t width, int32_t height, uint32_t colours, int entries) {
  Frame f;
  f.width = width;
  f.height = height;
  f.colours = colours;
  f.header.assign(40 + 4 * size_t{colours}, 0);
  put32(f.header, 0, 40);
  put32(f.header, 4, static_cast<uint32_t>(width));
  put32(f.header, 8, static_cast<uint32_t>(height));
  f.header[12] = 1;
  f.header[14] = 8;
  put32(f.header, 20, static_cast<uint32_t>(f.stride() * height));
  put32(f.header, 32, colours == 256 && in.ConsumeBool() ? 0 : colours);  // 0 stands for all 256
  for (uint32_t i = 0; i < colours; ++i) {
    for (int k = 0; k < 3; ++k) f.header[40 + 4 * i + k] = in.ConsumeIntegral<uint8_t>();
  }

  // Pixels from a pattern of the input's bytes: repeated with a drift, as runs, or as noise.
  const int mode = in.ConsumeIntegralInRange(0, 2);
  std::vector<uint8_t> pattern = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 64));
  if (pattern.empty()) pattern.push_back(0);
  uint32_t noise = in.ConsumeIntegral<uint32_t>() | 1;
  const size_t count = static_cast<size_t>(width) * height;
  f.topDown.resize(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    switch (mode) {
      case 0: v = pattern[i % pattern.size()] + static_cast<uint32_t>(i / pattern.size()); break;
      case 1: v = pattern[(i / (1 + pattern[0] % 32)) % pattern.size()]; break;
      default:
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        v = noise >> 8;
        break;
    }
    f.topDown[i] = static_cast<uint8_t>(v % static_cast<uint32_t>(entries));
  }
  f.pixels.assign(static_cast<size_t>(f.stride()) * height, 0xCD);
  for (int32_t y = 0; y < height; ++y) {
    std::memcpy(f.pixels.data() + static_cast<size_t>(height - 1 - y) * f.stride(), f.topDown.data() + static_cast<size_t>(y) * width,
                static_cast<size_t>(width));
  }
  return f;
}

struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t position = 0;
};

int readBytes(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(length), reader->bytes->size() - reader->position);
  std::memcpy(out, reader->bytes->data() + reader->position, n);
  reader->position += n;
  return static_cast<int>(n);
}

std::vector<uint8_t> tableOf(const ColorMapObject* map) {
  std::vector<uint8_t> t;
  for (int i = 0; i < map->ColorCount; ++i) t.insert(t.end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
  return t;
}

bool hasExtension(const SavedImage& image, int function, std::string_view bytes) {
  for (int e = 0; e < image.ExtensionBlockCount; ++e) {
    const ExtensionBlock& block = image.ExtensionBlocks[e];
    if (block.Function == function &&
        std::string_view(reinterpret_cast<const char*>(block.Bytes), static_cast<size_t>(block.ByteCount)) == bytes) {
      return true;
    }
  }
  return false;
}

void checkDecoded(const std::vector<uint8_t>& file, const std::vector<Frame>& frames, int bits, bool animated,
                  bool localTables, int delayMs) {
  Reader reader{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, readBytes, &error);
  ZARNO_FUZZ_EXPECT(gif != nullptr, "giflib cannot open the file: " + std::string(GifErrorString(error)));
  const bool slurped = DGifSlurp(gif) == GIF_OK;
  const std::string why = slurped ? "" : GifErrorString(gif->Error);
  if (!slurped) {
    DGifCloseFile(gif, &error);
    fail("giflib cannot decode the file", why);
  }
  const std::string shape = std::to_string(frames[0].width) + "x" + std::to_string(frames[0].height) + ", " +
                            std::to_string(frames[0].colours) + " colours, " + std::to_string(frames.size()) + " frames" +
                            (animated ? ", animated" : "") + (localTables ? ", local tables" : "");
  ZARNO_FUZZ_EXPECT(gif->SWidth == frames[0].width && gif->SHeight == frames[0].height, "screen size: " + shape);
  ZARNO_FUZZ_EXPECT(gif->SColorMap != nullptr && tableOf(gif->SColorMap) == expectedTable(frames[0], bits),
                    "global colour table: " + shape);
  ZARNO_FUZZ_EXPECT(gif->ImageCount == static_cast<int>(frames.size()), std::to_string(gif->ImageCount) + " images: " + shape);
  for (size_t i = 0; i < frames.size(); ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const GifImageDesc& d = image.ImageDesc;
    const std::string which = "frame " + std::to_string(i) + ": " + shape;
    ZARNO_FUZZ_EXPECT(d.Left == 0 && d.Top == 0 && d.Width == frames[i].width && d.Height == frames[i].height && !d.Interlace,
                      "image descriptor, " + which);
    ZARNO_FUZZ_EXPECT((d.ColorMap != nullptr) == localTables, "local colour table present or not, " + which);
    if (localTables) ZARNO_FUZZ_EXPECT(tableOf(d.ColorMap) == expectedTable(frames[i], bits), "local colour table, " + which);
    ZARNO_FUZZ_EXPECT(std::memcmp(image.RasterBits, frames[i].topDown.data(), frames[i].topDown.size()) == 0,
                      "pixels, " + which);
    GraphicsControlBlock control;
    const bool hasControl = DGifSavedExtensionToGCB(gif, static_cast<int>(i), &control) == GIF_OK;
    ZARNO_FUZZ_EXPECT(hasControl == animated, "graphic control extension present or not, " + which);
    if (animated) {
      ZARNO_FUZZ_EXPECT(control.DelayTime == static_cast<uint16_t>(delayMs) / 10 && control.DisposalMode == DISPOSE_DO_NOT,
                        "delay or disposal, " + which);
    }
  }
  const std::string_view credit = animated ? media::GifEncoder::kAnimationCredit : media::GifEncoder::kStillCredit;
  ZARNO_FUZZ_EXPECT(hasExtension(gif->SavedImages[0], COMMENT_EXT_FUNC_CODE, credit), "comment: " + shape);
  ZARNO_FUZZ_EXPECT(hasExtension(gif->SavedImages[0], APPLICATION_EXT_FUNC_CODE, "NETSCAPE2.0") == animated,
                    "looping extension: " + shape);
  DGifCloseFile(gif, &error);
}

}  // namespace
}  // namespace zarno::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarno;
  using namespace zarno::fuzz;
  if (size > kMaxInput) return -1;
  FuzzedDataProvider in(data, size);
  // Up to 9216 pixels: enough for noise of 256 colours to fill the dictionary within a frame.
  const int32_t width = in.ConsumeIntegralInRange<int32_t>(1, 96);
  const int32_t height = in.ConsumeIntegralInRange<int32_t>(1, 96);
  const uint32_t colours = in.ConsumeIntegralInRange<uint32_t>(1, 256);
  const bool animated = in.ConsumeBool();
  const bool localTables = in.ConsumeBool();
  const int frameCount = in.ConsumeIntegralInRange(1, 3);
  const int delayMs = in.ConsumeIntegral<uint16_t>();
  const bool strayPixel = in.ConsumeIntegralInRange(0, 15) == 0;

  int bits = 1;
  while (bits < 8 && colours > (1u << bits)) ++bits;
  const int entries = 1 << bits;

  std::vector<Frame> frames;
  frames.push_back(makeFrame(in, width, height, colours, entries));
  media::MemorySink sink;
  media::GifEncoder encoder;
  ZARNO_FUZZ_EXPECT(encoder.begin(sink, frames[0].header, animated, localTables, delayMs, frameCount),
                    "begin refuses a good header: " + encoder.error());
  for (int i = 0; i < frameCount; ++i) {
    if (i > 0) {
      // Later frames keep the size and may have another colour count (their tables matter only
      // when each frame carries its own).
      frames.push_back(makeFrame(in, width, height, in.ConsumeIntegralInRange<uint32_t>(1, 256), entries));
    }
    Frame& frame = frames.back();
    if (strayPixel && i == frameCount - 1 && entries < 256) {
      // A pixel beyond the file's colour table, anywhere in the picture.
      const size_t at = in.ConsumeIntegralInRange<size_t>(0, frame.topDown.size() - 1);
      const auto x = static_cast<int32_t>(at % static_cast<size_t>(width)), y = static_cast<int32_t>(at / static_cast<size_t>(width));
      frame.pixels[static_cast<size_t>(height - 1 - y) * frame.stride() + x] =
          static_cast<uint8_t>(in.ConsumeIntegralInRange(entries, 255));
      ZARNO_FUZZ_EXPECT(encoder.writeFrame(frame.header, frame.pixels) == 0, "a pixel outside the colour table is written");
      ZARNO_FUZZ_EXPECT(!encoder.finish() && !encoder.error().empty(), "a refused frame leaves no error");
      return 0;
    }
    const int written = encoder.writeFrame(frame.header, frame.pixels);
    ZARNO_FUZZ_EXPECT(written == (i + 1 == frameCount ? 2 : 1),
                      "writeFrame gives " + std::to_string(written) + ": " + encoder.error());
  }
  ZARNO_FUZZ_EXPECT(encoder.finish() && encoder.error().empty(), "finish fails: " + encoder.error());
  checkDecoded(sink.bytes(), frames, bits, animated, localTables, delayMs);
  return 0;
}
