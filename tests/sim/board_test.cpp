// The simulated board: what reaches the controllers attached to its buses,
// ports and lines, and the event log.
#include "sim/board.h"

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hardware/events.h"
#include "hardware/pin.h"

namespace {

using hardware::Level;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A controller that writes down everything it receives.
class Recorder : public sim::Controller {
 public:
  std::string Type() const override { return "recorder"; }
  void Write(std::span<const uint8_t> bytes, bool data) override {
    // Each received write becomes one entry: "cmd " or "data " by the flag, then the bytes in hex,
    // so that the tests can compare whole sequences.
    seen.push_back(std::string(data ? "data " : "cmd ") + hardware::events::HexBytes(bytes));
  }
  // With `ack` cleared, this returns false before the base version runs, so nothing is recorded;
  // the bus then reports the same ENXIO error as for an address with no device.
  bool I2CWrite(std::span<const uint8_t> bytes) override {
    if (!ack) return false;
    // The base version splits the stream at its control bytes into Write calls, as the first
    // test's expectations trace: 00 ae d5 gives "cmd ae d5", and 80 af c0 12 00 a4 gives "cmd af",
    // "data 12", "cmd a4".
    return Controller::I2CWrite(bytes);
  }
  void Write9(std::span<const uint16_t> words) override {
    std::string s = "words";
    // Three hex digits per word fit any 9-bit value, so 0x02a shows as "02a" and 0x1ef as "1ef".
    for (uint16_t w : words) s += fmt::format(" {:03x}", w);
    seen.push_back(s);
  }
  void Read(std::span<uint8_t> out) override {
    // Byte i answers `answer + i`, truncated to eight bits: with 0xa0 and three bytes that is a0
    // a1 a2, and the sum wraps past ff.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(answer + i);
    seen.push_back(fmt::format("read {}", out.size()));
  }
  void SetReset(bool high) override { seen.push_back(high ? "reset high" : "reset low"); }
  void SetBacklight(bool on) override { seen.push_back(on ? "backlight on" : "backlight off"); }
  // Waits add up here. In the wait test, 150ms + 1.5ms + 0s + a negative wait gives 151500us, so
  // the negative wait moves nothing.
  void Advance(std::chrono::nanoseconds d) override { advanced += d; }
  sim::Picture Glass() const override { return sim::Picture(1, 1); }

