/*
 * Encodes palettised frames and a sound track into an MP4, WebM or Matroska file with FFmpeg.
 * writeFrame copies a frame into the conversions lane, whose thread makes a picture of it and
 * queues that for the pictures lane, which encodes it; writeSound feeds a third lane that
 * resamples and encodes. Both encoders write packets to the one muxer under muxMutex_. open must
 * succeed before frames or sound are taken, and only close flushes the encoders and commits the
 * file. The first failure on any thread is kept in error_, and failed_ makes the lanes drop their
 * remaining jobs.
 */
#include "media/video_writer.h"

#include "media/video_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

namespace zarno::media {

namespace {

// What one kind of file needs: the muxer, the encoders that may fill it, and the names shown to
// the user.
struct ContainerCodecs {
  const char* format;              // libavformat's muxer
  std::vector<const char*> video;  // encoders by preference
  std::vector<const char*> audio;
  const char* videoName;  // for messages
  const char* audioName;
};

// The tables are static, so the reference stays valid for the whole run.
const ContainerCodecs& codecsOf(VideoContainer container) {
  static const ContainerCodecs mp4{"mp4", {"libx264"}, {"aac"}, "H.264 (libx264)", "AAC (aac)"};
  static const ContainerCodecs webm{"webm", {"libvpx-vp9"}, {"libopus", "opus"}, "VP9 (libvpx-vp9)", "Opus (libopus)"};
  static const ContainerCodecs mkv{"matroska", {"ffv1"}, {"flac"}, "FFV1 (ffv1)", "FLAC (flac)"};
  return container == VideoContainer::Mp4 ? mp4 : container == VideoContainer::Webm ? webm : mkv;
}

// Looks encoders up by name, since a codec may have several and the options set later belong to
// particular ones. Null when none of them is built in.
const AVCodec* firstEncoder(const std::vector<const char*>& names) {
  for (const char* name : names) {
    if (const AVCodec* codec = avcodec_find_encoder_by_name(name)) return codec;
  }
  return nullptr;
}

std::string libraryErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The encoder's own sample format when it takes floats, else the first it takes.
AVSampleFormat sampleFormatFor(const AVCodec* codec) {
  const AVSampleFormat* formats = codec->sample_fmts;
  // Without a list the encoder states no preference, so planar floats are tried.
  if (formats == nullptr) return AV_SAMPLE_FMT_FLTP;
  for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_FLT) return *f;
  }
  return formats[0];
}

// The song's rate when the encoder takes it, else the nearest above it (Opus takes 48 kHz).
int sampleRateFor(const AVCodec* codec, int rate) {
  const int* rates = codec->supported_samplerates;
  if (rates == nullptr) return rate;
  int best = 0;
  for (const int* r = rates; *r != 0; ++r) {
    if (*r == rate) return rate;
    // From 8000, 16000 and 48000 a song at 44100 ends at 48000: rates below are climbed until one
    // above turns up, after which only a lower one still above the song's replaces it. A song at
    // 96000 also gets 48000, the highest there is.
    if (best == 0 || (*r > rate && (best < rate || *r < best)) || (best < rate && *r > best)) best = *r;
  }
  return best;
}

}  // namespace

std::optional<VideoContainer> videoContainerOf(const std::string& path) {
  std::string lower = path;
  // The parameter is unsigned because std::tolower is undefined for negative values, which bytes
  // of UTF-8 names can be as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.ends_with(".mp4")) return VideoContainer::Mp4;
  if (lower.ends_with(".webm")) return VideoContainer::Webm;
  if (lower.ends_with(".mkv")) return VideoContainer::Mkv;
  return std::nullopt;
}

// Returns an empty string when both encoders are present; otherwise a full message that also lists
// the kinds of file that can be written. Sound counts as needed even if the video will have none.
std::string missingVideoEncoders(VideoContainer container) {
  const ContainerCodecs& c = codecsOf(container);
  std::string missing;
  if (firstEncoder(c.video) == nullptr) missing = c.videoName;
  if (firstEncoder(c.audio) == nullptr) missing += (missing.empty() ? "" : " and ") + std::string(c.audioName);
  if (missing.empty()) return {};
  std::string present;
  for (VideoContainer other : {VideoContainer::Mp4, VideoContainer::Webm, VideoContainer::Mkv}) {
    const ContainerCodecs& o = codecsOf(other);
    // Only a container with both its encoders is offered as an alternative.
    if (firstEncoder(o.video) && firstEncoder(o.audio)) {
      present += std::string(present.empty() ? "" : ", ") + (other == VideoContainer::Mp4 ? ".mp4" : other == VideoContainer::Webm ? ".webm" : ".mkv") +
                 " (" + o.videoName + ", " + o.audioName + ")";
    }
  }
  return "this machine's FFmpeg has no encoder for " + missing + "; it can write " +
         (present.empty() ? std::string("none of the video files") : present);
}

