// The fake board: transcripts, injected failures and virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "hardware/fake/fake.h"
#include "hardware/pin.h"

namespace {

using hardware::Frequency;
using hardware::Level;
using hardware::fake::Board;
using hardware::fake::Transcript;
using namespace std::chrono_literals;

// Every operation on the board is appended to a transcript in order. Take returns it and empties
// the board's events, as the Events check after it shows.
TEST(FakeBoard, RecordsEveryOperationInOrder) {
  Board board;
  // The Add calls return the board, so they chain.
  board.AddI2CBus(1).AddSPIPort(0, 0).AddPin("GPIO25");
  auto bus = *hardware::OpenI2C("i2c1");
  hardware::I2CDev dev(bus, 0x3c);
  ASSERT_TRUE(dev.Tx(std::vector<uint8_t>{0x00, 0xae, 0xd5, 0x80}, {}));
  auto port = *hardware::OpenSPI("");
  auto conn = *port->Connect(Frequency::KiloHertz(800), hardware::SPIMode::Mode0, 8);
  EXPECT_EQ(conn->String(), "SPI0.0(800kHz,mode0,8bit)");
  // Queued bytes answer the next read. Here write and read share buf, so 00 00 goes out and 12 34
  // comes back into the same vector.
  board.QueueRead({0x12, 0x34});
  std::vector<uint8_t> buf{0, 0};
  ASSERT_TRUE(conn->Tx(buf, buf));
  EXPECT_THAT(buf, testing::ElementsAre(0x12, 0x34));
  // An empty transfer still counts as an operation and is recorded as "spi 0.0 write" with no
  // bytes.
  ASSERT_TRUE(conn->Tx({}, {}));
  auto pin = *hardware::LookupPinOut("GPIO25");
  ASSERT_TRUE(pin->Out(Level::Low));
  hardware::Sleep(1ms);
  hardware::Sleep(100ns);
  hardware::Sleep(1500us);
  ASSERT_TRUE(bus->Close());
  ASSERT_TRUE(port->Close());
  EXPECT_EQ(board.Take(), (Transcript{
                              "open i2c 1",
                              "i2c 1 0x3c write 00 ae d5 80",
                              "open spi 0.0",
                              "connect spi 0.0 800kHz mode0 8bit",
                              "spi 0.0 write 00 00 read 12 34",
                              "spi 0.0 write",
                              "gpio GPIO25 low",
                              "wait 1ms",
                              "wait 100ns",
                              "wait 1.5ms",
                              "close i2c 1",
                              "close spi 0.0",
                          }));
  EXPECT_TRUE(board.Events().empty());
  // The three waits sum on the virtual clock: 1 ms + 100 ns + 1.5 ms = 2 ms 500 us 100 ns.
  EXPECT_EQ(board.Now(), 2ms + 500us + 100ns);
  EXPECT_EQ(board.LevelOf("GPIO25"), Level::Low);
}

// FailAt counts operations from the call on, and waits are not counted. Here the two Out calls are
// the first and second, and the next Out fails as the third; its transcript line ends in
// "(failed)".
TEST(FakeBoard, FailsTheNthOperationAndNamedPins) {
  Board board;
  board.AddI2CBus(1).AddPin("A").AddPin("B");
  auto a = hardware::PinByName("A");
  auto b = hardware::PinByName("B");
  board.FailAt(3);
  ASSERT_TRUE(a->Out(Level::High));
  hardware::Sleep(1ms);  // waits do not count
  ASSERT_TRUE(b->Out(Level::High));
  auto st = a->Out(Level::Low);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), Board::InjectedError());
  EXPECT_EQ(st.error().Message(), "injected failure");
  EXPECT_TRUE(a->Out(Level::Low)) << "only the one operation fails";
  EXPECT_EQ(board.LevelOf("A"), Level::Low);

  // From here, an operation on pin B fails with the given error instead of the injected one, and
  // B's level stays High.
  board.FailPin("B", base::New("line stuck"));
  auto stuck = b->Out(Level::Low);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().Message(), "line stuck");
  EXPECT_EQ(board.LevelOf("B"), Level::High) << "a failed operation changes nothing";

  // FailAt with an error fails the next operation with that error instead of InjectedError; the
  // open is the first operation after it.
  board.FailAt(1, base::New("no bus"));
  auto bus = hardware::OpenI2C("1");
  ASSERT_FALSE(bus);
  EXPECT_EQ(bus.error().Message(), "no bus");
  EXPECT_EQ(board.Take(), (Transcript{
                              "gpio A high",
                              "wait 1ms",
                              "gpio B high",
                              "gpio A low (failed)",
                              "gpio A low",
                              "gpio B low (failed)",
                              "open i2c 1 (failed)",
                          }));
}