  std::vector<std::string> seen;
  std::chrono::nanoseconds advanced{0};
  // The first byte that Read answers; one test changes it to 0xb0 to tell two reads apart.
  uint8_t answer = 0xa0;
  // Cleared to make I2CWrite refuse, which stands for a device that does not acknowledge.
  bool ack = true;
};

// Turns a brace list into a vector, so that the same `w` can be reassigned and passed to Tx as a
// span.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

// A board with its event log collected.
struct Bench {
  // Constructing the board makes it the current hardware backend, and destroying it puts the
  // previous one back (see the last test). The free functions OpenI2C, OpenSPI and LookupPinOut
  // therefore reach this board while the Bench lives.
  sim::Board board;
  std::vector<std::string> log;
  Bench() {
    // The closure captures this Bench's address, so every event the board reports lands in this
    // object's `log`.
    board.SetEventLog([this](const std::string& e) { log.push_back(e); });
  }
};

// The port handle from OpenSPI goes out of scope on return. The connection keeps the port open,
// and the close is logged only when the connection itself goes away.
hardware::SPIConnPtr Connect(const std::string& port, int bits = 8) {
  auto p = hardware::OpenSPI(port);
  EXPECT_TRUE(p.has_value()) << p.error().Message();
  auto c = (*p)->Connect(hardware::Frequency::MegaHertz(4), hardware::SPIMode::Mode0, bits);
  EXPECT_TRUE(c.has_value()) << c.error().Message();
  return *c;
}

hardware::PinOutPtr Pin(const std::string& name) {
  auto p = hardware::LookupPinOut(name);
  EXPECT_TRUE(p.has_value()) << name;
  return *p;
}

TEST(Board, I2CWritesReachTheModelAtTheirAddress) {
  Bench b;
  auto left = std::make_shared<Recorder>();
  auto right = std::make_shared<Recorder>();
  b.board.AttachI2C(1, 0x3c, left);
  b.board.AttachI2C(1, 0x3d, right);
  auto bus = hardware::OpenI2C("i2c1");
  ASSERT_TRUE(bus.has_value());
  auto w = Bytes({0x00, 0xae, 0xd5});
  // An empty read span makes this a write-only transfer.
  ASSERT_TRUE((*bus)->Tx(0x3c, w, {}).has_value());
  w = Bytes({0x40, 0xff, 0x01});
  ASSERT_TRUE((*bus)->Tx(0x3d, w, {}).has_value());
  w = Bytes({0x80, 0xaf, 0xc0, 0x12, 0x00, 0xa4});  // Co set: one byte per control byte
  ASSERT_TRUE((*bus)->Tx(0x3c, w, {}).has_value());
  EXPECT_THAT(left->seen, ElementsAre("cmd ae d5", "cmd af", "data 12", "cmd a4"));
  EXPECT_THAT(right->seen, ElementsAre("data ff 01"));
}

TEST(Board, AnAddressWithoutADeviceDoesNotAcknowledge) {
  Bench b;
  auto oled = std::make_shared<Recorder>();
  b.board.AttachI2C(1, 0x3c, oled);
  // An empty name resolves to the lowest-numbered bus. Here that is bus 1, which exists only
  // because a controller was attached to it.
  auto bus = hardware::OpenI2C("");
  ASSERT_TRUE(bus.has_value());
  auto w = Bytes({0x00, 0xae});
  auto st = (*bus)->Tx(0x3d, w, {});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "I2C1(0x3d): ioctl I2C_RDWR: no such device or address");
  // The error carries the errno, ENXIO, as the Linux I2C driver reports it for an address nobody
  // answers.
  EXPECT_EQ(base::ErrnoOf(st.error()), ENXIO);
  EXPECT_THAT(oled->seen, IsEmpty());

  // A model that does not acknowledge fails the same way.
  oled->ack = false;
  st = (*bus)->Tx(0x3c, w, {});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "I2C1(0x3c): ioctl I2C_RDWR: no such device or address");
  // A failed write is still logged, marked "(failed)", and the bus is opened once for both
  // attempts.
  EXPECT_THAT(b.log, ElementsAre("open i2c 1", "i2c 1 0x3d write 00 ae (failed)", "i2c 1 0x3c write 00 ae (failed)"));
}

TEST(Board, I2CReadIsAnsweredByTheModel) {
  Bench b;
  auto oled = std::make_shared<Recorder>();
  b.board.AttachI2C(1, 0x3c, oled);
  // "1", "i2c1" and "" all name bus 1 here.
  auto bus = hardware::OpenI2C("1");
  ASSERT_TRUE(bus.has_value());
  auto w = Bytes({0x00});
  std::vector<uint8_t> r(2);
  ASSERT_TRUE((*bus)->Tx(0x3c, w, r).has_value());
  EXPECT_THAT(r, ElementsAre(0xa0, 0xa1));
  // A write followed by a read on one Tx is logged as a single event: the bytes sent, then the
  // bytes the model answered.
  EXPECT_EQ(b.log.back(), "i2c 1 0x3c write 00 read a0 a1");
}

TEST(Board, BusesAndPortsResolveAsOnLinux) {
  Bench b;
  // The Add calls chain because each returns the board. Bus 3 and port 1.0 are added first, yet
  // the defaults below are bus 1 and port 0.1, the lowest numbers.
  b.board.AddI2CBus(3).AddI2CBus(1).AddSPIPort({1, 0}).AddSPIPort({0, 1});
  auto bus = hardware::OpenI2C("");
  ASSERT_TRUE(bus.has_value());
  EXPECT_EQ((*bus)->String(), "I2C1");
  auto port = hardware::OpenSPI("");
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ((*port)->String(), "SPI0.1");

  auto missing = hardware::OpenI2C("i2c7");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "open /dev/i2c-7: no such file or directory");
  auto missingPort = hardware::OpenSPI("2.0");
  ASSERT_FALSE(missingPort.has_value());
  EXPECT_EQ(missingPort.error().Message(), "open /dev/spidev2.0: no such file or directory");
  // No line has been wired to GPIO4, so lookup by name finds nothing.
  EXPECT_EQ(hardware::PinByName("GPIO4"), nullptr);
  // Failed opens are logged with the number asked for, even though no such bus or port exists.
  EXPECT_THAT(b.log, ElementsAre("open i2c 1", "open spi 0.1", "open i2c 7 (failed)", "open spi 2.0 (failed)"));
}

