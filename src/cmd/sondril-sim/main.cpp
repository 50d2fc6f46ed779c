// sondril-sim: sondril on a simulated board whose panels are controller
// models, with their pictures written as PNG files or drawn in the terminal.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "cmd/sondril-sim/check.h"
#include "cmd/sondril-sim/knob.h"
#include "cmd/sondril-sim/wiring.h"
#include "cmd/sondril/command.h"
#include "sim/board.h"
#include "sim/png.h"
#include "sim/show.h"

namespace {

struct Options {
  std::string snapshots;
  std::string wire;
  std::string input;
  bool show = false;
  bool once = false;
  bool check = false;
  std::string scale;  // of the snapshots; empty: 1
  int factor = 1;
};

// The snapshot file of one display name and the picture last written there.
struct Snapshot {
  std::string stem;
  const sondril_sim::Panel* panel = nullptr;  // the panel now known by the name
  std::optional<sim::Picture> written;
  uint64_t inputs = 0;  // the panel's input count when `written` was taken
};

// Lives for the whole process: the displays hold its buses and lines until the end.
struct Simulation {
  Options opts;
  sim::Board board;
  std::vector<sondril_sim::Panel> panels;
  // The display blocks set up so far, and the snapshot of each name whose
  // display in force (the last one set up under it) is a panel.
  size_t blocksUp = 0;
  std::map<std::string, Snapshot> snapshots;
  std::FILE* wire = nullptr;
  int wireError = 0;  // of the first write to the wire log that failed
};

Simulation& simulation() {
  static auto* s = new Simulation;
  return *s;
}

// Longest file name most file systems take.
constexpr size_t kNameMax = 255;

base::Status prepare() {
  Simulation& s = simulation();
  if (s.opts.show) {
    // The pictures are 24-bit colour escape sequences: they are for a
    // terminal that understands them, not for a file or a pipe.
    if (::isatty(STDOUT_FILENO) != 1) return base::Fail(base::New("--show needs a terminal on standard output"));
    if (const char* term = std::getenv("TERM"); term != nullptr && std::string_view(term) == "dumb") {
      return base::Fail(base::New("--show needs a terminal that shows colours, and TERM is \"dumb\""));
    }
  }
  if (!s.opts.scale.empty()) {
    const std::string& v = s.opts.scale;
    const bool digits = v.size() <= 2 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    s.opts.factor = digits ? std::atoi(v.c_str()) : 0;
    if (s.opts.factor < 1 || s.opts.factor > 16) {
      return base::Fail(base::Errorf("invalid --scale {}: want a whole number from 1 to 16", base::Quote(v)));
    }
  }
  if (!s.opts.input.empty() && sondril::configuration->Input.empty()) {
    return base::Fail(base::New("--input needs an input block in the configuration"));
  }
  auto panels = sondril_sim::Wire(*sondril::configuration, s.board);
  if (!panels) return base::Fail(panels.error());
  s.panels = std::move(*panels);
  if (!s.opts.snapshots.empty()) {
    for (const auto& p : s.panels) {
      // "<stem>-halted.png" and the random characters of its temporary file.
      if (sondril_sim::SnapshotStem(p.name).size() + sizeof "-halted.png.XXXXXX" - 1 > kNameMax) {
        return base::Fail(base::Errorf("display name {} is too long for a snapshot file name", base::Quote(p.name)));
      }
    }
  }
  if (!s.opts.wire.empty()) {
    s.wire = std::fopen(s.opts.wire.c_str(), "we");
    if (s.wire == nullptr) return base::Fail(base::MakePathError("open", s.opts.wire, errno));
    s.board.SetEventLog([&s](const std::string& e) {
      if (std::fwrite(e.data(), 1, e.size(), s.wire) != e.size() || std::fputc('\n', s.wire) == EOF) {
        if (s.wireError == 0) s.wireError = errno != 0 ? errno : EIO;
      }
    });
  }
  if (!s.opts.snapshots.empty() && ::mkdir(s.opts.snapshots.c_str(), 0755) != 0) {
    const int err = errno;
    struct stat st {};
    if (err != EEXIST || ::stat(s.opts.snapshots.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return base::Fail(base::MakePathError("mkdir", s.opts.snapshots, err == EEXIST ? ENOTDIR : err));
    }
  }
  return {};
}

// Puts what the wire log holds so far into its file; a write that failed
// ends the program.
void flushWire() {
  Simulation& s = simulation();
  if (s.wire == nullptr) return;
  errno = 0;
  if (std::fflush(s.wire) != 0 && s.wireError == 0) s.wireError = errno != 0 ? errno : EIO;
  if (s.wireError != 0) {
    base::log::Fatal(
        "writing the wire log failed",
        {{"path", s.opts.wire}, base::log::ErrorField(base::MakePathError("write", s.opts.wire, s.wireError))});
  }
}

// The display block of that name is up: its panel, if it is one, is now the
// one its name stands for.
void blockUp(const std::string& name) {
  Simulation& s = simulation();
  // Once every block is up, a refresh (of the front end's redraws) names a
  // display that already owns its snapshot.
  if (s.blocksUp >= sondril::configuration->Display.size()) return;
  const size_t block = s.blocksUp++;
  const auto p = std::find_if(s.panels.begin(), s.panels.end(),
                              [&](const sondril_sim::Panel& q) { return q.block == block && q.name == name; });
  if (p == s.panels.end()) {
    s.snapshots.erase(name);
    return;
  }
  Snapshot& snap = s.snapshots[name];
  if (snap.panel != &*p) snap.inputs = UINT64_MAX;  // look at the new panel's glass
  snap.stem = sondril_sim::SnapshotStem(name);
  snap.panel = &*p;
}

// Each pixel of the glass as a square of `factor` pixels.
sim::Picture scaled(const sim::Picture& glass, int factor) {
  if (factor == 1) return glass;
  sim::Picture big(glass.Width * factor, glass.Height * factor);
  for (int y = 0; y < big.Height; ++y) {
    for (int x = 0; x < big.Width; ++x) big.Put(x, y, glass.At(x / factor, y / factor));
  }
  return big;
}

void writeSnapshot(const std::string& path, const sim::Picture& glass) {
  if (auto st = sim::WritePNG(path, scaled(glass, simulation().opts.factor)); !st) {
    base::log::Fatal("snapshot failed", {{"path", path}, base::log::ErrorField(st.error())});
  }
  base::log::Debug("snapshot written", {{"path", path}});
}

// Writes the snapshot of every display whose glass changed since its last one.
void snapshot() {
  Simulation& s = simulation();
  if (s.opts.snapshots.empty()) return;
  for (auto& [name, snap] : s.snapshots) {
    // A glass that received nothing since it was last looked at is as it was.
    const uint64_t inputs = s.board.Inputs(*snap.panel->controller);
    if (snap.written && snap.inputs == inputs) continue;
    snap.inputs = inputs;
    sim::Picture glass = snap.panel->controller->Glass();
    if (snap.written && *snap.written == glass) continue;
    writeSnapshot(s.opts.snapshots + "/" + snap.stem + ".png", glass);
    snap.written = std::move(glass);
  }
}

void snapshotHalted() {
  const Simulation& s = simulation();
  if (s.opts.snapshots.empty()) return;
  for (const auto& [name, snap] : s.snapshots) {
    writeSnapshot(s.opts.snapshots + "/" + snap.stem + "-halted.png", snap.panel->controller->Glass());
  }
}

// The terminal of --show: redrawn by difference, one panel at a time when
// together they would be too small to read.
struct Terminal {
  sim::Screen screen;
  size_t panel = 0;  // the one shown, when one at a time
  std::chrono::steady_clock::time_point turned = std::chrono::steady_clock::now();
  bool turn = false;  // Tab was pressed
};

Terminal& terminal() {
  static auto* t = new Terminal;
  return *t;
}

// How long one panel stays before the next, when they are shown one at a time.
constexpr std::chrono::seconds kPanelTime{10};

void show(bool last = false) {
  const Simulation& s = simulation();
  if (!s.opts.show || s.panels.empty()) return;
  int cols = 80, rows = 24;
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  }
  std::vector<sim::ShownPanel> shown;
  for (const auto& p : s.panels) shown.push_back({p.name + " (" + p.type + ")", p.controller->Glass()});
  const int panelRows = sim::Screen::PanelRows(rows);
  Terminal& t = terminal();
  std::string status;
  if (!sim::ShowTogether(shown, cols, panelRows)) {
    const auto now = std::chrono::steady_clock::now();
    if (t.turn || now - t.turned >= kPanelTime) {
      t.panel = (t.panel + 1) % shown.size();
      t.turned = now;
      t.turn = false;
    }
    t.panel %= shown.size();
    status = fmt::format("panel {}/{}, Tab: next | ", t.panel + 1, shown.size());
    shown = {std::move(shown[t.panel])};
  }
  if (!sondril::configuration->Input.empty()) status += "knob: \u2192 \u2190 turn, Enter click, h hold | ";
  status += "Ctrl-C: stop";
  std::string frame = t.screen.Frame(sim::RenderPanels(shown, cols, panelRows), status, cols, rows);
  if (last) frame += t.screen.Release();
  std::fflush(stdout);
  sondril::writeAll(STDOUT_FILENO, frame);
}

}  // namespace

