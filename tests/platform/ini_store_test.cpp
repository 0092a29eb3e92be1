#include "platform/ini_store.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zarno::platform {
namespace {

namespace fs = std::filesystem;

// Each case runs in a fresh directory, which ZARNO_HOME names while it runs.
class IniStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(directory_.path().empty());
    root_ = directory_.path();
    zarnoHome_.set(root_);
    // Only the name is set here. A test that does not call write() starts with no file at all.
    path_ = root_ + "/plugin.ini";
  }


  void write(const std::string& bytes) const {
    // Truncating lets each row of a table replace the previous row's file. The stream closes on
    // return, so the bytes are in the file before a store opens it.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  // A missing file also gives an empty string, so tests that care about the difference ask
  // fs::exists().
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // The iteration order is unspecified. The callers expect a single name, so they need no sorting.
  std::vector<std::string> directoryEntries() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(root_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  testing::TemporaryDirectory directory_{"ini_store"};
  testing::EnvironmentVariable zarnoHome_{"ZARNO_HOME"};
  std::string root_;
  std::string path_;
};

TEST_F(IniStoreTest, IntegersAreReadLikeTheWindowsReader) {
  // Blanks are skipped, one sign is taken, and digits count up to the first other character:
  // "12abc" gives 12 and "0x10" stops at the x with 0. Text without leading digits gives 0 and not
  // the default. No row's text stands for 77, so that result can only be the default.
  struct Case {
    const char* value;  // text after "key=" in the file
    int expected;       // read with default 77
  } cases[] = {
      {"12", 12},
      {"   12  ", 12},
      {"\t9\t", 9},
      {"12abc", 12},
      {"1.5", 1},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"abc", 0},
      {"0x10", 0},
      {"- 5", 0},
      {"--5", 0},
      {"-", 0},
      {"", 77},  // an empty value counts as missing
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"4294967295", -1},  // modulo 2^32
      {"4294967296", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("value \"") + c.value + "\"");
    write(std::string("[Zarno]\nkey=") + c.value + "\n");
    IniStore store(path_);
    EXPECT_EQ(store.getInt("Zarno", "key", 77), c.expected);
  }
}

// One matching pair of enclosing quotes, double or single, is dropped, as the Windows reader
// drops it; a value that needs its own quotes is written with a further pair, so what is set
// reads back.
TEST_F(IniStoreTest, OnePairOfEnclosingQuotesIsNotPartOfTheValue) {
  struct Case {
    const char* value;  // text after "key=" in the file
    const char* text;
    int number;
  } cases[] = {
      {"\"host\"", "host", 0},       {"\"3\"", "3", 3},          {" \"a b\" ", "a b", 0},
      {"\"\"x\"\"", "\"x\"", 0},     {"\"open", "\"open", 0},    {"close\"", "close\"", 0},
      {"\"", "\"", 0},               {"a\"b\"c", "a\"b\"c", 0},
      {"\"\"\"\"\"\"\"\"", "\"\"\"\"\"\"", 0},  // eight quotes: only the outer pair goes
      {"'host'", "host", 0},         {"'-4'", "-4", -4},         {"''''", "''", 0},
      {"'mixed\"", "'mixed\"", 0},   {"\"mixed'", "\"mixed'", 0}, {"'", "'", 0},
      {"\"'x'\"", "'x'", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("value ") + c.value);
    write(std::string("[Zarno]\nkey=") + c.value + "\n");
    IniStore store(path_);
    EXPECT_EQ(store.getString("Zarno", "key", "-"), c.text);
    EXPECT_EQ(store.getInt("Zarno", "key", 77), c.number);
    ASSERT_TRUE(store.setString("Zarno", "copy", c.text) && store.flush());
    EXPECT_EQ(IniStore(path_).getString("Zarno", "copy", "-"), c.text);
  }
}

