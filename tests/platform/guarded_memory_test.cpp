#include "platform/guarded_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "platform/fault_guard.h"

namespace zarno::platform {
namespace {

uintptr_t pageSize() { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }

// Reads the byte at `address` under the guard: true when it could be read.
bool readable(const uint8_t* address) {
  FaultRecord fault;
  const bool read = runGuarded([](void* at) { static_cast<volatile const uint8_t*>(at)[0]; },
                               const_cast<uint8_t*>(address), fault);
  EXPECT_TRUE(read || fault.code == kAccessViolation);
  return read;
}

bool writable(uint8_t* address) {
  FaultRecord fault;
  return runGuarded([](void* at) { static_cast<volatile uint8_t*>(at)[0] = 0x5A; }, address, fault);
}

// Read from the maps file rather than probed with a system call on the address, which memory
// checkers report as a parameter pointing nowhere.
bool mapped(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uintptr_t start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &start, &end) == 2 && at >= start && at < end) return true;
  }
  return false;
}

TEST(GuardedBlock, TheBytesEndRightBeforeAnInaccessiblePage) {
  const size_t page = pageSize();
  for (size_t size : {size_t{1}, size_t{352}, page - 1, page, page + 1, 5 * page + 123}) {
    SCOPED_TRACE(size);
    GuardedBlock block = GuardedBlock::allocate(size);
    ASSERT_FALSE(block.empty());
    ASSERT_EQ(block.size(), size);
    uint8_t* data = block.data();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data + size) % page, 0u);
    EXPECT_TRUE(std::all_of(data, data + size, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(writable(data));
    EXPECT_TRUE(writable(data + size - 1));
    EXPECT_FALSE(readable(data + size));
    EXPECT_FALSE(writable(data + size));
    // In front: the rest of the first page is reachable, the page before it is not.
    const auto firstPage = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(data) & ~(page - 1));
    EXPECT_TRUE(readable(firstPage));
    EXPECT_FALSE(readable(firstPage - 1));
  }
}

TEST(GuardedBlock, AnEmptyBlockHasNoPagesAndAMovedBlockGivesThemBackOnce) {
  EXPECT_TRUE(GuardedBlock::allocate(0).empty());
  EXPECT_EQ(GuardedBlock::allocate(0).data(), nullptr);

  GuardedBlock first = GuardedBlock::allocate(100);
  uint8_t* data = first.data();
  GuardedBlock second = std::move(first);
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second.data(), data);
  second = GuardedBlock::allocate(10);
  EXPECT_FALSE(mapped(data)) << "the moved block's pages went with the assignment";
  uint8_t* other = second.data();
  { GuardedBlock gone = std::move(second); }
  EXPECT_FALSE(mapped(other));
}

TEST(GuardedBytes, ActsAsTheVectorItReplaces) {
  GuardedBytes bytes;
  EXPECT_TRUE(bytes.empty());
  bytes.assign(5, 0xAB);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), std::vector<uint8_t>(5, 0xAB));
  bytes = std::vector<uint8_t>{1, 2, 3};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), (std::vector<uint8_t>{1, 2, 3}));
  if (guardPagesEnabled()) {
    EXPECT_FALSE(readable(bytes.data() + 3));
  }
  bytes = std::vector<uint8_t>();
  EXPECT_TRUE(bytes.empty());
  // More than the process can map (a 64-bit one reserves 4 GiB lazily): the vector's failure,
  // not a crash.
  constexpr size_t kUnmappable = sizeof(size_t) == 8 ? size_t{1} << 62 : size_t{0xFFF00000};
  EXPECT_THROW(bytes.assign(kUnmappable, 0), std::bad_alloc);
}

// One build serves the program and its tests: the environment of a run decides. Each state is
// checked in a process of its own, since a run decides once.
TEST(GuardedBytes, TheEnvironmentTurnsGuardPagesOnOrOffForARun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* old = std::getenv("ZARNO_GUARD_PAGES");
  const std::string saved = old != nullptr ? old : "";
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "ZARNO_GUARD_PAGES=1" : "ZARNO_GUARD_PAGES=0");
    setenv("ZARNO_GUARD_PAGES", on ? "1" : "0", 1);
    // With guard pages the bytes end where a page ends; a vector's five bytes never do.
    EXPECT_EXIT(
        {
          GuardedBytes bytes;
          bytes.assign(5, 1);
          const bool endsAPage = (reinterpret_cast<uintptr_t>(bytes.data()) + bytes.size()) % pageSize() == 0;
          std::exit(guardPagesEnabled() == on && endsAPage == on ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  if (old != nullptr) {
    setenv("ZARNO_GUARD_PAGES", saved.c_str(), 1);
  } else {
    unsetenv("ZARNO_GUARD_PAGES");
  }
}

}  // namespace
}  // namespace zarno::platform
