#include "platform/code_arena.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_guard.h"

namespace zarno::platform {
namespace {

// The permissions ("rw-p", "r-xp", ...) of the mapping that holds `address`.
std::string permissionsAt(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0, end = 0;
    char permissions[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) == 3 && at >= start && at < end) {
      return permissions;
    }
  }
  return "";
}

// MOV EAX, value; RET.
CodeBlock returning(uint32_t value) {
  CodeBlock block = allocateCodeBlock(6);
  if (!block) return block;
  const uint8_t code[] = {0xB8, uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24), 0xC3};
  std::memcpy(block.base(), code, sizeof code);
  block.finishWriting();
  return block;
}

uint32_t call(const CodeBlock& block) { return reinterpret_cast<uint32_t (*)()>(block.base())(); }

TEST(CodeArenaTest, BlocksAreWritableUntilTheirSegmentIsSealedAndThenOnlyExecutable) {
  CodeBlock first = returning(7);
  CodeBlock second = returning(8);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first.base()) % kCodeBlockAlignment, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second.base()) % kCodeBlockAlignment, 0u);
  EXPECT_EQ(permissionsAt(first.base()), "rw-p");
  EXPECT_FALSE(first.executable());

  ASSERT_TRUE(first.makeExecutable());
  // One seal for the segment: the second block, written before it, runs as well.
  EXPECT_TRUE(second.executable());
  EXPECT_EQ(permissionsAt(first.base()), "r-xp");
  EXPECT_EQ(call(first), 7u);
  EXPECT_EQ(call(second), 8u);

  // New blocks go elsewhere, writable.
  CodeBlock third = returning(9);
  ASSERT_TRUE(third);
  EXPECT_EQ(permissionsAt(third.base()), "rw-p");
  ASSERT_TRUE(third.makeExecutable());
  EXPECT_EQ(call(third), 9u);
  EXPECT_EQ(call(first), 7u);
}

TEST(CodeArenaTest, ASealedBlockCannotBeWritten) {
  CodeBlock block = returning(1);
  ASSERT_TRUE(block.makeExecutable());
  FaultRecord fault;
  EXPECT_FALSE(runGuarded([](void* base) { *static_cast<volatile uint8_t*>(base) = 0x90; }, block.base(), fault));
  EXPECT_EQ(fault.code, kAccessViolation);
}

TEST(CodeArenaTest, FreedSegmentsAreReused) {
  {
    CodeBlock warm = returning(0);
    warm.makeExecutable();
  }
  const int before = codeArenaSegmentCount();
  for (int round = 0; round < 200; ++round) {
    std::vector<CodeBlock> blocks;
    for (int i = 0; i < 300; ++i) blocks.push_back(returning(static_cast<uint32_t>(i)));
    for (CodeBlock& block : blocks) ASSERT_TRUE(block.makeExecutable());
    EXPECT_EQ(call(blocks[299]), 299u);
  }
  // 300 blocks of 64 bytes fill less than one segment; sealed, it waits for reuse.
  EXPECT_LE(codeArenaSegmentCount(), before + 2);
  EXPECT_FALSE(allocateCodeBlock(0));
  EXPECT_FALSE(allocateCodeBlock(kMaxCodeBlock + 1));
  EXPECT_TRUE(allocateCodeBlock(kMaxCodeBlock));
}

// Threads writing, sealing, running and freeing at once: no block is sealed while written,
// none runs before it is sealed.
TEST(CodeArenaTest, ThreadsShareTheArena) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 2000; ++i) {
        const uint32_t value = static_cast<uint32_t>(t * 100000 + i);
        CodeBlock block = returning(value);
        if (!block || !block.makeExecutable() || call(block) != value) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace zarno::platform
