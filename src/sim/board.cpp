#include "sim/board.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"

namespace sim {

using hardware::Level;
using hardware::SPIPortID;

namespace {

// A line wired to models, and the level a program last drove it to.
struct WiredLine {
  std::optional<Level> level;  // none until a program drives the line
  std::vector<std::pair<Line, ControllerPtr>> wires;
};

using WiredLinePtr = std::shared_ptr<WiredLine>;

// The lines one model is wired to.
struct ModelLines {
  WiredLinePtr dc;
  WiredLinePtr cs;
};

}  // namespace

// The far end of the simulated board: the controller models, reached by
// address, port and wired lines.
class Models : public hardware::emulated::FarEnd {
 public:
  std::function<void(const std::string&)> log;
  std::map<int, std::multimap<uint16_t, ControllerPtr>> i2c;
  std::map<SPIPortID, std::vector<ControllerPtr>> spi;
  std::map<std::string, WiredLinePtr> wired;
  std::map<const Controller*, ModelLines> lines;
  std::vector<ControllerPtr> models;             // every model once, for the clock
  std::map<const Controller*, uint64_t> inputs;  // what reached each model, time aside

  void Remember(const ControllerPtr& c) {
    if (std::find(models.begin(), models.end(), c) == models.end()) models.push_back(c);
  }

  void Wire(const std::string& pin, Line line, ControllerPtr c) {
    Remember(c);
    for (auto& [_, other] : wired) {
      std::erase_if(other->wires, [&](const auto& w) { return w.first == line && w.second == c; });
    }
    WiredLinePtr& p = wired[pin];
    if (!p) p = std::make_shared<WiredLine>();
    ModelLines& l = lines[c.get()];
    if (line == Line::DC) l.dc = p;
    if (line == Line::CS) l.cs = p;
    p->wires.emplace_back(line, std::move(c));
  }

  base::Status I2C(int bus, uint16_t addr, std::span<const uint8_t> w, std::span<uint8_t> r) override {
    auto [first, last] = i2c[bus].equal_range(addr);
    bool acked = false;
    for (auto it = first; it != last; ++it) {
      if (!w.empty() || r.empty()) {
        Input(*it->second);
        acked = it->second->I2CWrite(w) || acked;
      } else {
        acked = true;  // a read alone: the address byte is acknowledged
      }
    }
    // Nobody acknowledges an address without a device: the adapter reports
    // ENXIO, as i2c-dev passes it on.
    if (!acked) {
      return base::Fail(base::Wrap(hardware::I2CBusText(bus) + "(" + base::Hex(addr) + ")",
                                   base::MakeSyscallError("ioctl I2C_RDWR", ENXIO)));
    }
    if (!r.empty()) first->second->Read(r);
    return {};
  }

  // The controllers on this board take bytes and 9-bit words only; a
  // controller that cannot clock other word sizes refuses them as the kernel
  // does.
  base::Status Connect(SPIPortID port, hardware::Frequency, hardware::SPIMode, int bits) override {
    if (bits == 8 || bits == 9) return {};
    return base::Fail(base::Wrap(fmt::format("{}: setting {} bits per word", hardware::SPIPortText(port), bits),
                                 base::MakeSyscallError("ioctl SPI_IOC_WR_BITS_PER_WORD", EINVAL)));
  }

  base::Status SPI(SPIPortID port, int bits, std::span<const uint8_t> w, std::span<uint8_t> r) override {
    bool answered = false;
    for (const ControllerPtr& c : spi[port]) {
      if (!Selected(*c)) continue;
      if (!r.empty()) {
        // Only one device can drive the data-out line; the first selected one answers.
        if (!answered) c->Read(r);
        answered = true;
      } else if (bits == 9) {
        Input(*c);
        words_.resize(w.size() / 2);
        if (!w.empty()) std::memcpy(words_.data(), w.data(), w.size());
        c->Write9(words_);
      } else {
        Input(*c);
        c->Write(w, Data(*c));
      }
    }
    if (!r.empty() && !answered) std::fill(r.begin(), r.end(), uint8_t{0});
    return {};
  }

  base::Status Drive(const std::string& pin, Level l) override {
    auto it = wired.find(pin);
    if (it == wired.end()) return {};
    it->second->level = l;
    for (const auto& [line, c] : it->second->wires) {
      Input(*c);
      if (line == Line::Reset) c->SetReset(l == Level::High);
      if (line == Line::Backlight) c->SetBacklight(l == Level::High);
    }
    return {};
  }

  base::Result<Level> Sense(const std::string&, std::optional<Level> driven) override {
    return driven.value_or(Level::Low);
  }

  void Pass(std::chrono::nanoseconds d) override {
    for (const ControllerPtr& c : models) c->Advance(d);
  }

  bool Logging() const override { return bool(log); }
  void Log(std::string event) override {
    if (log) log(event);
  }

 private:
  // Counts an input delivered to `c`.
  void Input(const Controller& c) { ++inputs[&c]; }

  // Whether `c` takes part in the SPI transfer now.
  bool Selected(const Controller& c) const {
    auto it = lines.find(&c);
    if (it == lines.end() || !it->second.cs || !it->second.cs->level) return true;
    return *it->second.cs->level == Level::Low;
  }

  // The level of `c`'s D/C line: true for data.
  bool Data(const Controller& c) const {
    auto it = lines.find(&c);
    if (it == lines.end() || !it->second.dc || !it->second.dc->level) return false;
    return *it->second.dc->level == Level::High;
  }

  std::vector<uint16_t> words_;  // reused for 9-bit transfers
};

Board::Board()
    : models_(std::make_shared<Models>()),
      faults_(std::make_shared<hardware::emulated::Faults>(models_)),
      board_(faults_) {}

Board::~Board() {
  // Buses and ports may outlive the board; what the log writes into need not.
  models_->log = nullptr;
}

Board& Board::AddI2CBus(int number) {
  board_.AddI2CBus(number);
  return *this;
}

Board& Board::AddSPIPort(SPIPortID id) {
  board_.AddSPIPort(id);
  return *this;
}

Board& Board::AddPin(const std::string& name) {
  board_.AddPin(name);
  return *this;
}

void Board::AttachI2C(int bus, uint16_t addr, ControllerPtr c) {
  board_.AddI2CBus(bus);
  models_->Remember(c);
  models_->i2c[bus].emplace(addr, std::move(c));
}

void Board::AttachSPI(SPIPortID id, ControllerPtr c) {
  board_.AddSPIPort(id);
  models_->Remember(c);
  models_->spi[id].push_back(std::move(c));
}

void Board::Wire(const std::string& pin, Line line, ControllerPtr c) {
  board_.AddPin(pin);
  models_->Wire(pin, line, std::move(c));
}

void Board::SetEventLog(std::function<void(const std::string&)> log) { models_->log = std::move(log); }

uint64_t Board::Inputs(const Controller& c) const {
  auto it = models_->inputs.find(&c);
  return it == models_->inputs.end() ? 0 : it->second;
}

std::chrono::nanoseconds Board::Now() const { return board_.Now(); }

void Board::FailAt(int n, base::Error err) { faults_->FailAt(n, std::move(err)); }

void Board::FailPin(const std::string& name, base::Error err) { faults_->FailPin(name, std::move(err)); }

}  // namespace sim
