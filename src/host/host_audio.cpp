/*
 * Turns the sound arguments into a choice of source and then serves that choice to the plug-in.
 * The HostAudio constructor fixes one of three modes: songs win over a source name, "none" gives
 * silence, and anything else records from the sound server while a media player is followed
 * alongside. Objects are built only for the chosen mode, so the later methods pick their path by
 * testing which pointer is set. Nothing plays or records until start(). Capture reports its state
 * from its own thread.
 */
#include "host/host_audio.h"

#include <algorithm>
#include <cstdio>

namespace zarno::host {
namespace {

constexpr int kMprisPollMs = 500;

}  // namespace

// Walks argv once, moving i on by hand where an option takes a value. For "zarno --audio none
// a.ogg -platform xcb" the source is "none", songs holds a.ogg, and arguments holds zarno,
// -platform and xcb. An unknown option is not refused here but left in arguments for the caller to
// judge.
std::optional<AudioOptions> parseAudioOptions(const std::vector<std::string>& argv, std::string* error) {
  AudioOptions options;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (i == 0) {
      options.arguments.push_back(arg);
    } else if (arg == "--audio" || arg.rfind("--audio=", 0) == 0) {
      // "--audio=none" loses its first 8 characters; a bare --audio takes the next argument and
      // steps i past it. A missing value and "--audio=" both end as an empty string, and so as the
      // same error.
      std::string source = arg == "--audio" ? (i + 1 < argv.size() ? argv[++i] : std::string()) : arg.substr(8);
      if (source.empty()) {
        if (error) *error = "--audio needs a source: a name from --list-audio-devices, default or none";
        return std::nullopt;
      }
      options.source = source;
    } else if (arg == "--list-audio-devices") {
      options.listDevices = true;
    } else if (arg == "--") {
      // Everything after "--" is a song, which lets a file name begin with '-'.
      for (++i; i < argv.size(); ++i) options.songs.push_back(argv[i]);
    } else if (!arg.empty() && arg[0] != '-') {
      options.songs.push_back(arg);
    } else {
      // Qt's own options (-platform NAME, -display NAME, ...) and their values pass through.
      options.arguments.push_back(arg);
      // The value has to be taken along here: left to the next turn, the xcb of "-platform xcb"
      // would land in songs.
      if ((arg == "-platform" || arg == "-display" || arg == "-style" || arg == "-qwindowgeometry") && i + 1 < argv.size())
        options.arguments.push_back(argv[++i]);
    }
  }
  return options;
}

std::optional<std::string> chooseAudioSource(const std::optional<std::string>& requested, platform::IniStore& settings,
                                             const std::vector<AudioSource>* available, std::string* problem) {
  // The kept name is returned without a look at `available`, so it may name a source that is
  // absent now; PulseCapture keeps retrying it.
  if (!requested) return settings.getString("Zarno", kAudioSourceKey, "");
  const std::string source = *requested == "default" ? std::string() : *requested;
  const auto named = [&](const AudioSource& s) { return s.name == source; };
  // A null list means no check at all. "default" has become empty by now and passes like "none",
  // as neither is a name in the server's list.
  if (available != nullptr && !source.empty() && source != kNoAudio &&
      std::none_of(available->begin(), available->end(), named)) {
    if (problem != nullptr) {
      *problem = "there is no sound source '" + source + "'; the sources are: default, none";
      for (const AudioSource& s : *available) *problem += ", " + s.name;
      *problem += " (see --list-audio-devices)";
    }
    return std::nullopt;
  }
  settings.setString("Zarno", kAudioSourceKey, source);
  settings.flush();
  return source;
}

int listAudioDevices(std::FILE* out, std::FILE* errors) {
  std::string error;
  const auto sources = listAudioSources(&error);
  if (!sources) {
    std::fprintf(errors, "zarno: no sound server: %s\n", error.c_str());
    return 1;
  }
  // The widest name is found first so that the descriptions line up in one column; the '*' in the
  // format takes an int, hence the cast.
  size_t width = 0;
  for (const AudioSource& s : *sources) width = std::max(width, s.name.size());
  for (const AudioSource& s : *sources) std::fprintf(out, "%-*s  %s\n", int(width), s.name.c_str(), s.description.c_str());
  return 0;
}

