#pragma once
// GIF89a writer for still pictures and animations of 8-bit bitmaps, in layers that can each be
// used alone: the byte sink, the 255-byte sub-blocks, the bit packer, the LZW compressor and
// the file layout of GifEncoder on top.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/image_writer.h"
#include "platform/atomic_file.h"

namespace zarno::media {

// Where encoded bytes go. The first failure sticks: nothing is written after it.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  bool put(std::span<const uint8_t> bytes) {
    if (!failed_ && !bytes.empty() && !writeBytes(bytes)) failed_ = true;
    return !failed_;
  }
  bool put(uint8_t byte) { return put(std::span<const uint8_t>(&byte, 1)); }
  // Ends the output; false when any write failed or the end fails.
  bool close() {
    if (!closeOutput()) failed_ = true;
    return !failed_;
  }
  bool failed() const { return failed_; }

 protected:
  virtual bool writeBytes(std::span<const uint8_t> bytes) = 0;
  virtual bool closeOutput() { return true; }

 private:
  bool failed_ = false;
};

class MemorySink final : public ByteSink {
 public:
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 protected:
  bool writeBytes(std::span<const uint8_t> bytes) override;

 private:
  std::vector<uint8_t> bytes_;
};

// Into a file that takes the place of an earlier one of its name only when it is closed with
// nothing failed (platform::AtomicFile): a failed or abandoned output leaves the earlier file.
class FileSink final : public ByteSink {
 public:
  // Null, with `error` naming the file and the system's reason, when it cannot be created.
  static std::unique_ptr<FileSink> create(const std::string& path, std::string& error);
  // Without a successful close the file is abandoned.
  ~FileSink() override = default;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  // The file's first problem, with the system's reason; empty while all went well.
  const std::string& error() const { return file_.error(); }

 protected:
  bool writeBytes(std::span<const uint8_t> bytes) override;
  // Puts the file in place, or abandons it after a failure.
  bool closeOutput() override;

 private:
  FileSink() = default;
  bool drain();

  static constexpr std::size_t kBufferBytes = 64 * 1024;
  platform::AtomicFile file_;
  std::vector<uint8_t> buffer_;
};

// Data sub-blocks: a length byte and up to 255 data bytes, one sink write per sub-block.
class GifSubBlockWriter {
 public:
  static constexpr int kMaxDataBytes = 255;
  explicit GifSubBlockWriter(ByteSink& sink) : sink_(sink) {}
  void reset() { blockLength_ = 0; }
  void putByte(uint8_t byte);
  // Writes the waiting bytes as a last, shorter sub-block (nothing when none are waiting).
  void flush();

 private:
  ByteSink& sink_;
  int blockLength_ = 0;
  std::array<uint8_t, 1 + kMaxDataBytes> block_{};
};

// Variable-width codes, least significant bit first, into sub-blocks.
class GifBitPacker {
 public:
  explicit GifBitPacker(GifSubBlockWriter& out) : out_(out) {}
  void reset();
  void putCode(uint32_t code, int bits);
  // Pads the last byte with zero bits, then flushes the sub-blocks.
  void flush();

 private:
  GifSubBlockWriter& out_;
  uint32_t bitBuffer_ = 0;
  int bitCount_ = 0;
};

// The variable-length-code LZW of GIF89a over one frame, with the classic 5003-slot
// open-addressed dictionary.
class GifLzwCompressor {
 public:
  static constexpr int kHashSlots = 5003;
  static constexpr int kMaxCodeBits = 12;
  static constexpr int kCodeLimit = 1 << kMaxCodeBits;  // 4096: no code is assigned from here on

  explicit GifLzwCompressor(GifBitPacker& out) : out_(out) {}
  // The dictionary arrays; start() allocates them when needed. False when memory is short.
  bool allocate();
  void release();
  // Begins a frame with codes of initBits (3..9) bits and emits the clear code.
  bool start(int initBits);
  // Feeds pixels (each below clearCode) in picture order.
  void compress(std::span<const uint8_t> pixels);
  // Emits the pending string and the end code and flushes the packer.
  void flush();

  int codeBits() const { return codeBits_; }
  int maxCode() const { return maxCode_; }
  int clearCode() const { return clearCode_; }
  int endCode() const { return endCode_; }
  int nextCode() const { return nextCode_; }

