// A panel controller as its wires see it, and the glass it lights.
//
// A controller model receives exactly what reaches the controller's pins on a
// real board: bytes clocked in over SPI with the level of the data/command
// line, I2C write transactions addressed to it, 9-bit words in 3-wire serial
// mode, the reset, chip-select and backlight lines, and the passing of time.
// It keeps the controller's registers and display memory as the data sheet
// describes them and renders the glass from them, so it shows what a panel
// would show for any command sequence, whoever sends it.
//
// The simulated board (sim/board.h) owns the models and routes the traffic of
// its buses, ports and lines to them; chip select is applied by the board (a
// model only sees traffic while it is selected).
#pragma once

// Every simulator header includes this one. The drivers and the program that
// runs on a board are built with SONDRIL_WITHOUT_SIMULATOR: the simulator's
// models and board are no part of them.
#ifdef SONDRIL_WITHOUT_SIMULATOR
#error "the drivers and sondril do not include the simulator"
#endif

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sim {

// An exact RGB picture of a glass's visible pixels, 8 bits per channel, row by
// row from the top-left pixel.
struct Picture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> RGB;  // 3 bytes per pixel: R, G, B

  Picture() = default;
  Picture(int w, int h) : Width(w), Height(h), RGB(size_t(w) * size_t(h) * 3, 0) {}

  std::array<uint8_t, 3> At(int x, int y) const {
    const size_t i = (size_t(y) * size_t(Width) + size_t(x)) * 3;
    return {RGB[i], RGB[i + 1], RGB[i + 2]};
  }
  void Put(int x, int y, std::array<uint8_t, 3> c) {
    const size_t i = (size_t(y) * size_t(Width) + size_t(x)) * 3;
    RGB[i] = c[0];
    RGB[i + 1] = c[1];
    RGB[i + 2] = c[2];
  }
  bool operator==(const Picture&) const = default;
};

class Controller {
 public:
  virtual ~Controller() = default;

  // The controller's name in lower case: "ssd1306", "sh1106", "st7789", "ssd1326"...
  virtual std::string Type() const = 0;

  // Bytes clocked in over a serial interface with a data/command line:
  // `data` is the line's level (true: display data or command parameters,
  // false: command bytes).
  virtual void Write(std::span<const uint8_t> bytes, bool data) = 0;

  // One I2C write transaction addressed to this controller: the bytes after
  // the address byte. The SSD13xx and SH1106 families lead each block with a
  // control byte (Co bit 7: one more control byte follows the next byte;
  // D/C# bit 6: the bytes are display data); this default parses that and
  // hands the pieces to Write. Returns whether the controller acknowledged.
  virtual bool I2CWrite(std::span<const uint8_t> bytes);

  // 3-wire serial interface: 9-bit words, bit 8 the D/C bit (1: data), bits
  // 7-0 the byte. The default hands each word to Write.
  virtual void Write9(std::span<const uint16_t> words);

  // A read on the serial interface: the controller shifts out `out.size()`
  // bytes (full duplex; what the host sends meanwhile is ignored). Controllers
  // without a read path answer zeros.
  virtual void Read(std::span<uint8_t> out);

  // The reset line RES# (low holds the controller in reset; the controller
  // comes out of reset with its power-on register values).
  virtual void SetReset(bool high) = 0;

  // A backlight line (TFT modules); OLED controllers have none.
  virtual void SetBacklight(bool on) { (void)on; }

  // Time passing on the board's clock (scan lines move, resets complete).
  virtual void Advance(std::chrono::nanoseconds d) { (void)d; }

  // What the glass shows now.
  virtual Picture Glass() const = 0;
};

using ControllerPtr = std::shared_ptr<Controller>;

}  // namespace sim
