// The emulated board with a far end that keeps no log: every operation still
// reaches the far end and every refusal is still reported, but the board
// hands nothing to the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/emulated/board.h"
#include "hardware/pin.h"

namespace {

using hardware::Frequency;
using hardware::Level;
using namespace std::chrono_literals;

// A far end that logs nothing and notes what reaches it.
struct Quiet : hardware::emulated::FarEnd {
  // Each operation that reaches this far end, as text in the order it arrived; the tests compare
  // the whole list, so an extra, missing or reordered call fails them.
  std::vector<std::string> seen;
  // Counts calls to Log. Logging below always answers false, and the tests expect this to stay 0.
  int logged = 0;

  base::Status OpenI2C(int) override { return Note("open i2c"); }
  base::Status CloseI2C(int) override { return Note("close i2c"); }
  base::Status I2C(int, uint16_t, std::span<const uint8_t> w, std::span<uint8_t> r) override {
    // Every read byte is set to 0x5a, so a test can tell the far end's answer from the zeroed
    // buffer it handed in.
    for (auto& b : r) b = 0x5a;
    return Note("i2c " + std::to_string(w.size()));
  }
  base::Status OpenSPI(hardware::SPIPortID) override { return Note("open spi"); }
  base::Status Connect(hardware::SPIPortID, Frequency, hardware::SPIMode, int) override { return Note("connect"); }
  base::Status CloseSPI(hardware::SPIPortID) override { return Note("close spi"); }
  base::Status SPI(hardware::SPIPortID, int, std::span<const uint8_t> w, std::span<uint8_t>) override {
    return Note("spi " + std::to_string(w.size()));
  }
  base::Status Drive(const std::string& pin, Level) override { return Note("drive " + pin); }
  // Records the call itself instead of going through Note, because it answers with a level (always
  // High) rather than a status.
  base::Result<Level> Sense(const std::string& pin, std::optional<Level>) override {
    seen.push_back("sense " + pin);
    return Level::High;
  }
  // The count is in nanoseconds, so a 1 ms sleep is noted as "pass 1000000".
  void Pass(std::chrono::nanoseconds d) override { seen.push_back("pass " + std::to_string(d.count())); }
  bool Logging() const override { return false; }
  void Log(std::string) override { ++logged; }

  base::Status Note(std::string op) {
    seen.push_back(std::move(op));
    return {};
  }
};

TEST(EmulatedBoard, WithNoLogEveryOperationStillReachesTheFarEnd) {
  auto far = std::make_shared<Quiet>();
  hardware::emulated::Board board(far);
  board.AddI2CBus(1);
  board.AddSPIPort({0, 0});
  board.AddPin("GPIO25");

  // With empty names, OpenI2C and OpenSPI still reach the one bus and the one port added above, as
  // "open i2c" and "open spi" in the expected list show.
  auto bus = *hardware::OpenI2C("");
  std::vector<uint8_t> r(2);
  ASSERT_TRUE(bus->Tx(0x3c, std::vector<uint8_t>{0x00, 0xae}, r));
  EXPECT_EQ(r, (std::vector<uint8_t>{0x5a, 0x5a}));
  auto port = *hardware::OpenSPI("");
  auto conn = *port->Connect(Frequency::MegaHertz(8), hardware::SPIMode::Mode0, 8);
  ASSERT_TRUE(conn->Tx(std::vector<uint8_t>{1, 2, 3}, {}));
  auto pin = hardware::PinByName("GPIO25");
  ASSERT_TRUE(pin->Out(Level::High));
  EXPECT_EQ(pin->Read(), Level::High);
  hardware::Sleep(1ms);
  ASSERT_TRUE(bus->Close());
  ASSERT_TRUE(port->Close());

  EXPECT_EQ(far->seen, (std::vector<std::string>{"open i2c", "i2c 2", "open spi", "connect", "spi 3", "drive GPIO25",
                                                 "sense GPIO25", "pass 1000000", "close i2c", "close spi"}));
  // Virtual time moves only by the 1 ms sleep that reached Pass; nothing else advances the board's
  // clock.
  EXPECT_EQ(board.Now(), 1ms);
  EXPECT_EQ(board.LevelOf("GPIO25"), Level::High);
  EXPECT_EQ(far->logged, 0);
}

TEST(EmulatedBoard, WithNoLogRefusalsAreStillErrors) {
  auto far = std::make_shared<Quiet>();
  hardware::emulated::Board board(far);
  board.AddI2CBus(1);
  board.AddSPIPort({0, 0});

  // Bus 2 was never added. The refusal uses the Linux wording and never reaches the far end: the
  // expected list holds only one "open i2c".
  auto missing = hardware::OpenI2C("i2c-2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open /dev/i2c-2: no such file or directory");
  auto bus = *hardware::OpenI2C("1");
  // 0x400 (1024) is past the largest 10-bit address, 0x3ff, so the board refuses it without
  // sending "i2c 1" to the far end.
  auto far10 = bus->Tx(0x400, std::vector<uint8_t>{1}, {});
  ASSERT_FALSE(far10);
  EXPECT_EQ(far10.error().Message(), "I2C1(0x400): not a 7-bit or 10-bit address");

  auto port = *hardware::OpenSPI("0.0");
  // 9-bit words travel as 16-bit units, so the three bytes below are not a whole number of units
  // and the transfer fails before the far end sees it.
  auto conn = *port->Connect(Frequency::MegaHertz(1), hardware::SPIMode::Mode0, 9);
  auto partial = conn->Tx(std::vector<uint8_t>{1, 2, 3}, {});
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().Message(), conn->String() + ": ioctl SPI_IOC_MESSAGE: invalid argument");
  std::vector<uint8_t> shortRead(1);
  EXPECT_FALSE(conn->Tx(std::vector<uint8_t>{1, 2}, shortRead));

  // Close succeeds once. After that, Tx and a second Close both fail, and only one "close i2c"
  // reaches the far end.
  ASSERT_TRUE(bus->Close());
  auto closed = bus->Tx(0x3c, std::vector<uint8_t>{1}, {});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Message(), "I2C1(0x3c): bus closed");
  EXPECT_FALSE(bus->Close());
  // Nothing refused reached the far end; nothing at all reached the log.
  EXPECT_EQ(far->seen, (std::vector<std::string>{"open i2c", "open spi", "connect", "close i2c"}));
  EXPECT_EQ(far->logged, 0);
}

}  // namespace