// Destroying a writer that was not closed drops its output, as release() never commits.
VideoWriter::~VideoWriter() { release(); }

// Keeps the first message, because later failures on other threads are usually consequences of it.
// The result is false in each case, so callers can return the call itself. A negative libraryError
// adds FFmpeg's own text.
bool VideoWriter::fail(std::string message, int libraryError) {
  std::lock_guard lock(errorMutex_);
  failed_ = true;
  if (!error_.empty()) return false;
  if (libraryError < 0) message += " (" + libraryErrorText(libraryError) + ")";
  error_ = std::move(message);
  return false;
}

// May be called again on a used writer, since release() first stops the old threads and frees
// everything. After a failure the parts already made stay until close(), the next open() or the
// destructor frees them.
bool VideoWriter::open(const std::string& path, VideoContainer container, const VideoSettings& settings) {
  release();
  failed_ = false;
  error_.clear();
  frames_ = samples_ = 0;
  framesGiven_ = 0;
  // release() has just set cancelled_; left set, it would make encodeSound end without writing a
  // sample.
  allFramesGiven_ = cancelled_ = false;
  conversionSeconds_ = videoSeconds_ = audioSeconds_ = pictureWaitSeconds_ = soundWaitSeconds_ = 0;
  settings_ = settings;
  container_ = container;
  if (std::string missing = missingVideoEncoders(container); !missing.empty()) return fail(missing);
  const ContainerCodecs& codecs = codecsOf(container);
  // The "file:" prefix makes FFmpeg take the rest as a plain path, so that a colon in the name is
  // not read as a protocol.
  const int result = avformat_alloc_output_context2(&file_, nullptr, codecs.format, ("file:" + path).c_str());
  if (result < 0 || file_ == nullptr) return fail("Cannot make a " + std::string(codecs.format) + " file", result);
  // The order matters: the trial runs before anything is written, the video encoder sets the
  // pictureFormat_ that preparePictures uses, the header needs both streams, and the threads start
  // once all they use exists. Zero channels means a video without sound.
  return checkPictureSize() && openVideoEncoder() && (settings.audioChannels == 0 || openSoundEncoder()) &&
         preparePictures() && startFile(path) && startWorkers();
}

// Finds out before the file is started whether the encoder copes with this size, so that the user
// gets advice about the size instead of a failure in the middle of the video.
bool VideoWriter::checkPictureSize() {
  const ContainerCodecs& codecs = codecsOf(container_);
  const std::string size = std::to_string(settings_.outputWidth) + "x" + std::to_string(settings_.outputHeight);
  if (av_image_check_size(static_cast<unsigned>(settings_.outputWidth), static_cast<unsigned>(settings_.outputHeight),
                          0, nullptr) < 0) {
    return fail("Pictures of " + size + " are larger than the " + codecs.videoName + " encoder takes");
  }
  if (const int result = encodeTrialPicture(); result < 0) {
    return fail("The " + std::string(codecs.videoName) + " encoder cannot make pictures of " + size +
                " on this machine (" + libraryErrorText(result) + "): choose a smaller picture");
  }
  return true;
}

// Runs one picture through a separate encoder with the real settings and drains it. Some limits,
// such as memory, show only when a picture is really encoded, not when the encoder opens. Returns
// 0 or a negative FFmpeg error.
int VideoWriter::encodeTrialPicture() const {
  AVCodecContext* trial = makeVideoEncoder();
  AVFrame* picture = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  int result = trial != nullptr && picture != nullptr && packet != nullptr ? 0 : AVERROR(ENOMEM);
  if (result >= 0) result = avcodec_open2(trial, firstEncoder(codecsOf(container_).video), nullptr);
  if (result >= 0) {
    picture->format = trial->pix_fmt;
    picture->width = settings_.outputWidth;
    picture->height = settings_.outputHeight;
    result = av_frame_get_buffer(picture, 0);
  }
  // A new buffer holds arbitrary bytes, so it is cleared. The loop goes by buffers rather than
  // planes, as several planes may share one.
  for (int p = 0; result >= 0 && p < AV_NUM_DATA_POINTERS && picture->buf[p] != nullptr; ++p) {
    std::memset(picture->buf[p]->data, 0, picture->buf[p]->size);
  }
  if (result >= 0) result = avcodec_send_frame(trial, picture);
  // The null picture ends the input, so the loop below runs until AVERROR_EOF, which is the sign
  // of success here.
  if (result >= 0) result = avcodec_send_frame(trial, nullptr);
  while (result >= 0) {
    result = avcodec_receive_packet(trial, packet);
    av_packet_unref(packet);
  }
  // These functions accept null pointers, so one exit serves every failure above.
  av_packet_free(&packet);
  av_frame_free(&picture);
  avcodec_free_context(&trial);
  return result == AVERROR_EOF ? 0 : result;
}

