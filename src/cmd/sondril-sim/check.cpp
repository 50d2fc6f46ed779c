#include "cmd/sondril-sim/check.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/file.h"
#include "base/log.h"
#include "base/text.h"
#include "cmd/sondril-sim/wiring.h"
#include "config/hcl/diagnostic.h"
#include "config/load.h"
#include "display/console/console.h"
#include "display/registry.h"
#include "display/virtual/virtual.h"
#include "frontend/screensaver.h"
#include "hardware/hardware.h"
#include "visual/surface.h"
#include "visual/visual.h"

namespace sondril_sim {
namespace {

// The attributes of a display block, as its file names them.
constexpr std::string_view kDisplayAttributes[] = {"size", "bus", "addr", "frequency", "reset", "dc",
                                                   "cs",   "bl",  "host", "port",      "rotate"};

class Report {
 public:
  Report(std::string file, const config::Places& places) : file_(std::move(file)), places_(places) {
    if (auto text = base::ReadFile(file_, config::kMaxFileSize)) text_ = std::move(*text);
  }

  // An error about the key `key` of a visual's config, at the key where the
  // file writes it (`key =` or `"key":`), else at the config attribute.
  void KeyError(const std::string& block, const std::string& key, const std::string& message) {
    if (const hcl::Range* at = key.empty() ? nullptr : find(block + ".config." + key)) {
      lines_.push_back(fmt::format("{}:{}:{}: {} config {}: {}", at->Filename, at->Start.Line, at->Start.Column, block,
                                   key, message));
      return;
    }
    const hcl::Range* config = find(block + ".config");
    if (config != nullptr && !key.empty()) {
      const size_t from = size_t(config->Start.Byte), to = std::min(size_t(config->End.Byte), text_.size());
      const auto ident = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
      };
      for (size_t at = text_.find(key, from); at != std::string::npos && at + key.size() <= to;
           at = text_.find(key, at + 1)) {
        if (at > 0 && ident(text_[at - 1])) continue;
        size_t after = at + key.size();
        if (after < text_.size() && ident(text_[after])) continue;
        if (after < text_.size() && text_[after] == '"') ++after;
        while (after < text_.size() && (text_[after] == ' ' || text_[after] == '\t')) ++after;
        if (after >= text_.size() || (text_[after] != '=' && text_[after] != ':')) continue;
        // A quoted key starts at its quote.
        const size_t start = at > 0 && text_[at - 1] == '"' ? at - 1 : at;
        int line = config->Start.Line, col = config->Start.Column;
        for (size_t i = from; i < start; ++i) {
          if (text_[i] == '\n') {
            ++line, col = 1;
          } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
            ++col;
          }
        }
        lines_.push_back(fmt::format("{}:{}:{}: {} config {}: {}", config->Filename, line, col, block, key, message));
        return;
      }
    }
    Error(block, "config", message);
  }

  // An error about `block` ("display oled"), at its attribute `attr` when
  // the file has it there, else at the block.
  void Error(const std::string& block, std::string_view attr, const std::string& message) {
    const hcl::Range* at = find(block + "." + std::string(attr));
    if (at == nullptr) at = find(block);
    std::string where = file_;
    if (at != nullptr) where = fmt::format("{}:{}:{}", at->Filename, at->Start.Line, at->Start.Column);
    std::string what = block;
    if (!attr.empty()) what += " " + std::string(attr);
    lines_.push_back(fmt::format("{}: {}: {}", where, what, message));
  }
  void Diagnostic(const hcl::Diagnostic& d) {
    std::string where = file_;
    if (d.Subject) where = fmt::format("{}:{}:{}", d.Subject->Filename, d.Subject->Start.Line, d.Subject->Start.Column);
    lines_.push_back(fmt::format("{}: {}{}{}", where, d.Summary, d.Detail.empty() ? "" : ": ", d.Detail));
  }
  // An error about the whole file.
  void Plain(const std::string& message) { lines_.push_back(fmt::format("{}: {}", file_, message)); }
  size_t Errors() const { return lines_.size(); }
  int Finish() const {
    for (const std::string& l : lines_) std::fprintf(stderr, "%s\n", l.c_str());
    std::fprintf(stderr, "%zu error%s in %s\n", lines_.size(), lines_.size() == 1 ? "" : "s", file_.c_str());
    return 1;
  }

