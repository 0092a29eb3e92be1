#pragma once
// The standalone host's sound: which source feeds the module record (the desktop's output by
// default, the songs named on the command line, or nothing), and the answers to the plug-in's
// playlist questions and transport commands that go with it. The plug-in never knows which
// source is in use; it only sees a record filled before each frame and a host that answers.

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/file_player.h"
#include "host/mpris_client.h"
#include "host/pulse_capture.h"
#include "platform/ini_store.h"
#include "plugin_api/winamp_vis.h"
#include "sound/sound_record.h"

namespace zarno::host {

// The settings key, in the section of the plug-in's settings file, that keeps the chosen source
// by name ("none" for silence, empty for the default monitor).
inline constexpr const char* kAudioSourceKey = "AudioSource";
inline constexpr const char* kNoAudio = "none";

// What the command line says about sound. `arguments` keeps everything else, in order, for Qt.
struct AudioOptions {
  std::optional<std::string> source;  // --audio SOURCE ("default" is the default monitor)
  bool listDevices = false;           // --list-audio-devices
  std::vector<std::string> songs;     // FILE|FOLDER arguments
  std::vector<std::string> arguments;
};

// Picks the sound options out of `argv` (the program name first). Nothing, with the message in
// `error`, for --audio without a source.
std::optional<AudioOptions> parseAudioOptions(const std::vector<std::string>& argv, std::string* error);

// The source to record from: the one --audio names (kept in `settings` for the next start, and
// "default" kept as empty), else the one kept, else empty for the default monitor. A name that
// is not among the server's `available` sources (when they are known) is refused: nothing is
// returned, `problem` says so and lists the names there are, and the kept choice stays.
std::optional<std::string> chooseAudioSource(const std::optional<std::string>& requested, platform::IniStore& settings,
                                             const std::vector<AudioSource>* available = nullptr,
                                             std::string* problem = nullptr);

// Prints the sources for --list-audio-devices (monitors first, name and description); the exit
// status.
int listAudioDevices(std::FILE* out, std::FILE* errors);

class HostAudio {
 public:
  // The version this host reports while it can answer playlist questions: above those from
  // which the plug-in asks about the playlist.
  static constexpr intptr_t kPlaylistVersion = 0x2900;
  static_assert(kPlaylistVersion > ZARNO_PLAYLIST_FILE_VERSION && kPlaylistVersion > ZARNO_PLAYLIST_TITLE_VERSION);

  enum class Mode { kCapture, kFiles, kSilence };

  // Told of every state change a user should see, as one line (on any thread).
  using Report = std::function<void(const std::string& line)>;

  // `source` is the source to record from (empty: the default monitor; "none": silence) and is
  // ignored when `songs` (already a playlist) is not empty. `bus` is where media players are
  // looked for.
  HostAudio(const std::string& source, std::vector<std::string> songs, Report report,
            QDBusConnection bus = QDBusConnection::sessionBus());
  ~HostAudio();

  Mode mode() const { return mode_; }
  void start();

  // Before each Render: the record's waveform, spectrum, nCh and sRate.
  void fillRecord(const sound::RecordBuffers& record);

  // The answer to a WM_USER question (lParam selects it). Text answers point into this object
  // and stay valid until the next question.
  intptr_t answer(uintptr_t wParam, intptr_t lParam);
  // A WM_COMMAND transport id.
  void command(uint32_t id);

  // Empty while the sound flows, else a short reason for the window title.
  std::string status() const;

  FilePlayer* player() { return player_.get(); }
  PulseCapture* capture() { return capture_.get(); }
  MprisClient* mpris() { return mpris_.get(); }

 private:
  intptr_t text(std::string value);

  Mode mode_;
  Report report_;
  std::unique_ptr<PulseCapture> capture_;
  std::unique_ptr<FilePlayer> player_;
  std::unique_ptr<MprisClient> mpris_;
  QTimer mprisPoll_;
  sound::RecordFiller filler_;
  std::string answer_;
};

}  // namespace zarno::host
