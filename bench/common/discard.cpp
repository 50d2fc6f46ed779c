#include "common/discard.h"

#include <map>
#include <string>

namespace bench {
namespace {

struct Counter {
  long long bytes = 0;
};

class Bus : public hardware::I2CBus {
 public:
  explicit Bus(Counter& c) : c_(c) {}
  base::Status Tx(uint16_t, std::span<const uint8_t> w, std::span<uint8_t> r) override {
    c_.bytes += static_cast<long long>(w.size());
    for (auto& b : r) b = 0;
    return {};
  }
  base::Status Close() override { return {}; }
  std::string String() const override { return "I2C1"; }

 private:
  Counter& c_;
};

class Conn : public hardware::SPIConn {
 public:
  explicit Conn(Counter& c) : c_(c) {}
  base::Status Tx(std::span<const uint8_t> w, std::span<uint8_t> r) override {
    c_.bytes += static_cast<long long>(w.size());
    for (auto& b : r) b = 0;
    return {};
  }
  std::string String() const override { return "SPI0.0"; }

 private:
  Counter& c_;
};

class Port : public hardware::SPIPort {
 public:
  explicit Port(Counter& c) : c_(c) {}
  base::Result<hardware::SPIConnPtr> Connect(hardware::Frequency, hardware::SPIMode, int) override {
    return std::make_shared<Conn>(c_);
  }
  base::Status Close() override { return {}; }
  std::string String() const override { return "SPI0.0"; }

 private:
  Counter& c_;
};

class Pin : public hardware::Pin {
 public:
  explicit Pin(std::string name) : name_(std::move(name)) {}
  base::Status Out(hardware::Level l) override {
    level_ = l;
    return {};
  }
  base::Result<hardware::Level> Read() override { return level_; }
  std::string Name() const override { return name_; }
  std::string String() const override { return name_; }

 private:
  std::string name_;
  hardware::Level level_ = hardware::Level::Low;
};

class Clock : public hardware::Clock {
 public:
  std::chrono::nanoseconds Now() override { return now_; }
  void Sleep(std::chrono::nanoseconds d) override {
    if (d.count() > 0) now_ += d;
  }

 private:
  std::chrono::nanoseconds now_{0};
};

class Backend : public hardware::Backend {
 public:
  base::Status Init() override { return {}; }
  base::Result<hardware::I2CBusPtr> OpenI2C(std::string_view) override { return std::make_shared<Bus>(counter); }
  base::Result<hardware::SPIPortPtr> OpenSPI(std::string_view) override { return std::make_shared<Port>(counter); }
  hardware::PinPtr PinByName(std::string_view name) override {
    auto& p = pins[std::string(name)];
    if (!p) p = std::make_shared<Pin>(std::string(name));
    return p;
  }
  hardware::Clock& GetClock() override { return clock_; }

  Counter counter;
  std::map<std::string, hardware::PinPtr> pins;

 private:
  Clock clock_;
};

}  // namespace

DiscardBoard::DiscardBoard() : backend_(std::make_shared<Backend>()) { previous_ = hardware::SetBackend(backend_); }

DiscardBoard::~DiscardBoard() { hardware::SetBackend(std::move(previous_)); }

long long DiscardBoard::BytesWritten() const { return static_cast<const Backend&>(*backend_).counter.bytes; }

}  // namespace bench
