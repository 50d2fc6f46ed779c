#include "input/reader.h"

#include <cerrno>
#include <string>
#include <vector>

#include <libevdev/libevdev.h>

#include <gtest/gtest.h>

namespace input {
namespace {

using namespace std::chrono_literals;

// Plays libevdev's side: each step is the flags the reader must ask with
// and what libevdev answers.
struct Step {
  unsigned flags;
  int rc;
  std::uint16_t type = 0, code = 0;
  std::int32_t value = 0;
  Clock::duration stamp{};
};

class Script {
 public:
  explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {}
  NextEvent Next() {
    return [this](unsigned flags, input_event& ev) {
      if (at_ >= steps_.size()) {
        ADD_FAILURE() << "read past the script";
        return -EIO;
      }
      const Step& s = steps_[at_++];
      EXPECT_EQ(flags, s.flags) << "read " << at_;
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(s.stamp).count();
      ev = {};
      ev.input_event_sec = static_cast<decltype(ev.input_event_sec)>(us / 1000000);
      ev.input_event_usec = static_cast<decltype(ev.input_event_usec)>(us % 1000000);
      ev.type = s.type;
      ev.code = s.code;
      ev.value = s.value;
      return s.rc;
    };
  }
  bool Done() const { return at_ == steps_.size(); }

 private:
  std::vector<Step> steps_;
  size_t at_ = 0;
};

constexpr unsigned N = LIBEVDEV_READ_FLAG_NORMAL;
constexpr unsigned S = LIBEVDEV_READ_FLAG_SYNC;
constexpr int OK = LIBEVDEV_READ_STATUS_SUCCESS;
constexpr int SYNC = LIBEVDEV_READ_STATUS_SYNC;

TEST(ReadPending, ResynchronisesAfterAnOverflow) {
  // A key goes down, the buffer overflows during a turn, the resync says the
  // key is up again: the cut frame's steps are dropped, the press ends as a
  // click, and reading goes back to normal for the next turn.
  Script script({
      {N, OK, EV_KEY, BTN_0, 1, 1s},
      {N, OK, EV_SYN, SYN_REPORT, 0, 1s},
      {N, OK, EV_REL, REL_X, 3, 1s + 100ms},
      {N, SYNC, EV_SYN, SYN_DROPPED, 0, 1s + 100ms},
      {S, SYNC, EV_KEY, BTN_0, 0, 1s + 200ms},
      {S, SYNC, EV_SYN, SYN_REPORT, 0, 1s + 200ms},
      {S, -EAGAIN},
      {N, OK, EV_REL, REL_X, 1, 1s + 300ms},
      {N, OK, EV_SYN, SYN_REPORT, 0, 1s + 300ms},
      {N, -EAGAIN},
  });
  Decoder decoder(Kind::Rotary);
  std::vector<std::string> got;
  const int rc = ReadPending(script.Next(), true, Clock::time_point(5s), decoder,
                             [&](Event e) { got.emplace_back(EventName(e)); });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(got, (std::vector<std::string>{"click", "cw"}));
}

TEST(ReadPending, TimesFromStampsOrNow) {
  // Stamped 100 ms apart: a click. Without stamps both events are read now:
  // a click as well; a stamp ahead of now counts as now.
  for (bool monotonic : {true, false}) {
    Script script({
        {N, OK, EV_KEY, BTN_0, 1, 1s},
        {N, OK, EV_SYN, SYN_REPORT, 0, 1s},
        {N, -EAGAIN},
    });
    Decoder decoder(Kind::Button);
    std::vector<std::string> got;
    const auto sink = [&](Event e) { got.emplace_back(EventName(e)); };
    EXPECT_EQ(ReadPending(script.Next(), monotonic, Clock::time_point(1s + 200ms), decoder, sink), 0);
    EXPECT_EQ(decoder.Deadline(), monotonic ? Clock::time_point(1s + 600ms) : Clock::time_point(1s + 800ms));
  }
  Script ahead({
      {N, OK, EV_KEY, BTN_0, 1, 9s},
      {N, OK, EV_SYN, SYN_REPORT, 0, 9s},
      {N, -EAGAIN},
  });
  Decoder decoder(Kind::Button);
  EXPECT_EQ(ReadPending(ahead.Next(), true, Clock::time_point(2s), decoder, [](Event) {}), 0);
  EXPECT_EQ(decoder.Deadline(), Clock::time_point(2s + 600ms));
}

TEST(ReadPending, AFailedReadEndsIt) {
  for (int err : {ENODEV, EIO}) {
    Script script({
        {N, OK, EV_REL, REL_X, 1, 1s},
        {N, OK, EV_SYN, SYN_REPORT, 0, 1s},
        {N, -err},
    });
    Decoder decoder(Kind::Rotary);
    int steps = 0;
    EXPECT_EQ(ReadPending(script.Next(), true, Clock::time_point(2s), decoder, [&](Event) { ++steps; }), -err);
    EXPECT_EQ(steps, 1);
    EXPECT_TRUE(script.Done());
  }
}

TEST(ConsoleWouldTake, KeyboardKeysOnly) {
  struct Case {
    std::vector<unsigned> keys;
    bool rel;
    bool want;
  } cases[] = {
      {{}, true, false},                      // an encoder without a switch
      {{BTN_0}, true, false},                 // its switch on a button code
      {{BTN_0, BTN_1, BTN_9}, false, false},  // gpio-keys with button codes
      {{BTN_LEFT, BTN_RIGHT}, true, false},   // a mouse
      {{KEY_ENTER}, false, true},
      {{BTN_0, KEY_VOLUMEUP}, false, true},
      {{KEY_ESC}, false, true},
      {{KEY_OK}, false, true},
      {{KEY_MAX}, false, true},
  };
  for (const auto& c : cases) {
    libevdev* dev = libevdev_new();
    if (c.rel) libevdev_enable_event_code(dev, EV_REL, REL_X, nullptr);
    for (unsigned key : c.keys) libevdev_enable_event_code(dev, EV_KEY, key, nullptr);
    EXPECT_EQ(ConsoleWouldTake(dev), c.want) << (c.keys.empty() ? 0 : c.keys.back());
    libevdev_free(dev);
  }
}

}  // namespace
}  // namespace input
