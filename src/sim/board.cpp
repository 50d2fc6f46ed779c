#include "sim/board.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "hardware/emulated.h"
#include "hardware/events.h"

namespace sim {

using hardware::Level;
using hardware::SPIPortID;
namespace events = hardware::events;

namespace {

struct PinState {
  std::string name;
  std::optional<Level> level;  // none until a program drives the line
  std::vector<std::pair<Line, ControllerPtr>> wires;
};

using PinStatePtr = std::shared_ptr<PinState>;

// The lines one model is wired to.
struct ModelLines {
  PinStatePtr dc;
  PinStatePtr cs;
};

}  // namespace

struct BoardState {
  std::function<void(const std::string&)> log;
  std::chrono::nanoseconds now{0};
  std::map<int, std::multimap<uint16_t, ControllerPtr>> i2c;
  std::map<SPIPortID, std::vector<ControllerPtr>> spi;
  std::map<std::string, PinStatePtr> pins;
  std::map<const Controller*, ModelLines> lines;
  std::vector<ControllerPtr> models;             // every model once, for the clock
  std::map<const Controller*, uint64_t> inputs;  // what reached each model, time aside

  // Counts an input delivered to `c`.
  void Input(const Controller& c) { ++inputs[&c]; }

  // Callers on the busy paths check `log` first, so that no event text is
  // made when nobody reads it.
  void Log(const std::string& event) const {
    if (log) log(event);
  }

  // Records a failed operation and hands its error back.
  std::unexpected<base::Error> Failed(const std::string& event, base::Error err) const {
    Log(events::Failed(event));
    return base::Fail(std::move(err));
  }

  void Remember(const ControllerPtr& c) {
    if (std::find(models.begin(), models.end(), c) == models.end()) models.push_back(c);
  }

  PinStatePtr Pin(const std::string& name) {
    auto& p = pins[name];
    if (!p) {
      p = std::make_shared<PinState>();
      p->name = name;
    }
    return p;
  }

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
};

namespace {

class SimI2C : public hardware::I2CBus {
 public:
  SimI2C(std::shared_ptr<BoardState> s, int number) : s_(std::move(s)), number_(number) {}
  // A bus that goes away unclosed closes its device, as on Linux.
  ~SimI2C() override {
    if (!closed_) s_->Log(events::CloseI2C(number_));
  }

  base::Status Tx(uint16_t addr, std::span<const uint8_t> w, std::span<uint8_t> r) override {
    // Named in errors only: a transaction that goes well formats nothing.
    const auto dev = [&] { return String() + "(" + base::Hex(addr) + ")"; };
    if (auto err = hardware::emulated::I2CTx(number_, closed_, addr)) {
      return s_->Failed(events::I2CTx(number_, addr, w), *err);
    }
    // Nobody acknowledges an address without a device: the adapter reports
    // ENXIO, as i2c-dev passes it on.
    auto [first, last] = s_->i2c[number_].equal_range(addr);
    bool acked = false;
    for (auto it = first; it != last; ++it) {
      if (!w.empty() || r.empty()) {
        s_->Input(*it->second);
        acked = it->second->I2CWrite(w) || acked;
      } else {
        acked = true;  // a read alone: the address byte is acknowledged
      }
    }
    if (!acked) {
      return s_->Failed(events::I2CTx(number_, addr, w, r),
                        base::Wrap(dev(), base::MakeSyscallError("ioctl I2C_RDWR", ENXIO)));
    }
    if (!r.empty()) first->second->Read(r);
    if (s_->log) s_->Log(events::I2CTx(number_, addr, w, r));
    return {};
  }

  base::Status Close() override {
    if (auto err = hardware::emulated::I2CClose(String(), closed_)) return s_->Failed(events::CloseI2C(number_), *err);
    closed_ = true;
    s_->Log(events::CloseI2C(number_));
    return {};
  }

  std::string String() const override { return hardware::I2CBusText(number_); }

 private:
  std::shared_ptr<BoardState> s_;
  int number_;
  bool closed_ = false;
};

class SimPort;

class SimConn : public hardware::SPIConn {
 public:
  SimConn(std::shared_ptr<BoardState> s, std::shared_ptr<SimPort> port, int bits, std::string text)
      : s_(std::move(s)), port_(std::move(port)), bits_(bits), text_(std::move(text)) {}
  base::Status Tx(std::span<const uint8_t> w, std::span<uint8_t> r) override;
  std::string String() const override { return text_; }