HostAudio::HostAudio(const std::string& source, std::vector<std::string> songs, Report report, QDBusConnection bus)
    : mode_(!songs.empty() ? Mode::kFiles : source == kNoAudio ? Mode::kSilence : Mode::kCapture), report_(std::move(report)) {
  auto line = [this](const std::string& text) {
    if (report_) report_(text);
  };
  if (mode_ == Mode::kFiles) {
    player_ = std::make_unique<FilePlayer>(std::move(songs), line);
  } else if (mode_ == Mode::kCapture) {
    // Runs on the capture thread. It can use capture_ because that thread begins only in start(),
    // after this assignment is done.
    capture_ = std::make_unique<PulseCapture>(source.empty() ? kDefaultMonitor : source, [line, this](const std::string& status) {
      line(status.empty() ? "sound: recording from " + capture_->source() : "sound: " + status + " (the picture goes on in silence)");
    });
    mpris_ = std::make_unique<MprisClient>(std::move(bus));
    mprisPoll_.setInterval(kMprisPollMs);
    QObject::connect(&mprisPoll_, &QTimer::timeout, [this] { mpris_->poll(); });
  }
}

// Members go in reverse order of declaration: the poll timer goes before the mpris_ it calls, and
// capture_ joins its thread while report_ still exists.
HostAudio::~HostAudio() = default;

void HostAudio::start() {
  if (player_) player_->start();
  if (capture_) capture_->start();
  if (mpris_) {
    // Polls at once, since the timer first fires only after a full interval.
    mpris_->poll();
    mprisPoll_.start();
  }
}

void HostAudio::fillRecord(const sound::RecordBuffers& record) {
  if (player_) {
    player_->fillRecord(filler_, record);
  } else if (capture_) {
    filler_.fillLatest(capture_->ring(), record);
  } else {
    sound::RecordFiller::fillSilence(record);
  }
}

intptr_t HostAudio::text(std::string value) {
  if (value.empty()) return 0;
  answer_ = std::move(value);
  return reinterpret_cast<intptr_t>(answer_.c_str());
}

intptr_t HostAudio::answer(uintptr_t wParam, intptr_t lParam) {
  // Silence has neither player_ nor mpris_. Returning here is what lets the cases below use mpris_
  // whenever player_ is null.
  if (mode_ == Mode::kSilence) return 0;
  const int index = int(wParam);
  switch (lParam) {
    case ZARNO_IPC_GETVERSION: return kPlaylistVersion;
    case ZARNO_IPC_GETLISTPOS: return player_ ? player_->position() : mpris_->position();
    case ZARNO_IPC_GETPLAYLISTFILE:
      if (player_) return text(player_->file(index));
      // Only the current track is known over MPRIS: at position 3, index 3 gets the file and index
      // 2 gets 0.
      return index == mpris_->position() ? text(mpris_->file()) : 0;
    case ZARNO_IPC_GETPLAYLISTTITLE:
      if (player_) return text(player_->title(index));
      return index == mpris_->position() ? text(mpris_->title()) : 0;
    default: return 0;
  }
}

void HostAudio::command(uint32_t id) {
  if (player_) {
    switch (id) {
      case ZARNO_COMMAND_PREVIOUS_TRACK: player_->previous(); break;
      case ZARNO_COMMAND_PAUSE: player_->togglePause(); break;
      case ZARNO_COMMAND_NEXT_TRACK: player_->next(); break;
      case ZARNO_COMMAND_VOLUME_UP: player_->volumeUp(); break;
      case ZARNO_COMMAND_VOLUME_DOWN: player_->volumeDown(); break;
      default: break;
    }
  } else if (mpris_) {
    switch (id) {
      case ZARNO_COMMAND_PREVIOUS_TRACK: mpris_->previous(); break;
      case ZARNO_COMMAND_PAUSE: mpris_->playPause(); break;
      case ZARNO_COMMAND_NEXT_TRACK: mpris_->next(); break;
      case ZARNO_COMMAND_VOLUME_UP: mpris_->volumeUp(); break;
      case ZARNO_COMMAND_VOLUME_DOWN: mpris_->volumeDown(); break;
      default: break;
    }
  }
}

std::string HostAudio::status() const {
  if (player_) return player_->status();
  // The title gets only this short form; the full reason has already gone out through report_.
  if (capture_) return capture_->status().empty() ? std::string() : "no sound";
  return {};
}

}  // namespace zarno::host