// Makes the encoder's settings without opening it. The trial and the real encoder both come from
// here, so that the trial tests what will be used. The caller owns the result.
AVCodecContext* VideoWriter::makeVideoEncoder() const {
  AVCodecContext* video = avcodec_alloc_context3(firstEncoder(codecsOf(container_).video));
  if (video == nullptr) return nullptr;
  video->width = settings_.outputWidth;
  video->height = settings_.outputHeight;
  // One tick is one frame, so the time stamp of a picture is simply its number.
  video->time_base = AVRational{1, settings_.fps};
  video->framerate = AVRational{settings_.fps, 1};
  // A key picture at least every two seconds, which bounds how far a player must decode when it
  // seeks.
  video->gop_size = settings_.fps * 2;
  // Matroska with FFV1 keeps the palette's colours exactly; the other two take 4:2:0.
  video->pix_fmt = container_ == VideoContainer::Mkv ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_YUV420P;
  if (video->pix_fmt == AV_PIX_FMT_YUV420P) {
    // Said in the file: players take untagged pictures of 720 rows and more for BT.709, whose
    // colours differ from the BT.601 ones these are converted with.
    video->colorspace = AVCOL_SPC_SMPTE170M;
    video->color_range = AVCOL_RANGE_MPEG;
    video->color_primaries = AVCOL_PRI_BT709;  // the primaries of sRGB, the palette's colours
    video->color_trc = AVCOL_TRC_IEC61966_2_1;
  }
  setEncoderOptions(video);
  // Zero lets FFmpeg choose the number of threads.
  video->thread_count = 0;
  // Such containers keep the codec's parameters in the file header, so the encoder must not put
  // them in the packets instead.
  if (file_ != nullptr && (file_->oformat->flags & AVFMT_GLOBALHEADER)) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return video;
}

void VideoWriter::setEncoderOptions(AVCodecContext* video) const {
  if (container_ == VideoContainer::Mp4) {
    // Against "veryfast" at this CRF, on a bene's busy full-frame motion at 720p: x264 takes
    // 45 % less processor time for files 30 % larger (18 instead of 14 Mbit/s), with the
    // same fidelity to the pictures given (PSNR 38.8 against 38.3 dB, SSIM 0.983 against 0.982).
    av_opt_set(video->priv_data, "preset", "superfast", 0);
    av_opt_set(video->priv_data, "crf", "18", 0);
  } else if (container_ == VideoContainer::Webm) {
    av_opt_set(video->priv_data, "deadline", "realtime", 0);
    av_opt_set_int(video->priv_data, "cpu-used", 8, 0);
    av_opt_set_int(video->priv_data, "row-mt", 1, 0);
    av_opt_set_int(video->priv_data, "crf", 30, 0);
    // libvpx treats crf as constant quality only when the bit rate is 0; FFmpeg's default is not
    // 0.
    video->bit_rate = 0;
  } else {
    video->level = 3;  // FFV1 version 3: slices, coded in parallel
    av_opt_set_int(video->priv_data, "slices", 16, 0);
  }
}

bool VideoWriter::openVideoEncoder() {
  const ContainerCodecs& codecs = codecsOf(container_);
  video_ = makeVideoEncoder();
  if (video_ == nullptr) return fail("Not enough memory for the video encoder");
  const int result = avcodec_open2(video_, firstEncoder(codecs.video), nullptr);
  if (result < 0) return fail("Cannot start the " + std::string(codecs.videoName) + " encoder", result);
  videoStream_ = avformat_new_stream(file_, nullptr);
  if (videoStream_ == nullptr) return fail("Not enough memory for the video stream");
  // Only a wish: the muxer may choose another time base when the header is written, which is why
  // encode() rescales.
  videoStream_->time_base = video_->time_base;
  // Copied after the encoder is open, since opening fills in the extra data the header needs.
  avcodec_parameters_from_context(videoStream_->codecpar, video_);
  pictureFormat_ = video_->pix_fmt;
  return true;
}

