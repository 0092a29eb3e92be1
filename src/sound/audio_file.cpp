#include "sound/audio_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace zarno::sound {
namespace {

// Rates no sound card plays are refused rather than trusted from a header.
constexpr int kMaxSampleRate = 768000;
// Frames that start later than the sound so far by more than this stand after a gap (the
// timestamps of undamaged files agree to the sample).
constexpr double kGapToleranceSeconds = 0.002;
// A jump past this is taken for a wrong timestamp rather than a stretch of lost sound.
constexpr double kMaxGapSeconds = 60;
// Sound this much shorter than the file's own duration is missing (encoders' padding and the
// rounding of durations stay well below it).
constexpr double kShortfallSeconds = 0.1;

std::string ffmpegError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The first dictionary wins, and an empty value counts as missing, so a blank artist in the
// container still lets the stream's artist through.
std::string tag(AVDictionary* first, AVDictionary* second, const char* key) {
  for (AVDictionary* dictionary : {first, second}) {
    if (const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0); entry && entry->value && *entry->value)
      return entry->value;
  }
  return {};
}

struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatPointer = std::unique_ptr<AVFormatContext, FormatCloser>;

FormatPointer openFormat(const std::string& path, std::string* error) {
  // Damaged and odd files are everyday input; their trouble is reported once, in `error`, rather
  // than as FFmpeg's running commentary on standard error.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
  AVFormatContext* context = nullptr;
  // Songs are local files: a name that looks like a URL ("http:", "pipe:", "concat:") must not make
  // FFmpeg open a connection or another file than the one named.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const std::string url = "file:" + path;
  // Only regular files: opening a pipe or a device would wait for a writer, perhaps for ever.
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    av_dict_free(&options);
    if (error) *error = path + ": " + (S_ISDIR(status.st_mode) ? "a directory" : "not a regular file");
    return nullptr;
  }
  const int opened = avformat_open_input(&context, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (const int code = opened; code < 0) {
    if (error) *error = path + ": " + ffmpegError(code);
    return nullptr;
  }
  FormatPointer format(context);
  if (const int code = avformat_find_stream_info(context, nullptr); code < 0) {
    if (error) *error = path + ": " + ffmpegError(code);
    return nullptr;
  }
  return format;
}

}  // namespace

// The destructor body runs before the members are destroyed, so the decoder and resampler are gone
// before the format closes. The free calls accept null, which lets a half-built object be dropped
// at any point of opening.
struct AudioFile::Codec {
  FormatPointer format;
  AVCodecContext* decoder = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  bool draining = false;
  bool finished = false;

  ~Codec() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    avcodec_free_context(&decoder);
  }
};

std::unique_ptr<AudioFile> AudioFile::open(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error) *error = path + ": " + reason;
    return nullptr;
  };
  std::unique_ptr<AudioFile> file(new AudioFile);
  file->codec_ = std::make_unique<Codec>();
  Codec& c = *file->codec_;
  c.format = openFormat(path, error);
  if (!c.format) return nullptr;
  const AVCodec* decoder = nullptr;
  c.stream = av_find_best_stream(c.format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (c.stream < 0 || !decoder) return fail("no sound that can be played");
  AVStream* stream = c.format->streams[c.stream];
  c.decoder = avcodec_alloc_context3(decoder);
  if (!c.decoder || avcodec_parameters_to_context(c.decoder, stream->codecpar) < 0) return fail("out of memory");
  // The frames' timestamps show where the file lost sound.
  c.decoder->pkt_timebase = stream->time_base;
  if (const int code = avcodec_open2(c.decoder, decoder, nullptr); code < 0) return fail(ffmpegError(code));
  const int rate = c.decoder->sample_rate;
  const int channels = c.decoder->ch_layout.nb_channels;
  if (rate <= 0 || rate > kMaxSampleRate || channels <= 0) return fail("sound format not supported");
  if (c.decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&c.decoder->ch_layout, channels);

  file->format_ = {channels == 1 ? 1 : 2, rate};
  AVChannelLayout out{};
  av_channel_layout_default(&out, file->format_.channels);
  const int made = swr_alloc_set_opts2(&c.resampler, &out, AV_SAMPLE_FMT_FLT, rate, &c.decoder->ch_layout,
                                       c.decoder->sample_fmt, rate, 0, nullptr);
  av_channel_layout_uninit(&out);
  if (made < 0 || swr_init(c.resampler) < 0) return fail("sound format not supported");
  c.packet = av_packet_alloc();
  c.frame = av_frame_alloc();
  if (!c.packet || !c.frame) return fail("out of memory");

  file->tags_.artist = tag(c.format->metadata, stream->metadata, "artist");
  file->tags_.title = tag(c.format->metadata, stream->metadata, "title");
  if (c.format->duration > 0) file->duration_ = double(c.format->duration) / AV_TIME_BASE;
  return file;
}

AudioFile::~AudioFile() = default;