 private:
  std::shared_ptr<BoardState> s_;
  std::shared_ptr<SimPort> port_;
  int bits_;
  std::string text_;
  std::vector<uint16_t> words_;  // reused for 9-bit transfers
};

class SimPort : public hardware::SPIPort, public std::enable_shared_from_this<SimPort> {
 public:
  SimPort(std::shared_ptr<BoardState> s, SPIPortID id) : s_(std::move(s)), id_(id) {}
  // A port that goes away unclosed (with its last connection) closes its
  // device, as on Linux.
  ~SimPort() override {
    if (!closed_) s_->Log(events::CloseSPI(id_));
  }

  base::Result<hardware::SPIConnPtr> Connect(hardware::Frequency f, hardware::SPIMode mode, int bits) override {
    const std::string event = events::ConnectSPI(id_, f, mode, bits);
    if (auto err = hardware::emulated::SPIConnect(String(), closed_, connected_, f, mode, bits)) {
      return s_->Failed(event, *err);
    }
    const int m = static_cast<int>(mode);
    // The controllers on this board take bytes and 9-bit words only; a
    // controller that cannot clock other word sizes refuses them as the
    // kernel does.
    if (bits != 8 && bits != 9) {
      return s_->Failed(event, base::Wrap(fmt::format("{}: setting {} bits per word", String(), bits),
                                          base::MakeSyscallError("ioctl SPI_IOC_WR_BITS_PER_WORD", EINVAL)));
    }
    connected_ = true;
    s_->Log(event);
    return std::make_shared<SimConn>(s_, shared_from_this(), bits,
                                     fmt::format("{}({},mode{},{}bit)", String(), f.String(), m, bits));
  }

  base::Status Close() override {
    if (auto err = hardware::emulated::SPIClose(String(), closed_)) return s_->Failed(events::CloseSPI(id_), *err);
    closed_ = true;
    s_->Log(events::CloseSPI(id_));
    return {};
  }

  std::string String() const override { return hardware::SPIPortText(id_); }
  SPIPortID Id() const { return id_; }
  bool Closed() const { return closed_; }

 private:
  std::shared_ptr<BoardState> s_;
  SPIPortID id_;
  bool closed_ = false;
  bool connected_ = false;
};

base::Status SimConn::Tx(std::span<const uint8_t> w, std::span<uint8_t> r) {
  const SPIPortID id = port_->Id();
  if (auto err = hardware::emulated::SPITx(text_, port_->Closed(), bits_, w.size(), r.size())) {
    return s_->Failed(events::SPITx(id, w), *err);
  }
  bool answered = false;
  for (const ControllerPtr& c : s_->spi[id]) {
    if (!s_->Selected(*c)) continue;
    if (!r.empty()) {
      // Only one device can drive the data-out line; the first selected one answers.
      if (!answered) c->Read(r);
      answered = true;
    } else if (bits_ == 9) {
      s_->Input(*c);
      words_.resize(w.size() / 2);
      if (!w.empty()) std::memcpy(words_.data(), w.data(), w.size());
      c->Write9(words_);
    } else {
      s_->Input(*c);
      c->Write(w, s_->Data(*c));
    }
  }
  if (!r.empty() && !answered) std::fill(r.begin(), r.end(), uint8_t{0});
  if (s_->log) s_->Log(events::SPITx(id, w, r));
  return {};
}

class SimPin : public hardware::Pin {
 public:
  SimPin(std::shared_ptr<BoardState> s, PinStatePtr p) : s_(std::move(s)), p_(std::move(p)) {}

  base::Status Out(Level l) override {
    p_->level = l;
    if (s_->log) s_->Log(events::PinOut(p_->name, l));
    for (const auto& [line, c] : p_->wires) {
      s_->Input(*c);
      if (line == Line::Reset) c->SetReset(l == Level::High);
      if (line == Line::Backlight) c->SetBacklight(l == Level::High);
    }
    return {};
  }

  base::Result<Level> Read() override {
    const Level l = p_->level.value_or(Level::Low);
    s_->Log(events::PinRead(p_->name, l));
    return l;
  }

  std::string Name() const override { return p_->name; }
  std::string String() const override { return p_->name; }