TEST(Board, TheDataCommandLineSplitsCommandsFromData) {
  Bench b;
  auto tft = std::make_shared<Recorder>();
  b.board.AttachSPI({0, 0}, tft);
  // The model receives a DC level only through this wiring; the port alone carries no command/data
  // distinction.
  b.board.Wire("GPIO25", sim::Line::DC, tft);
  auto conn = Connect("0.0");
  auto dc = Pin("GPIO25");
  auto w = Bytes({0x2a});
  ASSERT_TRUE(conn->Tx(w, {}).has_value());  // never driven: low
  ASSERT_TRUE(dc->Out(Level::High).has_value());
  w = Bytes({0x00, 0x10});
  ASSERT_TRUE(conn->Tx(w, {}).has_value());
  ASSERT_TRUE(dc->Out(Level::Low).has_value());
  w = Bytes({0x2c});
  ASSERT_TRUE(conn->Tx(w, {}).has_value());
  EXPECT_THAT(tft->seen, ElementsAre("cmd 2a", "data 00 10", "cmd 2c"));
}

TEST(Board, TheChipSelectLineDecidesWhoListens) {
  Bench b;
  auto first = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  auto free = std::make_shared<Recorder>();  // no chip-select line: the port's own
  b.board.AttachSPI({0, 0}, first);
  b.board.AttachSPI({0, 0}, second);
  b.board.AttachSPI({0, 0}, free);
  b.board.Wire("GPIO8", sim::Line::CS, first);
  b.board.Wire("GPIO7", sim::Line::CS, second);
  auto conn = Connect("0.0");
  auto cs1 = Pin("GPIO8");
  auto cs2 = Pin("GPIO7");

  struct Step {
    std::optional<Level> cs1, cs2;
    uint8_t byte;
  };
  // Lines never driven leave selection to the port, as a pin in its SPI function does.
  const Step steps[] = {
      {std::nullopt, std::nullopt, 0x01}, {Level::Low, Level::High, 0x02}, {Level::High, Level::Low, 0x03},
      {Level::High, Level::High, 0x04},   {Level::Low, Level::Low, 0x05},
  };
  // Chip select is active low. Step 1 drives nothing, so all three listen. Step 2 (low, high)
  // selects only `first`, step 3 only `second`, step 4 (high, high) neither, and step 5 (low, low)
  // both. `free` hears every byte.
  for (const Step& s : steps) {
    if (s.cs1) {
      ASSERT_TRUE(cs1->Out(*s.cs1).has_value());
    }
    if (s.cs2) {
      ASSERT_TRUE(cs2->Out(*s.cs2).has_value());
    }
    std::vector<uint8_t> w{s.byte};
    ASSERT_TRUE(conn->Tx(w, {}).has_value());
  }
  EXPECT_THAT(first->seen, ElementsAre("cmd 01", "cmd 02", "cmd 05"));
  EXPECT_THAT(second->seen, ElementsAre("cmd 01", "cmd 03", "cmd 05"));
  EXPECT_THAT(free->seen, ElementsAre("cmd 01", "cmd 02", "cmd 03", "cmd 04", "cmd 05"));
}

