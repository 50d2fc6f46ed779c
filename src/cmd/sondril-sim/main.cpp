// sondril-sim: sondril on a simulated board whose panels are controller
// models, with their pictures written as PNG files or drawn in the terminal.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/log.h"
#include "cmd/sondril-sim/wiring.h"
#include "cmd/sondril/command.h"
#include "sim/board.h"
#include "sim/png.h"
#include "sim/show.h"

namespace {

struct Options {
  std::string snapshots;
  std::string wire;
  bool show = false;
  bool once = false;
};

// Lives for the whole process: the displays hold its buses and lines until the end.
struct Simulation {
  Options opts;
  sim::Board board;
  std::vector<sondril_sim::Panel> panels;
  std::FILE* wire = nullptr;
};

Simulation& simulation() {
  static auto* s = new Simulation;
  return *s;
}

base::Status prepare() {
  Simulation& s = simulation();
  if (!s.opts.wire.empty()) {
    s.wire = std::fopen(s.opts.wire.c_str(), "we");
    if (s.wire == nullptr) return base::Fail(base::MakePathError("open", s.opts.wire, errno));
    s.board.SetEventLog([f = s.wire](const std::string& e) {
      std::fwrite(e.data(), 1, e.size(), f);
      std::fputc('\n', f);
    });
  }
  if (!s.opts.snapshots.empty() && ::mkdir(s.opts.snapshots.c_str(), 0755) != 0) {
    const int err = errno;
    struct stat st {};
    if (err != EEXIST || ::stat(s.opts.snapshots.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return base::Fail(base::MakePathError("mkdir", s.opts.snapshots, err == EEXIST ? ENOTDIR : err));
    }
  }
  s.panels = sondril_sim::Wire(*sondril::configuration, s.board);
  return {};
}

void snapshot(const std::string& suffix) {
  const Simulation& s = simulation();
  if (s.opts.snapshots.empty()) return;
  for (const auto& p : s.panels) {
    // A display name is a label, not a path: a slash in it must not lead
    // out of the directory.
    std::string file = p.name;
    std::replace(file.begin(), file.end(), '/', '_');
    const std::string path = s.opts.snapshots + "/" + file + suffix + ".png";
    if (auto st = sim::WritePNG(path, p.controller->Glass()); !st) {
      base::log::Fatal("snapshot failed", {{"path", path}, base::log::ErrorField(st.error())});
    }
  }
}

void show() {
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
  // Room below the panels for the log lines and "idling...".
  const std::string frame = "\x1b[H\x1b[2J" + sim::RenderPanels(shown, cols, std::max(rows - 3, 2));
  std::fflush(stdout);
  sondril::writeAll(STDOUT_FILENO, frame);
}

}  // namespace

int main(int argc, char** argv) {
  Options& o = simulation().opts;
  sondril::Extension ext;
  ext.name = "sondril-sim";
  ext.about =
      "sondril-sim runs it on a simulated board: every ssd1306, sh1106 and st7789 display\n"
      "drives a model of its panel controller, wired as the configuration says.";
  ext.flags = {
      {"", "once", "halt the displays as soon as idling begins, as if interrupted", nullptr, &o.once},
      {"", "show", "draw the simulated panels in this terminal after every refresh", nullptr, &o.show},
      {"", "snapshots", "write each simulated panel's picture as <display name>.png in this directory", &o.snapshots,
       nullptr},
      {"", "wire", "write every event on the simulated buses and lines to this file", &o.wire, nullptr},
  };
  ext.prepare = prepare;
  ext.refreshed = [](const std::string&) {
    snapshot("");
    show();
  };
  ext.halted = [] {
    snapshot("-halted");
    if (std::FILE* f = simulation().wire) std::fflush(f);
  };
  ext.once = &o.once;
  return sondril::Main(argc, argv, std::move(ext));
}