 private:
  std::shared_ptr<BoardState> s_;
  PinStatePtr p_;
};

class VirtualClock : public hardware::Clock {
 public:
  explicit VirtualClock(BoardState& s) : s_(s) {}
  std::chrono::nanoseconds Now() override { return s_.now; }
  void Sleep(std::chrono::nanoseconds d) override {
    if (s_.log) s_.Log(events::Wait(d));
    if (d.count() <= 0) return;
    s_.now += d;
    for (const ControllerPtr& c : s_.models) c->Advance(d);
  }

 private:
  BoardState& s_;
};

class SimBackend : public hardware::Backend {
 public:
  explicit SimBackend(std::shared_ptr<BoardState> s) : s_(std::move(s)), clock_(*s_) {}

  base::Status Init() override { return {}; }

  base::Result<hardware::I2CBusPtr> OpenI2C(std::string_view name) override {
    std::vector<int> present;
    for (const auto& [n, _] : s_->i2c) present.push_back(n);
    auto number = hardware::ResolveI2CBus(name, present);
    if (!number) return base::Fail(number.error());
    const std::string event = events::OpenI2C(*number);
    if (!s_->i2c.contains(*number)) {
      return s_->Failed(event, base::MakePathError("open", hardware::I2CDevicePath(*number), ENOENT));
    }
    s_->Log(event);
    return std::make_shared<SimI2C>(s_, *number);
  }

  base::Result<hardware::SPIPortPtr> OpenSPI(std::string_view name) override {
    std::vector<SPIPortID> present;
    for (const auto& [id, _] : s_->spi) present.push_back(id);
    auto id = hardware::ResolveSPIPort(name, present);
    if (!id) return base::Fail(id.error());
    const std::string event = events::OpenSPI(*id);
    if (!s_->spi.contains(*id)) {
      return s_->Failed(event, base::MakePathError("open", hardware::SPIDevicePath(*id), ENOENT));
    }
    s_->Log(event);
    return std::make_shared<SimPort>(s_, *id);
  }

  hardware::PinPtr PinByName(std::string_view name) override {
    auto it = s_->pins.find(std::string(name));
    if (it == s_->pins.end()) return nullptr;
    // One pin object per line, so every lookup drives the same line.
    auto& pin = handed_[it->first];
    if (!pin) pin = std::make_shared<SimPin>(s_, it->second);
    return pin;
  }

  hardware::Clock& GetClock() override { return clock_; }

 private:
  std::shared_ptr<BoardState> s_;
  VirtualClock clock_;
  std::map<std::string, hardware::PinPtr> handed_;
};

}  // namespace

Board::Board() : state_(std::make_shared<BoardState>()), backend_(std::make_shared<SimBackend>(state_)) {
  previous_ = hardware::SetBackend(backend_);
}

Board::~Board() {
  // Buses and ports may outlive the board; what the log writes into need not.
  state_->log = nullptr;
  hardware::SetBackend(std::move(previous_));
}

Board& Board::AddI2CBus(int number) {
  state_->i2c[number];
  return *this;
}

Board& Board::AddSPIPort(SPIPortID id) {
  state_->spi[id];
  return *this;
}

Board& Board::AddPin(const std::string& name) {
  state_->Pin(name);
  return *this;
}

void Board::AttachI2C(int bus, uint16_t addr, ControllerPtr c) {
  state_->Remember(c);
  state_->i2c[bus].emplace(addr, std::move(c));
}

void Board::AttachSPI(SPIPortID id, ControllerPtr c) {
  state_->Remember(c);
  state_->spi[id].push_back(std::move(c));
}

void Board::Wire(const std::string& pin, Line line, ControllerPtr c) {
  state_->Remember(c);
  for (auto& [_, other] : state_->pins) {
    std::erase_if(other->wires, [&](const auto& w) { return w.first == line && w.second == c; });
  }
  PinStatePtr p = state_->Pin(pin);
  ModelLines& lines = state_->lines[c.get()];
  if (line == Line::DC) lines.dc = p;
  if (line == Line::CS) lines.cs = p;
  p->wires.emplace_back(line, std::move(c));
}

void Board::SetEventLog(std::function<void(const std::string&)> log) { state_->log = std::move(log); }

uint64_t Board::Inputs(const Controller& c) const {
  auto it = state_->inputs.find(&c);
  return it == state_->inputs.end() ? 0 : it->second;
}

std::chrono::nanoseconds Board::Now() const { return state_->now; }

}  // namespace sim
