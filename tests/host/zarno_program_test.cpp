// zarno as a command: its options, and the failures it reports before it shows anything.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <string>

#include "private_servers.h"
#include "x_session.h"

namespace zarno::host::testing {
namespace {

using namespace std::chrono_literals;

// The status stays empty when the program could not be started. An empty optional equals no
// number, so each status check then fails instead of passing by chance.
struct Result {
  std::optional<int> status;
  std::string output;
};

Result runZarno(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment) {
  // The process id keeps test processes that run side by side apart. Within one process the name
  // is the same for each call, so runs must follow one another.
  const std::string log = std::filesystem::temp_directory_path().string() + "/zarno-program-" +
                          std::to_string(::getpid()) + ".log";
  // A log left under this name must not be taken for the output of this run.
  std::filesystem::remove(log);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess child;
  Result result;
  if (child.start(argv, environment, log)) result.status = child.wait(30s);
  // Reading starts only after the wait, so the output of a program that has ended is complete.
  std::ifstream in(log);
  result.output.assign(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(log);
  return result;
}

TEST(ZarnoProgram, HelpAndVersionNeedNoDisplay) {
  // With the display variables empty, status 0 shows that these options are answered without a
  // display.
  const Result help = runZarno(ZARNO_PATH, {"--help"}, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: zarno"), std::string::npos);
  EXPECT_NE(help.output.find("zarno-render"), std::string::npos);
  // The keys the key table gives the host's volume.
  EXPECT_NE(help.output.find("Up and Down change the volume"), std::string::npos) << help.output;
  const Result version = runZarno(ZARNO_PATH, {"--version"}, {"DISPLAY="});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "zarno 3.0\n");
  const Result unknown = runZarno(ZARNO_PATH, {"--frobnicate"}, {});
  EXPECT_EQ(unknown.status, 2);
}

TEST(ZarnoProgram, WithoutADisplayItSaysSoInOneLineAndNamesZarnoRender) {
  const Result result = runZarno(ZARNO_PATH, {}, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output,
            "zarno: no display (DISPLAY is not set); zarno-render renders benes without one (see zarno-render --help)\n");
  // Here a display is named but does not answer, so the message has to carry its name instead of
  // saying that DISPLAY is not set.
  const Result gone = runZarno(ZARNO_PATH, {}, {"DISPLAY=:4095", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
  EXPECT_EQ(gone.status, 2);
  EXPECT_NE(gone.output.find("cannot reach the display :4095"), std::string::npos) << gone.output;
}

TEST(ZarnoProgram, AMissingOrBrokenPluginEndsWithStatusOneAndTheReason) {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/zarno-lonely-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  // The copy stands alone in its directory. The offscreen platform below rules out a missing
  // display as the reason for the failure.
  std::filesystem::copy_file(ZARNO_PATH, dir + "/zarno", std::filesystem::copy_options::overwrite_existing);
  const std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "ZARNO_HOME=" + dir + "/home"};
  const Result missing = runZarno(dir + "/zarno", {}, env);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, "zarno: cannot load libzarno2.so: " + dir +
                                "/libzarno2.so: cannot open shared object file: No such file or directory\n");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // zarno starts.
  std::ofstream(dir + "/libzarno2.so") << "not a library";
  const Result broken = runZarno(dir + "/zarno", {}, env);
  EXPECT_EQ(broken.status, 1);
  // A search backwards from position 0 can only match at the start, so the result 0 means that the
  // output begins with this text.
  EXPECT_EQ(broken.output.rfind("zarno: cannot load libzarno2.so: ", 0), 0u) << broken.output;
  // The loader's own wording is left open here; only its length, one line, is fixed.
  EXPECT_EQ(std::count(broken.output.begin(), broken.output.end(), '\n'), 1) << broken.output;
  std::filesystem::remove_all(dir);
}

// A source the sound server does not have ends zarno before it opens a window, naming the ones
// it has, and the kept choice stays.
TEST(ZarnoProgram, AnAudioSourceThatDoesNotExistIsRefusedAndNotKept) {
  PrivateSoundServer server;
  ASSERT_TRUE(server.start());
  const std::string home = makeTemporaryDirectory("audio-choice");
  std::ofstream(home + "/plugin.ini") << "[Zarno]\nAudioSource=zarno_mic\n";
  const Result wrong = runZarno(ZARNO_PATH, {"--audio", "zarno_mice"}, {"ZARNO_HOME=" + home, "DISPLAY="});
  // A missing display also ends with status 2, so the message texts below are what tell the two
  // failures apart.
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.output.find("there is no sound source 'zarno_mice'"), std::string::npos) << wrong.output;
  EXPECT_NE(wrong.output.find("zarno_test.monitor"), std::string::npos) << wrong.output;
  std::ifstream ini(home + "/plugin.ini");
  const std::string kept((std::istreambuf_iterator<char>(ini)), {});
  EXPECT_NE(kept.find("AudioSource=zarno_mic"), std::string::npos) << kept;
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace zarno::host::testing
