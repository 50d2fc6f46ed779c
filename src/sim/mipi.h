// What the colour TFT controller models share: the MIPI DCS command set on a
// serial interface with a data/command line, frame memory written through a
// window, memory access control, pixel formats, power states, scrolling and
// the common reads, and a glass wired to a part of the memory. Each
// controller is a configuration (its memory, how its modules' glass is
// wired, what it answers) and the commands of its own. Internal to the
// models.
//
// Commands are bytes with D/C low; their parameters, and the pixel data of a
// memory write, are the data bytes that follow (D/C high), so a command byte
// always ends the previous command: a command the model does not act on
// (porch, frame rate, gamma, power and the other analogue settings, private
// registers) simply has its parameters passed over.
//
// Frame memory is kept as the colour each pixel shows, 8 bits a channel,
// expanded from the interface format by bit replication (4-bit c: c << 4 | c;
// 5-bit: c << 3 | c >> 2; 6-bit: c << 2 | c >> 4).
//
// Choices where the data sheets are silent or the model simplifies:
// - Frame memory is black at power-on (the chips' is undefined) and survives
//   resets.
// - The RGB/BGR bit of MADCTL swaps red and blue between memory and glass, so
//   it acts on what is already in memory.
// - Vertical scrolling counts rows of the memory from its top; a definition
//   whose three areas do not add up to the memory's rows, or a start address
//   outside the scrolling area, leaves the picture unscrolled.
// - Sleep-out timing is enforced as the data sheets ask of the host: a
//   command in the 5 ms after SLPOUT (supply and clock still settling) is
//   lost with its parameters, and SLPIN in the 120 ms after SLPOUT is
//   ignored. Other waits (after a reset) are not enforced.
// - Reads answer the parameter bytes themselves; the dummy clock cycle that
//   the serial interface inserts before multi-byte results is not modelled.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/controller.h"

namespace sim {

struct MipiConfig {
  std::string Type;
  int Cols = 240, Rows = 320;  // frame memory
  // The glass: its size, the memory column and row of its first pixel's
  // window, and whether it runs against the memory's columns or rows (glass
  // column 0 on memory column Col0 + Width - 1).
  int Width = 240, Height = 320;
  int Col0 = 0, Row0 = 0;
  bool MirrorX = false, MirrorY = false;
  bool IPS = false;       // in-plane switching glass: true colours under INVON
  bool BGRPanel = false;  // sub-pixels blue-green-red: true colours with MADCTL BGR
  bool Round = false;     // only the circle inscribed in the glass is seen
  bool TwelveBit = true;  // COLMOD 03 (12 bits a pixel) is taken
  // Lines of a frame with its porches for GSCAN (45), 60 frames a second; 0:
  // the read is not answered.
  int FrameLines = 0;
  // Reads answered with fixed bytes: command, answer.
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> IDs;
};

class MipiController : public Controller {
 public:
  explicit MipiController(MipiConfig cfg);

  std::string Type() const override { return cfg_.Type; }
  void Write(std::span<const uint8_t> bytes, bool data) override { take(bytes.data(), bytes.size(), data); }
  void Write9(std::span<const uint16_t> words) override;
  void Read(std::span<uint8_t> out) override;
  void SetReset(bool high) override;
  void SetBacklight(bool on) override { backlight_ = on; }
  void Advance(std::chrono::nanoseconds d) override;
  Picture Glass() const override;

 protected:
  // The n-th parameter byte (from 1) `b` of a command the core does not know:
  // a controller's own commands.
  virtual void privateParameter(uint8_t command, int n, uint8_t b) { (void)command, (void)n, (void)b; }
  // Called on a reset (line or SWRESET) for a controller's own registers.
  virtual void privateReset() {}

  bool littleEndian_ = false;  // 16-bit pixels low byte first
  // The drivers' output order reversed by a controller's own register: the
  // sources (glass columns) and the gates (glass rows), against the wiring.
  bool sourcesReversed_ = false;
  bool gatesReversed_ = false;

 private:
  struct Registers {
    bool Sleeping = true;
    bool On = false;
    bool Inverted = false;
    bool Idle = false;
    bool Partial = false;
    uint8_t Madctl = 0;
    uint8_t Colmod = 0x66;
    int Bits = 18;  // interface pixel format
    int XS = 0, XE = 0, YS = 0, YE = 0;
    int PartialStart = 0, PartialEnd = 0;
    int TopFixed = 0, ScrollArea = 0, BottomFixed = 0, ScrollStart = 0;
  };

  Registers powerOnRegisters() const;
  void reset();
  void take(const uint8_t* p, size_t n, bool data);
  void answer(const uint8_t* bytes, size_t n);
  void command(uint8_t c);
  void parameter(uint8_t b);
  void pixels(const uint8_t* p, size_t n);
  void unit(const uint8_t* b);
  void put(uint8_t r, uint8_t g, uint8_t b);
  size_t runs565(const uint8_t* p, size_t units);
  bool inPartialArea(int line) const;
  int memoryRow(int line) const;
  bool seen(int x, int y) const;

  const MipiConfig cfg_;
  std::vector<uint8_t> ram_;  // Rows rows of Cols RGB pixels
  Registers reg_;
  bool inReset_ = false;
  bool backlight_ = true;
  uint64_t time_ = 0;                 // within the current frame
  uint64_t clock_ = 0;                // since the model was made
  std::optional<uint64_t> sleptOut_;  // clock_ at the last SLPOUT
  uint8_t cmd_ = 0;
  int nparam_ = 0;
  std::array<uint8_t, 8> param_{};
  bool writing_ = false;
  int x_ = 0, y_ = 0;  // address counters
  std::array<uint8_t, 3> unit_{};
  int pending_ = 0;  // bytes of a pixel unit received so far
  std::array<uint8_t, 4> read_{};
  size_t readLen_ = 0, readPos_ = 0;
};

}  // namespace sim
