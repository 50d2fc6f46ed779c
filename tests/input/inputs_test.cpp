/*
 * Tests Inputs, which opens the configured input devices, waits for missing ones and turns their
 * events into callbacks. ResolveName maps a device name to its event node using the text of the
 * kernel's device list. Make checks the configuration and starts watching. Ready, Expire and
 * NextDeadline then drive reading and hold timing from a poll loop built on Fds. Two tests run
 * against a temporary directory with inotify, and one uses a real uinput device. CaptureFd grabs
 * stderr so the tests can check what was logged.
 */
#include "input/inputs.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "config/capture.h"

namespace input {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Copies the layout of the kernel's input device list: blank-line-separated blocks, a quoted name
// on N: and handlers on H:, where eventN names the node. The gpio block lists handlers after its
// event handler, and the last block has quotes inside its name and fewer lines.
constexpr std::string_view kDevices = R"(I: Bus=0019 Vendor=0001 Product=0001 Version=0100
N: Name="Power Button"
P: Phys=LNXPWRBN/button/input0
S: Sysfs=/devices/LNXSYSTM:00/LNXPWRBN:00/input/input0
U: Uniq=
H: Handlers=kbd event0 
B: PROP=0
B: EV=3
B: KEY=10000000000000 0

I: Bus=0019 Vendor=0000 Product=0000 Version=0000
N: Name="rotary@11"
P: Phys=
S: Sysfs=/devices/platform/rotary@11/input/input1
U: Uniq=
H: Handlers=event1 
B: PROP=0
B: EV=5
B: REL=1

I: Bus=0019 Vendor=0001 Product=0001 Version=0100
N: Name="gpio keys"
P: Phys=gpio-keys/input0
S: Sysfs=/devices/platform/gpio-keys/input/input2
U: Uniq=
H: Handlers=kbd event12 leds
B: PROP=0
B: EV=3
B: KEY=10000000

I: Bus=0003 Vendor=046d Product=c52b Version=0111
N: Name="Logitech "mouse""
H: Handlers=mouse0 js1 event3
)";

// Names must match whole, so "rotary" and "rotary@1" do not resolve to rotary@11. Text from other
// lines, such as "Phys=", does not match either, and the empty name resolves to nothing. The
// result is the directory joined with the block's eventN handler.
TEST(ResolveName, FromTheKernelsList) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"rotary@11", "/dev/input/event1"},
      {"Power Button", "/dev/input/event0"},
      {"gpio keys", "/dev/input/event12"},
      {"Logitech \"mouse\"", "/dev/input/event3"},
      {"rotary", ""},
      {"rotary@1", ""},
      {"Phys=", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveName(kDevices, c.name, "/dev/input"), c.want) << c.name;
  // The directory argument is used as given, so a test can point it anywhere.
  EXPECT_EQ(ResolveName(kDevices, "rotary@11", "/tmp/x"), "/tmp/x/event1");
  // A block whose device has no event handler resolves to nothing, and the
  // next block's handler is not taken for it.
  EXPECT_EQ(ResolveName("N: Name=\"a\"\nH: Handlers=js0\n\nN: Name=\"b\"\nH: Handlers=event4\n", "a", "/d"), "");
}

