/*
 * Serves the hardware backend from one shared State holding the far end, the present buses and
 * ports, each line's driven level and the virtual time. Every bus, port, connection and pin handed
 * out holds that State by shared_ptr, so it stays usable after the Board is gone. Each operation
 * first checks what the kernel would refuse, logging such a refusal as failed without reaching the
 * far end; it then forwards to the far end and logs the outcome through State's helpers. Board
 * installs the Emulated backend on construction and restores the previous one on destruction.
 * Faults' operation counting is defined here too.
 */
#include "hardware/emulated/board.h"

#include <cerrno>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "hardware/events.h"

namespace hardware::emulated {

struct State {
  FarEndPtr far;
  std::set<int> i2c;
  std::set<SPIPortID> spi;
  std::map<std::string, std::optional<Level>> lines;  // each line and the level it was driven to
  std::chrono::nanoseconds now{0};

  // Logs `event` as failed and hands `err` back.
  std::unexpected<base::Error> Failed(std::string event, base::Error err) const {
    // The event is always formatted here, whether or not the far end is logging.
    far->Log(events::Failed(std::move(event)));
    return base::Fail(std::move(err));
  }

  // Logs the outcome of operation `event`.
  base::Status Logged(base::Status st, std::string event) const {
    // A successful operation is logged as `event`, a failed one as events::Failed(event), and the
    // status passes through unchanged.
    far->Log(st ? std::move(event) : events::Failed(std::move(event)));
    return st;
  }

  // Logs a transaction whose write part `event` was made before it ran (only
  // while logging: the busy paths format nothing for nobody).
  base::Status Transferred(base::Status st, std::string event, std::span<const uint8_t> r) const {
    // When not logging, `event` is the empty string the caller made, and it is dropped unlogged.
    if (!far->Logging()) return st;
    // The read bytes are appended only on success, so a failed transaction is logged with its
    // write part alone.
    if (st) event = events::WithRead(std::move(event), r);
    return Logged(std::move(st), std::move(event));
  }
};

namespace {

class I2C : public I2CBus {
 public:
  I2C(std::shared_ptr<State> s, int number) : s_(std::move(s)), number_(number) {}
  ~I2C() override {
    // The close is logged without calling far->CloseI2C, so it can neither fail nor be counted by
    // Faults.
    if (!closed_) s_->far->Log(events::CloseI2C(number_));
  }

  base::Status Tx(uint16_t addr, std::span<const uint8_t> w, std::span<uint8_t> r) override {
    if (closed_ || addr > 0x3ff) {
      const std::string dev = String() + "(" + base::Hex(addr) + ")";
      return s_->Failed(events::I2CTx(number_, addr, w),
                        base::Errorf("{}: {}", dev, closed_ ? "bus closed" : "not a 7-bit or 10-bit address"));
    }
    // The event is formatted before the far end runs, and only while logging; otherwise it stays
    // empty and Transferred ignores it.
    std::string event = s_->far->Logging() ? events::I2CTx(number_, addr, w) : std::string();
    return s_->Transferred(s_->far->I2C(number_, addr, w, r), std::move(event), r);
  }

  base::Status Close() override {
    // A second Close fails on the board and never reaches the far end.
    if (closed_) return s_->Failed(events::CloseI2C(number_), base::Errorf("{}: already closed", String()));
    closed_ = true;  // a close that fails lets go of the device all the same
    return s_->Logged(s_->far->CloseI2C(number_), events::CloseI2C(number_));
  }

  std::string String() const override { return I2CBusText(number_); }

 private:
  std::shared_ptr<State> s_;
  int number_;
  bool closed_ = false;
};

// Connect needs shared_from_this so the connection owns its port; that works because OpenSPI makes
// each Port with make_shared.
class Port : public SPIPort, public std::enable_shared_from_this<Port> {
 public:
  Port(std::shared_ptr<State> s, SPIPortID id) : s_(std::move(s)), id_(id) {}
  ~Port() override {
    if (!closed_) s_->far->Log(events::CloseSPI(id_));
  }

  base::Result<SPIConnPtr> Connect(Frequency f, SPIMode mode, int bits) override;

  base::Status Close() override {
    if (closed_) return s_->Failed(events::CloseSPI(id_), base::Errorf("{}: already closed", String()));
    closed_ = true;  // a close that fails lets go of the device all the same
    return s_->Logged(s_->far->CloseSPI(id_), events::CloseSPI(id_));
  }

  std::string String() const override { return SPIPortText(id_); }

  // A transfer on the port's connection.
  base::Status Tx(std::span<const uint8_t> w, std::span<uint8_t> r) {
    // A refused transfer is logged as a failed SPITx event and never reaches the far end.
    if (auto err = Refusal(w.size(), r.size())) return s_->Failed(events::SPITx(id_, w), *err);
    // The write part is made first: a full-duplex read may overwrite it.
    std::string event = s_->far->Logging() ? events::SPITx(id_, w) : std::string();
    return s_->Transferred(s_->far->SPI(id_, bits_, w, r), std::move(event), r);
  }

