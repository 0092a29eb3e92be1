#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/message_sink.h"

namespace zarno::platform {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path().string() + "/zarno-atomic.XXXXXX";
    // mkdtemp() overwrites the six X's in place, so it needs a writable buffer, and dir_ takes the
    // name only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the tear-down.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  // The unnamed stream is destroyed at the end of the statement, so the bytes are flushed and the
  // file closed before write() returns.
  void write(const char* name, const std::string& bytes) const { std::ofstream(path(name), std::ios::binary) << bytes; }
  std::string read(const std::string& file) const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every name in the directory, hidden ones included.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) found.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes the result comparable with a fixed list.
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string dir_;
};

TEST_F(AtomicFileTest, TheTargetChangesOnlyAtCommit) {
  write("a.txt", "old");
  // A mode that a newly created file would not normally get, so a default mode on the replacement
  // would show.
  chmod(path("a.txt").c_str(), 0640);
  {
    AtomicFile file;
    ASSERT_TRUE(file.open(path("a.txt"))) << file.error();
    ASSERT_TRUE(file.write(std::string_view("new ")));
    ASSERT_TRUE(file.write(std::string_view("bytes")));
    EXPECT_EQ(read(path("a.txt")), "old");
    EXPECT_EQ(names().size(), 2u) << "the temporary file lies beside the target";
    ASSERT_TRUE(file.commit()) << file.error();
  }
  EXPECT_EQ(read(path("a.txt")), "new bytes");
  EXPECT_EQ(fs::status(path("a.txt")).permissions() & fs::perms::all, fs::perms(0640)) << "the mode is kept";
  EXPECT_EQ(names(), std::vector<std::string>{"a.txt"});

  // Abandoned, or dropped without a commit: the earlier file and nothing else.
  for (const bool explicitly : {true, false}) {
    // The object dies at the end of each pass; in the second pass its destructor alone has to
    // clean up.
    AtomicFile file;
    ASSERT_TRUE(file.open(path("a.txt")));
    ASSERT_TRUE(file.write(std::string_view("lost")));
    if (explicitly) file.abandon();
  }
  EXPECT_EQ(read(path("a.txt")), "new bytes");
  EXPECT_EQ(names(), std::vector<std::string>{"a.txt"});

  // A link stays a link; the file it leads to is replaced.
  fs::create_directory(path("real"));
  write("real/b.txt", "old");
  fs::create_symlink(path("real/b.txt"), path("b.txt"));
  ASSERT_TRUE(replaceFileContents(path("b.txt"), "linked", InPlaceFallback::Refused));
  // A rename over the link's own name would have left a regular file here.
  EXPECT_TRUE(fs::is_symlink(path("b.txt")));
  EXPECT_EQ(read(path("real/b.txt")), "linked");
}

TEST_F(AtomicFileTest, FailuresGiveTheSystemsReason) {
  struct Case {
    std::string target;
    const char* error;
  };
  fs::create_directory(path("folder"));
  const Case cases[] = {
      {path("missing/x"), "\" cannot be created: No such file or directory"},
      {path("folder"), "\" cannot be created: Is a directory"},
  };
  for (const Case& c : cases) {
    AtomicFile file;
    EXPECT_FALSE(file.open(c.target));
    // The path goes between the two halves, giving: The file "<dir>/missing/x" cannot be created:
    // No such file or directory.
    EXPECT_EQ(file.error(), "The file \"" + c.target + c.error);
  }
  // Devices are written directly: nothing to keep, nothing to rename over.
  if (fs::exists("/dev/full")) {
    AtomicFile full;
    ASSERT_TRUE(full.open("/dev/full"));
    EXPECT_FALSE(full.write(std::string_view("x")));
    EXPECT_EQ(full.error(), "Writing the file \"/dev/full\" failed: No space left on device");
    EXPECT_EQ(full.reason(), "No space left on device");
  }
  std::string reason;
  EXPECT_TRUE(replaceFileContents("/dev/null", "gone", InPlaceFallback::Refused, &reason)) << reason;
  // Still a device: a rename over it would have left a regular file under this name.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// An interrupt or exit() halfway removes the temporary files; the signal still ends the process.
TEST_F(AtomicFileTest, AnInterruptedProcessLeavesTheEarlierFileAndNoTemporary) {
  write("c.txt", "old");
  for (const int how : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, 0}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A signal ignored when the process started stays ignored (a background job ignores
      // SIGINT, nohup SIGHUP), so the child starts from the default whatever ran the test.
      if (how != 0) signal(how, SIG_DFL);
      removeTemporaryFilesOnInterrupt();
      AtomicFile file;
      if (!file.open(path("c.txt")) || !file.write(std::string_view("half"))) _exit(3);
      if (how == 0) std::exit(4);
      raise(how);
      _exit(5);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (how == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == how) << how;
    }
    EXPECT_EQ(read(path("c.txt")), "old") << how;
    EXPECT_EQ(names(), std::vector<std::string>{"c.txt"}) << how;
  }
}

