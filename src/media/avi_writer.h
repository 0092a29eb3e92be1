#pragma once
// AVI recordings through FFmpeg's libraries. The encoder is chosen by the caller (the recording
// dialog lists availableEncoders()); uncompressed palettised frames are always there.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/animation_writer.h"
#include "platform/atomic_file.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace zarno::media {

enum class AviEncoder {
  Uncompressed,  // palette indices as they are, the palette in the stream format
  Zmbv,          // lossless, palettised
  Ffv1,          // lossless, true colour
  Mjpeg,         // lossy, true colour, played nearly everywhere
};

struct AviEncoderInfo {
  AviEncoder encoder;
  std::string_view key;   // the name scripts use, e.g. "ffv1"
  std::string_view name;  // what the recording dialog shows
  bool palettised;        // frames keep their indices; otherwise they are stored as colours
};

// Every encoder the writer knows, uncompressed first, whether or not this machine has it.
std::span<const AviEncoderInfo> knownEncoders();
// Those of them the installed libavcodec can write, in the same order.
std::vector<AviEncoderInfo> availableEncoders();
// The known encoder with `key`, ignoring case; none for an unknown key.
std::optional<AviEncoder> aviEncoderByKey(std::string_view key);
const AviEncoderInfo& aviEncoderInfo(AviEncoder encoder);

class AviWriter final : public AnimationWriter {
 public:
  explicit AviWriter(AviEncoder encoder = AviEncoder::Uncompressed);
  // A recording not closed is abandoned: the earlier file of its name stays as it was.
  ~AviWriter() override;
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // Checks the header and the encoder before the file is touched, so a bad request leaves an
  // existing file alone; then creates the file and writes the stream headers. Each frame lasts
  // frameDelayMs milliseconds (time base frameDelayMs / 1000). localColourTables is ignored:
  // an AVI stream has one palette.
  bool open(const std::string& path, std::span<const uint8_t> header, std::span<const uint8_t> pixels,
            int localColourTables, int frameDelayMs, int frameCount) override;
  // The first frame's palette is the recording's palette; later palette changes are not
  // recorded. A frame of another size than the opened one, or not 8-bit, is refused; after
  // any failure every further frame is refused.
  int writeFrame(std::span<const uint8_t> header, std::span<const uint8_t> pixels = {}) override;
  // Flushes the encoder, writes the index and puts the file in place; false when anything
  // failed since open, and then the earlier file of its name stays as it was.
  bool close() override;
  const std::string& error() const override { return error_; }

  AviEncoder encoder() const { return encoder_; }
  int framesWritten() const { return framesWritten_; }

 private:
  bool fail(std::string message, int libraryError = 0);
  // Sends `frame` (null flushes) and writes every packet the encoder has ready.
  bool encode(AVFrame* frame);
  void release();

  AviEncoder encoder_;
  // Acquired in this order by open and released in reverse.
  AVCodecContext* codec_ = nullptr;
  platform::AtomicFile output_;
  AVFormatContext* file_ = nullptr;
  AVStream* stream_ = nullptr;  // owned by file_
  bool headerWritten_ = false;
  AVPacket* packet_ = nullptr;
  AVFrame* indexed_ = nullptr;    // the frame's indices top down, with the recording's palette
  AVFrame* converted_ = nullptr;  // the same as colours, for true-colour encoders
  SwsContext* converter_ = nullptr;

  std::array<uint32_t, 256> palette_{};  // 0xAARRGGBB, taken from the first frame
  int32_t width_ = 0;
  int32_t height_ = 0;
  int framesWritten_ = 0;
  int framesWanted_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace zarno::media