 private:
  const hcl::Range* find(const std::string& key) const {
    auto it = places_.find(key);
    return it == places_.end() ? nullptr : &it->second;
  }
  std::string file_;
  std::string text_;  // the file, to find keys in
  const config::Places& places_;
  std::vector<std::string> lines_;
};

// The attribute of a display block an error is about: the first whose name
// the message uses as a word, else the first whose value holds a text the
// message quotes ("240 " of size = "240 x 240").
std::string_view blamed(const config::Display& block, const std::string& message) {
  const auto word = [&](size_t i) { return std::isalnum(static_cast<unsigned char>(message[i])) != 0; };
  for (std::string_view a : kDisplayAttributes) {
    for (size_t at = message.find(a); at != std::string::npos; at = message.find(a, at + 1)) {
      const bool before = at > 0 && word(at - 1), after = at + a.size() < message.size() && word(at + a.size());
      if (!before && !after) return a;
    }
  }
  const std::string_view values[] = {block.Size, block.Bus, block.Address, block.Freq, block.Reset, block.DC,
                                     block.CS,   block.BL,  block.Host,    block.Port, block.Rotate};
  for (size_t open = message.find('"'); open != std::string::npos; open = message.find('"', open + 1)) {
    const size_t close = message.find('"', open + 1);
    if (close == std::string::npos) break;
    const std::string_view quoted = std::string_view(message).substr(open + 1, close - open - 1);
    for (size_t i = 0; i < std::size(values) && !quoted.empty(); ++i) {
      if (values[i].find(quoted) != std::string_view::npos) return kDisplayAttributes[i];
    }
    open = close;
  }
  return {};
}

// The config key a visual's error is about: the quoted key of "unknown
// config key", else the key of the block that the message names first as a
// word ("invalid format ...", "font ... not found").
std::string keyOf(const std::string& message, const config::Visual& block) {
  for (const char* lead : {"unknown config key \"", "missing config key \""}) {
    if (message.starts_with(lead)) {
      const size_t from = std::strlen(lead), end = message.find('"', from);
      if (end != std::string::npos) return message.substr(from, end - from);
    }
  }
  if (!block.Config) return "";
  const auto word = [&](size_t i) { return std::isalnum(static_cast<unsigned char>(message[i])) != 0; };
  size_t best = std::string::npos;
  std::string key;
  for (const auto& entry : *block.Config) {
    const std::string& k = entry.first;
    for (size_t at = message.find(k); at != std::string::npos; at = message.find(k, at + 1)) {
      if ((at > 0 && word(at - 1)) || (at + k.size() < message.size() && word(at + k.size()))) continue;
      if (at < best) best = at, key = k;
      break;
    }
  }
  return key;
}

// A split's window must lie on the display it looks at.
void checkSplit(const config::Display& block, Report& report) {
  auto rect = virtual_::parseRect(block.Port);
  auto parent = display::Lookup(block.Address);
  if (!rect || !parent) return;
  const image::Rectangle b = (*parent)->Bounds();
  if (rect->Empty()) {
    report.Error("display " + block.Name, "port",
                 fmt::format("the window {} is empty (x1 must be above x0, y1 above y0)", base::Quote(block.Port)));
  } else if (rect->Intersect(b) != *rect) {
    report.Error("display " + block.Name, "port",
                 fmt::format("the window {} lies outside its display {} ({}x{})", base::Quote(block.Port),
                             base::Quote(block.Address), b.Dx(), b.Dy()));
  }
}

base::Result<display::DisplayPtr> standInConsole(const config::Display& block) {
  static const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  display::DisplayPtr d = std::make_shared<console::Display>(80, 24, nowhere);
  display::instances().Set(block.Name, d);
  return d;
}

}  // namespace