TEST_F(IniStoreTest, LookupIgnoresCaseAndBlanksAndTakesTheFirstMatch) {
  write(
      "top=1\n"
      "  [ zarno ]  \n"
      "  Speed =  fast lane  \n"
      "empty=\n"
      "speed=second\n"
      "; Hidden=3\n"
      "[Other]\n"
      "Only=4\n"
      "[ZARNO]\n"
      "Late=5\n");
  IniStore store(path_);
  EXPECT_EQ(store.getString("Zarno", "SPEED", "none"), "fast lane");
  // For getString an empty value is present and wins over the default, while getInt treats it as
  // missing.
  EXPECT_EQ(store.getString("Zarno", "empty", "none"), "");
  EXPECT_EQ(store.getString("Zarno", "Missing", "none"), "none");
  EXPECT_EQ(store.getInt("Zarno", "Hidden", 9), 9);  // a comment, not a key
  EXPECT_EQ(store.getInt("Zarno", "top", 9), 9);     // before any section
  EXPECT_EQ(store.getInt("Zarno", "Only", 9), 9);    // another section's key
  EXPECT_EQ(store.getInt("Zarno", "Late", 9), 9);    // only the first [Zarno] counts
  EXPECT_EQ(store.getInt("Missing", "Only", 9), 9);
  // The same key that was missed under Zarno is found here, so that miss came from the section and
  // not from an unreadable line.
  EXPECT_EQ(store.getInt("other", "only", 9), 4);
}

TEST_F(IniStoreTest, WritingKeepsEverythingElseInPlace) {
  const std::string original =
      "; written by hand\n"
      "[Other]\n"
      "Keep=this\n"
      "\n"
      "[zarno]\n"
      "# comment inside\n"
      "KALEIDOSCOPE = 0\n"
      "Unknown=stays\n"
      "\n"
      "[Last]\n"
      "Tail=1";
  write(original);
  IniStore store(path_);
  EXPECT_TRUE(store.setInt("Zarno", "Kaleidoscope", 1));
  EXPECT_TRUE(store.setInt("Zarno", "MutateRate", -3));
  EXPECT_TRUE(store.setString("New", "Name", "value with spaces"));
  EXPECT_TRUE(store.setInt("other", "Added", 7));
  EXPECT_EQ(read(), original) << "nothing is written before flush";
  EXPECT_TRUE(store.dirty());
  ASSERT_TRUE(store.flush());
  EXPECT_FALSE(store.dirty());
  // A changed key keeps its place and the file's spelling, but loses the blanks around "=". A new
  // key follows the last non-blank line of its section, so Added=7 lands before the empty line.
  // Tail=1 had no line ending and must get one before the blank line and [New] are appended, or
  // the texts would run together.
  EXPECT_EQ(read(),
            "; written by hand\n"
            "[Other]\n"
            "Keep=this\n"
            "Added=7\n"
            "\n"
            "[zarno]\n"
            "# comment inside\n"
            "KALEIDOSCOPE=1\n"
            "Unknown=stays\n"
            "MutateRate=-3\n"
            "\n"
            "[Last]\n"
            "Tail=1\n"
            "\n"
            "[New]\n"
            "Name=value with spaces\n");
  IniStore again(path_);
  EXPECT_EQ(again.getInt("Zarno", "MutateRate", 0), -3);
  EXPECT_EQ(again.getString("NEW", "name", ""), "value with spaces");
}

TEST_F(IniStoreTest, NewLinesFollowTheFilesLineEndings) {
  // The last line has no ending, so B=2 must first receive a \r\n before D=4 can follow it.
  write("\xEF\xBB\xBF[Zarno]\r\nA=1\r\n[Other]\r\nB=2");
  IniStore store(path_);
  EXPECT_EQ(store.getInt("Zarno", "A", 0), 1) << "a byte-order mark does not hide the first section";
  store.setInt("Zarno", "C", 3);
  store.setInt("Other", "D", 4);
  ASSERT_TRUE(store.flush());
  EXPECT_EQ(read(), "\xEF\xBB\xBF[Zarno]\r\nA=1\r\nC=3\r\n[Other]\r\nB=2\r\nD=4\r\n");
}

