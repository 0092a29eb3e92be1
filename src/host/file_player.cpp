/*
 * Walks a playlist on a dedicated thread, decoding songs into a PulseAudio stream and copying the
 * same samples into a ring that the picture side reads. run() connects, then hands entries to
 * playEntry(), which opens the song and stream, skips to a resume point, writes, drains and
 * releases the stream. Commands from other threads set atomics and signal the mainloop, which
 * wakes the player thread from its waits. loopMutex_ guards the lifetime of loop_ and is taken
 * before the loop's own lock, which guards the PulseAudio objects. readClock() stores the stream's
 * time, and heardFrame() extrapolates from it to choose the frames for fillRecord().
 */
#include "host/file_player.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/volume.h>

#include <algorithm>
#include <chrono>

#include "sound/audio_file.h"

namespace zarno::host {
namespace {

// What the server keeps queued: long enough that a busy frame loop never lets it run dry, short
// enough that pause and volume answer at once. The picture follows the heard frames either way.
constexpr uint32_t kBufferedUs = 200000;
constexpr uint32_t kRefillUs = 20000;
constexpr int kRetryMilliseconds = 1000;
constexpr int kVolumeStep = 5;

// A steady clock, so that a change of the system's wall time cannot move the extrapolated playing
// position.
int64_t steadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// titles_ takes its size from playlist_, not from the parameter, which has been moved from by
// then; this relies on playlist_ being declared before titles_.
FilePlayer::FilePlayer(std::vector<std::string> playlist, Report report)
    : playlist_(std::move(playlist)), titles_(playlist_.size()), report_(std::move(report)), ring_(1 << 17) {
  // With nothing to play, finished() holds from the beginning, and start() makes no thread.
  if (playlist_.empty()) position_ = -1;
}

// Joins the thread first: destroying a std::thread that is still joinable ends the program.
FilePlayer::~FilePlayer() { stop(); }

// Does nothing while a thread exists. After stop() has joined it, a new call begins again at entry
// 0, because run() keeps its index in a local variable.
void FilePlayer::start() {
  if (thread_.joinable() || playlist_.empty()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void FilePlayer::stop() {
  // Set before the signal, so that the woken player thread finds it when it tests its wait
  // condition again.
  stopping_ = true;
  signal();
  if (thread_.joinable()) thread_.join();
}

void FilePlayer::signal() {
  // The loop exists for the whole life of the player thread's connection; commands between
  // connections only leave their request for the next one.
  std::lock_guard lock(loopMutex_);
  if (loop_) {
    pa_threaded_mainloop_lock(loop_);
    pa_threaded_mainloop_signal(loop_, 0);
    pa_threaded_mainloop_unlock(loop_);
  }
}

void FilePlayer::previous() {
  request_ = Request::kPrevious;
  signal();
}

// Ignored after the end, whereas previous() is accepted there and makes run() play the last entry.
void FilePlayer::next() {
  if (finished()) return;
  request_ = Request::kNext;
  signal();
}

void FilePlayer::togglePause() {
  if (finished()) {
    request_ = Request::kRestart;
  } else {
    paused_ = !paused_;
  }
  signal();
}

void FilePlayer::volumeUp() {
  volume_ = std::min(100, volume_ + kVolumeStep);
  applyVolume();
}

void FilePlayer::volumeDown() {
  volume_ = std::max(0, volume_ - kVolumeStep);
  applyVolume();
}

// Changes the volume of the running stream only. Without a ready stream the new value just stays
// in volume_, and openStream() applies it when it connects the next one.
void FilePlayer::applyVolume() {
  std::lock_guard lock(loopMutex_);
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
    pa_cvolume volume;
    // Multiplied before dividing, since this is integer arithmetic: at 85 %, 65536 * 85 / 100
    // gives 55705, while volume_ / 100 alone would give 0 for anything below 100.
    pa_cvolume_set(&volume, pa_stream_get_sample_spec(stream_)->channels, pa_volume_t(PA_VOLUME_NORM * volume_ / 100));
    if (pa_operation* o = pa_context_set_sink_input_volume(context_, pa_stream_get_index(stream_), &volume, nullptr, nullptr))
      pa_operation_unref(o);
  }
  pa_threaded_mainloop_unlock(loop_);
}

std::string FilePlayer::file(int index) const {
  return index >= 0 && index < size() ? playlist_[size_t(index)] : std::string();
}

// An entry is opened here at most until its title is known; the result is cached in titles_. A
// file that does not open gets a title made from its path and empty tags. titleMutex_ is held
// while the file is opened, so openSong() may wait here before storing its own title.
std::string FilePlayer::title(int index) const {
  if (index < 0 || index >= size()) return {};
  std::lock_guard lock(titleMutex_);
  std::string& title = titles_[size_t(index)];
  // Entries not played yet are opened for their tags when asked about.
  if (title.empty()) {
    std::unique_ptr<sound::AudioFile> song = sound::AudioFile::open(playlist_[size_t(index)]);
    title = sound::displayTitle(playlist_[size_t(index)], song ? song->tags() : sound::SongTags{});
  }
  return title;
}

std::string FilePlayer::status() const {
  std::lock_guard lock(statusMutex_);
  return status_;
}

// An unchanged status is not reported again, so a server that stays away gives one line rather
// than one for each retry. The report is made after statusMutex_ is released, which lets the
// callback call status().
void FilePlayer::setStatus(const std::string& status) {
  {
    std::lock_guard lock(statusMutex_);
    if (status == status_) return;
    status_ = status;
  }
  if (!status.empty()) report(status);
}

void FilePlayer::report(const std::string& line) {
  if (report_) report_(line);
}

// Adds the time passed since the last clock reading to the played time, then converts to frames.
// With 2000000 µs played, read 10000 µs ago, at 44100 Hz: 2010000 * 44100 / 1000000 = 88641. The
// cap at ring_.written() keeps the extrapolation from running past the samples that exist.
int64_t FilePlayer::heardFrame() const {
  const sound::SampleFormat format = ring_.format();
  const int64_t us = clockPlayedUs_ + (steadyMicroseconds() - clockTakenUs_);
  return std::min(ring_.written(), us * format.sampleRate / 1000000);
}

void FilePlayer::fillRecord(sound::RecordFiller& filler, const sound::RecordBuffers& record) const {
  // paused_ is tested as well because playing_ changes only once the player thread has acted on
  // the pause.
  if (!playing_ || paused_) {
    sound::RecordFiller::fillSilence(record, ring_.format());
    return;
  }
  filler.fill(ring_, heardFrame(), record);
}

bool FilePlayer::connect() {
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  if (!loop) return false;
  {
    // loop_ is published under loopMutex_, since signal() and applyVolume() may look at it from
    // other threads at any moment.
    std::lock_guard lock(loopMutex_);
    loop_ = loop;
  }
  pa_threaded_mainloop_lock(loop_);
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Zarno");
  pa_context_set_state_callback(
      context_, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }, loop_);
  // Without autospawn a missing server shows up as a failed connection, which run() answers by
  // trying again later.
  bool ready = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 && pa_threaded_mainloop_start(loop_) >= 0;
  // The state callback signals the loop on each change. pa_threaded_mainloop_wait() releases the
  // lock while it sleeps, so the loop thread can make progress, and holds it again on return.
  while (ready) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) ready = false;
    else pa_threaded_mainloop_wait(loop_);
  }
  if (!ready) setStatus(std::string("cannot play sound: ") + pa_strerror(pa_context_errno(context_)));
  pa_threaded_mainloop_unlock(loop_);
  if (!ready) disconnect();
  return ready;
}

