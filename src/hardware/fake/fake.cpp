#include "hardware/fake/fake.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <ostream>

#include <fmt/format.h>

#include "base/text.h"
#include "hardware/emulated.h"
#include "hardware/names.h"

namespace hardware::fake {

std::ostream& operator<<(std::ostream& os, const Transcript& t) {
  os << "{\n";
  for (const auto& e : t.events_) os << "  \"" << e << "\",\n";
  return os << "}";
}

void PrintTo(const Transcript& t, std::ostream* os) { *os << t; }

struct State {
  Transcript events;
  std::chrono::nanoseconds now{0};
  std::vector<int> i2c;
  std::vector<SPIPortID> spi;
  std::map<std::string, Level> levels;
  std::map<std::string, base::Error> failingPins;
  std::optional<base::Error> initError;
  std::deque<uint8_t> answers;
  int64_t ops = 0;
  std::map<int64_t, base::Error> failAt;  // operation number -> its error

  // Records one operation, deciding whether it fails.
  base::Status Op(std::string event, const std::string& pin = "") {
    ++ops;
    std::optional<base::Error> err;
    if (auto it = failingPins.find(pin); !pin.empty() && it != failingPins.end()) err = it->second;
    if (auto it = failAt.find(ops); it != failAt.end()) {
      err = it->second;
      failAt.erase(it);
    }
    if (err) {
      events.push_back(event + " (failed)");
      return base::Fail(*err);
    }
    events.push_back(std::move(event));
    return {};
  }

  // Fills `r` from the answers (zeros when there are none left).
  void Answer(std::span<uint8_t> r) {
    for (uint8_t& b : r) {
      b = answers.empty() ? 0 : answers.front();
      if (!answers.empty()) answers.pop_front();
    }
  }

  // Peeks the answer `r` would get, for the event text, without taking it.
  std::vector<uint8_t> Peek(size_t n) const {
    std::vector<uint8_t> out(n, 0);
    for (size_t i = 0; i < n && i < answers.size(); ++i) out[i] = answers[i];
    return out;
  }
};

namespace {

// What the kernel refuses is recorded as a failed event and fails, without
// counting as an operation that FailAt could pick.
base::Status refuse(std::shared_ptr<State>& s, std::string event, const base::Error& err) {
  s->events.push_back(events::Failed(event));
  return base::Fail(err);
}

class FakeI2C : public I2CBus {
 public:
  FakeI2C(std::shared_ptr<State> s, int number) : s_(std::move(s)), number_(number) {}
  // A bus that goes away unclosed closes its device, as on Linux.
  ~FakeI2C() override {
    if (!closed_) s_->events.push_back(events::CloseI2C(number_));
  }

  base::Status Tx(uint16_t addr, std::span<const uint8_t> w, std::span<uint8_t> r) override {
    std::string event = events::I2CTx(number_, addr, w, s_->Peek(r.size()));
    if (auto err = emulated::I2CTx(number_, closed_, addr)) return refuse(s_, event, *err);
    if (auto st = s_->Op(std::move(event)); !st) return st;
    s_->Answer(r);
    return {};
  }

  base::Status Close() override {
    if (auto err = emulated::I2CClose(String(), closed_)) return refuse(s_, events::CloseI2C(number_), *err);
    auto st = s_->Op(events::CloseI2C(number_));
    closed_ = true;
    return st;
  }

  std::string String() const override { return I2CBusText(number_); }

 private:
  std::shared_ptr<State> s_;
  int number_;
  bool closed_ = false;
};

class FakePort;

class FakeConn : public SPIConn {
 public:
  FakeConn(std::shared_ptr<State> s, std::shared_ptr<FakePort> port, int bits, std::string text)
      : s_(std::move(s)), port_(std::move(port)), bits_(bits), text_(std::move(text)) {}
  base::Status Tx(std::span<const uint8_t> w, std::span<uint8_t> r) override;
  std::string String() const override { return text_; }

 private:
  std::shared_ptr<State> s_;
  std::shared_ptr<FakePort> port_;
  int bits_;
  std::string text_;
};

class FakePort : public SPIPort, public std::enable_shared_from_this<FakePort> {
 public:
  FakePort(std::shared_ptr<State> s, SPIPortID id) : s_(std::move(s)), id_(id) {}
  // A port that goes away unclosed (with its last connection) closes its
  // device, as on Linux.
  ~FakePort() override {
    if (!closed_) s_->events.push_back(events::CloseSPI(id_));
  }

  base::Result<SPIConnPtr> Connect(Frequency f, SPIMode mode, int bits) override {
    std::string event = events::ConnectSPI(id_, f, mode, bits);
    if (auto err = emulated::SPIConnect(String(), closed_, connected_, f, mode, bits)) {
      return base::Fail(refuse(s_, event, *err).error());
    }
    if (auto st = s_->Op(std::move(event)); !st) return base::Fail(st.error());
    connected_ = true;
    return std::make_shared<FakeConn>(
        s_, shared_from_this(), bits,
        fmt::format("{}({},mode{},{}bit)", String(), f.String(), static_cast<int>(mode), bits));
  }

  base::Status Close() override {
    if (auto err = emulated::SPIClose(String(), closed_)) return refuse(s_, events::CloseSPI(id_), *err);
    auto st = s_->Op(events::CloseSPI(id_));
    closed_ = true;
    return st;
  }

  std::string String() const override { return SPIPortText(id_); }
  SPIPortID Id() const { return id_; }
  bool Closed() const { return closed_; }