// Builds the whole sound path: interleaved floats at the song's rate go through the resampler into
// the encoder's format and rate, then through a queue that cuts them into frames of the encoder's
// size.
bool VideoWriter::openSoundEncoder() {
  const ContainerCodecs& codecs = codecsOf(container_);
  const AVCodec* audioCodec = firstEncoder(codecs.audio);
  audio_ = avcodec_alloc_context3(audioCodec);
  if (audio_ == nullptr) return fail("Not enough memory for the sound encoder");
  audio_->sample_fmt = sampleFormatFor(audioCodec);
  audio_->sample_rate = sampleRateFor(audioCodec, settings_.audioRate);
  av_channel_layout_default(&audio_->ch_layout, settings_.audioChannels);
  audio_->time_base = AVRational{1, audio_->sample_rate};
  // FLAC is lossless and has no target bit rate.
  if (container_ != VideoContainer::Mkv) audio_->bit_rate = 192000;
  // The default AAC coder takes longer than all the pictures' encoding; the fast one sounds the
  // same at this rate.
  if (container_ == VideoContainer::Mp4) av_opt_set(audio_->priv_data, "aac_coder", "fast", 0);
  if (file_->oformat->flags & AVFMT_GLOBALHEADER) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int result = avcodec_open2(audio_, audioCodec, nullptr);
  if (result < 0) return fail("Cannot start the " + std::string(codecs.audioName) + " encoder", result);
  audioStream_ = avformat_new_stream(file_, nullptr);
  if (audioStream_ == nullptr) return fail("Not enough memory for the sound stream");
  audioStream_->time_base = audio_->time_base;
  avcodec_parameters_from_context(audioStream_->codecpar, audio_);
  AVChannelLayout in;
  av_channel_layout_default(&in, settings_.audioChannels);
  result = swr_alloc_set_opts2(&resampler_, &audio_->ch_layout, audio_->sample_fmt, audio_->sample_rate, &in,
                               AV_SAMPLE_FMT_FLT, settings_.audioRate, 0, nullptr);
  if (result < 0 || (result = swr_init(resampler_)) < 0) return fail("Cannot convert the sound", result);
  // 4096 samples is only the starting size, as the queue grows when more is written.
  fifo_ = av_audio_fifo_alloc(audio_->sample_fmt, settings_.audioChannels, 4096);
  sound_ = av_frame_alloc();
  if (fifo_ == nullptr || sound_ == nullptr) return fail("Not enough memory for the sound");
  return true;
}

bool VideoWriter::preparePictures() {
  videoPacket_ = av_packet_alloc();
  audioPacket_ = av_packet_alloc();
  if (videoPacket_ == nullptr || audioPacket_ == nullptr) return fail("Not enough memory for the video");
  // Whole multiples of the frame's size are converted from the palette directly; other sizes
  // are scaled by libswscale. Nearest neighbour both ways keeps the pixels of pixel art sharp.
  if (isWholeMultiple(settings_.width, settings_.height, settings_.outputWidth, settings_.outputHeight)) return true;
  // Only other sizes get here. convert() tells the two cases apart by whether converter_ is null.
  indexed_ = av_frame_alloc();
  if (indexed_ == nullptr) return fail("Not enough memory for the video");
  indexed_->format = AV_PIX_FMT_PAL8;
  indexed_->width = settings_.width;
  indexed_->height = settings_.height;
  int result = av_frame_get_buffer(indexed_, 0);
  if (result < 0) return fail("Not enough memory for the video", result);
  converter_ = sws_alloc_context();
  if (converter_ == nullptr) return fail("Not enough memory for the video");
  av_opt_set_int(converter_, "srcw", settings_.width, 0);
  av_opt_set_int(converter_, "srch", settings_.height, 0);
  av_opt_set_int(converter_, "src_format", AV_PIX_FMT_PAL8, 0);
  av_opt_set_int(converter_, "dstw", settings_.outputWidth, 0);
  av_opt_set_int(converter_, "dsth", settings_.outputHeight, 0);
  av_opt_set_int(converter_, "dst_format", pictureFormat_, 0);
  av_opt_set_int(converter_, "sws_flags", SWS_POINT, 0);
  av_opt_set_int(converter_, "threads", 0, 0);
  if ((result = sws_init_context(converter_, nullptr, nullptr)) < 0) {
    return fail("Cannot convert the frames to the video's picture", result);
  }
  return true;
}

// Everything is written to output_.writtenPath(), and close() commits it as the last step. The
// messages name the path the caller gave.
bool VideoWriter::startFile(const std::string& path) {
  if (!output_.open(path)) return fail(output_.error());
  int result = avio_open(&file_->pb, ("file:" + output_.writtenPath()).c_str(), AVIO_FLAG_WRITE);
  if (result < 0) return fail("Cannot write " + path, result);
  result = avformat_write_header(file_, nullptr);
  if (result < 0) return fail("Writing the video's header failed", result);
  // From here writeFrame and writeSound accept data, and close() has a file to finish.
  headerWritten_ = true;
  return true;
}

