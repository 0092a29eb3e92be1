// The tests of the plug-in's windows run with a QApplication on the offscreen platform, unless
// the environment names another. CTest starts one process per test, all with the same
// ZARNO_HOME: each process works in a data directory of its own below it, so tests that write
// the settings file never meet.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <QApplication>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (const char* home = std::getenv("ZARNO_HOME"); home != nullptr && *home != '\0') {
    ::mkdir(home, 0700);
    const std::string own = std::string(home) + "/process-" + std::to_string(::getpid());
    ::mkdir(own.c_str(), 0700);
    ::setenv("ZARNO_HOME", own.c_str(), 1);
  }
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
