/*
 * Turns 8-bit bitmaps into a GIF stream, still or animated, and sends it to a file or to a
 * caller's sink. The encoder writes headers and colour tables straight to the sink, while pixels
 * pass through the LZW compressor, the bit packer and the sub-block writer before they reach the
 * same sink. A file is made by begin, then writeFrame for each picture, then finish; write does
 * all three for a single picture. The first error message is kept in error_ and also serves as
 * state: once it is set, no further frame is accepted and finish abandons the file instead of
 * completing it.
 */
#include "media/gif_encoder.h"

#include <algorithm>
#include <new>
#include <utility>

namespace zarno::media {
namespace {

// GIF numbers are little-endian, so the low byte goes first: 320 (0x0140) becomes 0x40, 0x01. Bits
// above the sixteenth are dropped.
void append16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void appendText(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

// --- Sinks -------------------------------------------------------------------------------

bool MemorySink::writeBytes(std::span<const uint8_t> bytes) {
  try {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::unique_ptr<FileSink> FileSink::create(const std::string& path, std::string& error) {
  std::unique_ptr<FileSink> sink(new FileSink());
  if (!sink->file_.open(path)) {
    error = sink->file_.error() + ".";
    return nullptr;
  }
  return sink;
}

bool FileSink::drain() {
  // The buffer is emptied even when the write fails, so the bytes of a failed write are not tried
  // again.
  const bool ok = file_.write(buffer_);
  buffer_.clear();
  return ok;
}

bool FileSink::writeBytes(std::span<const uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > kBufferBytes && !drain()) return false;
  // A piece this large bypasses the buffer. Order is kept because anything still buffered would
  // have pushed the sum over the limit above and been drained already.
  if (bytes.size() >= kBufferBytes) return file_.write(bytes);
  try {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool FileSink::closeOutput() {
  if (failed() || !file_.isOpen()) {
    file_.abandon();
    return false;
  }
  // The last buffered bytes must reach the file before commit; if they cannot, the file is
  // abandoned rather than committed short.
  if (!drain()) {
    file_.abandon();
    return false;
  }
  return file_.commit();
}

// --- Sub-blocks and bits -----------------------------------------------------------------

void GifSubBlockWriter::putByte(uint8_t byte) {
  // Slot 0 is kept free for the length, which is known only at flush, so data starts at index 1
  // and the block goes out in one put.
  block_[1 + blockLength_++] = byte;
  if (blockLength_ == kMaxDataBytes) flush();
}

void GifSubBlockWriter::flush() {
  // An empty block must not be written: a length byte of 0 is the GIF terminator and would end the
  // image data early.
  if (blockLength_ == 0) return;
  block_[0] = static_cast<uint8_t>(blockLength_);
  sink_.put(std::span<const uint8_t>(block_.data(), 1 + static_cast<std::size_t>(blockLength_)));
  blockLength_ = 0;
}

void GifBitPacker::reset() {
  bitBuffer_ = 0;
  bitCount_ = 0;
  out_.reset();
}

void GifBitPacker::putCode(uint32_t code, int bits) {
  // Codes are packed from the lowest bit up, above the at most 7 bits left by the call before.
  // With nothing left over, the 9-bit code 256 gives the byte 0x00 and leaves a single 1 bit
  // waiting.
  bitBuffer_ |= code << bitCount_;
  bitCount_ += bits;
  while (bitCount_ >= 8) {
    out_.putByte(static_cast<uint8_t>(bitBuffer_));
    bitBuffer_ >>= 8;
    bitCount_ -= 8;
  }
}

void GifBitPacker::flush() {
  // The last partial byte goes out with its unused high bits 0.
  if (bitCount_ > 0) out_.putByte(static_cast<uint8_t>(bitBuffer_));
  bitBuffer_ = 0;
  bitCount_ = 0;
  out_.flush();
}

// --- LZW ---------------------------------------------------------------------------------

bool GifLzwCompressor::allocate() {
  if (!codes_.empty()) return true;
  try {
    codes_.assign(kHashSlots, 0);
    prefixes_.assign(kHashSlots, 0);
    suffixes_.assign(kHashSlots, 0);
  } catch (const std::bad_alloc&) {
    release();
    return false;
  }
  return true;
}

void GifLzwCompressor::release() {
  std::vector<uint16_t>().swap(codes_);
  std::vector<uint16_t>().swap(prefixes_);
  std::vector<uint8_t>().swap(suffixes_);
}

bool GifLzwCompressor::start(int initBits) {
  // The width is one bit more than the GIF code size. For 9 bits the clear code is 256, the end
  // code 257 and the first free code 258; for 3 bits they are 4, 5 and 6.
  if (initBits < 3 || initBits > 9 || !allocate()) return false;
  initBits_ = initBits;
  codeBits_ = initBits;
  maxCode_ = (1 << codeBits_) - 1;
  clearCode_ = static_cast<uint16_t>(1 << (initBits - 1));
  endCode_ = static_cast<uint16_t>(clearCode_ + 1);
  nextCode_ = static_cast<uint16_t>(clearCode_ + 2);
  firstPixel_ = true;
  prefix_ = 0;
  out_.reset();
  clearDictionary();
  emit(clearCode_);
  return true;
}

// Code 0 marks an empty slot, which works because strings get codes from clearCode_ + 2 up.
// Prefixes and suffixes may stay stale, as they are read only where the code is not 0.
void GifLzwCompressor::clearDictionary() { std::fill(codes_.begin(), codes_.end(), uint16_t{0}); }

void GifLzwCompressor::emit(int code) {
  out_.putCode(static_cast<uint32_t>(code), codeBits_);
  // The width grows after the code is written and before addPixel stores the new string, which
  // matches a decoder that learns each string one code later. From 9 bits, the code written while
  // nextCode_ is 512 still has 9 bits and the next has 10. At the greatest width maxCode_ becomes
  // kCodeLimit, which nextCode_ can reach but not pass, so the width stops growing.
  if (nextCode_ > maxCode_) {
    ++codeBits_;
    maxCode_ = codeBits_ == kMaxCodeBits ? kCodeLimit : (1 << codeBits_) - 1;
  }
}

void GifLzwCompressor::compress(std::span<const uint8_t> pixels) {
  if (codes_.empty()) return;  // not started
  for (const uint8_t v : pixels) addPixel(v);
}

void GifLzwCompressor::addPixel(uint8_t v) {
  if (firstPixel_) {
    prefix_ = v;
    firstPixel_ = false;
    return;
  }
  // The slot is at most 16 * 255 + 4095 = 8175, so one subtraction of 5003 brings it into range.
  // The step makes the probes multiples of the first slot: pixel 2 after prefix 3 tries 35, then
  // 70, then 105.
  int slot = 16 * v + prefix_;
  if (slot >= kHashSlots) slot -= kHashSlots;
  const int step = slot == 0 ? 1 : kHashSlots - slot;
  // 5003 is prime, so the probe visits every slot, and the dictionary never holds more than
  // 4096 strings: an empty slot always ends the search.
  while (codes_[slot] != 0) {
    if (prefixes_[slot] == prefix_ && suffixes_[slot] == v) {
      // The longer string is already known, so it becomes the prefix and nothing is written yet.
      prefix_ = codes_[slot];
      return;
    }
    slot -= step;
    if (slot < 0) slot += kHashSlots;
  }
  // The longer string is new: the known part is written, and the empty slot found by the search
  // takes the new string. Pixel v is not in that code, so it starts the next prefix below.
  emit(prefix_);
  if (nextCode_ < kCodeLimit) {
    codes_[slot] = nextCode_++;
    prefixes_[slot] = prefix_;
    suffixes_[slot] = v;
  } else {
    clearDictionary();
    nextCode_ = static_cast<uint16_t>(clearCode_ + 2);
    emit(clearCode_);  // still at the full width
    codeBits_ = initBits_;
    maxCode_ = (1 << codeBits_) - 1;
  }
  prefix_ = v;
}

void GifLzwCompressor::flush() {
  // The pending string is still unwritten here; without any pixel there is none and only the end
  // code follows. Writing it may widen the codes, and the end code then takes the new width.
  if (!firstPixel_) emit(prefix_);
  emit(endCode_);
  out_.flush();
}

// --- File layout -------------------------------------------------------------------------

int gifBitsPerPixel(uint32_t colourCount) {
  // The smallest depth from 1 to 8 whose table holds all colours: 5 colours need 3 bits. Counts of
  // 0 to 2 give 1, and counts above 256 stay at 8.
  int bits = 1;
  while (bits < 8 && colourCount > (1u << bits)) ++bits;
  return bits;
}

std::vector<uint8_t> gifColourTable(std::span<const uint8_t> bgrxTable, int bitsPerPixel) {
  const std::size_t entries = std::size_t{1} << bitsPerPixel;
  // GIF tables have a power-of-two length, so entries the bitmap does not give stay black; 5
  // colours at 3 bits fill 15 of 24 bytes. Blue, green, red order is turned into red, green, blue.
  std::vector<uint8_t> table(3 * entries, 0);
  const std::size_t given = std::min(entries, bgrxTable.size() / 4);
  for (std::size_t i = 0; i < given; ++i) {
    table[3 * i] = bgrxTable[4 * i + 2];
    table[3 * i + 1] = bgrxTable[4 * i + 1];
    table[3 * i + 2] = bgrxTable[4 * i];
  }
  return table;
}

GifEncoder::GifEncoder() = default;

GifEncoder::~GifEncoder() { closeOutput(); }

bool GifEncoder::fail(std::string message) {
  // Only the first message is kept, since later failures usually follow from it. The constant
  // false lets callers return the call directly.
  if (error_.empty()) error_ = std::move(message);
  return false;
}

std::string GifEncoder::writeFailure() const {
  if (file_ && !file_->error().empty()) return file_->error() + ".";
  return "Writing the GIF file failed.";
}

void GifEncoder::closeOutput() {
  // A file not finished is abandoned, so the earlier file of its name stays; a caller's sink
  // is ended as it was begun.
  if (sink_ != nullptr && !file_) sink_->close();
  // The pointer may refer to the object file_ owns, so it is cleared before that object is
  // destroyed. A null sink_ also marks the encoder as free for the next begin.
  sink_ = nullptr;
  file_.reset();
  if (compressor_) compressor_->release();
}

std::optional<BitmapInfo> GifEncoder::checkHeader(std::span<const uint8_t> header) {
  std::string problem;
  std::optional<BitmapInfo> info = readBitmapHeader(header, problem);
  if (!info) {
    fail(std::move(problem));
  } else if (info->bitsPerPixel != 8) {
    // Each pixel is read as one byte; deeper or packed bitmaps would be misread.
    fail("Only 8-bit bitmaps can be written as GIF.");
    info.reset();
  }
  return info;
}

bool GifEncoder::begin(const std::string& path, std::span<const uint8_t> header, int animated, int localColourTables,
                       int frameDelayMs, int frameCount) {
  if (sink_ != nullptr) return false;  // one file at a time; the running one goes on
  error_.clear();
  const std::optional<BitmapInfo> info = checkHeader(header);
  if (!info) return false;
  std::string problem;
  std::unique_ptr<FileSink> file = FileSink::create(path, problem);
  if (!file) return fail(std::move(problem));
  // Taken in its own statement because arguments have no fixed order of evaluation: inside the
  // call, the move could empty the pointer before get() ran.
  ByteSink* sink = file.get();
  return beginOn(sink, std::move(file), *info, animated, localColourTables, frameDelayMs, frameCount);
}

bool GifEncoder::begin(ByteSink& sink, std::span<const uint8_t> header, int animated, int localColourTables,
                       int frameDelayMs, int frameCount) {
  if (sink_ != nullptr) return false;
  error_.clear();
  const std::optional<BitmapInfo> info = checkHeader(header);
  if (!info) return false;
  return beginOn(&sink, nullptr, *info, animated, localColourTables, frameDelayMs, frameCount);
}

bool GifEncoder::beginOn(ByteSink* sink, std::unique_ptr<FileSink> file, const BitmapInfo& info, int animated,
                         int localColourTables, int frameDelayMs, int frameCount) {
  try {
    subBlocks_ = std::make_unique<GifSubBlockWriter>(*sink);
    packer_ = std::make_unique<GifBitPacker>(*subBlocks_);
    compressor_ = std::make_unique<GifLzwCompressor>(*packer_);
  } catch (const std::bad_alloc&) {
    return fail("Not enough memory to write the GIF file.");
  }
  if (!compressor_->allocate()) return fail("Not enough memory to write the GIF file.");
  // The encoder counts as running only from here. A failure above leaves sink_ null, and the file
  // passed in is destroyed on return.
  file_ = std::move(file);
  sink_ = sink;
  animated_ = animated;
  localColourTables_ = localColourTables;
  frameDelayMs_ = frameDelayMs;
  frameCount_ = frameCount;
  framesWritten_ = 0;
  bitsPerPixel_ = gifBitsPerPixel(info.colourCount);
  // GIF requires a code size of at least 2, so a two-colour picture has 1 bit per pixel but code
  // size 2 and clear code 4.
  codeSize_ = std::max(bitsPerPixel_, 2);
  tableEntries_ = 1 << bitsPerPixel_;
  width_ = info.width;
  height_ = info.height;

  std::vector<uint8_t> out;
  appendText(out, "GIF89a");
  append16(out, static_cast<uint32_t>(width_));
  append16(out, static_cast<uint32_t>(height_));
  // The top bit announces a global colour table, bits 4 to 6 hold the colour resolution and the
  // low three bits the table size, both as depth minus 1. At 8 bits the byte is 0xF7, at 4 bits
  // 0xB3.
  out.push_back(static_cast<uint8_t>(0x80 | (bitsPerPixel_ - 1) << 4 | (bitsPerPixel_ - 1)));
  out.push_back(0);  // background colour index
  out.push_back(0);  // pixel aspect ratio
  const std::vector<uint8_t> table = gifColourTable(info.colourTable, bitsPerPixel_);
  out.insert(out.end(), table.begin(), table.end());

  const std::string_view credit = animated_ ? kAnimationCredit : kStillCredit;
  out.insert(out.end(), {0x21, 0xFE, static_cast<uint8_t>(credit.size())});
  appendText(out, credit);
  out.push_back(0);

  if (animated_) {
    out.insert(out.end(), {0x21, 0xFF, 0x0B});
    appendText(out, "NETSCAPE2.0");
    out.insert(out.end(), {0x03, 0x01});
    append16(out, 0);  // loop for ever
    out.push_back(0);
  }
  if (!sink_->put(out)) {
    // The message has to be fetched before closeOutput, which destroys the file object that holds
    // it.
    fail(writeFailure());
    closeOutput();
    return false;
  }
  return true;
}

int GifEncoder::writeFrame(std::span<const uint8_t> header, std::span<const uint8_t> pixels) {
  if (sink_ == nullptr) {
    fail("No GIF file is being written.");
    return 0;
  }
  if (!error_.empty()) return 0;
  std::string problem;
  const std::optional<BitmapInfo> info = readBitmapInfo(header, pixels, problem);
  if (!info) {
    fail(problem);
    return 0;
  }
  if (info->bitsPerPixel != 8) {
    fail("Only 8-bit bitmaps can be written as GIF.");
    return 0;
  }
  if (info->width != width_ || info->height != height_) {
    fail("A frame differs in size from the first frame.");
    return 0;
  }
  const auto rowAt = [&](int32_t line) {
    // The bitmap is bottom-up: the picture's top line is its last stored row.
    return info->pixels.subspan(static_cast<std::size_t>(height_ - 1 - line) * info->stride,
                                static_cast<std::size_t>(width_));
  };
  // A pixel at or above the clear code would corrupt the code stream.
  if (tableEntries_ < 256) {
    for (int32_t line = 0; line < height_; ++line) {
      const std::span<const uint8_t> row = rowAt(line);
      if (std::any_of(row.begin(), row.end(), [&](uint8_t v) { return v >= tableEntries_; })) {
        fail("A pixel's colour lies outside the GIF colour table.");
        return 0;
      }
    }
  }

  // The tables were allocated in beginOn and the width lies in 3 to 9, so this start succeeds. It
  // already emits the clear code, but that waits in the packer and the sub-block buffer, so the
  // image header put below still comes first in the output.
  compressor_->start(codeSize_ + 1);

  std::vector<uint8_t> out;
  if (animated_) {
    out.insert(out.end(), {0x21, 0xF9, 0x04, 0x04});  // disposal 1: leave the frame in place
    // GIF counts delays in hundredths of a second and the remainder is dropped: 125 ms becomes 12.
    append16(out, static_cast<uint16_t>(frameDelayMs_) / 10u);
    out.insert(out.end(), {0x00, 0x00});  // transparent index (unused), terminator
  }
  out.push_back(0x2C);
  append16(out, 0);
  append16(out, 0);
  append16(out, static_cast<uint32_t>(width_));
  append16(out, static_cast<uint32_t>(height_));
  if (localColourTables_) {
    // The table size comes from the first header's depth, so a later frame with fewer colours is
    // padded with black and one with more is cut.
    out.push_back(static_cast<uint8_t>(0x80 | (bitsPerPixel_ - 1)));
    const std::vector<uint8_t> table = gifColourTable(info->colourTable, bitsPerPixel_);
    out.insert(out.end(), table.begin(), table.end());
  } else {
    out.push_back(0x00);
  }
  out.push_back(static_cast<uint8_t>(codeSize_));
  sink_->put(out);

  // The compressor keeps its prefix from row to row, so strings may run across line ends; rowAt
  // leaves out the row padding.
  for (int32_t line = 0; line < height_; ++line) compressor_->compress(rowAt(line));
  compressor_->flush();
  sink_->put(uint8_t{0x00});

  // The results of the single puts are not examined; a failure in any of them is picked up here.
  if (sink_->failed()) {
    fail(writeFailure());
    return 0;
  }
  ++framesWritten_;
  // 2 tells the caller that the announced number of frames is reached, 1 that more are expected,
  // and 0 is failure. The file stays open until finish in each case.
  return framesWritten_ >= frameCount_ ? 2 : 1;
}

bool GifEncoder::finish() {
  if (sink_ == nullptr) return fail("No GIF file is being written.");
  // After any failure the file is abandoned, and the earlier file of its name stays.
  if (error_.empty()) {
    sink_->put(uint8_t{0x3B});
    if (!sink_->close()) fail(writeFailure());
    // Cleared so that closeOutput does not close a caller's sink a second time.
    sink_ = nullptr;
  }
  closeOutput();
  return error_.empty();
}

bool GifEncoder::write(const std::string& path, std::span<const uint8_t> header, std::span<const uint8_t> pixels) {
  if (sink_ != nullptr) return false;
  // Check the whole bitmap first, so that a bad one never truncates an existing file.
  error_.clear();
  std::string problem;
  if (!readBitmapInfo(header, pixels, problem)) return fail(std::move(problem));
  if (!begin(path, header, 0, 0, 0, 1)) return false;
  const bool written = writeFrame(header, pixels) != 0;
  // Called even when the frame failed, because finish also abandons the file and frees the
  // compressor tables.
  const bool finished = finish();
  return written && finished;
}

}  // namespace zarno::media