bool AudioFile::decode(std::vector<float>& out) {
  Codec& c = *codec_;
  while (!c.finished) {
    const int received = avcodec_receive_frame(c.decoder, c.frame);
    if (received == 0) {
      if (appendFrame(out)) return true;
      continue;
    }
    if (received == AVERROR_EOF) {
      c.finished = true;
      noteShortfall();
      break;
    }
    if (received != AVERROR(EAGAIN)) {
      // A decoder that lost its footing starts again with the next packet.
      avcodec_flush_buffers(c.decoder);
    }
    if (c.draining) {
      c.finished = true;
      noteShortfall();
      break;
    }
    const int read = av_read_frame(c.format.get(), c.packet);
    if (read == AVERROR(EAGAIN)) continue;
    if (read < 0) {
      // The end of the file ends the sound; anything else is a file that breaks off here.
      if (read != AVERROR_EOF) {
        damage_.readError = ffmpegError(read);
        damage_.readErrorSeconds = double(framesOut_) / format_.sampleRate;
      }
      c.draining = true;
      avcodec_send_packet(c.decoder, nullptr);
      continue;
    }
    if (c.packet->stream_index == c.stream) avcodec_send_packet(c.decoder, c.packet);  // damaged packets are skipped
    av_packet_unref(c.packet);
  }
  return false;
}

bool AudioFile::appendFrame(std::vector<float>& out) {
  Codec& c = *codec_;
  const int64_t stamp = c.frame->best_effort_timestamp;
  if (stamp != AV_NOPTS_VALUE) {
    fillGapBefore(av_rescale_q(stamp, c.format->streams[c.stream]->time_base, AVRational{1, format_.sampleRate}), out);
  }
  const int capacity = swr_get_out_samples(c.resampler, c.frame->nb_samples);
  if (capacity <= 0) return false;
  const size_t start = out.size();
  out.resize(start + size_t(capacity) * size_t(format_.channels));
  uint8_t* target = reinterpret_cast<uint8_t*>(out.data() + start);
  const int converted = swr_convert(c.resampler, &target, capacity, const_cast<const uint8_t**>(c.frame->extended_data),
                                    c.frame->nb_samples);
  out.resize(start + size_t(std::max(converted, 0)) * size_t(format_.channels));
  framesOut_ += std::max(converted, 0);
  av_frame_unref(c.frame);
  return converted > 0;
}

void AudioFile::noteShortfall() {
  // A duration guessed from the bit rate is no promise.
  if (duration_ <= 0 || !damage_.readError.empty() ||
      codec_->format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
    return;
  }
  const double missing = duration_ - double(framesOut_) / format_.sampleRate;
  if (missing > kShortfallSeconds) {
    damage_.shortBySeconds = missing;
    damage_.declaredSeconds = duration_;
  }
}

void AudioFile::fillGapBefore(int64_t frameStart, std::vector<float>& out) {
  if (!timed_) {
    timed_ = true;
    firstFrameAt_ = frameStart - framesOut_;
    return;
  }
  const int64_t gap = frameStart - firstFrameAt_ - framesOut_;
  const double seconds = double(gap) / format_.sampleRate;
  if (seconds > kGapToleranceSeconds && seconds <= kMaxGapSeconds && (duration_ <= 0 || seconds <= duration_)) {
    if (damage_.gaps++ == 0) damage_.firstGapSeconds = double(framesOut_) / format_.sampleRate;
    damage_.silentSeconds += seconds;
    out.insert(out.end(), size_t(gap) * size_t(format_.channels), 0.0f);
    framesOut_ += gap;
  } else if (seconds > kGapToleranceSeconds || seconds < -kGapToleranceSeconds) {
    // Timestamps that go back, or leap absurdly: what follows is taken as it comes.
    firstFrameAt_ = frameStart - framesOut_;
  }
}

// The first attached picture wins. Its bytes are copied because the stream's packet is freed when
// the format closes on return.
EmbeddedPicture AudioFile::embeddedPicture(const std::string& path) {
  EmbeddedPicture picture;
  FormatPointer format = openFormat(path, nullptr);
  if (!format) return picture;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->attached_pic.size <= 0) continue;
    switch (stream->codecpar->codec_id) {
      case AV_CODEC_ID_MJPEG: picture.kind = EmbeddedPicture::Kind::kJpeg; break;
      case AV_CODEC_ID_PNG: picture.kind = EmbeddedPicture::Kind::kPng; break;
      case AV_CODEC_ID_BMP: picture.kind = EmbeddedPicture::Kind::kBmp; break;
      default: picture.kind = EmbeddedPicture::Kind::kOther; break;
    }
    picture.bytes.assign(stream->attached_pic.data, stream->attached_pic.data + stream->attached_pic.size);
    break;
  }
  return picture;
}

std::string damageText(const DecodeDamage& damage) {
  auto seconds = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", value);
    return std::string(text);
  };
  std::string text;
  auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", and ") + part; };
  if (damage.gaps > 0) {
    add("is damaged from " + seconds(damage.firstGapSeconds) + " on: " + seconds(damage.silentSeconds) +
        " of silence stand in for what it lost");
  }
  if (damage.shortBySeconds > 0) {
    add("comes out " + seconds(damage.shortBySeconds) + " shorter than the " + seconds(damage.declaredSeconds) +
        " it says it lasts");
  }
  if (!damage.readError.empty()) add("breaks off at " + seconds(damage.readErrorSeconds) + " (" + damage.readError + ")");
  return text;
}

// An artist without a title is not used: "/music/a.mp3" then shows as "a.mp3".
std::string displayTitle(const std::string& path, const SongTags& tags) {
  if (!tags.title.empty()) return tags.artist.empty() ? tags.title : tags.artist + " - " + tags.title;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace zarno::sound
