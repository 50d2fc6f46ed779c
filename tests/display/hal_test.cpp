// The I2C panel layer under the SSD1326 driver, on the fake board.
#include <gtest/gtest.h>

#include <chrono>

#include "display/hal.h"
#include "hardware/fake/fake.h"
#include "hardware/hardware.h"
#include "hardware/pin.h"

namespace {

using namespace std::chrono_literals;
using hardware::fake::Board;
using hardware::fake::Transcript;

// Board events are recorded in a transcript, and each test compares exact sequences against it.
class PanelLayer : public testing::Test {
 protected:
  PanelLayer() {
    board.AddI2CBus(1).AddPin("GPIO25");
    bus = *hardware::OpenI2C("1");
    // Clears the events from opening the bus, so each test's transcript holds only its own
    // traffic.
    board.Take();
  }

  // Builds the info for a 256x32 panel with 100 ms reset timings; a null reset pin means the
  // driver has no reset line to drive.
  display::MonochromeDisplayInfo Info(hardware::PinOutPtr reset = nullptr) {
    display::MonochromeDisplayInfo info;
    info.Reset = std::move(reset);
    info.ResetPulseWidth = 100ms;
    info.ResetWait = 100ms;
    info.Width = 256;
    info.Height = 32;
    return info;
  }

  Board board;
  hardware::I2CBusPtr bus;
};

TEST_F(PanelLayer, InitWithoutResetLineOnlyWaits) {
  auto hal = display::NewSSD13xxDisplay(hardware::I2CDev(bus, 0x3c), Info());
  EXPECT_TRUE(board.Events().empty());
  ASSERT_TRUE(hal->Init());
  // With no line, the same three steps still wait: the pulse width twice, then the reset wait.
  // That gives 100+100+100 ms.
  EXPECT_EQ(board.Take(), (Transcript{"wait 100ms", "wait 100ms", "wait 100ms"}));
  // The fake clock moves only on waits, so three 100 ms waits leave it at exactly 300 ms.
  EXPECT_EQ(board.Now(), 300ms);
}

TEST_F(PanelLayer, InitPulsesTheResetLine) {
  auto info = Info(*hardware::LookupPinOut("GPIO25"));
  info.ResetPulseWidth = 10us;
  info.ResetWait = 2ms;
  auto hal = display::NewSSD13xxDisplay(hardware::I2CDev(bus, 0x3c), info);
  ASSERT_TRUE(hal->Init());
  EXPECT_EQ(board.Take(), (Transcript{"gpio GPIO25 high", "wait 10µs", "gpio GPIO25 low", "wait 10µs",
                                      "gpio GPIO25 high", "wait 2ms"}));
}

TEST_F(PanelLayer, InitStopsAtAFailingResetLine) {
  auto hal = display::NewSSD13xxDisplay(hardware::I2CDev(bus, 0x3c), Info(*hardware::LookupPinOut("GPIO25")));
  // The injected failure lands on driving the line low, so Init returns that error without the
  // remaining pulse and wait.
  board.FailAt(2);
  auto st = hal->Init();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), Board::InjectedError());
  EXPECT_EQ(board.Take(), (Transcript{"gpio GPIO25 high", "wait 100ms", "gpio GPIO25 low (failed)"}));
}

TEST_F(PanelLayer, ResetDrivesTheLineWhenThereIsOne) {
  auto with = display::NewSSD13xxDisplay(hardware::I2CDev(bus, 0x3c), Info(*hardware::LookupPinOut("GPIO25")));
  ASSERT_TRUE(with->Reset(false));
  ASSERT_TRUE(with->Reset(true));
  EXPECT_EQ(board.Take(), (Transcript{"gpio GPIO25 low", "gpio GPIO25 high"}));

  auto without = display::NewSSD13xxDisplay(hardware::I2CDev(bus, 0x3c), Info());
  // Without a line, Reset succeeds and touches nothing on the board.
  EXPECT_TRUE(without->Reset(false));
  EXPECT_TRUE(board.Events().empty());
}

// Commands go out behind control byte 00 and data behind 40, one I2C write per call. An empty
// SendData still writes the lone control byte. StartTransfer, EndTransfer and Halt put nothing on
// the bus here.
TEST_F(PanelLayer, CommandAndDataWritesCarryTheirControlByte) {
  auto hal = display::NewSSD13xxDisplay(hardware::I2CDev(bus, 0x3d), Info());
  const uint8_t cmd[] = {0xae, 0xa8, 0x1f};
  const uint8_t data[] = {0x80, 0x00};
  ASSERT_TRUE(hal->StartTransfer());
  ASSERT_TRUE(hal->SendCommand(cmd));
  ASSERT_TRUE(hal->SendData(data));
  ASSERT_TRUE(hal->SendData({}));
  ASSERT_TRUE(hal->EndTransfer());
  ASSERT_TRUE(hal->Halt());
  EXPECT_EQ(board.Take(),
            (Transcript{"i2c 1 0x3d write 00 ae a8 1f", "i2c 1 0x3d write 40 80 00", "i2c 1 0x3d write 40"}));
}

TEST_F(PanelLayer, WriteFailureIsReturned) {
  auto hal = display::NewSSD13xxDisplay(hardware::I2CDev(bus, 0x3c), Info());
  // Makes the first bus write fail, which is the command write below.
  board.FailAt(1);
  const uint8_t cmd[] = {0xaf};
  auto st = hal->SendCommand(cmd);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), Board::InjectedError());
}

// The info is copied at construction, so later edits to the caller's struct leave the driver's
// width and timings unchanged.
TEST_F(PanelLayer, KeepsItsOwnCopyOfTheInfo) {
  auto info = Info();
  auto hal = display::NewSSD13xxDisplay(hardware::I2CDev(bus, 0x3c), info);
  info.ResetPulseWidth = 1ms;
  info.Width = 1;
  EXPECT_EQ(hal->info.ResetPulseWidth, 100ms);
  EXPECT_EQ(hal->info.Width, 256);
  EXPECT_EQ(hal->bus.conn.Addr(), 0x3c);
}

}  // namespace