  // Empty until Connect succeeds; transfer errors are prefixed with it.
  std::string conn;  // the connection's text: "SPI0.0(4MHz,mode0,8bit)"

 private:
  // What spidev's ioctls refuse of a connection's settings.
  std::optional<base::Error> Refusal(Frequency f, int mode, int bits) const {
    // The order decides the message: closed, already connected, mode, word size, then clock. A 0
    // Hz clock and one above 4294967295 Hz are both out of range.
    if (closed_) return base::Errorf("{}: port closed", String());
    if (connected_) return base::Errorf("{}: already connected", String());
    if (mode < 0 || mode > 3) return base::Errorf("{}: invalid SPI mode {}", String(), mode);
    if (bits < 1 || bits > 32) return base::Errorf("{}: invalid word size of {} bits", String(), bits);
    if (f.Hertz() > 0 && f.Hertz() <= std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return base::Errorf("{}: clock frequency {} out of range", String(), f.String());
  }

  // What spidev refuses of a transfer.
  std::optional<base::Error> Refusal(size_t written, size_t read) const {
    if (closed_) return base::Errorf("{}: port closed", conn);
    if (read != 0 && read != written) {
      return base::Errorf("{}: full-duplex transfer of {} bytes written and {} read", conn, written, read);
    }
    // spidev takes words of 9 to 16 bits as 16-bit units, longer ones as
    // 32-bit units, and refuses a partial one.
    const size_t unit = bits_ > 16 ? 4 : bits_ > 8 ? 2 : 1;
    if (written % unit == 0) return std::nullopt;
    return base::Wrap(conn, base::MakeSyscallError("ioctl SPI_IOC_MESSAGE", EINVAL));
  }

  std::shared_ptr<State> s_;
  SPIPortID id_;
  bool closed_ = false;
  bool connected_ = false;
  // Stays 8 until a Connect succeeds, then holds that connection's word size.
  int bits_ = 8;
};

// The connection holds its port, so a port goes away with its last connection.
class Connection : public SPIConn {
 public:
  explicit Connection(std::shared_ptr<Port> port) : port_(std::move(port)) {}
  base::Status Tx(std::span<const uint8_t> w, std::span<uint8_t> r) override { return port_->Tx(w, r); }
  std::string String() const override { return port_->conn; }

 private:
  std::shared_ptr<Port> port_;
};

base::Result<SPIConnPtr> Port::Connect(Frequency f, SPIMode mode, int bits) {
  // Formatted up front because both the refusal path and the far end's outcome log it.
  const std::string event = events::ConnectSPI(id_, f, mode, bits);
  if (auto err = Refusal(f, static_cast<int>(mode), bits)) return s_->Failed(event, *err);
  // When the far end fails, connected_ stays false and bits_ and conn keep their old values, so
  // Connect may be tried again.
  if (auto st = s_->Logged(s_->far->Connect(id_, f, mode, bits), event); !st) return base::Fail(st.error());
  connected_ = true;
  bits_ = bits;
  conn = fmt::format("{}({},mode{},{}bit)", String(), f.String(), static_cast<int>(mode), bits);
  // The connection holds the port, which keeps the port alive as long as any connection exists.
  return std::make_shared<Connection>(shared_from_this());
}

class Line : public Pin {
 public:
  // `level` refers to the line's entry in State::lines; std::map never moves entries on insert,
  // and the file never erases any, so the reference stays valid.
  Line(std::shared_ptr<State> s, std::string name, std::optional<Level>& level)
      : s_(std::move(s)), name_(std::move(name)), level_(level) {}

  base::Status Out(Level l) override {
    auto st = s_->far->Drive(name_, l);
    // The board records a level only when the far end accepted it, so a failed drive leaves
    // LevelOf unchanged.
    if (st) level_ = l;
    if (!s_->far->Logging()) return st;
    return s_->Logged(std::move(st), events::PinOut(name_, l));
  }

  base::Result<Level> Read() override {
    // The far end gets the last driven level (nullopt when never driven) and may report another.
    auto l = s_->far->Sense(name_, level_);
    // A failed read is logged with the driven level, or Low when the line was never driven. Reads
    // are logged even while not logging.
    const std::string event = events::PinRead(name_, l.value_or(level_.value_or(Level::Low)));
    s_->far->Log(l ? event : events::Failed(event));
    return l;
  }

  std::string Name() const override { return name_; }
  std::string String() const override { return name_; }

 private:
  std::shared_ptr<State> s_;
  std::string name_;
  std::optional<Level>& level_;  // the board's record of the line, as long as s_
};

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(State& s) : s_(s) {}
  // Real time plays no part; time moves only through Sleep.
  std::chrono::nanoseconds Now() override { return s_.now; }
  void Sleep(std::chrono::nanoseconds d) override {
    if (s_.far->Logging()) s_.far->Log(events::Wait(d));
    // Every wait is logged, but only a positive one advances time and reaches Pass, which FarEnd
    // expects only with d > 0.
    if (d.count() <= 0) return;
    s_.now += d;
    s_.far->Pass(d);
  }

