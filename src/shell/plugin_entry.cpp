// The plug-in's entry: the header and module records a host reaches through winampVisGetHeader,
// the one process-wide visualiser, and the four entry points that forward to it. This is the
// only file whose symbol libzarno2.so exports.
//
// Qt inside a plug-in: a host that runs a QApplication (the standalone host) shares it. A host
// that knows nothing of Qt gets an application object of the plug-in's own, made in Init, given
// its pending events at the start of every Render (the host has no Qt event loop) and ended in
// Quit.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>

#include "platform/display_check.h"
#include "plugin_api/winamp_vis.h"
#include "shell/visualizer.h"
#include "ui/dialog_commands.h"
#include "language/random_generator.h"
#include "visual/run_seed.h"

namespace {

using zarno::shell::Visualizer;

void config(winampVisModule* module);
int init(winampVisModule* module);
int render(winampVisModule* module);
void quit(winampVisModule* module);
winampVisModule* getModule(int index);

char kHeaderDescription[] = "Zarno for WinAmp v3.0";
char kModuleDescription[] = "Zarno";

winampVisModule theModule = {
    kModuleDescription,
    nullptr,  // hwndParent
    nullptr,  // hDllInstance
    0,        // sRate
    0,        // nCh
    50,       // latencyMs
    0,        // delayMs
    2,        // spectrumNch
    2,        // waveformNch
    {},       // spectrumData
    {},       // waveformData
    config,
    init,
    render,
    quit,
    nullptr,  // userData
};

winampVisHeader theHeader = {ZARNO_VIS_HEADER_VERSION, kHeaderDescription, getModule};

Visualizer& visualizer() {
  static Visualizer instance;
  return instance;
}

// The application object the plug-in made itself, for a host without Qt.
std::unique_ptr<QApplication> ownApplication;
int applicationArgc = 1;
char applicationName[] = "zarno2";
char* applicationArgv[] = {applicationName, nullptr};

// Qt needs a display; without one it would abort the host, so the plug-in refuses to start.
bool ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  std::string why;
  if (!zarno::platform::displayReachable(why)) {
    std::fprintf(stderr, "Zarno: cannot show the visualiser: %s\n", why.c_str());
    return false;
  }
  ownApplication = std::make_unique<QApplication>(applicationArgc, applicationArgv);
  ownApplication->setQuitOnLastWindowClosed(false);
  return true;
}

winampVisModule* getModule(int index) { return index == 0 ? &theModule : nullptr; }

void config(winampVisModule* module) {
  visualizer().bind(module);
  const bool own = QCoreApplication::instance() == nullptr;
  if (!ensureApplication()) return;
  zarno::ui::showAbout(visualizer().core(), visualizer().dialogs());
  if (own) ownApplication.reset();
}

int init(winampVisModule* module) {
  if (!ensureApplication()) return 1;
  visualizer().bind(module);
  zarno::language::seedAllThreads(zarno::visual::runSeed());
  return visualizer().createMainWindow(zarno::shell::kProductName);
}

int render(winampVisModule*) {
  if (ownApplication != nullptr) QCoreApplication::processEvents();
  visualizer().renderFrame();
  return 0;
}

void quit(winampVisModule*) {
  visualizer().shutdown();
  if (ownApplication != nullptr) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ownApplication.reset();
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) winampVisHeader* winampVisGetHeader(void) { return &theHeader; }