 private:
  void addPixel(uint8_t v);
  void emit(int code);
  void clearDictionary();

  GifBitPacker& out_;
  int codeBits_ = 0;
  int maxCode_ = 0;
  int initBits_ = 0;
  uint16_t clearCode_ = 0;
  uint16_t endCode_ = 0;
  uint16_t nextCode_ = 0;
  bool firstPixel_ = true;
  uint16_t prefix_ = 0;
  std::vector<uint16_t> codes_;     // 0: empty slot (real codes are never 0)
  std::vector<uint16_t> prefixes_;
  std::vector<uint8_t> suffixes_;
};

// Smallest b in 1..8 with colourCount ≤ 2^b.
int gifBitsPerPixel(uint32_t colourCount);
// 2^bitsPerPixel entries of red, green, blue from a bitmap colour table (blue, green, red, 0);
// entries beyond the table are black.
std::vector<uint8_t> gifColourTable(std::span<const uint8_t> bgrxTable, int bitsPerPixel);

class GifEncoder final : public ImageWriter {
 public:
  // The comment extension's credit texts; their lengths are part of the file layout.
  static constexpr std::string_view kStillCredit = "Still picture of a bene, drawn by the Zarno visualiser.";
  static constexpr std::string_view kAnimationCredit = "Moving picture of a bene, drawn frame by frame by Zarno on Linux";
  static_assert(kStillCredit.size() == 55);
  static_assert(kAnimationCredit.size() == 64);

  GifEncoder();
  ~GifEncoder() override;
  GifEncoder(const GifEncoder&) = delete;
  GifEncoder& operator=(const GifEncoder&) = delete;

  // Creates the file and writes the header, global colour table (the header's palette),
  // comment and, for animations, the looping extension. The header is checked before the
  // file is touched, so a bad one leaves an existing file alone. False, and the running file
  // goes on, while another file is being written.
  bool begin(const std::string& path, std::span<const uint8_t> header, int animated, int localColourTables,
             int frameDelayMs, int frameCount);
  // The same into a sink the caller owns and keeps alive until finish() or the encoder ends.
  bool begin(ByteSink& sink, std::span<const uint8_t> header, int animated, int localColourTables, int frameDelayMs,
             int frameCount);
  // 0 error, 1 written, 2 written and frameCount frames are written. Without pixels those
  // following the header's colour table are used. The frame must have the first one's size,
  // and its pixels must lie inside the file's colour table of 2^bitsPerPixel entries.
  int writeFrame(std::span<const uint8_t> header, std::span<const uint8_t> pixels = {});
  // Writes the trailer and closes the output; false when anything failed since begin(). A file
  // takes the place of an earlier one only here, and only when nothing failed; an encoder that
  // goes without finish() leaves the earlier file as it was.
  bool finish();

  // A still GIF: begin, one frame, finish.
  bool write(const std::string& path, std::span<const uint8_t> header, std::span<const uint8_t> pixels) override;
  const std::string& error() const override { return error_; }

  int framesWritten() const { return framesWritten_; }

 private:
  bool beginOn(ByteSink* sink, std::unique_ptr<FileSink> file, const BitmapInfo& info, int animated,
               int localColourTables, int frameDelayMs, int frameCount);
  std::optional<BitmapInfo> checkHeader(std::span<const uint8_t> header);
  bool fail(std::string message);
  // The output's own explanation of a failed write when it has one.
  std::string writeFailure() const;
  void closeOutput();

  std::unique_ptr<FileSink> file_;  // the output file when begin() opened one
  ByteSink* sink_ = nullptr;        // where bytes go while a file is being written
  int animated_ = 0;
  int localColourTables_ = 0;
  int frameDelayMs_ = 0;
  int frameCount_ = 0;
  int framesWritten_ = 0;
  int codeSize_ = 0;
  int tableEntries_ = 0;
  int bitsPerPixel_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::unique_ptr<GifSubBlockWriter> subBlocks_;
  std::unique_ptr<GifBitPacker> packer_;
  std::unique_ptr<GifLzwCompressor> compressor_;
  std::string error_;
};

}  // namespace zarno::media
