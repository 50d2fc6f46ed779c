// GPIO lines through the GPIO character devices.
#include <algorithm>
#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "hardware/linux/backend.h"

namespace hardware::linux {
namespace {

// Line is one GPIO line as a Pin, requested lazily. Out requests it as an output, and Read
// requests it as an input when nothing is held. handle_ (-1 when nothing is held) and output_
// record what is currently held.
class Line : public Pin {
 public:
  Line(Gpio& gpio, std::string chipPath, std::string chipName, unsigned offset, std::string name)
      : gpio_(gpio),
        chipPath_(std::move(chipPath)),
        chipName_(std::move(chipName)),
        offset_(offset),
        name_(std::move(name)) {}
  ~Line() override {
    if (handle_ >= 0) gpio_.Release(handle_);
  }

  base::Status Out(Level l) override {
    const int v = l == Level::High ? 1 : 0;
    // The line is already held as an output, so only the value changes and no new request is made.
    if (handle_ >= 0 && output_) {
      if (auto st = gpio_.SetValue(handle_, v); !st) return base::Fail(base::Wrap(name_, st.error()));
      return {};
    }
    // A held input is released before the same line is requested again, now as an output. The
    // request sets the starting level in the same step.
    Release();
    auto h = gpio_.RequestOutput(chipPath_, offset_, kConsumer, v);
    if (!h) return base::Fail(Requesting("output", h.error()));
    handle_ = *h;
    output_ = true;
    return {};
  }

  base::Result<Level> Read() override {
    // A line already held, even as an output, is read as it is. It is requested as an input only
    // when no handle is held.
    if (handle_ < 0) {
      auto h = gpio_.RequestInput(chipPath_, offset_, kConsumer);
      if (!h) return base::Fail(Requesting("input", h.error()));
      handle_ = *h;
      output_ = false;
    }
    auto v = gpio_.GetValue(handle_);
    if (!v) return base::Fail(base::Wrap(name_, v.error()));
    return *v != 0 ? Level::High : Level::Low;
  }

  std::string Name() const override { return name_; }
  std::string String() const override { return name_; }

 private:
  void Release() {
    if (handle_ >= 0) gpio_.Release(handle_);
    handle_ = -1;
  }

  base::Error Requesting(std::string_view direction, base::Error err) const {
    return base::Wrap(fmt::format("{}: requesting line {} of {} as {}", name_, offset_, chipName_, direction),
                      std::move(err));
  }

  Gpio& gpio_;
  std::string chipPath_;
  std::string chipName_;
  unsigned offset_;
  std::string name_;
  int handle_ = -1;
  bool output_ = false;
};

// n in "GPIO<n>" (any case) or "<n>".
std::optional<unsigned> LineNumber(std::string_view name) {
  // The prefix is stripped only when something follows it, so "GPIO17" becomes "17" and gives 17.
  // A bare "gpio" keeps its letters and fails the digit check.
  if (name.size() > 4 && base::ToLower(name.substr(0, 4)) == "gpio") name.remove_prefix(4);
  // At most six digits keeps v at or below 999999, well within unsigned.
  if (name.empty() || name.size() > 6) return std::nullopt;
  unsigned v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

}  // namespace

// A chip that fails to open is logged and skipped, so chips_ holds only opened chips. pins_ gets
// one row per opened chip, sized to its line list, and the two vectors stay in step by index.
void Lines::Scan(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    auto chip = gpio_.OpenChip(path);
    if (!chip) {
      base::log::Warning("cannot open GPIO chip", {{"path", path}, base::log::ErrorField(chip.error())});
      continue;
    }
    pins_.emplace_back(chip->lines.size());
    chips_.push_back(std::move(*chip));
  }
}

PinPtr Lines::ByName(std::string_view name) {
  if (name.empty()) return nullptr;
  for (size_t c = 0; c < chips_.size(); ++c) {
    const auto& lines = chips_[c].lines;
    // Names are searched chip by chip in Scan order, and the first match wins. The empty name was
    // rejected above, so unnamed lines never match here.
    auto it = std::find(lines.begin(), lines.end(), name);
    if (it != lines.end()) return PinFor(c, static_cast<unsigned>(it - lines.begin()));
  }
  auto n = LineNumber(name);
  if (!n || chips_.empty()) return nullptr;
  // A bare number picks a line on the chip with the most lines; on a tie, the earliest scanned
  // chip wins.
  size_t main = 0;
  for (size_t c = 1; c < chips_.size(); ++c) {
    if (chips_[c].lines.size() > chips_[main].lines.size()) main = c;
  }
  // For example, on a main chip of 58 lines, "GPIO58" is out of range and gives nullptr.
  if (*n >= chips_[main].lines.size()) return nullptr;
  return PinFor(main, *n);
}

PinPtr Lines::PinFor(size_t chip, unsigned offset) {
  // Each line gets one Line object, created on its first lookup and shared after that, so every
  // user of the pin sees the same requested state.
  PinPtr& pin = pins_[chip][offset];
  if (!pin) {
    const ChipInfo& info = chips_[chip];
    // An unnamed line is called GPIO<offset>, such as GPIO4.
    std::string name = info.lines[offset].empty() ? "GPIO" + std::to_string(offset) : info.lines[offset];
    pin = std::make_shared<Line>(gpio_, info.path, info.name, offset, std::move(name));
  }
  return pin;
}

}  // namespace hardware::linux
