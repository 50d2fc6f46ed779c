// The libgpiod v1 side of the GPIO seam.
#include <gpiod.h>

#include <cerrno>
#include <map>

#include "hardware/linux/gpio.h"

namespace hardware::linux {
namespace {

// Libgpiod keeps every opened chip in chips_, keyed by path, and every requested line in lines_. A
// handle is the line's index in lines_. Released lines stay behind as null slots, so the handles
// given out later keep their numbers.
class Libgpiod : public Gpio {
 public:
  // Lines still held are released before their chips are closed.
  ~Libgpiod() override {
    for (gpiod_line* line : lines_) {
      if (line != nullptr) gpiod_line_release(line);
    }
    for (auto& [path, chip] : chips_) gpiod_chip_close(chip);
  }

  base::Result<ChipInfo> OpenChip(const std::string& path) override {
    // A path that was opened before reuses its chip, so calling OpenChip again only rereads the
    // names and does not open the device a second time.
    gpiod_chip* chip = chips_.contains(path) ? chips_[path] : gpiod_chip_open(path.c_str());
    // A chip goes into chips_ only after this check, so a stored chip is never null.
    if (chip == nullptr) return base::Fail(base::MakePathError("open", path, errno));
    chips_[path] = chip;
    ChipInfo info{path, Text(gpiod_chip_name(chip)), Text(gpiod_chip_label(chip)), {}};
    unsigned n = gpiod_chip_num_lines(chip);
    for (unsigned i = 0; i < n; ++i) {
      gpiod_line* line = gpiod_chip_get_line(chip, i);
      // An offset whose line cannot be got still takes a slot, as "", so the index in lines always
      // equals the line offset.
      info.lines.push_back(line == nullptr ? "" : Text(gpiod_line_name(line)));
    }
    return info;
  }

  base::Result<int> RequestOutput(const std::string& path, unsigned offset, const std::string& consumer,
                                  int value) override {
    // This fails with "chip not open" unless OpenChip was called for this path first.
    auto line = Line(path, offset);
    if (!line) return base::Fail(line.error());
    if (gpiod_line_request_output(*line, consumer.c_str(), value) < 0) {
      return base::Fail(base::MakeSyscallError("gpiod_line_request_output", errno));
    }
    return Handle(*line);
  }

  base::Result<int> RequestInput(const std::string& path, unsigned offset, const std::string& consumer) override {
    auto line = Line(path, offset);
    if (!line) return base::Fail(line.error());
    if (gpiod_line_request_input(*line, consumer.c_str()) < 0) {
      return base::Fail(base::MakeSyscallError("gpiod_line_request_input", errno));
    }
    return Handle(*line);
  }

  base::Status SetValue(int handle, int value) override {
    // at() throws std::out_of_range for a handle that was never given out.
    if (gpiod_line_set_value(lines_.at(static_cast<size_t>(handle)), value) < 0) {
      return base::Fail(base::MakeSyscallError("gpiod_line_set_value", errno));
    }
    return {};
  }

  base::Result<int> GetValue(int handle) override {
    int v = gpiod_line_get_value(lines_.at(static_cast<size_t>(handle)));
    if (v < 0) return base::Fail(base::MakeSyscallError("gpiod_line_get_value", errno));
    return v;
  }

  void Release(int handle) override {
    gpiod_line*& line = lines_.at(static_cast<size_t>(handle));
    if (line != nullptr) gpiod_line_release(line);
    // Nulling the slot makes both a second Release of this handle and the destructor skip this
    // line.
    line = nullptr;
  }

 private:
  // Maps a null C string to "", so unnamed chips and lines read as empty names.
  static std::string Text(const char* s) { return s == nullptr ? "" : s; }

  base::Result<gpiod_line*> Line(const std::string& path, unsigned offset) {
    auto it = chips_.find(path);
    if (it == chips_.end()) return base::Fail(base::Errorf("{}: chip not open", path));
    gpiod_line* line = gpiod_chip_get_line(it->second, offset);
    if (line == nullptr) return base::Fail(base::MakeSyscallError("gpiod_chip_get_line", errno));
    return line;
  }

  int Handle(gpiod_line* line) {
    lines_.push_back(line);
    // Handles are 0, 1, 2 and so on in request order, and they are not reused. A line that is
    // released and requested again gets a new index.
    return static_cast<int>(lines_.size() - 1);
  }

  std::map<std::string, gpiod_chip*> chips_;
  std::vector<gpiod_line*> lines_;
};

}  // namespace

Gpio& RealGpio() {
  // Never destroyed: backends and the pins they made may outlive other statics.
  static auto* gpio = new Libgpiod;
  return *gpio;
}

}  // namespace hardware::linux
