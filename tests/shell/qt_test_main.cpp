// The tests of the plug-in's windows run with a QApplication on the offscreen platform, unless
// the environment names another, each process in a data directory of its own: CTest runs the
// tests of this program side by side, and every visualiser writes its settings when it ends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <QApplication>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string home = std::filesystem::temp_directory_path().string() + "/zarno-shell-tests.XXXXXX";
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