// Stream and context are released under the loop's lock. The lock must be given up before
// pa_threaded_mainloop_stop(), which waits for the loop thread to end. Freeing the loop and
// clearing loop_ happen under loopMutex_, so a command sees either a loop it can still lock or
// null.
void FilePlayer::disconnect() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  if (stream_) {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  std::lock_guard lock(loopMutex_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

// The outer loop runs once per connection, the inner one once per entry. index, direction and
// fromFrame live outside both, so a reconnection takes up the same entry where it was heard. An
// index of -1 stands for the end of the playlist.
void FilePlayer::run() {
  int index = 0;
  int direction = 1;     // of the last move, for passing over entries that cannot be played
  int64_t fromFrame = 0;  // where the entry starts: past 0 after a lost server
  while (!stopping_) {
    if (!connect()) {
      // Sleeps in 50 ms slices, 20 of them for the full second, so that stop() does not have to
      // wait out the whole delay.
      for (int waited = 0; waited < kRetryMilliseconds && !stopping_; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    setStatus("");
    while (!stopping_) {
      if (index < 0) {
        // The end of the playlist: wait for a command that plays again.
        pa_threaded_mainloop_lock(loop_);
        // The conditions are tested under the loop's lock, which signal() also takes after the
        // request is stored; a request therefore cannot slip in between the test and the wait.
        while (!stopping_ && request_ == Request::kNone && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
          pa_threaded_mainloop_wait(loop_);
        const bool good = PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
        pa_threaded_mainloop_unlock(loop_);
        if (!good) break;
        const Request request = request_.exchange(Request::kNone);
        if (request == Request::kRestart) index = 0, direction = 1;
        if (request == Request::kPrevious) index = size() - 1, direction = -1;
        fromFrame = 0;
        paused_ = false;
        continue;
      }
      Request request = Request::kNone;
      const Outcome outcome = playEntry(index, request, fromFrame);
      // Leaves index and fromFrame as they are: the break leads to disconnect() and a new
      // connection, which resumes this entry.
      if (outcome == Outcome::kServerLost) {
        setStatus(std::string("sound server lost: ") + pa_strerror(pa_context_errno(context_)));
        break;
      }
      fromFrame = 0;
      if (stopping_) break;
      switch (request) {
        case Request::kPrevious: index = std::max(0, index - 1), direction = -1; break;
        case Request::kRestart: index = 0, direction = 1; break;
        case Request::kNext: index += 1, direction = 1; break;
        // With entry 0 broken, previous from entry 1 tries 0 with direction -1; as 0 - 1 is below
        // 0, the direction turns to 1 and entry 1 plays again.
        case Request::kNone:
          // A song that ended leads on; a broken one is passed over the way the user went, and
          // forwards again from the first entry.
          if (outcome == Outcome::kPlayed || index + direction < 0) direction = 1;
          index += direction;
          break;
      }
      if (index >= size()) index = -1;
      if (index < 0) {
        position_ = -1;
        report("end of the playlist");
      }
    }
    disconnect();
  }
  playing_ = false;
}

// One entry as it plays: the song, the stream's format, and the decoded samples not yet written.
struct FilePlayer::Playback {
  std::unique_ptr<sound::AudioFile> song;
  pa_sample_spec sampleFormat{};
  size_t frameBytes = 0;
  // Interleaved floats: sizes and offsets here count samples, so a stereo frame takes two.
  std::vector<float> pending;
  size_t offset = 0;  // samples of `pending` already written
  bool ended = false;  // the song has no more samples
  bool corked = false;
};

bool FilePlayer::openSong(int index, Playback& playback) {
  const std::string& path = playlist_[size_t(index)];
  std::string error;
  playback.song = sound::AudioFile::open(path, &error);
  if (!playback.song) {
    report("cannot play " + error);
    return false;
  }
  {
    std::lock_guard lock(titleMutex_);
    titles_[size_t(index)] = sound::displayTitle(path, playback.song->tags());
  }
  const sound::SampleFormat format = playback.song->format();
  // The ring and the clock start from zero for each opening, also when a song resumes, so
  // heardFrame() counts from the resume point and not from the song's beginning.
  ring_.reset(format);
  clockPlayedUs_ = 0;
  clockTakenUs_ = steadyMicroseconds();
  position_ = index;
  playback.sampleFormat = {PA_SAMPLE_FLOAT32NE, uint32_t(format.sampleRate), uint8_t(format.channels)};
  if (!pa_sample_spec_valid(&playback.sampleFormat)) {
    report("cannot play " + path + ": the sound server does not take " + std::to_string(format.sampleRate) + " Hz");
    return false;
  }
  playback.frameBytes = pa_frame_size(&playback.sampleFormat);
  return true;
}

// On kNoStream stream_ is null and there is nothing to release; on kFailed the stream object
// exists, and playEntry() disconnects and frees it.
FilePlayer::StreamOpening FilePlayer::openStream(const Playback& playback) {
  const pa_sample_spec& sampleFormat = playback.sampleFormat;
  pa_threaded_mainloop_lock(loop_);
  stream_ = pa_stream_new(context_, "Zarno", &sampleFormat, nullptr);
  if (!stream_) {
    pa_threaded_mainloop_unlock(loop_);
    return StreamOpening::kNoStream;
  }
  auto wake = [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); };
  auto wakeWrite = [](pa_stream*, size_t, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); };
  pa_stream_set_state_callback(stream_, wake, loop_);
  pa_stream_set_write_callback(stream_, wakeWrite, loop_);
  pa_stream_set_latency_update_callback(stream_, wake, loop_);
  // Runs on the loop's thread, which is why underruns_ is atomic.
  pa_stream_set_underflow_callback(
      stream_, [](pa_stream*, void* self) { ++static_cast<FilePlayer*>(self)->underruns_; }, this);
  pa_buffer_attr attributes;
  attributes.maxlength = uint32_t(-1);
  // At 44100 Hz in stereo floats, 200 ms is 8820 frames of 8 bytes, or 70560 bytes, and the 20 ms
  // refill step is 7056 bytes. Fields set to uint32_t(-1) leave the choice to the server.
  attributes.tlength = uint32_t(pa_usec_to_bytes(kBufferedUs, &sampleFormat));
  attributes.prebuf = uint32_t(-1);
  attributes.minreq = uint32_t(pa_usec_to_bytes(kRefillUs, &sampleFormat));
  attributes.fragsize = uint32_t(-1);
  pa_cvolume volume;
  pa_cvolume_set(&volume, sampleFormat.channels, pa_volume_t(PA_VOLUME_NORM * volume_ / 100));
  const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
  bool good = pa_stream_connect_playback(stream_, nullptr, &attributes, flags, &volume, nullptr) >= 0;
  while (good && pa_stream_get_state(stream_) != PA_STREAM_READY) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) good = false;
    else pa_threaded_mainloop_wait(loop_);
  }
  pa_threaded_mainloop_unlock(loop_);
  return good ? StreamOpening::kReady : StreamOpening::kFailed;
}

void FilePlayer::skipTo(Playback& playback, int64_t fromFrame) {
  // Resuming after a lost server: the song decoded up to where it was heard, without playing.
  const size_t channels = size_t(std::max(int(playback.sampleFormat.channels), 1));
  for (int64_t skipped = 0; !playback.ended && skipped < fromFrame && !stopping_;) {
    playback.pending.clear();
    playback.ended = !playback.song->decode(playback.pending);
    const int64_t frames = int64_t(playback.pending.size() / channels);
    // The chunk that crosses the resume point is kept and entered part-way. For fromFrame 1000 and
    // chunks of 600 frames, the first is dropped, and the second starts at frame 400, sample 800
    // in stereo. A chunk ending exactly at the point is dropped whole.
    if (skipped + frames > fromFrame) {
      playback.offset = size_t(fromFrame - skipped) * channels;
      skipped = fromFrame;
    } else {
      skipped += frames;
      playback.pending.clear();
    }
  }
}

void FilePlayer::readClock() {
  // The call fails while the server has sent no timing yet; the previous reading then stays in
  // use.
  if (pa_usec_t played = 0; pa_stream_get_time(stream_, &played) >= 0) {
    clockPlayedUs_ = int64_t(played);
    clockTakenUs_ = steadyMicroseconds();
  }
}

bool FilePlayer::writeSong(Playback& playback) {
  bool good = true;
  while (good && !stopping_ && request_ == Request::kNone) {
    // Decoding is done without the loop's lock, so the loop thread keeps serving the connection
    // meanwhile.
    if (playback.offset >= playback.pending.size() && !playback.ended) {
      playback.pending.clear();
      playback.offset = 0;
      playback.ended = !playback.song->decode(playback.pending);
    }
    pa_threaded_mainloop_lock(loop_);
    good = PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
    // The server is asked only when the wanted state differs from the last one sent, and the reply
    // is not waited for.
    if (good && playback.corked != paused_) {
      playback.corked = paused_;
      if (pa_operation* o = pa_stream_cork(stream_, playback.corked ? 1 : 0, nullptr, nullptr)) pa_operation_unref(o);
    }
    if (good) readClock();
    playing_ = good && !playback.corked;
    const size_t writable = good ? pa_stream_writable_size(stream_) : 0;
    const bool unwritten = playback.offset < playback.pending.size();
    // Everything decoded has been handed over, so playEntry() can drain. The lock is released here
    // because the break passes over the unlock at the bottom.
    if (good && playback.ended && !unwritten) {
      pa_threaded_mainloop_unlock(loop_);
      break;
    }
    if (good && !playback.corked && writable >= playback.frameBytes && unwritten) {
      // Whole frames only: with 8-byte stereo frames and 1003 writable bytes, 1003 / 8 * 2 allows
      // 250 samples. The ring receives them before the stream does, so they are there for the
      // record by the time they can be heard.
      const size_t samples =
          std::min(writable / playback.frameBytes * playback.sampleFormat.channels, playback.pending.size() - playback.offset);
      ring_.write(std::span<const float>(playback.pending).subspan(playback.offset, samples));
      good = pa_stream_write(stream_, playback.pending.data() + playback.offset, samples * sizeof(float), nullptr, 0,
                             PA_SEEK_RELATIVE) >= 0;
      playback.offset += samples;
    } else if (good) {
      pa_threaded_mainloop_wait(loop_);
    }
    pa_threaded_mainloop_unlock(loop_);
  }
  return good;
}

void FilePlayer::drainStream() {
  // Under the loop's lock: the server plays what it holds before the next song starts.
  struct Drain {
    pa_threaded_mainloop* loop;
    bool done = false;
  } drained{loop_};
  pa_operation* drain = pa_stream_drain(
      stream_,
      [](pa_stream*, int, void* data) {
        auto* d = static_cast<Drain*>(data);
        d->done = true;
        pa_threaded_mainloop_signal(d->loop, 0);
      },
      &drained);
  // done tells the finished drain from other wake-ups, such as timing updates, which serve to
  // refresh the clock. A request or stop() ends the wait early, cutting off the rest of the song.
  while (drain && !drained.done && !stopping_ && request_ == Request::kNone && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
    readClock();
    pa_threaded_mainloop_wait(loop_);
  }
  if (drain) pa_operation_unref(drain);
}

FilePlayer::Outcome FilePlayer::playEntry(int index, Request& request, int64_t& fromFrame) {
  Playback playback;
  if (!openSong(index, playback)) return Outcome::kUnplayable;
  const StreamOpening opening = openStream(playback);
  if (opening == StreamOpening::kNoStream) return Outcome::kServerLost;
  bool good = opening == StreamOpening::kReady;
  if (good) {
    skipTo(playback, fromFrame);
    good = writeSong(playback);
  }
  pa_threaded_mainloop_lock(loop_);
  if (good && playback.ended && !stopping_ && request_ == Request::kNone) drainStream();
  // Looked at again because the server may have gone during the drain; the entry then counts as
  // interrupted and is resumed.
  good = good && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
  playing_ = false;
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  // Where the song was heard as the loss showed: the loss wakes this thread at once.
  const int64_t heard = heardFrame();
  pa_threaded_mainloop_unlock(loop_);
  // Taken and cleared in one step, so a request is carried out once. Moving to another entry also
  // lifts a pause.
  request = request_.exchange(Request::kNone);
  if (request != Request::kNone) paused_ = false;
  if (good) return Outcome::kPlayed;
  // Added, not assigned, because heard counts from this stream's start: a song resumed at frame
  // 441000 and heard for 88200 more resumes next at 529200.
  fromFrame += heard;
  return Outcome::kServerLost;
}

}  // namespace zarno::host
