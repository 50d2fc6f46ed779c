#include "input/decoder.h"

#include <string>
#include <vector>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

namespace input {
namespace {

using namespace std::chrono_literals;

class DecoderTest : public ::testing::Test {
 protected:
  const Clock::time_point t0{10s};
  std::vector<std::string> got;
  Decoder::Sink sink = [this](Event e) { got.emplace_back(EventName(e)); };

  void Frame(Decoder& d, std::uint16_t type, std::uint16_t code, std::int32_t value, Clock::duration at) {
    d.Feed(type, code, value, t0 + at, sink);
    d.Feed(EV_SYN, SYN_REPORT, 0, t0 + at, sink);
  }
};

TEST_F(DecoderTest, RelativeStepsOnEveryKnobAxis) {
  for (auto code : {REL_X, REL_Y, REL_DIAL, REL_WHEEL}) {
    Decoder d(Kind::Rotary);
    got.clear();
    Frame(d, EV_REL, code, 1, 0ms);
    Frame(d, EV_REL, code, 3, 1ms);
    Frame(d, EV_REL, code, -2, 2ms);
    EXPECT_EQ(got, (std::vector<std::string>{"cw", "cw", "cw", "cw", "ccw", "ccw"})) << code;
  }
}

TEST_F(DecoderTest, OtherAxesAndButtonsIgnoreSteps) {
  Decoder rotary(Kind::Rotary);
  Frame(rotary, EV_REL, REL_WHEEL_HI_RES, 120, 0ms);
  Frame(rotary, EV_ABS, ABS_X, 5, 0ms);
  Decoder button(Kind::Button);
  Frame(button, EV_REL, REL_X, 1, 0ms);
  EXPECT_TRUE(got.empty());
}

TEST_F(DecoderTest, StepsWaitForTheirReport) {
  Decoder d(Kind::Rotary);
  d.Feed(EV_REL, REL_X, 1, t0, sink);
  EXPECT_TRUE(got.empty());
  d.Feed(EV_SYN, SYN_REPORT, 0, t0, sink);
  EXPECT_EQ(got, std::vector<std::string>{"cw"});
}

TEST_F(DecoderTest, ClickAndHoldTiming) {
  for (Kind kind : {Kind::Rotary, Kind::Button}) {
    Decoder d(kind);
    got.clear();
    // Released within the hold time: a click, nothing due after.
    Frame(d, EV_KEY, KEY_ENTER, 1, 0ms);
    EXPECT_EQ(d.Deadline(), t0 + 600ms);
    Frame(d, EV_KEY, KEY_ENTER, 2, 300ms);  // auto-repeat
    Frame(d, EV_KEY, KEY_ENTER, 0, 599ms);
    EXPECT_EQ(d.Deadline(), Clock::time_point::max());
    EXPECT_EQ(got, std::vector<std::string>{"click"});

    // Held: one hold when the deadline passes, none on release or later.
    got.clear();
    Frame(d, EV_KEY, BTN_0, 1, 1s);
    d.Expire(t0 + 1s + 599ms, sink);
    EXPECT_TRUE(got.empty());
    d.Expire(t0 + 1s + 600ms, sink);
    EXPECT_EQ(got, std::vector<std::string>{"hold"});
    EXPECT_EQ(d.Deadline(), Clock::time_point::max());
    d.Expire(t0 + 3s, sink);
    Frame(d, EV_KEY, BTN_0, 0, 3s);
    EXPECT_EQ(got, std::vector<std::string>{"hold"});

    // A release read late, with Expire not yet run, is still a hold.
    got.clear();
    Frame(d, EV_KEY, BTN_0, 1, 4s);
    Frame(d, EV_KEY, BTN_0, 0, 4s + 700ms);
    EXPECT_EQ(got, std::vector<std::string>{"hold"});
  }
}

TEST_F(DecoderTest, TwoKeysAreTimedApart) {
  Decoder d(Kind::Button);
  Frame(d, EV_KEY, BTN_0, 1, 0ms);
  Frame(d, EV_KEY, BTN_1, 1, 400ms);
  EXPECT_EQ(d.Deadline(), t0 + 600ms);
  d.Expire(t0 + 600ms, sink);
  EXPECT_EQ(d.Deadline(), t0 + 1000ms);
  Frame(d, EV_KEY, BTN_1, 0, 700ms);
  EXPECT_EQ(got, (std::vector<std::string>{"hold", "click"}));
}

TEST_F(DecoderTest, DroppedFrameIsDiscardedAndResyncCounts) {
  Decoder d(Kind::Rotary);
  // The frame cut short by the overflow is not acted on.
  d.Feed(EV_REL, REL_X, 4, t0, sink);
  d.Feed(EV_SYN, SYN_DROPPED, 0, t0, sink);
  EXPECT_TRUE(got.empty());
  // libevdev's resync then reports the key that went down meanwhile; its
  // release later is timed from the resync.
  d.Feed(EV_KEY, KEY_ENTER, 1, t0 + 10ms, sink);
  d.Feed(EV_SYN, SYN_REPORT, 0, t0 + 10ms, sink);
  EXPECT_EQ(d.Deadline(), t0 + 610ms);
  Frame(d, EV_REL, REL_X, 1, 20ms);
  Frame(d, EV_KEY, KEY_ENTER, 0, 100ms);
  EXPECT_EQ(got, (std::vector<std::string>{"cw", "click"}));

  // A key down before the overflow and released during it: the resync's
  // release ends it.
  got.clear();
  Frame(d, EV_KEY, KEY_ENTER, 1, 1s);
  d.Feed(EV_SYN, SYN_DROPPED, 0, t0 + 1s + 50ms, sink);
  d.Feed(EV_KEY, KEY_ENTER, 0, t0 + 1s + 60ms, sink);
  d.Feed(EV_SYN, SYN_REPORT, 0, t0 + 1s + 60ms, sink);
  EXPECT_EQ(got, std::vector<std::string>{"click"});
  EXPECT_EQ(d.Deadline(), Clock::time_point::max());
}

TEST_F(DecoderTest, ResetForgetsKeys) {
  Decoder d(Kind::Button);
  Frame(d, EV_KEY, BTN_0, 1, 0ms);
  d.Reset();
  EXPECT_EQ(d.Deadline(), Clock::time_point::max());
  Frame(d, EV_KEY, BTN_0, 0, 100ms);
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace input
