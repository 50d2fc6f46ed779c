/*
 * The far end of an emulated board that accepts every I2C and SPI transfer, counts the bytes
 * written and zero-fills each read buffer. DiscardBoard keeps that far end in a shared pointer and
 * hands the same pointer to the emulated Board it wraps, so BytesWritten reads the count the
 * Board's traffic raised. The Add methods forward to that Board and return *this so that calls
 * chain.
 */
#include "common/discard.h"

#include <algorithm>

namespace bench {

// Every device acknowledges and answers zeros; the bytes written are only
// counted.
struct Discard : hardware::emulated::FarEnd {
  // Grows by every write on both buses and is never reset, so callers subtract a reading taken
  // before their loop.
  long long written = 0;

  base::Status I2C(int, uint16_t, std::span<const uint8_t> w, std::span<uint8_t> r) override {
    written += static_cast<long long>(w.size());
    std::ranges::fill(r, uint8_t{0});
    return {};
  }
  base::Status SPI(hardware::SPIPortID, int, std::span<const uint8_t> w, std::span<uint8_t> r) override {
    written += static_cast<long long>(w.size());
    std::ranges::fill(r, uint8_t{0});
    return {};
  }
  base::Status Drive(const std::string&, hardware::Level) override { return {}; }
  base::Result<hardware::Level> Sense(const std::string&, std::optional<hardware::Level> driven) override {
    // A pin that was driven reads back its driven level; one never driven reads Low.
    return driven.value_or(hardware::Level::Low);
  }
  bool Logging() const override { return false; }
  void Log(std::string) override {}
};

// far_ is declared before board_, so it is built first and board_ receives a non-null far end.
DiscardBoard::DiscardBoard() : far_(std::make_shared<Discard>()), board_(far_) {}

DiscardBoard::~DiscardBoard() = default;

DiscardBoard& DiscardBoard::AddI2CBus(int number) {
  board_.AddI2CBus(number);
  return *this;
}

DiscardBoard& DiscardBoard::AddSPIPort(int bus, int cs) {
  board_.AddSPIPort(hardware::SPIPortID{bus, cs});
  return *this;
}

// Adds each name as a pin, in the order given.
DiscardBoard& DiscardBoard::AddPins(std::initializer_list<const char*> names) {
  for (const char* name : names) board_.AddPin(name);
  return *this;
}

long long DiscardBoard::BytesWritten() const { return far_->written; }

}  // namespace bench
