#pragma once
// What the tests of the real programs share: a work directory, a data directory whose library
// holds only the test's benes, and waiting for a condition (a window, a picture, a sound).

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "library/bene_library.h"
#include "library/library_files.h"

namespace zarno::host::testing {

// A new directory in the system's temporary directory, named after `what`; empty on failure.
inline std::string makeTemporaryDirectory(const char* what) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/zarno-" + what + ".XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// Polls `condition` until it holds or `timeout` has passed; whether it held.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

struct NamedBene {
  std::string name;
  std::string text;
};

// A data directory whose library holds `benes` and nothing else (a tombstone for every built-in
// one, so the restart order has nothing else), made by "Tester"; its settings file puts the
// main window in the screen's corner with no tool window, no frame counter and no tips in front
// of what the tests look at, followed by the lines `settings`.
inline bool writeDataDirectory(const std::string& home, const std::vector<NamedBene>& benes,
                               const std::string& settings = "") {
  std::filesystem::create_directories(home);
  const char* old = std::getenv("ZARNO_HOME");
  const std::string saved = old != nullptr ? old : "";
  setenv("ZARNO_HOME", home.c_str(), 1);
  library::BeneLibrary lib;
  library::loadBeneLibrary(lib, home + "/zarno.zar");
  for (size_t i = 0; i < lib.count(); ++i) lib.deleteRecord(i, true);
  for (const NamedBene& bene : benes) {
    auto record = std::make_unique<library::BeneRecord>();
    record->setName(bene.name);
    record->setBene(bene.text);
    record->setCreator("Tester");
    lib.addRecord(record, true);
  }
  const bool written = library::writeLibraryFile(lib, false);
  if (old != nullptr) {
    setenv("ZARNO_HOME", saved.c_str(), 1);
  } else {
    unsetenv("ZARNO_HOME");
  }
  std::ofstream ini(home + "/plugin.ini");
  ini << "[Zarno]\nScreen_x=0\nScreen_y=0\nShowBeneInputWindow=0\nShowBeneBrowser=0\nDisplayFPS=0\nNeverShowTips=1\n" << settings;
  return written && ini.good();
}

}  // namespace zarno::host::testing