 private:
  State& s_;
};

class Emulated : public Backend {
 public:
  explicit Emulated(std::shared_ptr<State> s) : s_(std::move(s)), clock_(*s_) {}

  base::Status Init() override { return s_->far->Init(); }

  base::Result<I2CBusPtr> OpenI2C(std::string_view name) override {
    // std::set yields the present bus numbers in ascending order for name resolution.
    auto number = ResolveI2CBus(name, std::vector<int>(s_->i2c.begin(), s_->i2c.end()));
    if (!number) return base::Fail(number.error());
    const std::string event = events::OpenI2C(*number);
    // A name that resolves to an absent bus fails as open of its device path with ENOENT, before
    // the far end sees it.
    if (!s_->i2c.contains(*number)) {
      return s_->Failed(event, base::MakePathError("open", I2CDevicePath(*number), ENOENT));
    }
    // If the far end fails the open, no bus object is made.
    if (auto st = s_->Logged(s_->far->OpenI2C(*number), event); !st) return base::Fail(st.error());
    return std::make_shared<I2C>(s_, *number);
  }

  base::Result<SPIPortPtr> OpenSPI(std::string_view name) override {
    auto id = ResolveSPIPort(name, std::vector<SPIPortID>(s_->spi.begin(), s_->spi.end()));
    if (!id) return base::Fail(id.error());
    const std::string event = events::OpenSPI(*id);
    if (!s_->spi.contains(*id)) return s_->Failed(event, base::MakePathError("open", SPIDevicePath(*id), ENOENT));
    if (auto st = s_->Logged(s_->far->OpenSPI(*id), event); !st) return base::Fail(st.error());
    return std::make_shared<Port>(s_, *id);
  }

  PinPtr PinByName(std::string_view name) override {
    auto it = s_->lines.find(std::string(name));
    // An unknown pin yields nullptr, with nothing logged.
    if (it == s_->lines.end()) return nullptr;
    // One pin object per line, so every lookup drives the same line.
    auto& pin = handed_[it->first];
    // The pin is created on the first lookup only.
    if (!pin) pin = std::make_shared<Line>(s_, it->first, it->second);
    return pin;
  }

  Clock& GetClock() override { return clock_; }

 private:
  std::shared_ptr<State> s_;
  VirtualClock clock_;
  std::map<std::string, PinPtr> handed_;  // the pins hold the state, so the state does not hold them
};

}  // namespace

// state_ is declared before backend_, so it exists when Emulated takes its copy. The far end is
// set before SetBackend, so nothing reaches the backend first.
Board::Board(FarEndPtr far) : state_(std::make_shared<State>()), backend_(std::make_shared<Emulated>(state_)) {
  state_->far = std::move(far);
  // SetBackend hands back the backend it replaces, kept for the destructor.
  previous_ = SetBackend(backend_);
}

// Handed-out objects keep State, and through it the far end, alive after this.
Board::~Board() { SetBackend(std::move(previous_)); }

void Board::AddI2CBus(int number) { state_->i2c.insert(number); }

void Board::AddSPIPort(SPIPortID id) { state_->spi.insert(id); }

// operator[] adds the line undriven (nullopt); adding an existing name keeps its level.
void Board::AddPin(const std::string& name) { state_->lines[name]; }

std::chrono::nanoseconds Board::Now() const { return state_->now; }

std::optional<Level> Board::LevelOf(const std::string& name) const {
  auto it = state_->lines.find(name);
  // An unknown pin and an undriven one both give nullopt.
  return it == state_->lines.end() ? std::nullopt : it->second;
}

// The key is absolute: with ops_ at 5, FailAt(3) marks operation 8. A second call for the same
// operation replaces its error.
void Faults::FailAt(int n, base::Error err) { failAt_.insert_or_assign(ops_ + n, std::move(err)); }

void Faults::FailPin(const std::string& name, base::Error err) { failingPins_.insert_or_assign(name, std::move(err)); }

void Faults::FailInit(base::Error err) { initError_ = std::move(err); }

base::Error Faults::InjectedError() {
  // Built once, so every default injection shares this one error.
  static const base::Error err = base::New("injected failure");
  return err;
}

bool Faults::Fails(const std::string* pin) {
  ++ops_;
  // Clearing it first keeps a previous operation's error from leaking into this one.
  failure_.reset();
  if (pin) {
    if (auto it = failingPins_.find(*pin); it != failingPins_.end()) failure_ = it->second;
  }
  // A counted failure overrides the pin's own error and is erased, so it fires once; pin failures
  // persist.
  if (auto it = failAt_.find(ops_); it != failAt_.end()) {
    failure_ = it->second;
    failAt_.erase(it);
  }
  return failure_.has_value();
}

base::Status Faults::Init() {
  // Init neither counts as an operation nor consumes a pending FailAt.
  if (initError_) return base::Fail(*initError_);
  return target_->Init();
}

}  // namespace hardware::emulated