int main(int argc, char** argv) {
  Options& o = simulation().opts;
  sondril::Extension ext;
  ext.name = "sondril-sim";
  ext.about =
      "sondril-sim runs it on a simulated board: every panel display (all types but the\n"
      "console and the virtual ones) drives a model of its panel controller, wired as the\n"
      "configuration says. Every input block is a simulated knob: with --show, " +
      std::string(sondril_sim::kKnobKeys) + ".";
  ext.flags = {
      {"", "check", "check the configuration as a board would set it up, without the splash, and exit", nullptr,
       &o.check},
      {"", "input", "read knob events from this file or FIFO, one a line: cw, ccw, click, hold, wait 200ms", &o.input,
       nullptr},
      {"", "once", "halt the displays as soon as idling begins, as if interrupted", nullptr, &o.once},
      {"", "scale", "write the snapshots this many times larger (1 to 16), each pixel a square", &o.scale, nullptr},
      {"", "show", "draw the simulated panels in this terminal after every refresh", nullptr, &o.show},
      {"", "snapshots", "write each simulated panel's picture as <display name>.png in this directory", &o.snapshots,
       nullptr},
      {"", "wire", "write every event on the simulated buses and lines to this file", &o.wire, nullptr},
  };
  ext.prepare = prepare;
  ext.inputs = [](std::span<const config::Input> inputs, input::Callbacks callbacks) {
    const Options& opts = simulation().opts;
    return sondril_sim::MakeKnob(inputs, std::move(callbacks), {opts.input, opts.show, [] {
                                                                  terminal().turn = true;
                                                                  show();
                                                                }});
  };
  ext.refreshed = [](const std::string& name) {
    blockUp(name);
    flushWire();
    snapshot();
    show();
  };
  ext.halted = [] {
    flushWire();
    snapshotHalted();
    show(true);
  };
  ext.once = &o.once;
  ext.checking = &o.check;
  ext.check = [](const std::string& file) { return sondril_sim::Check(file, simulation().board); };
  return sondril::Main(argc, argv, std::move(ext));
}