bool VideoWriter::startWorkers() {
  // A frame waits at most for two others before each step: rendering goes on, memory stays
  // small. The sound of a frame is small, and its encoder may lag a little behind.
  conversions_.depth = pictures_.depth = 2;
  sounds_.depth = 8;
  try {
    conversions_.thread = std::thread(&VideoWriter::work, this, std::ref(conversions_));
    pictures_.thread = std::thread(&VideoWriter::work, this, std::ref(pictures_));
    // Without a sound track this lane has no thread, and stopWorkers() passes over it.
    if (audio_ != nullptr) sounds_.thread = std::thread(&VideoWriter::work, this, std::ref(sounds_));
  } catch (const std::system_error&) {
    // A thread that did start must be joined, because destroying a joinable std::thread ends the
    // program.
    stopWorkers();
    return fail("Cannot start the video's threads");
  }
  return true;
}

// Sends one frame and writes whatever packets are ready, which may be none or several because
// encoders hold pictures back. A null frame flushes the encoder. The pictures and sounds threads
// call this at the same time, each with its own codec and packet.
bool VideoWriter::encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame, AVPacket* packet) {
  int result = avcodec_send_frame(codec, frame);
  if (result < 0) return fail("Encoding failed", result);
  for (;;) {
    result = avcodec_receive_packet(codec, packet);
    // EAGAIN means the encoder wants more input, EOF that it has been flushed; both are normal
    // ends.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0) return fail("Encoding failed", result);
    // Every picture lasts one frame, the last one included (MP4 would drop it otherwise).
    if (codec == video_ && packet->duration == 0) packet->duration = 1;
    // From the codec's ticks to the stream's: with 1/60 and 1/15360, time stamp 3 becomes 768.
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    // The muxer is shared by both encoder threads. The write below takes over the packet's data
    // and leaves it blank for the next round.
    std::lock_guard lock(muxMutex_);
    result = av_interleaved_write_frame(file_, packet);
    if (result < 0) return fail("Writing the video failed", result);
  }
}

// Adds a job to a lane, waiting while the lane is full. This is what slows rendering to the pace
// of the encoder and bounds the memory used.
bool VideoWriter::queue(Lane& lane, std::function<bool()> job) {
  if (failed_) return false;
  std::unique_lock lock(lane.mutex);
  if (lane.jobs.size() >= lane.depth) {
    const auto start = std::chrono::steady_clock::now();
    lane.changed.wait(lock, [&] { return failed_ || lane.jobs.size() < lane.depth; });
    // Only waits for the first lane and the sound lane are counted; the conversion thread's own
    // wait for the pictures lane is not.
    if (&lane == &conversions_) pictureWaitSeconds_ += secondsSince(start);
    if (&lane == &sounds_) soundWaitSeconds_ += secondsSince(start);
  }
  lane.jobs.push_back(std::move(job));
  lane.changed.notify_all();
  return !failed_;
}

// The form for the caller's thread. convert() uses queue() directly, because it runs on a lane and
// a thread cannot join itself.
bool VideoWriter::handOver(Lane& lane, std::function<bool()> job) {
  if (queue(lane, std::move(job))) return true;
  stopWorkers();  // error_ is then the threads', and safe to read
  return false;
}

// The loop of each lane's thread. One thread takes jobs from the front, so frames keep their order
// from writeFrame to the encoder.
void VideoWriter::work(Lane& lane) {
  for (;;) {
    std::function<bool()> job;
    {
      std::unique_lock lock(lane.mutex);
      lane.changed.wait(lock, [&] { return lane.stopping || !lane.jobs.empty(); });
      // Stopping alone does not end the loop: jobs still waiting are taken first, so close() loses
      // no frames.
      if (lane.jobs.empty()) return;
      // The job is moved out and run without the lock, so others can queue meanwhile. The depth
      // therefore counts waiting jobs, not the running one.
      job = std::move(lane.jobs.front());
      lane.jobs.pop_front();
      lane.changed.notify_all();
    }
    // After a failure the rest is dropped, so that a caller waiting for room wakes.
    if (!failed_) job();
  }
}

void VideoWriter::stopWorkers() {
  // Conversions first: they hand their pictures on to the encoder's lane.
  for (Lane* lane : {&conversions_, &pictures_, &sounds_}) {
    // Lanes never started or already joined are skipped, so calling this twice does no harm.
    if (!lane->thread.joinable()) continue;
    {
      std::lock_guard lock(lane->mutex);
      lane->stopping = true;
      lane->changed.notify_all();
    }
    lane->thread.join();
    // Cleared so that a later open() can start the lane again.
    lane->stopping = false;
    lane->jobs.clear();
  }
}