int Check(const std::string& file, sim::Board& board) {
  if (file.empty()) {
    std::fprintf(stderr, "no configuration file found: give one with -c FILE\n");
    return 1;
  }
  // Set-up logs nothing but trouble.
  base::log::SetLevel(base::log::Level::Error);
  config::Places places;
  auto loaded = config::Load(file, &places);
  Report report(file, places);
  if (!loaded) {
    if (const auto* diags = base::As<hcl::Diagnostics>(loaded.error())) {
      for (const hcl::Diagnostic& d : diags->List()) {
        if (d.Severity == hcl::Severity::Error) report.Diagnostic(d);
      }
    }
    if (report.Errors() == 0) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), loaded.error().Message().c_str());
      return 1;
    }
    return report.Finish();
  }
  const config::Structure& cfg = **loaded;
  if (cfg.Display.empty()) report.Plain("no displays configured");

  // The displays, on the simulated board: what the drivers refuse, and
  // windows that miss their panels.
  // Attached to the board while it is checked; a type the simulator has no
  // model of is reported like any other fault.
  std::vector<Panel> models;
  if (auto wired = Wire(cfg, board); wired) {
    models = std::move(*wired);
  } else {
    report.Plain(wired.error().Message());
  }
  if (auto st = hardware::Init(); !st) {
    std::fprintf(stderr, "host setup failed: %s\n", st.error().Message().c_str());
    return 1;
  }
  std::vector<display::DisplayPtr> made;  // kept up to the end, as the program keeps them
  std::vector<std::string> shown;
  for (const config::Display& block : cfg.Display) {
    // The terminal is the console's hardware: without one, it is checked as
    // one of 80 x 24 cells that shows nowhere.
    auto d = block.Type == "console" && ::isatty(STDIN_FILENO) == 0 ? standInConsole(block) : display::New(block);
    if (!d) {
      const std::string msg = d.error().Message();
      report.Error("display " + block.Name, blamed(block, msg), msg);
      continue;
    }
    if (block.Type == "split") checkSplit(block, report);
    const image::Point size = (*d)->Size();
    shown.push_back(fmt::format("display {} ({}, {}x{})", base::Quote(block.Name), block.Type, size.X, size.Y));
    made.push_back(std::move(*d));
  }

  // The visuals: their config keys, displays, fonts and formats; made, as
  // in the program, only when one of them is bound to a display.
  std::set<std::string> visuals;
  const bool bound = visual::Bound(cfg);
  for (const config::Visual& block : bound ? cfg.Visual : std::vector<config::Visual>{}) {
    visuals.insert(block.Name);
    const std::string where = "visual " + block.Name;
    if (block.Type == "screensaver") {
      if (auto s = frontend::ParseSaver(block); !s) {
        report.KeyError(where, keyOf(s.error().Message(), block), s.error().Message());
      }
      continue;
    }
    auto v = visual::New(block);
    if (!v) {
      const std::string msg = v.error().Message();
      if (msg.starts_with("visual type")) {
        report.Error(where, "type", msg);
      } else {
        report.KeyError(where, keyOf(msg, block), msg);
      }
      continue;
    }
    shown.push_back(fmt::format("visual {} ({})", base::Quote(block.Name), block.Type));
  }

  for (const config::Page& page : bound ? cfg.Page : std::vector<config::Page>{}) {
    const std::string where = "page " + page.Name;
    for (const std::string& name : page.Visual) {
      if (!visuals.contains(name)) report.Error(where, "visual", "visual " + base::Quote(name) + " is not available");
    }
    if (page.Background) {
      if (auto c = visual::ParseColor("background", *page.Background); !c) {
        report.Error(where, "background", c.error().Message());
      }
    }
    std::string list;
    for (const std::string& name : page.Visual) list += (list.empty() ? "" : ", ") + name;
    shown.push_back(fmt::format("page {}: {}", base::Quote(page.Name), list));
  }
  if (report.Errors() > 0) return report.Finish();

  std::fflush(stdout);
  std::string out = file + ": good\n";
  for (const std::string& l : shown) out += "  " + l + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace sondril_sim