TEST_F(IniStoreTest, ChangesReachTheFileOnlyOnFlushAndOnlyWhenThereAreAny) {
  IniStore store(path_);
  // Flushing a store without changes succeeds, so the return value alone does not tell whether a
  // file was written.
  EXPECT_TRUE(store.flush());
  EXPECT_FALSE(fs::exists(path_)) << "no changes, no file";
  store.setInt("Zarno", "A", 1);
  EXPECT_FALSE(fs::exists(path_));
  ASSERT_TRUE(store.flush());
  EXPECT_EQ(read(), "[Zarno]\nA=1\n");
  store.setInt("Zarno", "A", 1);
  EXPECT_FALSE(store.dirty()) << "the same value is no change";
  store.setInt("Zarno", "A", 2);
  store.reload();
  EXPECT_FALSE(store.dirty());
  EXPECT_EQ(store.getInt("Zarno", "A", 0), 1) << "reload drops what was not flushed";
  EXPECT_EQ(directoryEntries(), std::vector<std::string>{"plugin.ini"}) << "no temporary file left";
}

TEST_F(IniStoreTest, NamesTheFormatCannotHoldAreRefusedAndValuesCannotAddLines) {
  IniStore store(path_);
  // Written out, these names would not read back as themselves: "a=b" would be key a, "[x" looks
  // like a section, ";x" and "#x" are comments, outer blanks are trimmed, and a line break splits
  // the entry.
  for (const char* key : {"", " Lead", "Trail ", "a=b", "[x", ";x", "#x", "a\nb"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(store.setInt("Zarno", key, 1));
  }
  EXPECT_FALSE(store.setInt("a]b", "key", 1));
  EXPECT_FALSE(store.setInt("", "key", 1));
  EXPECT_FALSE(store.dirty());

  EXPECT_TRUE(store.setString("Zarno", "Machine", "host\nInjected=1\n[Evil]"));
  // The length is given because a plain C string would end at the zero byte: 4 + 1 + 5 = 10.
  // Unlike a bad name, such a value is accepted and cut at the zero byte or line break.
  EXPECT_TRUE(store.setString("Zarno", "Nul", std::string("left\0right", 10)));
  ASSERT_TRUE(store.flush());
  IniStore again(path_);
  EXPECT_EQ(again.getString("Zarno", "Machine", ""), "host");
  EXPECT_EQ(again.getInt("Zarno", "Injected", -1), -1);
  EXPECT_EQ(again.getString("Zarno", "Nul", ""), "left");
}

TEST_F(IniStoreTest, HostileFilesAreReadAndKeptByteForByte) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"binary bytes", binary + binary},
      {"huge line", std::string(900 * 1024, 'x')},
      {"huge value", "[Other]\nkey=" + std::string(900 * 1024, '7') + "\n"},
      {"carriage returns only", "[Other]\rkey=1\r[More]\r"},
      {"broken lines", "[unclosed\n=no name\njust words\n[]\n]\n"},
      {"no trailing newline", "[Other]\nkey=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.bytes);
    IniStore store(path_);
    EXPECT_TRUE(store.problem().empty());
    EXPECT_EQ(store.getInt("Zarno", "key", 5), 5);
    store.setInt("Zarno", "key", 6);
    ASSERT_TRUE(store.flush());
    const std::string now = read();
    // [Zarno] is absent from these files, so it is added at the end and the old bytes must be an
    // exact prefix of the new file. This also holds where a line ending had to be added first.
    EXPECT_EQ(now.substr(0, c.bytes.size()), c.bytes);
    EXPECT_EQ(IniStore(path_).getInt("Zarno", "key", 5), 6);
  }
  // 921600 sevens, read modulo 2^32.
  uint32_t sevens = 0;
  // Unsigned arithmetic wraps by definition, where int would overflow. The tenth step is the first
  // to wrap: 7777777777 becomes 3482810481.
  for (int i = 0; i < 900 * 1024; ++i) sevens = sevens * 10 + 7;
  write("[Other]\nkey=" + std::string(900 * 1024, '7') + "\n");
  EXPECT_EQ(IniStore(path_).getInt("Other", "key", 0), static_cast<int>(sevens));
}