// The type must be rotary or button, and the error lists both. An empty device name is refused
// with its own message.
TEST(Inputs, ConfigurationErrors) {
  struct Case {
    config::Input input;
    std::string message;
  } cases[] = {
      {{"knob", "dial"}, "input \"knob\": type \"dial\" is not available (rotary, button)"},
      {{"knob", ""}, "input \"knob\": type \"\" is not available (rotary, button)"},
      {{"", "rotary"}, "input \"\": no device named"},
  };
  for (const auto& c : cases) {
    std::vector<config::Input> inputs{c.input};
    // The second argument is the callbacks; empty ones do for checks that fail before any device
    // is opened.
    auto got = Inputs::Make(inputs, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

// With no inputs not even the inotify descriptor is created, and no hold can be due.
TEST(Inputs, NoInputsWatchNothing) {
  auto got = Inputs::Make({}, {});
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE((*got)->Fds().empty());
  EXPECT_EQ((*got)->NextDeadline(), Clock::time_point::max());
}

// Waits for one of `fds` to become readable; -1 when none does in time.
int WaitReadable(const std::vector<int>& fds, int ms) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  // poll gives 0 on timeout and a negative value on error; both map to -1.
  if (::poll(p.data(), p.size(), ms) <= 0) return -1;
  for (const auto& q : p) {
    // Returns the first descriptor in the given order with any event reported, which counts
    // hang-up or error as well as input.
    if (q.revents != 0) return q.fd;
  }
  return -1;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char name[] = "/tmp/sondril-input-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  // remove_all deletes the whole tree, including what a test created inside.
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Neither the device directory nor the nodes exist at start. The named input resolves through the
// devices file to dev/event1, and the by-path input is used as a path directly. Make must still
// succeed, log both as missing and watch only through inotify.
TEST(Inputs, MissingDeviceIsWaitedFor) {
  TempDir tmp;
  const auto dev = tmp.path() / "input";  // not there yet either
  const auto devices = tmp.path() / "devices";
  std::ofstream(devices) << kDevices;
  std::vector<config::Input> cfg{{"rotary@11", "rotary"}, {(dev / "by-path" / "knob").string(), "button"}};
  std::unique_ptr<Inputs> inputs;
  const std::string log = testutil::CaptureFd(2, [&] {
    // The third argument gives the device directory and the path of the device list to read
    // instead of the system ones.
    auto got = Inputs::Make(cfg, {}, {dev.string(), devices.string()});
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    inputs = std::move(*got);
  });
  EXPECT_THAT(log, HasSubstr("input device missing"));
  EXPECT_THAT(log, HasSubstr("name=rotary@11"));
  EXPECT_THAT(log, HasSubstr("path=" + (dev / "event1").string()));
  EXPECT_THAT(log, HasSubstr("path=" + (dev / "by-path" / "knob").string()));
  ASSERT_EQ(inputs->Fds().size(), 1u);  // inotify only
  const int inotify = inputs->Fds()[0];

  // The directory appearing is seen through its parent; a node that is not an
  // input device is tried, fails quietly and is waited past.
  fs::create_directories(dev / "by-path");
  // The watch must sit on a parent, since the input directory did not exist when Make ran.
  ASSERT_EQ(WaitReadable({inotify}, 5000), inotify);
  std::string again = testutil::CaptureFd(2, [&] { inputs->Ready(inotify, Clock::now()); });
  // A regular file at the resolved path is opened and rejected without any "input device" log
  // line.
  std::ofstream(dev / "event1") << "not a device";
  ASSERT_EQ(WaitReadable({inotify}, 5000), inotify);
  again += testutil::CaptureFd(2, [&] { inputs->Ready(inotify, Clock::now()); });
  EXPECT_THAT(again, Not(HasSubstr("input device")));
  EXPECT_FALSE(inputs->Open("rotary@11"));
  EXPECT_EQ(inputs->Fds(), std::vector<int>{inotify});
  // Nothing more is pending: the watch does not wake the loop by itself.
  EXPECT_EQ(WaitReadable({inotify}, 0), -1);
}

// Drives a real kernel input device made through uinput: it appears after the
// inputs were set up, turns, clicks, holds and goes away.
TEST(Inputs, RealDeviceThroughUinput) {
  // Creating a uinput device needs write access to /dev/uinput, so the test skips where that is
  // missing.
  if (::access("/dev/uinput", W_OK) != 0) GTEST_SKIP() << "/dev/uinput is absent or not writable here";
  // The process id keeps the device name unique when several test runs share a machine.
  const std::string name = "sondril-test-knob-" + std::to_string(::getpid());
  std::vector<config::Input> cfg{{name, "rotary"}};
  std::vector<std::string> got;
  // Records each call of the second callback, which reports a device descriptor being added (true)
  // or removed (false).
  std::vector<std::pair<int, bool>> watched;
  Callbacks callbacks{[&](const std::string& in, Event e) { got.push_back(in + " " + std::string(EventName(e))); },
                      [&](int fd, bool on) { watched.emplace_back(fd, on); }};
  std::unique_ptr<Inputs> inputs;
  std::string log = testutil::CaptureFd(2, [&] {
    auto made = Inputs::Make(cfg, callbacks);
    ASSERT_TRUE(made.has_value()) << made.error().Message();
    inputs = std::move(*made);
  });
  EXPECT_THAT(log, HasSubstr("input device missing"));

  libevdev* proto = libevdev_new();
  libevdev_set_name(proto, name.c_str());
  libevdev_enable_event_type(proto, EV_REL);
  libevdev_enable_event_code(proto, EV_REL, REL_X, nullptr);
  libevdev_enable_event_type(proto, EV_KEY);
  libevdev_enable_event_code(proto, EV_KEY, BTN_0, nullptr);
  libevdev_uinput* uinput = nullptr;
  // The uinput device is created from the prototype, so the prototype can be freed right after.
  // The managed flag has libevdev open /dev/uinput itself.
  ASSERT_EQ(libevdev_uinput_create_from_device(proto, LIBEVDEV_UINPUT_OPEN_MANAGED, &uinput), 0);
  libevdev_free(proto);

  // udev may need a moment to give the node its permissions: keep reading
  // the inotify events until the device is open.
  log = testutil::CaptureFd(2, [&] {
    // Up to 50 rounds of 100 ms, about five seconds, for the node to appear and become openable.
    for (int i = 0; i < 50 && !inputs->Open(name); ++i) {
      const int fd = WaitReadable(inputs->Fds(), 100);
      if (fd >= 0) inputs->Ready(fd, Clock::now());
    }
  });
  ASSERT_TRUE(inputs->Open(name)) << log;
  EXPECT_THAT(log, HasSubstr("input device found"));
  ASSERT_EQ(watched.size(), 1u);
  const int fd = watched[0].first;
  EXPECT_TRUE(watched[0].second);

  // Each event is followed by SYN_REPORT because the decoder acts only once a frame is reported.
  auto send = [&](unsigned type, unsigned code, int value) {
    ASSERT_EQ(libevdev_uinput_write_event(uinput, type, code, value), 0);
    ASSERT_EQ(libevdev_uinput_write_event(uinput, EV_SYN, SYN_REPORT, 0), 0);
  };
  auto readAll = [&] {
    while (WaitReadable({fd}, 200) == fd) inputs->Ready(fd, Clock::now());
  };
  send(EV_REL, REL_X, 2);
  send(EV_REL, REL_X, -1);
  send(EV_KEY, BTN_0, 1);
  send(EV_KEY, BTN_0, 0);
  readAll();
  // A step of 2 gives two cw, -1 gives one ccw, and an immediate press and release gives a click.
  EXPECT_EQ(got, (std::vector<std::string>{name + " cw", name + " cw", name + " ccw", name + " click"}));

  // A hold is due from the press's own time; Expire gives it once.
  got.clear();
  send(EV_KEY, BTN_0, 1);
  readAll();
  // A pending press makes NextDeadline finite. Expiring at that deadline gives the hold, and the
  // release afterwards adds nothing.
  const auto deadline = inputs->NextDeadline();
  ASSERT_NE(deadline, Clock::time_point::max());
  inputs->Expire(deadline);
  send(EV_KEY, BTN_0, 0);
  readAll();
  EXPECT_EQ(got, std::vector<std::string>{name + " hold"});

  log = testutil::CaptureFd(2, [&] {
    // Destroying the uinput device removes its node, which Inputs must notice and log as lost.
    libevdev_uinput_destroy(uinput);
    for (int i = 0; i < 50 && inputs->Open(name); ++i) {
      const int ready = WaitReadable(inputs->Fds(), 100);
      if (ready >= 0) inputs->Ready(ready, Clock::now());
    }
  });
  EXPECT_FALSE(inputs->Open(name));
  EXPECT_THAT(log, HasSubstr("input device lost"));
  // The last watch call takes the same descriptor out of the loop.
  EXPECT_EQ(watched.back(), std::make_pair(fd, false));
}

}  // namespace
}  // namespace input