TEST(Board, NineBitWordsAreTwoBytesInNativeOrder) {
  Bench b;
  auto tft = std::make_shared<Recorder>();
  b.board.AttachSPI({0, 0}, tft);
  // Nine bits per word on the default port.
  auto conn = Connect("", 9);
  const uint16_t words[] = {0x02a, 0x100, 0x1ef};
  std::vector<uint8_t> w(sizeof words);
  // Each 9-bit word occupies two bytes in the host's byte order, copied as they lie in memory.
  std::memcpy(w.data(), words, sizeof words);
  ASSERT_TRUE(conn->Tx(w, {}).has_value());
  EXPECT_THAT(tft->seen, ElementsAre("words 02a 100 1ef"));

  // Three bytes cannot form whole 9-bit words. The transfer is refused with EINVAL and reaches no
  // model, so `seen` keeps its single entry.
  std::vector<uint8_t> odd{0x2a, 0x00, 0x01};
  auto st = conn->Tx(odd, {});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "SPI0.0(4MHz,mode0,9bit): ioctl SPI_IOC_MESSAGE: invalid argument");
  EXPECT_EQ(tft->seen.size(), 1u);
}

TEST(Board, AFullDuplexTransferIsARead) {
  Bench b;
  auto tft = std::make_shared<Recorder>();
  b.board.AttachSPI({0, 0}, tft);
  auto conn = Connect("0.0");
  std::vector<uint8_t> w{0x45, 0x00, 0x00};
  std::vector<uint8_t> r(3);
  ASSERT_TRUE(conn->Tx(w, r).has_value());
  EXPECT_THAT(r, ElementsAre(0xa0, 0xa1, 0xa2));
  // A transfer that both writes and reads goes to the model as a Read only; the written bytes are
  // not delivered through Write.
  EXPECT_THAT(tft->seen, ElementsAre("read 3"));
  EXPECT_EQ(b.log.back(), "spi 0.0 write 45 00 00 read a0 a1 a2");
  // Read into the bytes written: the log still shows what was sent.
  tft->answer = 0xb0;
  // The same buffer serves as source and destination. The log line still shows 45 00 00, so the
  // sent bytes are captured before the answer overwrites them.
  ASSERT_TRUE(conn->Tx(w, w).has_value());
  EXPECT_THAT(w, ElementsAre(0xb0, 0xb1, 0xb2));
  EXPECT_EQ(b.log.back(), "spi 0.0 write 45 00 00 read b0 b1 b2");

  std::vector<uint8_t> shortRead(2);
  auto st = conn->Tx(w, shortRead);
  ASSERT_FALSE(st.has_value());
  // Full-duplex needs equal lengths: three bytes out against two in is refused.
  EXPECT_EQ(st.error().Message(), "SPI0.0(4MHz,mode0,8bit): full-duplex transfer of 3 bytes written and 2 read");
}

TEST(Board, ResetAndBacklightLinesReachTheModels) {
  Bench b;
  auto a = std::make_shared<Recorder>();
  auto c = std::make_shared<Recorder>();
  b.board.AttachSPI({0, 0}, a);
  b.board.AttachSPI({0, 1}, c);
  b.board.Wire("GPIO27", sim::Line::Reset, a);
  // One pin fans out to both models, so a single drive of GPIO27 resets both panels.
  b.board.Wire("GPIO27", sim::Line::Reset, c);  // one reset line for both panels
  b.board.Wire("GPIO18", sim::Line::Backlight, a);
  b.board.Wire("GPIO23", sim::Line::Backlight, c);
  b.board.Wire("GPIO24", sim::Line::Backlight, c);  // rewired: GPIO23 no longer reaches it
  ASSERT_TRUE(Pin("GPIO27")->Out(Level::Low).has_value());
  ASSERT_TRUE(Pin("GPIO27")->Out(Level::High).has_value());
  ASSERT_TRUE(Pin("GPIO18")->Out(Level::High).has_value());
  ASSERT_TRUE(Pin("GPIO23")->Out(Level::High).has_value());
  // After the rewiring, only GPIO24 reaches `c`: it ends "backlight off", and GPIO23's high is
  // heard by nobody.
  ASSERT_TRUE(Pin("GPIO24")->Out(Level::Low).has_value());
  EXPECT_THAT(a->seen, ElementsAre("reset low", "reset high", "backlight on"));
  EXPECT_THAT(c->seen, ElementsAre("reset low", "reset high", "backlight off"));
}