// Returns a used buffer, or T() when there is none: a null picture or an empty vector, which the
// callers then fill.
template <class T>
T VideoWriter::takeSpare(std::vector<T>& spares) {
  std::lock_guard lock(spareMutex_);
  if (spares.empty()) return T();
  T spare = std::move(spares.back());
  spares.pop_back();
  return spare;
}

// Buffers come back on another thread than the one that takes them, hence the lock.
template <class T>
void VideoWriter::giveBack(std::vector<T>& spares, T item) {
  std::lock_guard lock(spareMutex_);
  spares.push_back(std::move(item));
}

// Runs on the conversions thread alone, so indexed_ and converter_ need no lock. Pictures are
// reused, and only as many are made as are in use at once.
bool VideoWriter::convert(const std::array<uint32_t, 256>& palette, std::vector<uint8_t> indices) {
  auto start = std::chrono::steady_clock::now();
  AVFrame* picture = takeSpare(spareFrames_);
  if (picture == nullptr) {
    picture = av_frame_alloc();
    if (picture == nullptr) return fail("Not enough memory for the video");
    {
      std::lock_guard lock(spareMutex_);
      // Listed before its buffer is allocated, so that release() frees it even if that fails.
      allPictures_.push_back(picture);
    }
    picture->format = pictureFormat_;
    picture->width = settings_.outputWidth;
    picture->height = settings_.outputHeight;
    if (int result = av_frame_get_buffer(picture, 0); result < 0) return fail("Not enough memory for the video", result);
  }
  // The encoder should have let go of an earlier frame; if it kept it, this makes a copy.
  int result = av_frame_make_writable(picture);
  if (result < 0) return fail("Not enough memory for the video", result);
  PicturePlanes planes;
  for (int p = 0; p < 3; ++p) {
    planes.data[p] = picture->data[p];
    planes.linesize[p] = picture->linesize[p];
  }
  const int32_t w = settings_.width, h = settings_.height, ow = settings_.outputWidth, oh = settings_.outputHeight;
  if (converter_ == nullptr && pictureFormat_ == AV_PIX_FMT_BGR0) {
    indexedToBgr0(palette, indices, w, h, ow, oh, planes, 0, oh);
  } else if (converter_ == nullptr) {
    indexedToYuv420(yuvPaletteOf(palette), indices, w, h, ow, oh, planes, 0, oh);
  } else {
    result = av_frame_make_writable(indexed_);
    for (int32_t y = 0; result >= 0 && y < h; ++y) {
      // Copied row by row, since FFmpeg may pad each row beyond the frame's width.
      std::memcpy(indexed_->data[0] + ptrdiff_t(y) * indexed_->linesize[0], indices.data() + size_t(y) * size_t(w), size_t(w));
    }
    if (result >= 0) {
      auto* colours = reinterpret_cast<uint32_t*>(indexed_->data[1]);
      // The palette of a PAL8 frame is its second plane; the alpha byte is set so that the colours
      // are opaque.
      for (int i = 0; i < 256; ++i) colours[i] = 0xFF000000u | palette[size_t(i)];
      result = sws_scale_frame(converter_, picture, indexed_);
    }
    if (result < 0) return fail("Converting a frame failed", result);
  }
  giveBack(spareIndices_, std::move(indices));
  conversionSeconds_ += secondsSince(start);
  // Waits when the pictures lane is full, after the time is taken, so conversionSeconds_ holds
  // conversion only.
  return queue(pictures_, [this, picture] { return encodePicture(picture); });
}

// frames_ changes only here once the threads run, and jobs arrive in order, so pictures are
// numbered 0, 1, 2 and so on.
bool VideoWriter::encodePicture(AVFrame* picture) {
  const auto start = std::chrono::steady_clock::now();
  picture->pts = frames_++;
  const bool written = encode(video_, videoStream_, picture, videoPacket_);
  // The encoder may still hold its own reference; convert() makes the picture writable before
  // drawing in it again.
  giveBack(spareFrames_, picture);
  videoSeconds_ += secondsSince(start);
  return written;
}

// Copies the frame and returns, usually before it is converted; a true result means only that it
// was queued. A failure on a thread shows up in a later call or in close().
bool VideoWriter::writeFrame(std::span<const uint32_t, 256> palette, std::span<const uint8_t> indices) {
  if (failed_ || !headerWritten_) return false;
  if (indices.size() != size_t(settings_.width) * size_t(settings_.height)) return fail("A frame of another size");
  std::array<uint32_t, 256> colours;
  std::copy(palette.begin(), palette.end(), colours.begin());
  // The buffers of earlier frames are used again: on i386 each new one would be mapped afresh.
  std::vector<uint8_t> pixels = takeSpare(spareIndices_);
  pixels.assign(indices.begin(), indices.end());
  // The job owns its copies, because it may run after the caller's spans are gone.
  const bool queued = handOver(conversions_, [this, colours, pixels = std::move(pixels)]() mutable {
    return convert(colours, std::move(pixels));
  });
  // Counting the frame lets encodeSound, which may be waiting for the picture to catch up, go on.
  std::lock_guard lock(leadMutex_);
  ++framesGiven_;
  leadChanged_.notify_all();
  return queued;
}