// An empty name opened bus 2 of buses 3 and 2, the lowest number. A full /dev path also works.
// "i2cx" leaves no transcript line, so a name that does not parse never reaches the board.
TEST(FakeBoard, NamesResolveAsOnLinux) {
  Board board;
  board.AddI2CBus(3).AddI2CBus(2).AddSPIPort(1, 1);
  ASSERT_TRUE(hardware::OpenI2C(""));
  ASSERT_TRUE(hardware::OpenI2C("/dev/i2c-3"));
  auto missing = hardware::OpenI2C("i2c-1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open /dev/i2c-1: no such file or directory");
  EXPECT_FALSE(hardware::OpenI2C("i2cx"));
  ASSERT_TRUE(hardware::OpenSPI("SPI1.1"));
  auto noPort = hardware::OpenSPI("0.0");
  ASSERT_FALSE(noPort);
  EXPECT_EQ(noPort.error().Message(), "open /dev/spidev0.0: no such file or directory");
  // The buses and the port opened here go away at once, unclosed: their
  // devices are closed then, as on Linux.
  EXPECT_EQ(board.Take(), (Transcript{"open i2c 2", "close i2c 2", "open i2c 3", "close i2c 3", "open i2c 1 (failed)",
                                      "open spi 1.1", "close spi 1.1", "open spi 0.0 (failed)"}));
}

// Resetting port while conn lives does not close it. The port closes once, when conn leaves the
// block. The bus, closed explicitly, is not closed again on destruction.
TEST(FakeBoard, ABusOrPortClosesOnceWhenItGoesAway) {
  Board board;
  board.AddI2CBus(1).AddSPIPort(0, 0);
  {
    auto bus = *hardware::OpenI2C("1");
    auto port = *hardware::OpenSPI("0.0");
    auto conn = *port->Connect(Frequency::MegaHertz(1), hardware::SPIMode::Mode0, 8);
    port.reset();  // the connection still holds the port
    // Only open i2c, open spi and connect so far: no close yet.
    EXPECT_EQ(board.Events().size(), 3u);
    ASSERT_TRUE(bus->Close());
  }
  EXPECT_EQ(board.Take(), (Transcript{"open i2c 1", "open spi 0.0", "connect spi 0.0 1MHz mode0 8bit", "close i2c 1",
                                      "close spi 0.0"}));
}

TEST(FakeBoard, ClosedBusesAndPortsRefuseWork) {
  Board board;
  board.AddI2CBus(1).AddSPIPort(0, 0);
  auto bus = *hardware::OpenI2C("1");
  auto port = *hardware::OpenSPI("0.0");
  auto conn = *port->Connect(Frequency::MegaHertz(1), hardware::SPIMode::Mode0, 8);
  ASSERT_TRUE(bus->Close());
  ASSERT_TRUE(port->Close());
  const std::vector<uint8_t> b{1};
  EXPECT_FALSE(bus->Tx(0x3c, b, {}));
  EXPECT_FALSE(conn->Tx(b, {}));
  EXPECT_FALSE(bus->Close());
  // The second Close is recorded as a failed event, so it is the last line of the transcript.
  EXPECT_EQ(board.Take().Events().back(), "close i2c 1 (failed)");
}