// kill -9 runs no cleanup: the next file of that name removes what such a process left, and
// nothing that a live writer may still need.
TEST_F(AtomicFileTest, TemporariesOfProcessesThatAreGoneAreRemovedByTheNextFileOfTheirName) {
  std::ifstream maximum("/proc/sys/kernel/pid_max");
  long long pidMax = 0;
  maximum >> pidMax;
  ASSERT_GT(pidMax, 1);
  const std::string gone = std::to_string(pidMax);  // never a process: ids stay below pid_max
  const std::string mine = std::to_string(::getpid());
  const std::vector<std::string> kept = {
      ".out.gif.~" + mine + ".7",   // this process's own
      ".out.gif.~1.0",              // a live process
      ".out.gif.~" + gone + ".1",   // locked: a writer whose process this one cannot see
      ".other.gif.~" + gone + ".0",  // another file's
      "out.gif.~" + gone + ".0",    // not a temporary of ours
      ".out.gif.~" + gone + ".x",
  };
  for (const std::string& name : kept) write(name.c_str(), "in use");
  write((".out.gif.~" + gone + ".0").c_str(), std::string(100000, 'x'));
  const int held = ::open(path((".out.gif.~" + gone + ".1").c_str()).c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  AtomicFile file;
  ASSERT_TRUE(file.open(path("out.gif")));
  ASSERT_TRUE(file.write(std::string_view("GIF89a")));
  ASSERT_TRUE(file.commit());
  ::close(held);
  std::vector<std::string> expected = kept;
  expected.push_back("out.gif");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
}

// Our own writers go past 2 GiB in the 32-bit build too.
TEST_F(AtomicFileTest, FilesAreOpenedForSizesPast2GiB) {
  static_assert(sizeof(off_t) == 8);
  AtomicFile file;
  ASSERT_TRUE(file.open(path("large.raw")));
  bool found = false;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string() != file.writtenPath()) continue;
    const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFL);
    constexpr int kLargeFile = 0100000;  // the kernel's O_LARGEFILE on x86
    EXPECT_NE(flags & kLargeFile, 0);
    found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(AtomicFileTest, AFailedSaveIsReportedOnceUntilOneSucceeds) {
  std::vector<std::string> messages;
  const MessageSink previous = setMessageSink([&](std::string_view text) { messages.emplace_back(text); });
  const std::string file = path("plugin.ini");
  reportSaveFailure("the settings", file, "Permission denied");
  reportSaveFailure("the settings", file, "Permission denied");
  EXPECT_EQ(messages, std::vector<std::string>{"Zarno could not save the settings to \"" + file + "\": Permission denied."});
  // A success for this path rearms the report, so the next failure is the second message, not the
  // third.
  reportSaveSuccess(file);
  reportSaveFailure("the settings", file, "No space left on device");
  // The sink refers to the local vector, so it is put back before the assertion below can leave
  // the test.
  setMessageSink(previous);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[1].find("No space left on device"), std::string::npos);
}

}  // namespace
}  // namespace zarno::platform
