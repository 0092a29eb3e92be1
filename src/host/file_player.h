#pragma once
// Playing the songs named on the command line: decoded with FFmpeg, played to the default output
// through PulseAudio on a thread of its own, and the frames being heard (the frames written less
// the stream's latency) handed to the record, so that the picture moves with what the user hears.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sound/sample_ring.h"
#include "sound/sound_record.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace zarno::host {

class FilePlayer {
 public:
  // Told (on the player thread) about what a user should see on standard error: a song that
  // cannot be played, a lost sound server, the end of the playlist.
  using Report = std::function<void(const std::string& line)>;

  explicit FilePlayer(std::vector<std::string> playlist, Report report = nullptr);
  ~FilePlayer();
  FilePlayer(const FilePlayer&) = delete;
  FilePlayer& operator=(const FilePlayer&) = delete;

  // Plays from the first entry.
  void start();
  void stop();

  // The transport commands. Previous from the first entry starts it again; next from the last
  // ends the playlist, as its natural end does; pause while stopped plays from the first entry.
  // Entries that cannot be played are passed over in the direction of the last move, so that
  // previous goes back past a broken file rather than onto the song after it.
  void previous();
  void togglePause();
  void next();
  // Steps of 5 %, kept from one song to the next.
  void volumeUp();
  void volumeDown();
  int volumePercent() const { return volume_; }

  // The record from the frames being heard now; silence while paused, between songs and after
  // the end.
  void fillRecord(sound::RecordFiller& filler, const sound::RecordBuffers& record) const;

  // The playlist answers: the current entry (-1 after the end), and the file and display title of
  // any entry ("" past the list).
  int position() const { return position_; }
  int size() const { return int(playlist_.size()); }
  std::string file(int index) const;
  std::string title(int index) const;
  bool paused() const { return paused_; }
  bool finished() const { return position_ < 0; }
  // Times the output ran dry while a song played.
  int underruns() const { return underruns_; }
  // Empty while playing works, else why not.
  std::string status() const;

 private:
  enum class Request { kNone, kPrevious, kNext, kRestart };

  void run();
  bool connect();
  void disconnect();
  enum class Outcome { kPlayed, kUnplayable, kServerLost };
  // Plays one entry from frame `fromFrame` to its end or until a request arrives. When the
  // server is lost, `fromFrame` becomes the frame being heard then, where the song resumes.
  Outcome playEntry(int index, Request& request, int64_t& fromFrame);
  // The steps of an entry: its song opened (false: it cannot be played, and was reported), the
  // stream made and connected, the song decoded up to a resume point, its samples written while
  // nothing is asked of the player (false: the stream or the server failed), and the stream
  // drained at the song's end.
  struct Playback;
  enum class StreamOpening { kNoStream, kFailed, kReady };
  bool openSong(int index, Playback& playback);
  StreamOpening openStream(const Playback& playback);
  void skipTo(Playback& playback, int64_t fromFrame);
  bool writeSong(Playback& playback);
  void drainStream();
  // The stream's played time, under the loop's lock.
  void readClock();
  void signal();
  void setStatus(const std::string& status);
  void report(const std::string& line);
  void applyVolume();
  // The frame of the current song being heard now.
  int64_t heardFrame() const;

  std::vector<std::string> playlist_;
  mutable std::vector<std::string> titles_;  // filled as songs are opened, under titleMutex_
  mutable std::mutex titleMutex_;
  Report report_;
  sound::SampleRing ring_;
  std::thread thread_;

  // Guards loop_ itself, for the commands that reach into the running connection.
  mutable std::mutex loopMutex_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;  // under the loop's lock

  std::atomic<bool> stopping_{false};
  std::atomic<Request> request_{Request::kNone};
  std::atomic<bool> paused_{false};
  std::atomic<int> position_{0};
  std::atomic<int> volume_{100};
  std::atomic<int> underruns_{0};
  std::atomic<bool> playing_{false};  // a stream is running and not corked
  // The stream's clock as last read on the player thread: its played time in microseconds at a
  // steady-clock moment, from which the reader extrapolates.
  std::atomic<int64_t> clockPlayedUs_{0};
  std::atomic<int64_t> clockTakenUs_{0};
  mutable std::mutex statusMutex_;
  std::string status_;
};

}  // namespace zarno::host
