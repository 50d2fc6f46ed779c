/*
 * Checks that Backoff::Next doubles from one second, caps at thirty (16 goes to 30, not 32), and
 * that Reset restarts it.
 */
#include "player/backoff.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::seconds;

TEST(Backoff, DoublesFromOneSecondToThirtyAndStartsOverAfterReset) {
  player::Backoff b;
  for (int s : {1, 2, 4, 8, 16, 30, 30, 30}) EXPECT_EQ(b.Next(), seconds(s));
  b.Reset();
  EXPECT_EQ(b.Next(), seconds(1));
  EXPECT_EQ(b.Next(), seconds(2));
}

}  // namespace
