/*
 * Checks the limit of the undo history, the order in which entries come back and which pushes it
 * refuses. Records are told apart by their bene text.
 */
#include "visual/undo_history.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zarno::visual {
namespace {

std::unique_ptr<library::BeneRecord> record(const std::string& text, const std::string& name = "b") {
  auto r = std::make_unique<library::BeneRecord>();
  EXPECT_TRUE(r->setName(name));
  EXPECT_TRUE(r->setBene(text));
  return r;
}

TEST(UndoHistoryTest, TheThirtyThirdPushDropsTheOldestAndPopsComeMostRecentFirst) {
  UndoHistory history;
  // One more than fits: x+1 falls out, and the pops give x+33 down to x+2, then null.
  for (int i = 1; i <= 33; ++i) EXPECT_TRUE(history.push(record("x+" + std::to_string(i))));
  EXPECT_EQ(history.size(), UndoHistory::kCapacity);
  for (int i = 33; i >= 2; --i) {
    const std::unique_ptr<library::BeneRecord> top = history.pop();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->beneTextOrEmpty(), "x+" + std::to_string(i));
  }
  EXPECT_TRUE(history.empty());
  EXPECT_EQ(history.pop(), nullptr);
  EXPECT_EQ(history.top(), nullptr);
}

TEST(UndoHistoryTest, TheTextOfTheMostRecentEntryIsNotPushedAgain) {
  UndoHistory history;
  EXPECT_TRUE(history.push(record("x*y", "one")));
  // Refused although the name differs, because only the text is compared.
  EXPECT_FALSE(history.push(record("x*y", "another name")));
  EXPECT_TRUE(history.push(record("x+y")));
  EXPECT_TRUE(history.push(record("x*y")));  // only the most recent counts
  // x*y is in twice, as x+y came between; the refused push left no entry.
  EXPECT_EQ(history.size(), 3u);
  EXPECT_FALSE(history.push(nullptr));
}

}  // namespace
}  // namespace zarno::visual