// The fake refuses what spidev refuses, with the kernel's words: words wider
// than a byte travel as 16-bit (up to 16 bits) or 32-bit units, whole ones
// only; connection settings outside what spidev takes.
TEST(FakeBoard, RefusesWhatTheKernelRefuses) {
  // 8-bit words take any byte count. 9 to 16 bits need whole 2-byte units, so 9 bits fails with 1
  // byte and works with 2, and 16 bits fails with 3. 17 bits and up need 4-byte units, so 17 bits
  // with 2 bytes fails.
  struct Case {
    int bits;
    size_t bytes;
    bool ok;
  } cases[] = {{8, 1, true}, {9, 1, false}, {9, 2, true}, {16, 3, false}, {17, 2, false}, {32, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Board board;
    board.AddSPIPort(0, 0);
    auto port = hardware::OpenSPI("0.0");
    ASSERT_TRUE(port);
    auto conn = (*port)->Connect(Frequency::MegaHertz(1), hardware::SPIMode::Mode0, c.bits);
    ASSERT_TRUE(conn);
    const std::vector<uint8_t> w(c.bytes, 0xAB);
    auto st = (*conn)->Tx(w, {});
    EXPECT_EQ(bool(st), c.ok);
    if (!c.ok) {
      EXPECT_EQ(st.error().Message(), (*conn)->String() + ": ioctl SPI_IOC_MESSAGE: invalid argument");
      EXPECT_TRUE(board.Take().Events().back().ends_with("(failed)"));
    }
  }
  Board board;
  board.AddSPIPort(0, 0);
  auto port = hardware::OpenSPI("0.0");
  // A word size over 32 bits is refused at Connect, before any transfer.
  auto bad = (*port)->Connect(Frequency::MegaHertz(1), hardware::SPIMode::Mode0, 33);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "SPI0.0: invalid word size of 33 bits");
  // SPIMode(7) is outside the four SPI modes 0 to 3, so Connect refuses it.
  auto mode = (*port)->Connect(Frequency::MegaHertz(1), hardware::SPIMode(7), 8);
  ASSERT_FALSE(mode);
  EXPECT_EQ(mode.error().Message(), "SPI0.0: invalid SPI mode 7");
}

// A Board installs itself as the current backend when it is made and puts back the one before it
// when it goes. FailInit makes hardware::Init fail with the given error while the board is
// installed.
TEST(FakeBoard, InstallsItselfOnlyForItsLifetime) {
  hardware::Backend* outer = &hardware::CurrentBackend();
  {
    Board board;
    EXPECT_NE(&hardware::CurrentBackend(), outer);
    board.FailInit(base::New("no host"));
    EXPECT_FALSE(hardware::Init());
  }
  EXPECT_EQ(&hardware::CurrentBackend(), outer);
}

// The printed form is a brace-enclosed list with each event quoted on its own line, indented two
// spaces and followed by a comma, the last one included.
TEST(FakeTranscript, PrintsOneEventPerLine) {
  std::ostringstream out;
  out << Transcript{"gpio A low", "wait 1ms"};
  EXPECT_EQ(out.str(), "{\n  \"gpio A low\",\n  \"wait 1ms\",\n}");
}

// Zero prints as "0s". Micro uses U+00B5. Fractions keep only the digits they need (2500ns gives
// "2.5µs", 1001ms gives "1.001s"), and negatives keep their sign.
TEST(FakeTranscript, DurationsReadLikeGo) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string text;
  } cases[] = {
      {0ns, "0s"},       {100ns, "100ns"}, {1us, "1\u00b5s"}, {2500ns, "2.5\u00b5s"}, {1ms, "1ms"},
      {1500us, "1.5ms"}, {150ms, "150ms"}, {1s, "1s"},        {1001ms, "1.001s"},     {-1ms, "-1ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(hardware::fake::DurationText(c.d), c.text);
}

}  // namespace