TEST_F(IniStoreTest, FilesItCannotReadAreNeverOverwritten) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer. An ASSERT inside one leaves
    // only the lambda; the loop goes on with the failure recorded.
    void (*make)(const std::string& path);
  } cases[] = {
      {"ten megabytes",
       [](const std::string& path) {
         // The file starts with a valid A=1, so the default of 9 read later shows that not even
         // the readable beginning was used.
         std::ofstream out(path, std::ios::binary);
         out << "[Zarno]\nA=1\n" << std::string(10 * 1024 * 1024, 'x');
       }},
      {"directory", [](const std::string& path) { fs::create_directory(path); }},
      {"named pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // The previous row's file, directory or pipe must go first, because the next make() needs the
    // name free. On the first row there is nothing to remove, which is no error.
    fs::remove_all(path_, ignored);
    c.make(path_);
    const auto kindBefore = fs::symlink_status(path_).type();
    // fs::file_size reports an error for a directory or a pipe, so only a regular file is
    // measured. Neither check opens the path, since opening a pipe for reading could wait forever
    // for a writer.
    const auto sizeBefore = fs::is_regular_file(path_) ? fs::file_size(path_) : 0;
    IniStore store(path_);
    EXPECT_FALSE(store.problem().empty());
    EXPECT_NE(store.problem().find(path_), std::string::npos) << "the message names the file";
    EXPECT_EQ(store.getInt("Zarno", "A", 9), 9);
    EXPECT_TRUE(store.setInt("Zarno", "A", 2));
    EXPECT_EQ(store.getInt("Zarno", "A", 9), 2) << "the session goes on in memory";
    // The refused flush protects content the store never read: writing its memory would replace
    // the file with little more than A=2.
    EXPECT_FALSE(store.flush());
    EXPECT_EQ(fs::symlink_status(path_).type(), kindBefore);
    if (fs::is_regular_file(path_)) {
      EXPECT_EQ(fs::file_size(path_), sizeBefore);
    }
  }
}

TEST_F(IniStoreTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  const std::string original = "[Zarno]\nA=1\n";
  write(original);
  IniStore store(path_);
  store.setString("Zarno", "Long", std::string(4096, 'v'));

  // A file-size limit makes the write itself fail, whoever runs the test.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered, so the old value can be restored without privileges. The
  // 4096-byte value cannot fit into 1024 bytes.
  small.rlim_cur = 1024;
  // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it turns into
  // an ordinary write error, so this has to come before the limit is set.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is only stored here and checked after the limit is lifted, because the limit
  // applies to every file the process writes, including a test report.
  const bool flushed = store.flush();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_FALSE(flushed);
  EXPECT_TRUE(store.dirty());
  EXPECT_EQ(read(), original);
  EXPECT_EQ(directoryEntries(), std::vector<std::string>{"plugin.ini"});
  EXPECT_TRUE(store.flush()) << "the changes are still there to write";
  EXPECT_EQ(IniStore(path_).getString("Zarno", "Long", "").size(), 4096u);
}

TEST_F(IniStoreTest, ReplacingKeepsTheFilesModeAndLink) {
  const std::string target = root_ + "/real.ini";
  {
    std::ofstream out(target);
    out << "[Zarno]\nA=1\n";
  }
  // The mode is set explicitly, as the one from creation depends on the umask.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  fs::create_symlink(target, path_);
  IniStore store(path_);
  store.setInt("Zarno", "A", 2);
  ASSERT_TRUE(store.flush());
  // Renaming a new file over path_ itself would turn the link into a regular file and leave A=1 in
  // real.ini; this check and the next rule that out.
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(IniStore(target).getInt("Zarno", "A", 0), 2);
  struct stat status {};
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  // The mask removes the file-type bits that st_mode also carries.
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace zarno::platform
