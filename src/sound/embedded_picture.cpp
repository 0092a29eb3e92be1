#include "sound/embedded_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>

#include "media/jpeg_reader.h"
#include "sound/audio_file.h"

namespace zarno::sound {
namespace {

// Decodes a picture FFmpeg knows (PNG, GIF, WebP, ...) into a 24-bit bottom-up bitmap.
std::optional<media::PackedBitmap> decodeWithFfmpeg(const std::vector<uint8_t>& bytes, AVCodecID id) {
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec || bytes.empty()) return std::nullopt;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::optional<media::PackedBitmap> result;
  // The same bound as JPEG source pictures, enforced by the decoder before it allocates.
  if (context) context->max_pixels = int64_t(media::kMaxJpegSourcePixels);
  if (context && packet && frame && avcodec_open2(context, codec, nullptr) >= 0 &&
      av_new_packet(packet, int(bytes.size())) >= 0) {
    std::memcpy(packet->data, bytes.data(), bytes.size());
    // One packet is the whole picture; the end of input makes the decoder give it out.
    const bool sent = avcodec_send_packet(context, packet) >= 0 && avcodec_send_packet(context, nullptr) >= 0;
    if (sent && avcodec_receive_frame(context, frame) >= 0) {
      result = media::PackedBitmap::create(frame->width, frame->height, 24, 0);
      SwsContext* scaler = result ? sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width, frame->height,
                                                   AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr)
                                  : nullptr;
      if (scaler) {
        // Bottom-up: the first line of the picture is the last row of the block.
        const int stride = result->stride();
        uint8_t* last = result->pixels().data() + size_t(stride) * size_t(frame->height - 1);
        uint8_t* planes[4] = {last, nullptr, nullptr, nullptr};
        int strides[4] = {-stride, 0, 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
        sws_freeContext(scaler);
      } else {
        result.reset();
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return result;
}

}  // namespace

std::optional<media::PackedBitmap> readEmbeddedPicture(const std::string& songPath, int32_t limit) {
  const EmbeddedPicture picture = AudioFile::embeddedPicture(songPath);
  switch (picture.kind) {
    case EmbeddedPicture::Kind::kNone: return std::nullopt;
    case EmbeddedPicture::Kind::kJpeg: return media::readJpeg(picture.bytes, 8, limit, limit);
    case EmbeddedPicture::Kind::kBmp: return media::readBitmapFile(picture.bytes);
    case EmbeddedPicture::Kind::kPng: return decodeWithFfmpeg(picture.bytes, AV_CODEC_ID_PNG);
    case EmbeddedPicture::Kind::kOther: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zarno::sound