// `source` is called later on the sounds thread, so whatever it refers to must live until close()
// or release() returns. Without a sound track the call succeeds and does nothing.
bool VideoWriter::writeSound(SoundSource source, int64_t frames) {
  if (failed_ || !headerWritten_) return false;
  if (audio_ == nullptr) return true;
  return handOver(sounds_, [this, source = std::move(source), frames] { return encodeSound(source, frames); });
}

bool VideoWriter::encodeSound(const SoundSource& source, int64_t frames) {
  // A tenth of a second at a time, so that a cancel or a failure is seen soon.
  const int64_t step = std::max(1, settings_.audioRate / 10);
  std::vector<float> chunk;
  // At 44100 samples a second, 10000 frames are asked for as 0 to 4410, 4410 to 8820 and 8820 to
  // 10000.
  for (int64_t first = 0; first < frames && !failed_; first += step) {
    const int64_t end = std::min(frames, first + step);
    {
      std::unique_lock lock(leadMutex_);
      leadChanged_.wait(lock, [&] {
        // Sound may run ahead of the frames given by kSoundLeadSeconds at most, which limits the
        // packets the muxer must hold while it waits for pictures. With 30 frames at 60 a second,
        // sound may reach half a second plus that lead.
        const double shown = double(framesGiven_) / settings_.fps + kSoundLeadSeconds;
        return cancelled_ || allFramesGiven_ || double(end) <= shown * settings_.audioRate;
      });
      if (cancelled_) return true;
    }
    source(first, end, chunk);
    if (chunk.size() != size_t(end - first) * size_t(settings_.audioChannels)) return fail("The sound track came short");
    if (!encodeAudio(chunk)) return false;
  }
  return true;
}

// Resamples one chunk into the queue and encodes the full frames it makes. The resampler may keep
// some samples back, which come out with the next chunk or in flushResampler().
bool VideoWriter::encodeAudio(std::span<const float> interleaved) {
  const auto start = std::chrono::steady_clock::now();
  const int inFrames = int(interleaved.size() / size_t(settings_.audioChannels));
  // An upper bound, counting what the resampler still holds; `made` is the true number.
  const int outFrames = swr_get_out_samples(resampler_, inFrames);
  uint8_t** converted = nullptr;
  int result = av_samples_alloc_array_and_samples(&converted, nullptr, settings_.audioChannels, std::max(outFrames, 1),
                                                  audio_->sample_fmt, 0);
  if (result < 0) return fail("Not enough memory for the sound", result);
  const auto* in = reinterpret_cast<const uint8_t*>(interleaved.data());
  const int made = swr_convert(resampler_, converted, outFrames, &in, inFrames);
  const int queued = made > 0 ? av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted), made) : made;
  // The first call frees the samples, the second the array of plane pointers. The results are
  // checked only afterwards, so failures free both too.
  av_freep(&converted[0]);
  av_freep(&converted);
  if (made < 0) return fail("Converting the sound failed", made);
  if (queued < made) return fail("Not enough memory for the sound", queued < 0 ? queued : AVERROR(ENOMEM));
  const bool drained = drainAudio(false);
  audioSeconds_ += secondsSince(start);
  return drained;
}