TEST(Board, WaitsAreVirtualAndReachEveryModel) {
  Bench b;
  auto a = std::make_shared<Recorder>();
  auto c = std::make_shared<Recorder>();
  b.board.AttachI2C(1, 0x3c, a);
  b.board.AttachSPI({0, 0}, c);
  // The backend's clock is the board's own virtual clock, so it reads the same as the board's
  // Now().
  auto& clock = hardware::CurrentBackend().GetClock();
  hardware::Sleep(150ms);
  hardware::Sleep(1500us);
  hardware::Sleep(0ns);
  // A negative wait is logged as asked but advances neither the clock nor any model, as the
  // 151500us total shows.
  hardware::Sleep(-5ms);
  EXPECT_EQ(b.board.Now(), 151500us);
  EXPECT_EQ(clock.Now(), 151500us);
  EXPECT_EQ(a->advanced, 151500us);
  EXPECT_EQ(c->advanced, 151500us);
  EXPECT_THAT(b.log, ElementsAre("wait 150ms", "wait 1.5ms", "wait 0s", "wait -5ms"));
}

TEST(Board, TheEventLogHasTheTranscriptForms) {
  Bench b;
  auto oled = std::make_shared<Recorder>();
  auto tft = std::make_shared<Recorder>();
  b.board.AttachI2C(1, 0x3c, oled);
  b.board.AttachSPI({0, 0}, tft);
  b.board.Wire("GPIO25", sim::Line::DC, tft);

  auto bus = hardware::OpenI2C("");
  ASSERT_TRUE(bus.has_value());
  auto w = Bytes({0x00, 0xae});
  ASSERT_TRUE((*bus)->Tx(0x3c, w, {}).has_value());
  auto port = hardware::OpenSPI("");
  ASSERT_TRUE(port.has_value());
  auto conn = (*port)->Connect(hardware::Frequency::KiloHertz(800), hardware::SPIMode::Mode0, 8);
  ASSERT_TRUE(conn.has_value());
  // A port takes only one connection at a time: the second attempt fails and is logged as such.
  ASSERT_FALSE((*port)->Connect(hardware::Frequency::KiloHertz(800), hardware::SPIMode::Mode0, 8).has_value());
  auto dc = Pin("GPIO25");
  ASSERT_TRUE(dc->Out(Level::High).has_value());
  w = Bytes({0x01, 0x02});
  ASSERT_TRUE((*conn)->Tx(w, {}).has_value());
  ASSERT_TRUE(Pin("GPIO25")->Out(Level::Low).has_value());
  // Reading a driven output returns the last level driven onto it, and the read is logged as well.
  auto level = hardware::PinByName("GPIO25")->Read();
  ASSERT_TRUE(level.has_value());
  EXPECT_EQ(*level, Level::Low);
  hardware::Sleep(1ms);
  ASSERT_TRUE((*bus)->Close().has_value());
  // Writing on a closed bus fails and is still logged, with the bytes of the attempt.
  ASSERT_FALSE((*bus)->Tx(0x3c, w, {}).has_value());
  ASSERT_TRUE((*port)->Close().has_value());
  // Closing twice fails the second time.
  ASSERT_FALSE((*port)->Close().has_value());

  EXPECT_THAT(b.log,
              ElementsAre("open i2c 1", "i2c 1 0x3c write 00 ae", "open spi 0.0", "connect spi 0.0 800kHz mode0 8bit",
                          "connect spi 0.0 800kHz mode0 8bit (failed)", "gpio GPIO25 high", "spi 0.0 write 01 02",
                          "gpio GPIO25 low", "gpio GPIO25 read low", "wait 1ms", "close i2c 1",
                          "i2c 1 0x3c write 01 02 (failed)", "close spi 0.0", "close spi 0.0 (failed)"));
}

