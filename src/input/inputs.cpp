/*
 * Keeps one Device for each configured input. Make checks the blocks, opens an inotify descriptor,
 * watches the device directories and tries to open each device. Ready sends the inotify descriptor
 * to OnInotify and a device's descriptor to Drain. Drain feeds that device's Decoder through
 * ReadPending, and a failed read closes the device and tries to reopen it. OnInotify renews the
 * watches and retries every closed device. NextDeadline and Expire collect the decoders' hold
 * deadlines.
 */
#include "input/inputs.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "base/file.h"
#include "base/log.h"
#include "base/text.h"
#include "input/evdev.h"
#include "input/reader.h"

namespace input {

// For example, the block `N: Name="rotary@11"` with `H: Handlers=kbd event0` and dev "/dev/input"
// gives "/dev/input/event0".
std::string ResolveName(std::string_view devicesText, std::string_view name, std::string_view dev) {
  // Blocks of lines, one block per device, separated by empty lines:
  //   N: Name="rotary@11"
  //   H: Handlers=event0
  bool match = false;
  size_t pos = 0;
  // The `<=` also reads a last line that has no newline; pos then passes the end and the loop
  // stops.
  while (pos <= devicesText.size()) {
    size_t end = devicesText.find('\n', pos);
    if (end == std::string_view::npos) end = devicesText.size();
    const std::string_view line = devicesText.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) {
      // A blank line ends a block, so a Handlers line from the next device cannot match this name.
      match = false;
    } else if (line.starts_with("N: Name=\"")) {
      // The 9 skips `N: Name="`.
      std::string_view value = line.substr(9);
      if (value.ends_with('"')) value.remove_suffix(1);
      // If a block of that name has no eventN handler, the search goes on to later blocks with the
      // same name.
      match = value == name;
    } else if (match && line.starts_with("H: Handlers=")) {
      std::string_view rest = line.substr(12);
      while (!rest.empty()) {
        const size_t space = rest.find(' ');
        const std::string_view handler = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        // Only "event" followed by digits only counts, so "kbd" and "eventX" are skipped.
        if (handler.starts_with("event") && handler.size() > 5 &&
            std::all_of(handler.begin() + 5, handler.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          return std::string(dev) + "/" + std::string(handler);
        }
      }
    }
  }
  return {};
}

namespace {

// The device directory is watched for nodes that appear or disappear and for permission changes.
// An ancestor is watched only for creation and moves, to see the missing directory appear.
// IN_ONLYDIR makes a path that is not a directory fail with ENOTDIR.
constexpr uint32_t kDeviceEvents = IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO | IN_ONLYDIR;
constexpr uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

}  // namespace

struct Inputs::Device {
  Device(std::string n, Kind k) : name(std::move(n)), kind(k), decoder(k) {}
  std::string name;
  Kind kind;
  Decoder decoder;
  std::string path;  // the node last opened or tried
  int fd = -1;
  libevdev* evdev = nullptr;
  bool monotonic = false;  // event times are on the steady clock
  bool missing = false;    // its absence was logged; log its return
};

Inputs::Inputs(Callbacks callbacks, Paths paths) : callbacks_(std::move(callbacks)), paths_(std::move(paths)) {}

Inputs::~Inputs() {
  for (auto& device : devices_) Close(*device);
  if (inotify_ >= 0) ::close(inotify_);
}

base::Result<std::unique_ptr<Inputs>> Inputs::Make(std::span<const config::Input> inputs, Callbacks callbacks,
                                                   Paths paths) {
  // Created with new because the constructor is private.
  std::unique_ptr<Inputs> self(new Inputs(std::move(callbacks), std::move(paths)));
  for (const auto& in : inputs) {
    Kind kind;
    if (in.Type == "rotary") {
      kind = Kind::Rotary;
    } else if (in.Type == "button") {
      kind = Kind::Button;
    } else {
      return base::Fail(base::Errorf("input {}: type {} is not available (rotary, button)", base::Quote(in.Name),
                                     base::Quote(in.Type)));
    }
    // The type is checked before the name, so a block wrong in both reports its type.
    if (in.Name.empty()) return base::Fail(base::New("input \"\": no device named"));
    self->devices_.push_back(std::make_unique<Device>(in.Name, kind));
  }
  // With no inputs there is no inotify descriptor, and Fds() is empty.
  if (self->devices_.empty()) return self;
  self->inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (self->inotify_ < 0) return base::Fail(base::MakeSyscallError("inotify_init1", errno));
  self->WatchDirectories();
  // atStart makes each device missing now log once and be marked missing, so its later appearance
  // is logged as found.
  for (auto& device : self->devices_) self->TryOpen(*device, true);
  return self;
}

void Inputs::WatchDirectories() {
  namespace fs = std::filesystem;
  std::vector<std::string> wanted{paths_.dev};
  for (const auto& device : devices_) {
    // A device named by path, such as one under /dev/input/by-path, also needs its parent
    // directory watched.
    if (device->name.starts_with('/')) wanted.push_back(fs::path(device->name).parent_path().string());
  }
  std::vector<std::pair<int, std::string>> now;
  for (const auto& dir : wanted) {
    // A directory that does not exist yet (no input device since boot, no
    // by-path links yet) is waited for through the nearest one that does.
    fs::path at(dir);
    uint32_t mask = kDeviceEvents;
    int wd;
    // Walks up from a missing directory to the nearest one that exists, stopping at the root,
    // where parent_path() equals the path itself.
    while ((wd = ::inotify_add_watch(inotify_, at.c_str(), mask)) < 0 && (errno == ENOENT || errno == ENOTDIR) &&
           at.has_parent_path() && at.parent_path() != at) {
      at = at.parent_path();
      mask = kParentEvents;
    }
    if (wd < 0) {
      base::log::Debug(
          "input watch failed",
          {{"path", at.string()}, base::log::ErrorField(base::MakeSyscallError("inotify_add_watch", errno))});
      continue;
    }
    // inotify gives the same descriptor for the same directory, so two wanted paths can share one
    // watch.
    if (std::none_of(now.begin(), now.end(), [&](const auto& w) { return w.first == wd; })) {
      now.emplace_back(wd, at.string());
    }
  }
  // Watches no longer wanted, such as an ancestor once the directory it waited for exists, are
  // removed.
  for (const auto& [wd, dir] : watches_) {
    if (std::none_of(now.begin(), now.end(), [&](const auto& w) { return w.first == wd; })) {
      ::inotify_rm_watch(inotify_, wd);
    }
  }
  watches_ = std::move(now);
}

void Inputs::TryOpen(Device& device, bool atStart) {
  // Only the attempt at start logs; later retries fail silently, because the absence was already
  // logged.
  auto fail = [&](base::Error err) {
    if (atStart) {
      base::log::Fields fields{{"name", device.name}, base::log::ErrorField(err)};
      if (!device.path.empty()) fields.push_back({"path", device.path});
      base::log::Info("input device missing", std::move(fields));
      device.missing = true;
    }
  };
  if (device.name.starts_with('/')) {
    device.path = device.name;
  } else {
    device.path.clear();
    auto text = base::ReadFile(paths_.devices, 1 << 20);
    if (!text) return fail(text.error());
    device.path = ResolveName(*text, device.name, paths_.dev);
    if (device.path.empty()) return fail(base::Errorf("no input device named {}", base::Quote(device.name)));
  }
  // The library is checked before anything is opened, so the Libevdev() calls below cannot panic.
  if (const auto& lib = LoadEvdev(); !lib) return fail(lib.error());
  const int fd = ::open(device.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(base::MakePathError("open", device.path, errno));
  libevdev* evdev = nullptr;
  // The fd is not yet in device, so Close would miss it; it is closed here. libevdev returns
  // -errno, hence -rc.
  if (const int rc = Libevdev().libevdev_new_from_fd(fd, &evdev); rc < 0) {
    ::close(fd);
    return fail(base::MakePathError("evdev", device.path, -rc));
  }
  device.fd = fd;
  device.evdev = evdev;
  // When the clock cannot be set, ReadPending stamps events with `now` instead.
  device.monotonic = Libevdev().libevdev_set_clock_id(evdev, CLOCK_MONOTONIC) == 0;
  device.decoder.Reset();
  // A grab failure is logged, but the device stays open and in use.
  if (ConsoleWouldTake(evdev)) {
    if (const int rc = Libevdev().libevdev_grab(evdev, LIBEVDEV_GRAB); rc < 0) {
      base::log::Warning("input device not grabbed", {{"name", device.name},
                                                      {"path", device.path},
                                                      base::log::ErrorField(base::MakeSyscallError("EVIOCGRAB", -rc))});
    }
  }
  if (device.missing) {
    base::log::Info("input device found", {{"name", device.name}, {"path", device.path}});
    device.missing = false;
  } else {
    base::log::Debug("input device opened", {{"name", device.name}, {"path", device.path}});
  }
  if (callbacks_.watch) callbacks_.watch(fd, true);
}

void Inputs::Close(Device& device) {
  if (device.fd < 0) return;
  // The loop is told before the close, while the descriptor still refers to this device.
  if (callbacks_.watch) callbacks_.watch(device.fd, false);
  Libevdev().libevdev_free(device.evdev);
  ::close(device.fd);
  device.evdev = nullptr;
  device.fd = -1;
  // Keys down on a closed device are forgotten, so they can never give a Hold.
  device.decoder.Reset();
}

std::vector<int> Inputs::Fds() const {
  std::vector<int> fds;
  if (inotify_ >= 0) fds.push_back(inotify_);
  for (const auto& device : devices_) {
    if (device->fd >= 0) fds.push_back(device->fd);
  }
  return fds;
}

void Inputs::Ready(int fd, Clock::time_point now) {
  // A descriptor that no longer matches any device is ignored.
  if (fd == inotify_) return OnInotify();
  for (auto& device : devices_) {
    if (device->fd == fd) return Drain(*device, now);
  }
}

void Inputs::Drain(Device& device, Clock::time_point now) {
  const auto sink = [&](Event event) {
    if (callbacks_.event) callbacks_.event(device.name, event);
  };
  const int rc = ReadPending(
      [&](unsigned flags, input_event& ev) { return Libevdev().libevdev_next_event(device.evdev, flags, &ev); },
      device.monotonic, now, device.decoder, sink);
  // ReadPending returns 0 once the device is drained and -errno otherwise.
  if (rc == 0) return;
  base::log::Info("input device lost", {{"name", device.name},
                                        {"path", device.path},
                                        base::log::ErrorField(base::MakePathError("read", device.path, -rc))});
  // Marked missing so that the reopen below, or a later one, logs "input device found".
  device.missing = true;
  Close(device);
  // It may be back already (a quick reload), with its creation seen before
  // this read failed.
  TryOpen(device, false);
}

void Inputs::OnInotify() {
  alignas(inotify_event) char buffer[4096];
  bool any = false;
  for (;;) {
    // The descriptor is non-blocking, so reading stops at EAGAIN. The events are only drained,
    // since any of them means a rescan.
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n <= 0) break;
    any = true;
  }
  if (!any) return;
  // A directory that has just appeared may now be watched directly instead of through its parent.
  WatchDirectories();
  for (auto& device : devices_) {
    if (device->fd < 0) TryOpen(*device, false);
  }
}

Clock::time_point Inputs::NextDeadline() const {
  auto deadline = Clock::time_point::max();
  for (const auto& device : devices_) deadline = std::min(deadline, device->decoder.Deadline());
  return deadline;
}

void Inputs::Expire(Clock::time_point now) {
  for (auto& device : devices_) {
    if (device->decoder.Deadline() > now) continue;
    // A release already waiting in the device makes this a click, not a hold.
    if (device->fd >= 0) Drain(*device, now);
    device->decoder.Expire(now, [&](Event event) {
      if (callbacks_.event) callbacks_.event(device->name, event);
    });
  }
}

// False both for a name that is not configured and for a device that is not open.
bool Inputs::Open(std::string_view name) const {
  return std::any_of(devices_.begin(), devices_.end(),
                     [&](const auto& device) { return device->name == name && device->fd >= 0; });
}

}  // namespace input
