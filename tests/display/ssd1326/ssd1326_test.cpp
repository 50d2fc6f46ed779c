// The SSD1326 driver on the fake board: set-up and refresh byte by byte.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "display/ssd1326/ssd1326.h"
#include "hardware/fake/fake.h"
#include "image/color.h"

namespace {

using namespace std::chrono_literals;
using hardware::fake::Board;
using hardware::fake::Transcript;

// Full-alpha white in 16-bit channels; Set with it turns a pixel on, which reads back below as
// Monochrome(1).
constexpr image::Color White = image::RGBA64Color{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

// The set-up block as the controller receives it, control byte first.
const std::string kConfigure =
    "write 00 fd 12 ae a8 1f a1 00 a2 00 ad 02 a0 06 86 00 b7 81 27 b1 71 b3 f0 bb 35 ff bc 1f be 0f bf 0f a4";

// "40" and 16 pixel bytes, all zero except the ones given.
std::string DataWrite(std::initializer_list<std::pair<int, const char*>> set = {}) {
  std::string s = "i2c 1 0x3c write 40";
  for (int i = 0; i < 16; i++) {
    const char* b = "00";
    // If an index is given twice the later pair wins; a pair whose index lies outside 0 to 15
    // never matches.
    for (auto [at, v] : set) {
      if (at == i) b = v;
    }
    s += ' ';
    s += b;
  }
  return s;
}

class SSD1326 : public testing::Test {
 protected:
  SSD1326() {
    board.AddI2CBus(1);
    // Opening the bus logs an event; Take drops it so each transcript begins with the device's own
    // traffic.
    bus = *hardware::OpenI2C("");
    board.Take();
  }

  std::unique_ptr<ssd1326::Device> Make() {
    auto dev = ssd1326::NewI2C(bus, 0x3c);
    EXPECT_TRUE(dev) << dev.error().Message();
    board.Take();
    // On failure the expectation above has already failed the test, and callers get a null device.
    return dev ? std::move(*dev) : nullptr;
  }

  Board board;
  hardware::I2CBusPtr bus;
};

TEST_F(SSD1326, DefaultInfo) {
  const auto& i = ssd1326::defaultInfo;
  EXPECT_EQ(i.DC, nullptr);
  EXPECT_EQ(i.Reset, nullptr);
  EXPECT_EQ(i.ResetPulseWidth, 100ms);
  EXPECT_EQ(i.ResetWait, 100ms);
  EXPECT_EQ(i.PreChipEnableWait, 15ns);
  EXPECT_EQ(i.PostChipEnableWait, 20ns);
  EXPECT_EQ(i.DataSetupTime, 40ns);
  EXPECT_EQ(i.WritePulseWidth, 60ns);
  EXPECT_EQ(i.Width, 256);
  EXPECT_EQ(i.Height, 32);
  EXPECT_EQ(i.XOffset, 0);
  EXPECT_EQ(i.YOffset, 0);
  EXPECT_EQ(i.Speed, hardware::Frequency());
}

TEST_F(SSD1326, NewI2CResetsThenConfiguresInOneWrite) {
  struct Case {
    uint16_t addr;
    const char* dev;
  };
  // Address 0 is expected to pick 0x3c; in each case three 100 ms waits come before the single
  // configuration write.
  for (auto tc : {Case{0, "0x3c"}, Case{0x3c, "0x3c"}, Case{0x3d, "0x3d"}}) {
    auto dev = ssd1326::NewI2C(bus, tc.addr);
    ASSERT_TRUE(dev) << dev.error().Message();
    EXPECT_EQ(board.Take(),
              (Transcript{"wait 100ms", "wait 100ms", "wait 100ms", std::string("i2c 1 ") + tc.dev + " " + kConfigure}))
        << "address " << tc.addr;
    EXPECT_EQ((*dev)->Bounds(), image::Rect(0, 0, 256, 32));
    // One bit per pixel: a row of 256 pixels takes 256 / 8 = 32 bytes, and 32 rows take 32 × 32 =
    // 1024 bytes, all cleared.
    EXPECT_EQ((*dev)->buf->Stride, 32);
    EXPECT_EQ((*dev)->buf->Pix, std::vector<uint8_t>(1024, 0));
  }
}

TEST_F(SSD1326, NewI2CReturnsTheFailureUnchanged) {
  const base::Error err = base::New("I2C1(0x3c): ioctl I2C_RDWR: no such device or address");
  // Operation 1 is the configuration write, since the waits before it are not counted.
  board.FailAt(1, err);
  auto dev = ssd1326::NewI2C(bus, 0);
  ASSERT_FALSE(dev);
  EXPECT_EQ(dev.error(), err);
  EXPECT_EQ(board.Take(),
            (Transcript{"wait 100ms", "wait 100ms", "wait 100ms", "i2c 1 0x3c " + kConfigure + " (failed)"}));
}

TEST_F(SSD1326, RefreshSendsTheWholeBufferIn16ByteWrites) {
  auto dev = Make();
  // Pixel (x, y) lives in Pix[y × 32 + x / 8] at bit 7 − x % 8; (9, 1) gives index 33 and bit 6,
  // and 33 / 16 = 2 puts it in the third 16-byte write.
  dev->Set(0, 0, White);     // Pix[0] bit 7: first write
  dev->Set(9, 1, White);     // Pix[33] bit 6: third write, byte 1
  dev->Set(255, 31, White);  // Pix[1023] bit 0: last write, last byte
  ASSERT_TRUE(dev->Refresh());
  // Column range 00 to ff and row range 00 to 1f, then 1024 / 16 = 64 data writes.
  Transcript want{"i2c 1 0x3c write 00 15 00 ff", "i2c 1 0x3c write 00 75 00 1f"};
  for (int i = 0; i < 64; i++) {
    if (i == 0) {
      want.push_back(DataWrite({{0, "80"}}));
    } else if (i == 2) {
      want.push_back(DataWrite({{1, "40"}}));
    } else if (i == 63) {
      want.push_back(DataWrite({{15, "01"}}));
    } else {
      want.push_back(DataWrite());
    }
  }
  EXPECT_EQ(board.Take(), want);

  // Every refresh sends everything again.
  ASSERT_TRUE(dev->Refresh());
  EXPECT_EQ(board.Take(), want);
}

TEST_F(SSD1326, RefreshIgnoresAFailedRangeCommand) {
  const std::string ranges[] = {"i2c 1 0x3c write 00 15 00 ff", "i2c 1 0x3c write 00 75 00 1f"};
  for (int failing : {0, 1}) {
    auto dev = Make();
    // Operation 1 is the column range and 2 the row range; the failed one is only marked, Refresh
    // still succeeds, and all 64 data writes follow: 2 + 64 = 66 events.
    board.FailAt(1 + failing);
    ASSERT_TRUE(dev->Refresh()) << "range " << failing;
    const Transcript t = board.Take();
    ASSERT_EQ(t.size(), 66u);
    EXPECT_EQ(t[0], ranges[0] + (failing == 0 ? " (failed)" : ""));
    EXPECT_EQ(t[1], ranges[1] + (failing == 1 ? " (failed)" : ""));
    EXPECT_EQ(t[65], DataWrite());
  }
}

TEST_F(SSD1326, RefreshStopsAtTheFirstFailingDataWrite) {
  for (int chunk : {0, 10, 63}) {
    auto dev = Make();
    // Operations 1 and 2 are the ranges, so 3 + chunk is the data write numbered chunk from 0;
    // nothing follows it, which leaves 3 + chunk events.
    board.FailAt(3 + chunk);
    auto st = dev->Refresh();
    ASSERT_FALSE(st) << "chunk " << chunk;
    EXPECT_EQ(st.error(), Board::InjectedError());
    const Transcript t = board.Take();
    ASSERT_EQ(t.size(), size_t(3 + chunk)) << "chunk " << chunk;
    EXPECT_EQ(t[t.size() - 1], DataWrite() + " (failed)");
  }
}

TEST_F(SSD1326, DrawingChangesTheFrameBufferOnly) {
  auto dev = Make();
  dev->Set(9, 1, White);
  EXPECT_EQ(dev->buf->Pix[33], 0x40);
  EXPECT_EQ(dev->At(9, 1), image::Color(pixel::Monochrome(1)));
  // Points outside the 256 × 32 frame read as off rather than failing.
  EXPECT_EQ(dev->At(256, 0), image::Color(pixel::Monochrome(0)));
  EXPECT_EQ(dev->At(-1, 0), image::Color(pixel::Monochrome(0)));
  EXPECT_EQ(dev->ColorModel().Convert(image::RGBA64Color{0x8000, 0x8000, 0x8000, 0xFFFF}),
            image::Color(pixel::Monochrome(1)));
  dev->Clear();
  EXPECT_EQ(dev->buf->Pix, std::vector<uint8_t>(1024, 0));
  // Neither Clear nor the hal's Halt puts anything on the bus; Events is read here without Take.
  ASSERT_TRUE(dev->hal->Halt());
  EXPECT_TRUE(board.Events().empty());
}

}  // namespace
