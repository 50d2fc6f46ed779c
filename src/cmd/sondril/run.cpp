// The run loop: bring up every display, show the splash picture, idle until
// interrupted, halt what was made.
#include "cmd/sondril/run.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "base/log.h"
#include "base/text.h"
#include "cmd/sondril/command.h"
#include "display/display.h"
#include "display/draw.h"
#include "frontend/frontend.h"
#include "hardware/hardware.h"
#include "visual/typeface.h"
#include "visual/visual.h"

namespace sondril {
namespace {

constexpr const char* kSplash = "sondril-color.png";
// Every decode of the splash keeps at least this much of it, so that with the
// panels in use (up to 480 x 480) it is decoded once, for the first display.
constexpr image::Rectangle kSplashKept = image::Rect(0, 0, 480, 480);

// The displays that were brought up, by name; halted when the run step returns.
class RunningDisplays {
 public:
  RunningDisplays() = default;
  RunningDisplays(const RunningDisplays&) = delete;
  RunningDisplays& operator=(const RunningDisplays&) = delete;
  ~RunningDisplays() {
    for (auto& [name, d] : table_) {
      base::log::Debug("halting...", {{"display", d->String()}});
      (void)d->Halt();  // a display that fails to halt must not keep the others on
    }
  }
  void Add(const std::string& name, display::DisplayPtr d) { table_[name] = std::move(d); }

 private:
  std::map<std::string, display::DisplayPtr> table_;
};

// SIGINT during set-up: the first one is kept for the wait that follows
// set-up; a second one ends the program at once, even where set-up is stuck
// (a log file that nobody reads any more).
volatile sig_atomic_t interruptedDuringSetup = 0;

void interruptDuringSetup(int) {
  if (interruptedDuringSetup == 0) {
    interruptedDuringSetup = 1;
    return;
  }
  static constexpr char kMessage[] = "Fatal error: interrupted twice during set-up\n";
  (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(1);
}

std::string signalName(int sig) {
  const char* text = ::strsignal(sig);
  std::string name = text ? text : "unknown signal";
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
  return name;
}

}  // namespace

void entrypoint() {
  if (configuration->Display.empty()) base::log::Fatal("no displays configured");

  RunningDisplays running;

  if (auto st = hardware::Init(); !st) base::log::Fatal("host setup failed", {base::log::ErrorField(st.error())});

  // From here SIGINT is taken over: one that arrives while the displays are
  // being set up is kept, so set-up is never cut off halfway, and ends the
  // wait at once; a second one ends the program. Other signals keep their
  // default actions.
  struct sigaction onInterrupt {};
  onInterrupt.sa_handler = interruptDuringSetup;
  onInterrupt.sa_flags = SA_RESTART;
  sigemptyset(&onInterrupt.sa_mask);
  ::sigaction(SIGINT, &onInterrupt, nullptr);

  {
    // The decoded splash is needed only while the displays are set up.
    display::PictureFile splash(kSplash, kSplashKept);
    for (const config::Display& block : configuration->Display) {
      auto entry = base::log::With({{"name", block.Name}, {"type", block.Type}});
      entry.Info("setting up display");
      auto made = display::New(block);
      if (!made) entry.With({base::log::ErrorField(made.error())}).Fatal("display setup failed");
      display::DisplayPtr d = *made;
      if (auto st = splash.Draw(*d); !st) {
        base::log::Fatal("display splash failed", {{"display", block.Name}, base::log::ErrorField(st.error())});
      }
      if (auto st = d->Refresh(); !st) {
        base::log::Fatal("display refresh failed", {{"display", block.Name}, base::log::ErrorField(st.error())});
      }
      running.Add(block.Name, std::move(d));
      if (extension.refreshed) extension.refreshed(block.Name);
    }
  }

  // The front end, when a visual is bound to a display: every visual is made
  // now and the first page drawn; the player is reached from the loop. This
  // is still set-up: a second SIGINT ends it.
  std::unique_ptr<frontend::Frontend> front;
  if (visual::Bound(*configuration)) {
    auto made = frontend::Frontend::New(*configuration, visual::New, nullptr, extension.inputs);
    if (!made) base::log::Fatal(made.error().message, made.error().fields);
    front = std::move(*made);
    // Every font in use is open: fontconfig is not needed from here.
    visual::ReleaseFontLookup();
    front->refreshed = extension.refreshed;
    front->Render();
  }

  // Held for sigwait from here: one that arrived during set-up ends the wait
  // at once, and one during the halting pass is ignored.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);

  static constexpr char kIdling[] = "idling...\n";
  std::fflush(stdout);
  (void)!::write(STDOUT_FILENO, kIdling, sizeof kIdling - 1);

  int sig = SIGINT;
  if (interruptedDuringSetup != 0 || (extension.once != nullptr && *extension.once)) {
    // As if interrupted right away.
  } else if (front) {
    auto ended = front->Run(interrupt);
    if (!ended) base::log::Fatal("front end failed", {base::log::ErrorField(ended.error())});
    sig = *ended;
  } else {
    while (sigwait(&interrupt, &sig) != 0) {
    }
  }
  base::log::Info("terminating", {{"signal", signalName(sig)}});
}

}  // namespace sondril
