/*
 * Records 8-bit bitmaps as an AVI file through FFmpeg. open checks the request, starts the encoder
 * and writes the file header to a temporary file; writeFrame turns each bitmap top down, converts
 * it to true colour if the encoder needs that, and passes it to encode, which writes the finished
 * packets. close drains the encoder, writes the index and puts the file in place if nothing
 * failed. Errors gather in one text that keeps the first problem, joined by FFmpeg's own message
 * for the thread, and release frees whatever has been acquired so far.
 */
#include "media/avi_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <utility>

#include "media/image_writer.h"

namespace zarno::media {
namespace {

// Indexed by the enum's value, so a new encoder goes at the same place in both. The first entry
// also serves as the fallback of aviEncoderInfo.
constexpr std::array<AviEncoderInfo, 4> kEncoders{{
    {AviEncoder::Uncompressed, "raw", "Uncompressed palettised frames", true},
    {AviEncoder::Zmbv, "zmbv", "Zip Motion Blocks Video (lossless, palettised)", true},
    {AviEncoder::Ffv1, "ffv1", "FFV1 (lossless, true colour)", false},
    {AviEncoder::Mjpeg, "mjpeg", "Motion JPEG (lossy, true colour)", false},
}};
constexpr bool encodersInOrder() {
  for (size_t i = 0; i < kEncoders.size(); ++i)
    if (kEncoders[i].encoder != static_cast<AviEncoder>(i)) return false;
  return true;
}
// Stops the build when the table and the enum disagree, since aviEncoderInfo would then describe
// the wrong encoder.
static_assert(encodersInOrder(), "the encoder table is indexed by AviEncoder");

struct EncoderSetup {
  AVCodecID codec;
  AVPixelFormat format;  // what the encoder is fed; PAL8 frames go in as they are
};

EncoderSetup setupOf(AviEncoder encoder) {
  switch (encoder) {
    case AviEncoder::Uncompressed: return {AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_PAL8};
    case AviEncoder::Zmbv: return {AV_CODEC_ID_ZMBV, AV_PIX_FMT_PAL8};
    case AviEncoder::Ffv1: return {AV_CODEC_ID_FFV1, AV_PIX_FMT_0RGB32};
    case AviEncoder::Mjpeg: return {AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P};
  }
  return {AV_CODEC_ID_NONE, AV_PIX_FMT_NONE};
}

// The encoder must exist in the installed library and accept the format setupOf feeds it;
// otherwise the result is null. The format list ends with AV_PIX_FMT_NONE.
const AVCodec* usableCodec(AviEncoder encoder) {
  const EncoderSetup setup = setupOf(encoder);
  const AVCodec* codec = avcodec_find_encoder(setup.codec);
  if (codec == nullptr || codec->pix_fmts == nullptr) return codec;  // no list: any format
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == setup.format) return codec;
  return nullptr;
}

// FFmpeg's own explanation of the latest failure on this thread. The library stays silent: its
// errors reach the user only through the writer's error text, its warnings not at all.
thread_local std::string libraryMessage;

// FFmpeg's levels grow as messages get less serious, so anything above AV_LOG_ERROR is dropped. A
// later error replaces an earlier one, and the trailing newline goes because fail puts the text
// inside a sentence.
void keepLibraryMessage(void* context, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int printPrefix = 0;  // the context's name and address mean nothing to a user
  av_log_format_line2(context, level, format, args, line, sizeof line, &printPrefix);
  std::string text = line;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (!text.empty()) libraryMessage = std::move(text);
}

// The log callback is one for the whole process, so it is installed once, while the message it
// keeps is separate for each thread.
void quietenLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(keepLibraryMessage); });
}

AVFrame* allocateFrame(AVPixelFormat format, int32_t width, int32_t height) {
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) return nullptr;
  frame->format = format;
  frame->width = width;
  frame->height = height;
  // av_frame_free also sets the pointer to null, so a frame without a buffer is returned as null.
  if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
  return frame;
}

}  // namespace

std::span<const AviEncoderInfo> knownEncoders() { return kEncoders; }

std::vector<AviEncoderInfo> availableEncoders() {
  std::vector<AviEncoderInfo> available;
  for (const AviEncoderInfo& info : kEncoders)
    if (usableCodec(info.encoder) != nullptr) available.push_back(info);
  return available;
}

