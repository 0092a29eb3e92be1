// zarno: the standalone host. It loads the visualisation plug-in libzarno2.so from its own
// directory, fills the module record as a player would, and drives Init, Render and Quit: one
// frame per screen refresh while the event queue is idle, until the plug-in's main window goes.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>

#include "host/host_audio.h"
#include "host/host_window.h"
#include "host/plugin_library.h"
#include "host/title_status.h"
#include "platform/data_directory.h"
#include "platform/display_check.h"
#include "platform/ini_store.h"
#include "plugin_api/winamp_vis.h"
#include "sound/playlist.h"

namespace {

// The project's version (CMakeLists.txt), which the package carries too.
constexpr const char* kVersion = "zarno " ZARNO_VERSION;
constexpr const char* kUsage =
    "usage: zarno [--help] [--version] [--audio SOURCE] [--list-audio-devices] [FILE|FOLDER...]\n"
    "\n"
    "Opens the Zarno visualiser window: the current bene animates; a left click mutates it, the\n"
    "wheel undoes, the right button loads another saved bene, the middle button goes full screen.\n"
    "Settings and the bene library live in $ZARNO_HOME (default ~/.local/share/zarno).\n"
    "\n"
    "Sound: by default the picture follows whatever the desktop plays (the monitor of the default\n"
    "output, through PulseAudio or PipeWire), and song associations follow the desktop's media\n"
    "player (MPRIS). FILE and FOLDER arguments (folders in name order) are played instead; then\n"
    ", . / go to the previous song, the next song and pause, Up and Down change the volume.\n"
    "  --audio SOURCE        record from SOURCE (a name from --list-audio-devices, or default);\n"
    "                        none is silence. The choice is kept for the next start.\n"
    "  --list-audio-devices  list the sound sources, monitors of outputs first\n"
    "\n"
    "Without a display, zarno-render renders benes to GIF, AVI or BMP files.\n";

// What the module record tells the plug-in about the sound until a source says otherwise.
constexpr int kSampleRate = 110000;
constexpr int kChannels = 2;
constexpr double kFallbackRefreshHz = 60.0;

// Renders one frame per screen refresh, later when a frame takes longer: the timer waits out
// what is left of the period, so an idle visualiser sleeps between refreshes.
class FrameLoop {
 public:
  FrameLoop(winampVisModule* module, double refreshHz)
      : module_(module), periodNs_(static_cast<qint64>(1e9 / refreshHz)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { frame(); });
  }

  void start() {
    clock_.start();
    nextNs_ = periodNs_;
    timer_.start(0);
  }
  void stop() {
    stopped_ = true;
    timer_.stop();
  }
  // Runs before every Render: the sound source fills the record.
  std::function<void()> beforeRender;

 private:
  void frame() {
    if (stopped_) return;
    if (beforeRender) beforeRender();
    module_->Render(module_);
    const qint64 now = clock_.nsecsElapsed();
    if (nextNs_ < now) nextNs_ = now;  // behind: render again once the queue is idle
    const qint64 waitNs = nextNs_ - now;
    nextNs_ += periodNs_;
    timer_.start(static_cast<int>(waitNs / 1000000));
  }

  winampVisModule* module_;
  qint64 periodNs_;
  qint64 nextNs_ = 0;
  QTimer timer_;
  QElapsedTimer clock_;
  bool stopped_ = false;
};

double refreshRate() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double hz = screen != nullptr ? screen->refreshRate() : 0.0;
  return hz >= 1.0 && hz <= 1000.0 ? hz : kFallbackRefreshHz;
}

// What the command line asks for: the sound, and what is left for Qt (argv[0] and its options).
struct CommandLine {
  zarno::host::AudioOptions audio;
  std::vector<std::string> qtArguments;
};

// Reads the command line; an exit status instead when it was --help, --version or wrong.
std::variant<CommandLine, int> readCommandLine(int argc, char** argv) {
  std::string problem;
  std::optional<zarno::host::AudioOptions> audio =
      zarno::host::parseAudioOptions(std::vector<std::string>(argv, argv + argc), &problem);
  if (!audio) {
    std::fprintf(stderr, "zarno: %s\n\n%s", problem.c_str(), kUsage);
    return 2;
  }
  for (size_t i = 1; i < audio->arguments.size(); ++i) {
    const std::string_view arg = audio->arguments[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s\n", kVersion);
      return 0;
    }
    // Qt's own options (-platform, -display, ...) pass through to QApplication.
    if (arg.starts_with("--")) {
      std::fprintf(stderr, "zarno: unknown option '%s'\n\n%s", audio->arguments[i].c_str(), kUsage);
      return 2;
    }
  }
  std::vector<std::string> qtArguments = audio->arguments;
  return CommandLine{std::move(*audio), std::move(qtArguments)};
}

// The songs given on the command line (folders in name order); none when songs were given and
// none of them plays.
std::optional<std::vector<std::string>> songsToPlay(const std::vector<std::string>& given) {
  std::vector<std::string> problems;
  std::vector<std::string> songs = zarno::sound::buildPlaylist(given, &problems);
  for (const std::string& line : problems) std::fprintf(stderr, "zarno: %s\n", line.c_str());
  if (!given.empty() && songs.empty()) {
    std::fprintf(stderr, "zarno: nothing to play\n");
    return std::nullopt;
  }
  return songs;
}