// Encodes the queue in frames of the encoder's size. With 2500 samples and frames of 1024, two go
// out and 452 wait; `final` sends those as well.
bool VideoWriter::drainAudio(bool final) {
  const int frameSize = (audio_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || audio_->frame_size == 0
                            ? 1024 : audio_->frame_size;
  while (av_audio_fifo_size(fifo_) >= frameSize || (final && av_audio_fifo_size(fifo_) > 0)) {
    int count = std::min(frameSize, av_audio_fifo_size(fifo_));
    av_frame_unref(sound_);
    sound_->nb_samples = frameSize;  // a short last frame is padded with silence by the encoder's rules
    // An encoder that accepts a short last frame gets just the samples left, so no silence is
    // added.
    if (final && count < frameSize && (audio_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) sound_->nb_samples = count;
    sound_->format = audio_->sample_fmt;
    sound_->sample_rate = audio_->sample_rate;
    av_channel_layout_copy(&sound_->ch_layout, &audio_->ch_layout);
    int result = av_frame_get_buffer(sound_, 0);
    if (result < 0) return fail("Not enough memory for the sound", result);
    // Silence first, then the queue's samples over the start, so the rest of a short frame is not
    // left with arbitrary bytes.
    av_samples_set_silence(sound_->data, 0, sound_->nb_samples, settings_.audioChannels, audio_->sample_fmt);
    av_audio_fifo_read(fifo_, reinterpret_cast<void**>(sound_->data), count);
    // Time stamps count samples, matching the time base of 1 / sample_rate, so they stay exact
    // however the sound was cut into chunks.
    sound_->pts = samples_;
    samples_ += count;
    if (!encode(audio_, audioStream_, sound_, audioPacket_)) return false;
  }
  return true;
}

// Null input tells the resampler that no more will come, so it gives out the samples its filter
// held back. Must run before the last drainAudio(true).
bool VideoWriter::flushResampler() {
  const int rest = swr_get_out_samples(resampler_, 0);
  if (rest <= 0) return true;
  uint8_t** converted = nullptr;
  const int allocated =
      av_samples_alloc_array_and_samples(&converted, nullptr, settings_.audioChannels, rest, audio_->sample_fmt, 0);
  if (allocated < 0) return fail("Not enough memory for the sound", allocated);
  const int made = swr_convert(resampler_, converted, rest, nullptr, 0);
  const int queued = made > 0 ? av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted), made) : made;
  av_freep(&converted[0]);
  av_freep(&converted);
  if (made < 0) return fail("Converting the sound failed", made);
  if (queued < made) return fail("Not enough memory for the sound", queued < 0 ? queued : AVERROR(ENOMEM));
  return true;
}

// Finishes the video: true only when everything was written and the output committed. In each case
// the writer is released.
bool VideoWriter::close() {
  {
    // Set before the threads are joined: encodeSound could otherwise wait for frames that will not
    // come, and the join would not return.
    std::lock_guard lock(leadMutex_);
    allFramesGiven_ = true;
    leadChanged_.notify_all();
  }
  // The lanes empty themselves here. Afterwards only this thread is left, so the encoders can be
  // flushed directly.
  stopWorkers();
  if (failed_ || !headerWritten_) {
    release();
    return false;
  }
  auto start = std::chrono::steady_clock::now();
  if (encode(video_, videoStream_, nullptr, videoPacket_)) videoSeconds_ += secondsSince(start);
  if (audio_ != nullptr && !failed_) {
    start = std::chrono::steady_clock::now();
    // What the resampler still holds, then the rest of the queue, then the encoder's delay.
    if (flushResampler() && drainAudio(true)) encode(audio_, audioStream_, nullptr, audioPacket_);
    audioSeconds_ += secondsSince(start);
  }
  if (!failed_) {
    // Needs both encoders flushed, since no packet may follow the trailer.
    int result = av_write_trailer(file_);
    if (result < 0) fail("Writing the end of the video failed", result);
    // Closing writes out what is still buffered, so a full disk may show only now.
    result = avio_closep(&file_->pb);
    if (result < 0) fail("Writing the video failed", result);
  }
  headerWritten_ = false;
  // Committed only once the file is complete and closed.
  if (!failed_ && !output_.commit()) fail(output_.error());
  const bool ok = !failed_;
  release();
  return ok;
}

// Gives everything up and can be called in any state, as each pointer is null again afterwards.
// Neither the encoders nor the file are finished here.
void VideoWriter::release() {
  {
    std::lock_guard lock(leadMutex_);
    // Wakes an encodeSound that waits for frames, so that joining its thread can end.
    cancelled_ = true;
    leadChanged_.notify_all();
  }
  // Must come before any freeing, as the threads use all the objects below.
  stopWorkers();
  headerWritten_ = false;
  // avformat_free_context does not close the file, so this is done while the context still exists.
  if (file_ != nullptr && file_->pb != nullptr) avio_closep(&file_->pb);
  sws_freeContext(converter_);
  converter_ = nullptr;
  swr_free(&resampler_);
  if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
  fifo_ = nullptr;
  av_frame_free(&sound_);
  // allPictures_ owns the pictures; spareFrames_ holds some of the same pointers and is only
  // cleared.
  for (AVFrame*& frame : allPictures_) av_frame_free(&frame);
  allPictures_.clear();
  spareFrames_.clear();
  spareIndices_.clear();
  av_frame_free(&indexed_);
  av_packet_free(&videoPacket_);
  av_packet_free(&audioPacket_);
  avformat_free_context(file_);
  file_ = nullptr;
  // The streams belonged to file_ and went with it.
  videoStream_ = audioStream_ = nullptr;
  avcodec_free_context(&video_);
  avcodec_free_context(&audio_);
  // Also reached from close() after a successful commit.
  output_.abandon();
}

}  // namespace zarno::media