std::optional<AviEncoder> aviEncoderByKey(std::string_view key) {
  for (const AviEncoderInfo& info : kEncoders) {
    // Comparing both ranges to their ends requires equal lengths: "FFV1" matches "ffv1", "ffv"
    // does not. The casts are needed because tolower is undefined for negative char values.
    if (std::equal(key.begin(), key.end(), info.key.begin(), info.key.end(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return info.encoder;
  }
  return std::nullopt;
}

const AviEncoderInfo& aviEncoderInfo(AviEncoder encoder) {
  const auto index = static_cast<size_t>(encoder);
  // A value outside the table gets the first entry instead of reading past the end.
  return kEncoders[index < kEncoders.size() ? index : 0];
}

AviWriter::AviWriter(AviEncoder encoder) : encoder_(encoder) {}

// A recording not closed is abandoned with its temporary file: the earlier file stays.
AviWriter::~AviWriter() { release(); }

// Returns false so that callers can return its result directly. A negative libraryError adds
// FFmpeg's description in parentheses, then the kept library message follows after a colon, and a
// full stop is added if there is none.
bool AviWriter::fail(std::string message, int libraryError) {
  failed_ = true;
  if (!error_.empty()) return false;  // the first problem explains the rest
  if (libraryError < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(libraryError, text, sizeof text);
    message += " (" + std::string(text) + ")";
  }
  if (!libraryMessage.empty()) message += ": " + libraryMessage;
  if (!message.ends_with('.')) message += '.';
  libraryMessage.clear();
  error_ = std::move(message);
  return false;
}

bool AviWriter::open(const std::string& path, std::span<const uint8_t> header, std::span<const uint8_t>, int,
                     int frameDelayMs, int frameCount) {
  // release sets both pointers to null, so a writer can open again after a close or a failed open.
  if (codec_ != nullptr || file_ != nullptr) return false;  // one file at a time; the running one goes on
  quietenLibrary();
  // A message left from earlier work on this thread would otherwise be added to this recording's
  // error.
  libraryMessage.clear();
  error_.clear();
  failed_ = false;
  framesWritten_ = 0;

  std::string problem;
  const std::optional<BitmapInfo> info = readBitmapHeader(header, problem);
  if (!info) return fail(std::move(problem));
  if (info->bitsPerPixel != 8) return fail("Only 8-bit bitmaps can be recorded as AVI");
  if (frameDelayMs < 1) return fail("A frame must last at least one millisecond");
  if (frameCount < 1) return fail("A recording needs at least one frame");
  const AVCodec* codec = usableCodec(encoder_);
  if (codec == nullptr) {
    return fail("The encoder \"" + std::string(aviEncoderInfo(encoder_).name) + "\" is not available");
  }
  width_ = info->width;
  height_ = info->height;
  framesWanted_ = frameCount;
  const EncoderSetup setup = setupOf(encoder_);
  // Each frame lasts frameDelayMs milliseconds: an AVI scale of frameDelayMs at a rate of 1000.
  AVRational timeBase;
  // Reduces the fraction: 40 ms becomes 1/25 second for each frame, and its inverse below is the
  // rate of 25 frames per second.
  av_reduce(&timeBase.num, &timeBase.den, frameDelayMs, 1000, INT_MAX);

  // Everything that can fail without the file is done before the file is created.
  codec_ = avcodec_alloc_context3(codec);
  if (codec_ == nullptr) return fail("Not enough memory to record the animation");
  codec_->width = width_;
  codec_->height = height_;
  codec_->pix_fmt = setup.format;
  codec_->time_base = timeBase;
  codec_->framerate = av_inv_q(timeBase);
  if (encoder_ == AviEncoder::Mjpeg) {
    // A fixed high quality: the default bit rate smears the fine patterns benes draw.
    codec_->flags |= AV_CODEC_FLAG_QSCALE;
    // The quality is given in lambda units, hence the factor; lower values mean finer
    // quantisation. It takes effect only with the flag above.
    codec_->global_quality = FF_QP2LAMBDA * 2;
    codec_->color_range = AVCOL_RANGE_JPEG;
  }
  int result = avcodec_open2(codec_, codec, nullptr);
  if (result < 0) {
    fail("The encoder cannot be started", result);
    release();
    return false;
  }

  // The path is a file name, never a library protocol such as "pipe:" or "tcp:".
  const std::string url = "file:" + path;
  // The format is named outright, so the extension of the path does not decide it.
  result = avformat_alloc_output_context2(&file_, nullptr, "avi", url.c_str());
  if (result < 0 || file_ == nullptr) {
    fail("The AVI file cannot be set up", result);
    release();
    return false;
  }
  stream_ = avformat_new_stream(file_, nullptr);
  // When the stream itself is null, result still holds the earlier success, and the message gets
  // no error code.
  if (stream_ == nullptr || (result = avcodec_parameters_from_context(stream_->codecpar, codec_)) < 0) {
    fail("The AVI stream cannot be set up", result);
    release();
    return false;
  }
  // The stream format's depth tells players the palette has 256 entries.
  if (setup.format == AV_PIX_FMT_PAL8 && stream_->codecpar->bits_per_coded_sample == 0)
    stream_->codecpar->bits_per_coded_sample = 8;
  stream_->time_base = timeBase;
  stream_->avg_frame_rate = av_inv_q(timeBase);

  packet_ = av_packet_alloc();
  indexed_ = allocateFrame(AV_PIX_FMT_PAL8, width_, height_);
  bool ready = packet_ != nullptr && indexed_ != nullptr;
  if (ready && setup.format != AV_PIX_FMT_PAL8) {
    converted_ = allocateFrame(setup.format, width_, height_);
    converter_ = sws_getContext(width_, height_, AV_PIX_FMT_PAL8, width_, height_, setup.format, SWS_BICUBIC,
                                nullptr, nullptr, nullptr);
    ready = converted_ != nullptr && converter_ != nullptr;
  }
  if (!ready) {
    fail("Not enough memory to record the animation");
    release();
    return false;
  }

  // The frames go to a temporary file beside the target until close puts it in place.
  if (!output_.open(path)) {
    fail(output_.error());
    release();
    return false;
  }
  // FFmpeg writes to the temporary path, while the message below names the target the user asked
  // for.
  result = avio_open(&file_->pb, ("file:" + output_.writtenPath()).c_str(), AVIO_FLAG_WRITE);
  if (result < 0) {
    fail("The file \"" + path + "\" cannot be created", result);
    release();
    return false;
  }
  result = avformat_write_header(file_, nullptr);
  if (result < 0) {
    fail("Writing the AVI file failed", result);
    release();
    return false;
  }
  // Set last: writeFrame and close go by this flag, and a trailer may only be written after a
  // successful header.
  headerWritten_ = true;
  return true;
}

int AviWriter::writeFrame(std::span<const uint8_t> header, std::span<const uint8_t> pixels) {
  if (!headerWritten_) {
    fail("No AVI file is being written");
    return kFrameError;
  }
  // The first error text stays, so a refused frame adds nothing to it.
  if (failed_) return kFrameError;
  libraryMessage.clear();
  std::string problem;
  const std::optional<BitmapInfo> info = readBitmapInfo(header, pixels, problem);
  if (info && info->bitsPerPixel != 8) problem = "Only 8-bit bitmaps can be recorded as AVI";
  if (info && info->bitsPerPixel == 8 && (info->width != width_ || info->height != height_))
    problem = "A frame differs in size from the first frame";
  // When no info comes back, problem must hold a text, because info is used unchecked from here
  // on.
  if (!problem.empty()) {
    fail(std::move(problem));
    return kFrameError;
  }

  if (framesWritten_ == 0) {
    const uint8_t* entry = info->colourTable.data();
    for (uint32_t i = 0; i < palette_.size(); ++i, entry += 4) {
      // Bitmap colours are stored blue, green, red: the bytes 10 20 30 (hex) become 0xFF302010.
      // Entries past the colour count are opaque black.
      palette_[i] = i < info->colourCount
                        ? 0xFF000000u | uint32_t{entry[2]} << 16 | uint32_t{entry[1]} << 8 | entry[0]
                        : 0xFF000000u;
    }
  }
  // The encoder may still hold a reference to the previous frame's buffer. In that case the frame
  // gets a buffer of its own, so that the copy below does not alter a picture still being encoded.
  int result = av_frame_make_writable(indexed_);
  if (result < 0) {
    fail("Not enough memory to record the animation", result);
    return kFrameError;
  }
  // The bitmap is bottom-up; frames are handed to the library top line first.
  for (int32_t y = 0; y < height_; ++y) {
    std::memcpy(indexed_->data[0] + static_cast<ptrdiff_t>(y) * indexed_->linesize[0],
                info->pixels.data() + static_cast<size_t>(height_ - 1 - y) * info->stride,
                static_cast<size_t>(width_));
  }
  // PAL8 frames keep their 256 colours in the second plane.
  std::memcpy(indexed_->data[1], palette_.data(), sizeof palette_);

  AVFrame* input = indexed_;
  if (converter_ != nullptr) {
    result = av_frame_make_writable(converted_);
    if (result < 0) {
      fail("Not enough memory to record the animation", result);
      return kFrameError;
    }
    // Source and target have the same size, so only the pixel format changes.
    sws_scale(converter_, indexed_->data, indexed_->linesize, 0, height_, converted_->data, converted_->linesize);
    input = converted_;
  }
  // Times count in units of the time base: at 40 ms a frame, number 3 is shown at 120 ms. The
  // counter moves on only once the frame is encoded.
  input->pts = framesWritten_;
  if (!encode(input)) return kFrameError;
  ++framesWritten_;
  // Reaching the wanted count does not stop the writer: a further frame is still written and gives
  // kLastFrameWritten again.
  return framesWritten_ >= framesWanted_ ? kLastFrameWritten : kFrameWritten;
}

bool AviWriter::encode(AVFrame* frame) {
  int result = avcodec_send_frame(codec_, frame);
  if (result < 0) return fail("Encoding a frame failed", result);
  for (;;) {
    result = avcodec_receive_packet(codec_, packet_);
    // EAGAIN means the encoder wants more input, and EOF that it is fully drained. Both end the
    // loop as success, so a frame that yields no packet yet is no error.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0) return fail("Encoding a frame failed", result);
    // Writing the header may have changed the stream's time base, so packet times are converted
    // from the encoder's.
    av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    // The call takes over the packet's data and leaves the packet blank, so one packet serves the
    // whole recording.
    result = av_interleaved_write_frame(file_, packet_);
    if (result < 0) return fail("Writing the AVI file failed", result);
  }
}

bool AviWriter::close() {
  // After a failed open there is nothing to complete; the error text from open is kept and close
  // returns false.
  if (!headerWritten_) {
    release();
    return fail("No AVI file is being written");
  }
  libraryMessage.clear();
  headerWritten_ = false;
  // The frames before a failure are kept: the encoder is drained and the index written.
  encode(nullptr);
  int result = av_write_trailer(file_);
  if (result < 0) fail("Writing the AVI file failed", result);
  // The file is closed before the commit, so that buffered data is written and a late write error
  // still prevents the replacement. The pointer becomes null, and release does not close it a
  // second time.
  result = avio_closep(&file_->pb);
  if (result < 0) fail("Writing the AVI file failed", result);
  // Only a complete recording takes the place of the earlier file.
  if (!failed_ && !output_.commit()) fail(output_.error());
  release();
  return !failed_;
}

// Works from any stage of open, since the FFmpeg free functions accept null. It leaves the error
// text and failed_ alone, so both can still be read afterwards.
void AviWriter::release() {
  headerWritten_ = false;
  // avformat_free_context does not close the file, so that has to happen first, and also before
  // the temporary file is given up at the end.
  if (file_ != nullptr && file_->pb != nullptr) avio_closep(&file_->pb);
  sws_freeContext(converter_);
  // sws_freeContext gets only a copy of the pointer, so it is cleared by hand, as are file_ and
  // stream_; the functions taking an address clear theirs.
  converter_ = nullptr;
  av_frame_free(&converted_);
  av_frame_free(&indexed_);
  av_packet_free(&packet_);
  avformat_free_context(file_);  // with the stream
  file_ = nullptr;
  stream_ = nullptr;
  avcodec_free_context(&codec_);
  // Also reached after a successful close, so abandon must leave a committed file in place.
  output_.abandon();
}

}  // namespace zarno::media
