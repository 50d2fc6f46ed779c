/*
 * Wires up the test machine as a chain of three parts. A Recorder far end appends every logged
 * event to a Transcript and answers reads from a byte queue. A Faults layer wraps the Recorder,
 * and the emulated board drives that layer. Board builds the chain, forwards the Add and Fail
 * calls, and exposes the Recorder's transcript and answer queue directly.
 */
#include "hardware/fake/fake.h"

#include <deque>
#include <ostream>

namespace hardware::fake {

// Prints each event quoted on its own line inside braces, so a failed comparison shows the
// transcripts event by event.
std::ostream& operator<<(std::ostream& os, const Transcript& t) {
  os << "{\n";
  for (const auto& e : t.events_) os << "  \"" << e << "\",\n";
  return os << "}";
}

void PrintTo(const Transcript& t, std::ostream* os) { *os << t; }

// The far end of the fake machine: every device acknowledges, and what it
// answers comes from the queued bytes.
struct Recorder : emulated::FarEnd {
  Transcript events;
  std::deque<uint8_t> answers;

  // Fills `r` from the answers (zeros when there are none left).
  void Answer(std::span<uint8_t> r) {
    // Each byte takes the next queued answer, or 0 once the queue is empty; a read longer than the
    // queue gets answers first, then zeros.
    for (uint8_t& b : r) {
      b = answers.empty() ? 0 : answers.front();
      if (!answers.empty()) answers.pop_front();
    }
  }

  // Transfers always succeed here. The written bytes are ignored, since event texts reach the
  // transcript only through Log.
  base::Status I2C(int, uint16_t, std::span<const uint8_t>, std::span<uint8_t> r) override {
    Answer(r);
    return {};
  }
  base::Status SPI(SPIPortID, int, std::span<const uint8_t>, std::span<uint8_t> r) override {
    Answer(r);
    return {};
  }
  base::Status Drive(const std::string&, Level) override { return {}; }
  // With nothing queued, a pin reads its driven level, or Low when it was never driven. Otherwise
  // one byte is consumed, and any non-zero byte means High.
  base::Result<Level> Sense(const std::string&, std::optional<Level> driven) override {
    if (answers.empty()) return driven.value_or(Level::Low);
    const Level l = answers.front() != 0 ? Level::High : Level::Low;
    answers.pop_front();
    return l;
  }
  // Logging is always reported as on; Log appends each event it receives, in call order.
  bool Logging() const override { return true; }
  void Log(std::string event) override { events.push_back(std::move(event)); }
};

// Member order matters here: recorder_ is built first, faults_ wraps it, and board_ is built last
// on faults_.
Board::Board()
    : recorder_(std::make_shared<Recorder>()),
      faults_(std::make_shared<emulated::Faults>(recorder_)),
      board_(faults_) {}

Board::~Board() = default;

Board& Board::AddI2CBus(int number) {
  board_.AddI2CBus(number);
  return *this;
}

Board& Board::AddSPIPort(int bus, int cs) {
  board_.AddSPIPort(SPIPortID{bus, cs});
  return *this;
}

Board& Board::AddPin(std::string name) {
  board_.AddPin(name);
  return *this;
}

void Board::FailAt(int n, base::Error err) { faults_->FailAt(n, std::move(err)); }

void Board::FailPin(const std::string& name, base::Error err) { faults_->FailPin(name, std::move(err)); }

void Board::FailInit(base::Error err) { faults_->FailInit(std::move(err)); }

void Board::QueueRead(std::vector<uint8_t> bytes) {
  // Appends after any answers still queued, so successive calls are consumed in the order they
  // were made.
  recorder_->answers.insert(recorder_->answers.end(), bytes.begin(), bytes.end());
}

const Transcript& Board::Events() const { return recorder_->events; }

// Swaps in an empty transcript and returns the old one, so later events start a new list.
Transcript Board::Take() { return std::exchange(recorder_->events, Transcript()); }

std::chrono::nanoseconds Board::Now() const { return board_.Now(); }

std::optional<Level> Board::LevelOf(const std::string& name) const { return board_.LevelOf(name); }

}  // namespace hardware::fake
