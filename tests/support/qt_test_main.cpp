// GoogleTest over real widgets (the shell's and the user interface's tests): one QApplication for
// the whole run, on the offscreen platform unless the environment names another, each process in
// a data directory of its own: CTest runs the tests of a program side by side, and visualisers,
// dialogs and the browser write their settings and libraries there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <QApplication>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string home = std::filesystem::temp_directory_path().string() + "/zarno-qt-tests.XXXXXX";
  if (mkdtemp(home.data()) == nullptr) return 2;
  setenv("ZARNO_HOME", home.c_str(), 1);
  int status = 0;
  {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  std::filesystem::remove_all(home);
  return status;
}