 private:
  std::shared_ptr<State> s_;
  SPIPortID id_;
  bool closed_ = false;
  bool connected_ = false;
};

base::Status FakeConn::Tx(std::span<const uint8_t> w, std::span<uint8_t> r) {
  std::string event = events::SPITx(port_->Id(), w, s_->Peek(r.size()));
  if (auto err = emulated::SPITx(text_, port_->Closed(), bits_, w.size(), r.size())) return refuse(s_, event, *err);
  if (auto st = s_->Op(std::move(event)); !st) return st;
  s_->Answer(r);
  return {};
}

class FakePin : public Pin {
 public:
  FakePin(std::shared_ptr<State> s, std::string name) : s_(std::move(s)), name_(std::move(name)) {}

  base::Status Out(Level l) override {
    auto st = s_->Op(events::PinOut(name_, l), name_);
    if (st) s_->levels[name_] = l;
    return st;
  }

  base::Result<Level> Read() override {
    Level l = Level::Low;
    if (!s_->answers.empty()) {
      l = s_->answers.front() != 0 ? Level::High : Level::Low;
    } else if (auto it = s_->levels.find(name_); it != s_->levels.end()) {
      l = it->second;
    }
    if (auto st = s_->Op(events::PinRead(name_, l), name_); !st) {
      return base::Fail(st.error());
    }
    if (!s_->answers.empty()) s_->answers.pop_front();
    return l;
  }

  std::string Name() const override { return name_; }
  std::string String() const override { return name_; }

 private:
  std::shared_ptr<State> s_;
  std::string name_;
};

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(State& s) : s_(s) {}
  std::chrono::nanoseconds Now() override { return s_.now; }
  void Sleep(std::chrono::nanoseconds d) override {
    s_.events.push_back(events::Wait(d));
    if (d.count() > 0) s_.now += d;
  }

 private:
  State& s_;
};

class FakeBackend : public Backend {
 public:
  explicit FakeBackend(std::shared_ptr<State> s) : s_(std::move(s)), clock_(*s_) {}

  base::Status Init() override {
    if (s_->initError) return base::Fail(*s_->initError);
    return {};
  }

  base::Result<I2CBusPtr> OpenI2C(std::string_view name) override {
    auto number = ResolveI2CBus(name, s_->i2c);
    if (!number) return base::Fail(number.error());
    std::string event = events::OpenI2C(*number);
    if (std::find(s_->i2c.begin(), s_->i2c.end(), *number) == s_->i2c.end()) {
      s_->events.push_back(events::Failed(event));
      return base::Fail(base::MakePathError("open", I2CDevicePath(*number), ENOENT));
    }
    if (auto st = s_->Op(std::move(event)); !st) return base::Fail(st.error());
    return std::make_shared<FakeI2C>(s_, *number);
  }

  base::Result<SPIPortPtr> OpenSPI(std::string_view name) override {
    auto id = ResolveSPIPort(name, s_->spi);
    if (!id) return base::Fail(id.error());
    std::string event = events::OpenSPI(*id);
    if (std::find(s_->spi.begin(), s_->spi.end(), *id) == s_->spi.end()) {
      s_->events.push_back(events::Failed(event));
      return base::Fail(base::MakePathError("open", SPIDevicePath(*id), ENOENT));
    }
    if (auto st = s_->Op(std::move(event)); !st) return base::Fail(st.error());
    return std::make_shared<FakePort>(s_, *id);
  }

  PinPtr PinByName(std::string_view name) override {
    auto it = pins.find(std::string(name));
    return it == pins.end() ? nullptr : it->second;
  }

  // Pins hold the state, so the state must not hold them.
  std::map<std::string, PinPtr> pins;

  Clock& GetClock() override { return clock_; }

 private:
  std::shared_ptr<State> s_;
  VirtualClock clock_;
};

}  // namespace

Board::Board() : state_(std::make_shared<State>()), backend_(std::make_shared<FakeBackend>(state_)) {
  previous_ = SetBackend(backend_);
}

Board::~Board() { SetBackend(std::move(previous_)); }

Board& Board::AddI2CBus(int number) {
  state_->i2c.push_back(number);
  return *this;
}

Board& Board::AddSPIPort(int bus, int cs) {
  state_->spi.push_back(SPIPortID{bus, cs});
  return *this;
}

Board& Board::AddPin(std::string name) {
  auto pin = std::make_shared<FakePin>(state_, name);
  static_cast<FakeBackend&>(*backend_).pins[std::move(name)] = std::move(pin);
  return *this;
}

void Board::FailAt(int n, base::Error err) { state_->failAt.insert_or_assign(state_->ops + n, std::move(err)); }

void Board::FailPin(const std::string& name, base::Error err) {
  state_->failingPins.insert_or_assign(name, std::move(err));
}

void Board::FailInit(base::Error err) { state_->initError = std::move(err); }

void Board::QueueRead(std::vector<uint8_t> bytes) {
  state_->answers.insert(state_->answers.end(), bytes.begin(), bytes.end());
}

const Transcript& Board::Events() const { return state_->events; }

Transcript Board::Take() {
  Transcript t = std::move(state_->events);
  state_->events = Transcript();
  return t;
}

std::chrono::nanoseconds Board::Now() const { return state_->now; }

std::optional<Level> Board::LevelOf(const std::string& name) const {
  auto it = state_->levels.find(name);
  if (it == state_->levels.end()) return std::nullopt;
  return it->second;
}

base::Error Board::InjectedError() {
  static const base::Error err = base::New("injected failure");
  return err;
}

}  // namespace hardware::fake