// The sound source to record from: the one asked for (checked against the server's, when one
// answers), else the one kept in the settings.
std::optional<std::string> soundSource(const std::optional<std::string>& asked) {
  zarno::platform::IniStore settings(zarno::platform::dataFilePath("plugin.ini"));
  std::optional<std::vector<zarno::host::AudioSource>> available;
  if (asked && *asked != "default" && *asked != zarno::host::kNoAudio) available = zarno::host::listAudioSources(nullptr);
  std::string problem;
  std::optional<std::string> source =
      zarno::host::chooseAudioSource(asked, settings, available ? &*available : nullptr, &problem);
  if (!source) std::fprintf(stderr, "zarno: %s\n", problem.c_str());
  return source;
}

// Loads libzarno2.so: next to the program in the build tree, in lib/zarno/ beside bin/ where it
// is installed.
bool loadPlugin(zarno::host::PluginLibrary& plugin) {
  const std::string directory = zarno::host::programDirectory();
  std::string path = directory + "/" + zarno::host::PluginLibrary::kFileName;
  const std::string installed = directory + "/../lib/zarno/" + zarno::host::PluginLibrary::kFileName;
  struct stat info{};
  if (stat(path.c_str(), &info) != 0 && stat(installed.c_str(), &info) == 0) path = installed;
  if (plugin.load(path)) return true;
  std::fprintf(stderr, "zarno: cannot load %s: %s\n", zarno::host::PluginLibrary::kFileName, plugin.error().c_str());
  return false;
}

// Drives the plug-in until its main window goes: Init, then a frame per refresh with the sound
// filled in before each, then Quit. The exit status.
int runVisualiser(winampVisModule* module, void* library, CommandLine& commandLine, std::string source,
                  std::vector<std::string> songs) {
  std::vector<char*> qtArgv;
  for (std::string& arg : commandLine.qtArguments) qtArgv.push_back(arg.data());
  qtArgv.push_back(nullptr);
  int qtArgc = static_cast<int>(commandLine.qtArguments.size());
  QApplication application(qtArgc, qtArgv.data());
  QApplication::setApplicationName("zarno");
  QApplication::setQuitOnLastWindowClosed(false);

  // The sound: its lines go to standard error, its state into the window titles.
  zarno::host::HostAudio audio(source, std::move(songs), [](const std::string& line) {
    std::fprintf(stderr, "zarno: %s\n", line.c_str());
  });
  zarno::host::TitleStatus titleStatus;
  QTimer statusTimer;
  QObject::connect(&statusTimer, &QTimer::timeout,
                   [&] { titleStatus.setStatus(QString::fromStdString(audio.status())); });
  statusTimer.start(250);
  const zarno::sound::RecordBuffers record{module->waveformData, module->spectrumData, &module->nCh, &module->sRate};

  zarno::host::HostWindow hostWindow;
  hostWindow.onQuestion = [&audio](uintptr_t wParam, intptr_t lParam) { return audio.answer(wParam, lParam); };
  hostWindow.onCommand = [&audio](uint32_t id) { audio.command(id); };
  FrameLoop loop(module, refreshRate());
  loop.beforeRender = [&] { audio.fillRecord(record); };
  hostWindow.onQuit = [&loop](int exitCode) {
    loop.stop();
    QCoreApplication::exit(exitCode);
  };
  module->hwndParent = &hostWindow;
  module->hDllInstance = library;
  module->sRate = kSampleRate;
  module->nCh = kChannels;

  // As a player does, the results of Init and the first Render are not checked: a plug-in that
  // failed to open its window sends no quit notice, so the host ends on its own then.
  audio.start();
  const int initResult = module->Init(module);
  audio.fillRecord(record);
  module->Render(module);
  int exitCode = hostWindow.exitCode;
  if (initResult == 0 && !hostWindow.quitReceived) {
    loop.start();
    exitCode = QApplication::exec();
  }
  loop.stop();
  module->Quit(module);
  if (initResult != 0) return 1;
  return hostWindow.quitReceived ? hostWindow.exitCode : exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  std::variant<CommandLine, int> read = readCommandLine(argc, argv);
  if (const int* status = std::get_if<int>(&read)) return *status;
  CommandLine& commandLine = std::get<CommandLine>(read);
  if (commandLine.audio.listDevices) return zarno::host::listAudioDevices(stdout, stderr);
  std::optional<std::vector<std::string>> songs = songsToPlay(commandLine.audio.songs);
  if (!songs) return 2;
  std::optional<std::string> source = soundSource(commandLine.audio.source);
  if (!source) return 2;
  std::string why;
  if (!zarno::platform::displayReachable(why)) {
    std::fprintf(stderr, "zarno: %s; zarno-render renders benes without one (see zarno-render --help)\n",
                 why.c_str());
    return 2;
  }
  zarno::host::PluginLibrary plugin;
  if (!loadPlugin(plugin)) return 1;
  return runVisualiser(plugin.module(), plugin.handle(), commandLine, std::move(*source), std::move(*songs));
}