TEST(Board, ABusOrPortClosesOnceWhenItGoesAway) {
  Bench b;
  b.board.AddI2CBus(1).AddI2CBus(2).AddSPIPort({0, 0});
  {
    auto closed = hardware::OpenI2C("1");
    auto dropped = hardware::OpenI2C("2");
    ASSERT_TRUE(closed.has_value() && dropped.has_value());
    auto conn = Connect("0.0");  // its port handle is gone: the connection holds the port
    EXPECT_THAT(b.log, ElementsAre("open i2c 1", "open i2c 2", "open spi 0.0", "connect spi 0.0 4MHz mode0 8bit"));
    // Locals are destroyed in reverse order at the closing brace: `conn` goes first (logging
    // "close spi 0.0"), then `dropped` ("close i2c 2"). `closed`, already closed here, logs
    // nothing more.
    ASSERT_TRUE((*closed)->Close().has_value());
  }
  EXPECT_THAT(b.log, ElementsAre("open i2c 1", "open i2c 2", "open spi 0.0", "connect spi 0.0 4MHz mode0 8bit",
                                 "close i2c 1", "close spi 0.0", "close i2c 2"));
}

TEST(Board, WordSizesTheControllersCannotTakeAreRefused) {
  Bench b;
  b.board.AddSPIPort({0, 0});
  auto port = hardware::OpenSPI("0.0");
  ASSERT_TRUE(port.has_value());
  // Eight and nine bits per word are accepted in these tests; sixteen is refused the way the Linux
  // driver refuses it.
  auto conn = (*port)->Connect(hardware::Frequency::MegaHertz(4), hardware::SPIMode::Mode0, 16);
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().Message(),
            "SPI0.0: setting 16 bits per word: ioctl SPI_IOC_WR_BITS_PER_WORD: invalid argument");
}

// Faults are injected on the way to the models as on the way to the fake
// board's transcript: the failed operation is logged, reaches no model and
// counts as no input.
TEST(Board, AnInjectedFailureReachesNoModel) {
  Bench b;
  auto tft = std::make_shared<Recorder>();
  b.board.AttachSPI({0, 0}, tft);
  b.board.Wire("GPIO27", sim::Line::Reset, tft);
  auto conn = Connect("0.0");
  // Counting starts at this call, so the open and connect before it do not count: writes 01, 02
  // and 03 are operations one to three, and 03 fails.
  b.board.FailAt(3);
  for (uint8_t byte : {0x01, 0x02, 0x03, 0x04}) {
    std::vector<uint8_t> w{byte};
    auto st = conn->Tx(w, {});
    ASSERT_EQ(st.has_value(), byte != 0x03);
    if (!st) {
      EXPECT_EQ(st.error().Message(), "injected failure");
    }
  }
  // From here on, every drive of GPIO27 returns this error, and the reset never reaches the model.
  b.board.FailPin("GPIO27", base::New("line stuck"));
  auto stuck = Pin("GPIO27")->Out(Level::Low);
  ASSERT_FALSE(stuck.has_value());
  EXPECT_EQ(stuck.error().Message(), "line stuck");
  EXPECT_THAT(tft->seen, ElementsAre("cmd 01", "cmd 02", "cmd 04"));
  // Only the three writes that reached the model count as its inputs; the injected SPI failure and
  // the stuck pin add nothing.
  EXPECT_EQ(b.board.Inputs(*tft), 3u);
  EXPECT_THAT(b.log,
              ElementsAre("open spi 0.0", "connect spi 0.0 4MHz mode0 8bit", "spi 0.0 write 01", "spi 0.0 write 02",
                          "spi 0.0 write 03 (failed)", "spi 0.0 write 04", "gpio GPIO27 low (failed)"));
}

TEST(Board, DestroyingTheBoardPutsThePreviousBackendBack) {
  hardware::Backend* before = &hardware::CurrentBackend();
  {
    sim::Board board;
    // Merely constructing a Board replaces the process-wide backend.
    EXPECT_NE(&hardware::CurrentBackend(), before);
  }
  EXPECT_EQ(&hardware::CurrentBackend(), before);
}

}  // namespace
