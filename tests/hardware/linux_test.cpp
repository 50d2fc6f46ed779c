// The Linux backend against a fake kernel and a fake libgpiod.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_kernel.h"
#include "hardware/linux/backend.h"
#include "hardware/pin.h"

namespace {

using hardware::Frequency;
using hardware::Level;
using hardware::SPIMode;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_hw::FakeGpio;
using testing_hw::FakeKernel;

// The transfer structure is part of the kernel ABI: 32 bytes on 32-bit ARM and
// x86-64 alike, with buffers as 64-bit numbers.
static_assert(sizeof(spi_ioc_transfer) == 32);
// These are compile-time checks, so a header with another layout stops the build instead of
// producing wrong transfers when the tests run.
static_assert(sizeof(spi_ioc_transfer::tx_buf) == 8 && sizeof(spi_ioc_transfer::rx_buf) == 8);

// Returns n bytes counting up from first and wrapping past 0xff, so Bytes(3, 0xa0) is a0 a1 a2.
// The tests pick different starting values so that written bytes and read bytes can be told apart.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// ---------------------------------------------------------------------------
// I2C

class LinuxI2C : public testing::Test {
 protected:
  // k.dev plays the /dev listing and includes entries that are not buses, such as "i2c-x" and
  // "tty". k.devices holds the files that can actually be opened. /dev/i2c-1 can be opened but is
  // not listed, so the default bus comes from the listing alone.
  LinuxI2C() {
    k.dev = {"tty", "i2c-10", "i2c-2", "i2c-x", "spidev0.0"};
    k.devices = {"/dev/i2c-1", "/dev/i2c-2", "/dev/i2c-10"};
  }
  FakeKernel k;
};

// Every accepted spelling must open the same device file: a bare number, i2cN in either case, the
// kernel name or the full path. The default resolves to bus 2, the lowest listed, even though
// /dev/i2c-1 also opens.
TEST_F(LinuxI2C, NamesOpenTheirDeviceFile) {
  struct Case {
    std::string name;
    std::string path;
    std::string text;
  } cases[] = {
      {"", "/dev/i2c-2", "I2C2"},  // the lowest present, not the first listed
      {"1", "/dev/i2c-1", "I2C1"},        {"i2c1", "/dev/i2c-1", "I2C1"},       {"I2C1", "/dev/i2c-1", "I2C1"},
      {"i2c-10", "/dev/i2c-10", "I2C10"}, {"/dev/i2c-1", "/dev/i2c-1", "I2C1"},
  };
  for (const auto& c : cases) {
    k.calls.clear();
    auto bus = hardware::linux::OpenI2CBus(k, c.name);
    ASSERT_TRUE(bus) << c.name << ": " << bus.error().Message();
    // k.calls is cleared each round, so back() is this round's open. The flags show the file is
    // opened read-write and close-on-exec.
    EXPECT_EQ(k.calls.back(), "open " + c.path + " rdwr cloexec") << c.name;
    EXPECT_EQ((*bus)->String(), c.text);
  }
}

TEST_F(LinuxI2C, OpenErrorsNameTheBusAndTheReason) {
  auto missing = hardware::linux::OpenI2CBus(k, "i2c3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open /dev/i2c-3: no such file or directory");
  // ErrnoOf must still recover ENOENT through the added "open <path>" context, so callers can
  // branch on the cause without parsing the text.
  EXPECT_EQ(base::ErrnoOf(missing.error()), ENOENT);

  k.openErrno["/dev/i2c-1"] = EACCES;
  auto denied = hardware::linux::OpenI2CBus(k, "1");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().Message(), "open /dev/i2c-1: permission denied");

  k.calls.clear();
  // Malformed names must be refused before any open, and the empty k.calls afterwards proves it.
  // "1 " and "/dev/i2c1" show that names are not trimmed and paths must match exactly.
  for (std::string bad : {"i2c", "bus1", "i2c1.0", "-1", "/dev/i2c1", "1 "}) {
    auto r = hardware::linux::OpenI2CBus(k, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().Message(), HasSubstr("invalid I2C bus name \"" + bad + "\"")) << bad;
  }
  EXPECT_TRUE(k.calls.empty()) << "no bad name reaches the kernel";

  // With no i2c entry left in the listing, the empty name has no bus to default to.
  k.dev = {"tty"};
  auto none = hardware::linux::OpenI2CBus(k, "");
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Message(), HasSubstr("no I2C bus found"));
}

// The fake hands out descriptor 3 for this first open. A write-only Tx through I2CDev sends one
// I2C_RDWR ioctl holding a single message: the device address, flags 0 and the frame unchanged.
TEST_F(LinuxI2C, WriteIsOneRdwrIoctlWithOneWriteMessage) {
  auto bus = *hardware::linux::OpenI2CBus(k, "1");
  hardware::I2CDev dev(bus, 0x3c);
  EXPECT_EQ(dev.String(), "I2C1(0x3c)");
  const std::vector<uint8_t> frame{0x00, 0xae, 0xd5, 0x80};
  ASSERT_TRUE(dev.Tx(frame, {}));
  ASSERT_EQ(k.ioctls.size(), 1u);
  const auto& call = k.ioctls[0];
  EXPECT_EQ(call.fd, 3);
  EXPECT_EQ(call.request, static_cast<unsigned long>(I2C_RDWR));
  ASSERT_EQ(call.msgs.size(), 1u);
  EXPECT_EQ(call.msgs[0].addr, 0x3c);
  EXPECT_EQ(call.msgs[0].flags, 0);
  EXPECT_EQ(call.msgs[0].len, 4);
  EXPECT_EQ(call.msgs[0].bytes, frame);
}

// 0x150 is above 0x7f, so both messages carry I2C_M_TEN. A write followed by a 2-byte read is one
// ioctl with two messages, only the second flagged as a read, and the fake's answers land in `in`.
// 0x400 is one past the largest 10-bit address, 0x3ff, so it is refused without an ioctl.
TEST_F(LinuxI2C, TenBitAddressesAndReads) {
  auto bus = *hardware::linux::OpenI2CBus(k, "1");
  k.answers = {0x12, 0x34};
  std::vector<uint8_t> in(2);
  const std::vector<uint8_t> reg{0x05};
  ASSERT_TRUE(bus->Tx(0x150, reg, in));
  ASSERT_EQ(k.ioctls.size(), 1u);
  const auto& msgs = k.ioctls[0].msgs;
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].addr, 0x150);
  EXPECT_EQ(msgs[0].flags, I2C_M_TEN);
  EXPECT_EQ(msgs[0].bytes, reg);
  EXPECT_EQ(msgs[1].flags, I2C_M_TEN | I2C_M_RD);
  EXPECT_EQ(msgs[1].len, 2);
  EXPECT_THAT(in, ElementsAre(0x12, 0x34));

  auto bad = bus->Tx(0x400, reg, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "I2C1(0x400): not a 7-bit or 10-bit address");
  EXPECT_EQ(k.ioctls.size(), 1u);
}

// The kernel's errno appears both in the message and through ErrnoOf. 0x10000 bytes is 65536, one
// more than a message's 16-bit length can hold, so that Tx fails without an ioctl. After Close, Tx
// fails without touching the descriptor, and a second Close fails without a second close call.
TEST_F(LinuxI2C, TransactionAndCloseErrors) {
  auto bus = *hardware::linux::OpenI2CBus(k, "/dev/i2c-1");
  k.ioctlErrno[I2C_RDWR] = EREMOTEIO;
  const std::vector<uint8_t> frame{0x00, 0xaf};
  auto st = bus->Tx(0x3c, frame, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "I2C1(0x3c): ioctl I2C_RDWR: remote I/O error");
  EXPECT_EQ(base::ErrnoOf(st.error()), EREMOTEIO);

  std::vector<uint8_t> huge(0x10000);
  EXPECT_FALSE(bus->Tx(0x3c, huge, {}));
  EXPECT_EQ(k.ioctls.size(), 1u) << "a block too long for a message is not sent";

  ASSERT_TRUE(bus->Close());
  EXPECT_EQ(k.calls.back(), "close 3");
  auto after = bus->Tx(0x3c, frame, {});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().Message(), "I2C1(0x3c): bus closed");
  EXPECT_FALSE(bus->Close());
  EXPECT_EQ(k.calls.back(), "close 3") << "a closed descriptor is not closed again";
}

// ---------------------------------------------------------------------------
// SPI

class LinuxSPI : public testing::Test {
 protected:
  // The listing leaves out spidev0.0 even though its file exists, so the default port is
  // spidev0.1, the lowest port listed.
  LinuxSPI() {
    k.dev = {"spidev1.0", "spidev0.1", "i2c-1"};
    k.devices = {"/dev/spidev0.0", "/dev/spidev0.1", "/dev/spidev1.0"};
  }
  // Opens the port and keeps it in port_, so the tests can close it later. It then connects and
  // clears k.ioctls, so each test sees only the ioctls of its own transfers.
  hardware::SPIConnPtr Connect(std::string_view name, Frequency f, SPIMode m, int bits) {
    auto port = hardware::linux::OpenSPIPort(k, name);
    EXPECT_TRUE(port) << port.error().Message();
    port_ = *port;
    auto conn = port_->Connect(f, m, bits);
    EXPECT_TRUE(conn) << conn.error().Message();
    k.ioctls.clear();
    return *conn;
  }
  FakeKernel k;
  hardware::SPIPortPtr port_;
};

// Contains is used instead of back() because the open need not be the port's last recorded call. A
// name needs both numbers, as in "0.0". A bare "spidev0.0" is refused, while the full /dev path is
// accepted.
TEST_F(LinuxSPI, NamesOpenTheirDeviceFile) {
  struct Case {
    std::string name;
    std::string path;
    std::string text;
  } cases[] = {
      {"", "/dev/spidev0.1", "SPI0.1"},
      {"0.0", "/dev/spidev0.0", "SPI0.0"},
      {"SPI0.0", "/dev/spidev0.0", "SPI0.0"},
      {"spi1.0", "/dev/spidev1.0", "SPI1.0"},
      {"/dev/spidev0.1", "/dev/spidev0.1", "SPI0.1"},
  };
  for (const auto& c : cases) {
    k.calls.clear();
    auto port = hardware::linux::OpenSPIPort(k, c.name);
    ASSERT_TRUE(port) << c.name << ": " << port.error().Message();
    EXPECT_THAT(k.calls, testing::Contains("open " + c.path + " rdwr cloexec")) << c.name;
    EXPECT_EQ((*port)->String(), c.text);
  }
  for (std::string bad : {"0", "spi0", "SPI0.0.0", "spidev0.0", "a.b"}) {
    auto r = hardware::linux::OpenSPIPort(k, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().Message(), HasSubstr("invalid SPI port name \"" + bad + "\""));
  }
  auto missing = hardware::linux::OpenSPIPort(k, "2.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open /dev/spidev2.0: no such file or directory");
  k.dev = {};
  auto none = hardware::linux::OpenSPIPort(k, "");
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Message(), HasSubstr("no SPI port found"));
}

// Connect sends three settings ioctls in a fixed order: mode, bits per word, then maximum speed.
// Each carries the plain value, so Mode3 is 3 and 4MHz is 4,000,000. A port holds one connection,
// so a second Connect fails even with different settings.
TEST_F(LinuxSPI, ConnectSetsModeWordSizeAndClock) {
  auto port = *hardware::linux::OpenSPIPort(k, "0.0");
  auto conn = port->Connect(Frequency::MegaHertz(4), SPIMode::Mode3, 9);
  ASSERT_TRUE(conn) << conn.error().Message();
  EXPECT_EQ((*conn)->String(), "SPI0.0(4MHz,mode3,9bit)");
  ASSERT_EQ(k.ioctls.size(), 3u);
  EXPECT_EQ(k.ioctls[0].request, static_cast<unsigned long>(SPI_IOC_WR_MODE));
  EXPECT_EQ(k.ioctls[0].value, 3u);
  EXPECT_EQ(k.ioctls[1].request, static_cast<unsigned long>(SPI_IOC_WR_BITS_PER_WORD));
  EXPECT_EQ(k.ioctls[1].value, 9u);
  EXPECT_EQ(k.ioctls[2].request, static_cast<unsigned long>(SPI_IOC_WR_MAX_SPEED_HZ));
  EXPECT_EQ(k.ioctls[2].value, 4'000'000u);

  auto again = port->Connect(Frequency::MegaHertz(4), SPIMode::Mode0, 8);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "SPI0.0: already connected");
}

// Each row uses a fresh fake and fails one setting with EINVAL. The message names the setting that
// was being made and the ioctl, and the errno still comes through.
TEST_F(LinuxSPI, SettingsTheKernelRejectsAreConnectionErrors) {
  struct Case {
    unsigned long request;
    std::string message;
  } cases[] = {
      {SPI_IOC_WR_MODE, "SPI0.0: setting mode 0: ioctl SPI_IOC_WR_MODE: invalid argument"},
      {SPI_IOC_WR_BITS_PER_WORD, "SPI0.0: setting 8 bits per word: ioctl SPI_IOC_WR_BITS_PER_WORD: invalid argument"},
      {SPI_IOC_WR_MAX_SPEED_HZ, "SPI0.0: setting clock to 75MHz: ioctl SPI_IOC_WR_MAX_SPEED_HZ: invalid argument"},
  };
  for (const auto& c : cases) {
    FakeKernel fk;
    fk.devices = {"/dev/spidev0.0"};
    fk.ioctlErrno[c.request] = EINVAL;
    auto port = *hardware::linux::OpenSPIPort(fk, "0.0");
    auto conn = port->Connect(Frequency::MegaHertz(75), SPIMode::Mode0, 8);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().Message(), c.message);
    EXPECT_EQ(base::ErrnoOf(conn.error()), EINVAL);
  }
  auto port = *hardware::linux::OpenSPIPort(k, "0.0");
  // 5000MHz is 5,000,000,000 Hz, more than the 4,294,967,295 that 32 bits hold. Mode 4 lies
  // outside modes 0 to 3, and 0 is not a word size. None of the three may produce an ioctl.
  EXPECT_FALSE(port->Connect(Frequency::MegaHertz(5000), SPIMode::Mode0, 8)) << "above 32 bits of hertz";
  EXPECT_FALSE(port->Connect(Frequency::Hertz(1), static_cast<SPIMode>(4), 8));
  EXPECT_FALSE(port->Connect(Frequency::Hertz(1), SPIMode::Mode0, 0));
  EXPECT_TRUE(k.ioctls.empty()) << "settings that cannot be expressed are not sent";
}

// A write-only Tx is one SPI_IOC_MESSAGE(1). Its transfer repeats the connection's speed and word
// size, has no receive buffer, and asks for no delay and no chip-select change.
TEST_F(LinuxSPI, WriteOnlyTransfer) {
  auto conn = Connect("0.0", Frequency::KiloHertz(800), SPIMode::Mode0, 8);
  const auto data = Bytes(3, 0xa0);
  ASSERT_TRUE(conn->Tx(data, {}));
  ASSERT_EQ(k.ioctls.size(), 1u);
  EXPECT_EQ(k.ioctls[0].request, static_cast<unsigned long>(SPI_IOC_MESSAGE(1)));
  ASSERT_EQ(k.ioctls[0].xfers.size(), 1u);
  const auto& t = k.ioctls[0].xfers[0];
  EXPECT_EQ(t.len, 3u);
  EXPECT_EQ(t.speed_hz, 800'000u);
  EXPECT_EQ(t.bits_per_word, 8);
  EXPECT_FALSE(t.hasRx);
  EXPECT_EQ(t.delay_usecs, 0);
  EXPECT_EQ(t.cs_change, 0);
  EXPECT_EQ(t.tx, data);
}

// sameBuffer records that the transmit and receive pointers are the same buffer, so the answers
// overwrite the bytes just sent. A full-duplex transfer needs equal lengths: 2 written against 1
// read is refused, with both sizes in the message.
TEST_F(LinuxSPI, FullDuplexReadsIntoTheReadBuffer) {
  auto conn = Connect("0.0", Frequency::MegaHertz(75), SPIMode::Mode0, 8);
  k.answers = {0x01, 0x40};
  // One buffer written and read at once, as a scan-line read does.
  std::vector<uint8_t> buf{0, 0};
  ASSERT_TRUE(conn->Tx(buf, buf));
  ASSERT_EQ(k.ioctls.size(), 1u);
  const auto& t = k.ioctls[0].xfers[0];
  EXPECT_TRUE(t.hasRx);
  EXPECT_TRUE(t.sameBuffer);
  EXPECT_EQ(t.len, 2u);
  EXPECT_EQ(t.speed_hz, 75'000'000u);
  EXPECT_THAT(buf, ElementsAre(0x01, 0x40));

  std::vector<uint8_t> shortRead(1);
  auto st = conn->Tx(buf, shortRead);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "SPI0.0(75MHz,mode0,8bit): full-duplex transfer of 2 bytes written and 1 read");
}

// The piece size comes from the bufsiz file when it holds a number, and is 4096 otherwise, so 5000
// bytes go as 4096 and 904. An exact multiple such as 20 with size 10 leaves no empty piece. With
// 9-bit words a limit of 5 shrinks to 4, so 12 bytes go as three pieces of 4.
TEST_F(LinuxSPI, TransfersAreSplitAtTheSpidevBufferSize) {
  struct Case {
    std::optional<std::string> bufsiz;  // file contents; nullopt: no file
    int bits;
    size_t length;
    std::vector<uint32_t> pieces;
  } cases[] = {
      {"10\n", 8, 25, {10, 10, 5}},   {"10\n", 8, 20, {10, 10}},
      {"10\n", 8, 10, {10}},          {std::nullopt, 8, 5000, {4096, 904}},
      {"junk", 8, 5000, {4096, 904}}, {"5", 9, 12, {4, 4, 4}},  // 9-bit words take two bytes and are never cut
  };
  for (const auto& c : cases) {
    FakeKernel fk;
    fk.devices = {"/dev/spidev0.0"};
    // The file exists only when the row gives it contents, so a nullopt row tests the fallback for
    // a missing file.
    if (c.bufsiz) fk.files[hardware::linux::kSPIBufsizPath] = *c.bufsiz;
    auto port = *hardware::linux::OpenSPIPort(fk, "0.0");
    auto conn = *port->Connect(Frequency::MegaHertz(1), SPIMode::Mode0, c.bits);
    fk.ioctls.clear();
    // Answers count up from 0x80 while the data counts up from 0. A byte read in the wrong
    // position or echoed from the written data therefore fails the comparison with Bytes(c.length,
    // 0x80).
    fk.answers = Bytes(c.length, 0x80);
    const auto data = Bytes(c.length);
    std::vector<uint8_t> in(c.length);
    ASSERT_TRUE(conn->Tx(data, in));
    std::vector<uint32_t> pieces;
    std::vector<uint8_t> sent;
    for (const auto& call : fk.ioctls) {
      ASSERT_EQ(call.request, static_cast<unsigned long>(SPI_IOC_MESSAGE(1)));
      ASSERT_EQ(call.xfers.size(), 1u);
      pieces.push_back(call.xfers[0].len);
      EXPECT_EQ(call.xfers[0].bits_per_word, c.bits);
      sent.insert(sent.end(), call.xfers[0].tx.begin(), call.xfers[0].tx.end());
    }
    EXPECT_EQ(pieces, c.pieces) << c.length << " bytes";
    EXPECT_EQ(sent, data) << "the pieces carry the block in order";
    EXPECT_EQ(in, Bytes(c.length, 0x80)) << "and each reads into its own part of the buffer";
  }
}

// An empty Tx succeeds without an ioctl. The error message names SPI_IOC_MESSAGE without its
// count. Closing the port makes the connection opened from it fail with "port closed", and a
// second Close fails.
TEST_F(LinuxSPI, EmptyTransferTouchesNothingAndErrorsAreReported) {
  auto conn = Connect("0.0", Frequency::MegaHertz(1), SPIMode::Mode0, 8);
  ASSERT_TRUE(conn->Tx({}, {}));
  EXPECT_TRUE(k.ioctls.empty());

  k.ioctlErrno[SPI_IOC_MESSAGE(1)] = EIO;
  const auto data = Bytes(2);
  auto st = conn->Tx(data, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "SPI0.0(1MHz,mode0,8bit): ioctl SPI_IOC_MESSAGE: input/output error");

  ASSERT_TRUE(port_->Close());
  EXPECT_EQ(k.calls.back(), "close 3");
  auto closed = conn->Tx(data, {});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Message(), "SPI0.0(1MHz,mode0,8bit): port closed");
  EXPECT_FALSE(port_->Close());
}

// ---------------------------------------------------------------------------
// GPIO and start-up

class LinuxGPIO : public testing::Test {
 protected:
  // The chips are listed with 1 before 0, and "gpiochipX" has no number, so start-up must sort the
  // chip entries by number and skip anything that is not one.
  LinuxGPIO() {
    k.dev = {"gpiochip1", "gpiochip0", "gpiochipX", "i2c-1"};
    // A small expander chip first, the main chip second: "GPIO<n>" must find
    // the main one.
    hardware::linux::ChipInfo expander{"/dev/gpiochip0", "gpiochip0", "raspberrypi-exp-gpio", {"BT_ON", "WL_ON", ""}};
    hardware::linux::ChipInfo main{"/dev/gpiochip1", "gpiochip1", "pinctrl-bcm2711", {}};
    for (int i = 0; i < 28; ++i) main.lines.push_back(i == 7 ? "" : "GPIO" + std::to_string(i));
    main.lines[27] = "WL_ON";  // also named on the expander, which comes first
    g.chips[expander.path] = expander;
    g.chips[main.path] = main;
    // SetBackend returns the backend it replaced. The destructor puts that one back, so the global
    // lookups used by other tests do not keep this fake.
    backend = hardware::linux::NewBackend(k, g, clock);
    previous = hardware::SetBackend(backend);
  }
  ~LinuxGPIO() override { hardware::SetBackend(previous); }

  // Time stands at zero and Sleep returns at once, so nothing in these tests waits.
  class NullClock : public hardware::Clock {
   public:
    std::chrono::nanoseconds Now() override { return {}; }
    void Sleep(std::chrono::nanoseconds) override {}
  } clock;
  FakeKernel k;
  FakeGpio g;
  std::shared_ptr<hardware::Backend> backend;
  std::shared_ptr<hardware::Backend> previous;
};

// The second Init must not reopen anything. Exactly two opens are recorded, chip 0 before chip 1,
// and neither "gpiochipX" nor "i2c-1" is treated as a chip.
TEST_F(LinuxGPIO, InitOpensEveryChipOnceInNumberOrder) {
  ASSERT_TRUE(hardware::Init());
  ASSERT_TRUE(hardware::Init());
  EXPECT_THAT(g.calls, ElementsAre("open /dev/gpiochip0", "open /dev/gpiochip1"));
}

TEST_F(LinuxGPIO, LinesByKernelNameAndByNumberOnTheMainChip) {
  struct Case {
    std::string name;
    std::string found;  // "" for no pin
    std::string chip;
    unsigned offset;
  } cases[] = {
      {"GPIO25", "GPIO25", "/dev/gpiochip1", 25},
      {"25", "GPIO25", "/dev/gpiochip1", 25},
      {"gpio25", "GPIO25", "/dev/gpiochip1", 25},
      {"BT_ON", "BT_ON", "/dev/gpiochip0", 0},
      {"WL_ON", "WL_ON", "/dev/gpiochip0", 1},
      {"GPIO7", "GPIO7", "/dev/gpiochip1", 7},  // an unnamed line, by number
      {"GPIO28", "", "", 0},
      {"GPIO999", "", "", 0},
      {"", "", "", 0},
      {"gpio", "", "", 0},
      {"SPI_CE0", "", "", 0},
  };
  // The comparison is with c.chip, so the line named WL_ON on the main chip must lose to the same
  // name on the expander.
  for (const auto& c : cases) {
    // A fresh host for each name, so each pin is requested anew.
    auto host = hardware::linux::NewBackend(k, g, clock);
    ASSERT_TRUE(host->Init());
    g.calls.clear();
    hardware::PinPtr pin = host->PinByName(c.name);
    if (c.found.empty()) {
      EXPECT_EQ(pin, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(pin, nullptr) << c.name;
    EXPECT_EQ(pin->Name(), c.found);
    EXPECT_EQ(pin->String(), c.found);
    ASSERT_TRUE(pin->Out(Level::High));
    EXPECT_THAT(g.calls, ElementsAre("request " + c.chip + " " + std::to_string(c.offset) + " output sondril 1"))
        << c.name;
  }
}

// Both names must return the very same pin object. Only the first Out requests the line, as an
// output carrying its value. Later Outs are plain sets on handle 0, and Read on an output is a get
// rather than a new request.
TEST_F(LinuxGPIO, ALineIsRequestedOnceThenDriven) {
  hardware::PinPtr a = hardware::PinByName("GPIO24");
  hardware::PinPtr b = hardware::PinByName("24");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b) << "one line, one pin, whatever name found it";
  g.calls.clear();
  ASSERT_TRUE(a->Out(Level::Low));
  ASSERT_TRUE(b->Out(Level::High));
  ASSERT_TRUE(a->Out(Level::Low));
  auto level = a->Read();
  ASSERT_TRUE(level);
  EXPECT_EQ(*level, Level::High);  // the fake line reads 1
  EXPECT_THAT(g.calls, ElementsAre("request /dev/gpiochip1 24 output sondril 0", "set 0 1", "set 0 0", "get 0"));
}

// g.calls is not cleared here, so the chip opens of start-up come first. Reading a line that was
// never requested asks for an input. Driving it afterwards must release that input and request an
// output with the new value.
TEST_F(LinuxGPIO, ReadingAnUnusedLineRequestsAnInputAndDrivingItSwitches) {
  hardware::PinPtr p = hardware::PinByName("GPIO3");
  ASSERT_TRUE(p->Read());
  ASSERT_TRUE(p->Out(Level::High));
  EXPECT_THAT(g.calls,
              ElementsAre("open /dev/gpiochip0", "open /dev/gpiochip1", "request /dev/gpiochip1 3 input sondril",
                          "get 0", "release 0", "request /dev/gpiochip1 3 output sondril 1"));
}

// Leaving the block drops the last references to host and pin. The one recorded call is the
// release of the requested line.
TEST_F(LinuxGPIO, RequestedLinesAreReleasedWithTheirPins) {
  {
    auto host = hardware::linux::NewBackend(k, g, clock);
    hardware::PinPtr pin = host->PinByName("GPIO5");
    ASSERT_NE(pin, nullptr);
    ASSERT_TRUE(pin->Out(Level::High));
    g.calls.clear();
  }
  EXPECT_THAT(g.calls, ElementsAre("release 0"));
}

// The message stacks the pin name, the step with its line and chip, and the library call, and
// ErrnoOf still yields EBUSY.
TEST_F(LinuxGPIO, RequestFailuresNameTheLine) {
  g.requestErrno = EBUSY;
  auto st = hardware::PinByName("GPIO25")->Out(Level::Low);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "GPIO25: requesting line 25 of gpiochip1 as output: gpiod_line_request_output: device or resource busy");
  EXPECT_EQ(base::ErrnoOf(st.error()), EBUSY);
}

// A chip that cannot be opened does not fail Init. Its lines simply become unknown names, while
// lines on the other chip are still found.
TEST_F(LinuxGPIO, AChipThatCannotBeOpenedIsSkipped) {
  g.chipErrno["/dev/gpiochip0"] = EACCES;
  EXPECT_TRUE(hardware::Init());
  EXPECT_EQ(hardware::PinByName("BT_ON"), nullptr);
  EXPECT_NE(hardware::PinByName("GPIO4"), nullptr);
}

// A missing name given explicitly is an error but not IsNotFound. The pin registry test shows that
// IsNotFound is true only for the empty name.
TEST_F(LinuxGPIO, LookupsThroughThePinRegistry) {
  auto pin = hardware::LookupPinOut("GPIO25");
  ASSERT_TRUE(pin);
  EXPECT_TRUE(hardware::IsValidPinOut(*pin));
  auto missing = hardware::LookupPin("GPIO999");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "invalid pin \"GPIO999\"");
  EXPECT_FALSE(hardware::IsNotFound(missing.error()));
}

// A listing without chips starts cleanly, finds no pins and makes no GPIO calls. When /dev itself
// cannot be read, Init fails with the start-up prefix and the open error.
TEST(LinuxStartup, MachineWithoutAnyBusStartsAndAnUnreadableDevFails) {
  FakeKernel k;
  FakeGpio g;
  class : public hardware::Clock {
    std::chrono::nanoseconds Now() override { return {}; }
    void Sleep(std::chrono::nanoseconds) override {}
  } clock;
  k.dev = {"null", "tty0"};
  auto bare = hardware::linux::NewBackend(k, g, clock);
  EXPECT_TRUE(bare->Init());
  EXPECT_EQ(bare->PinByName("GPIO4"), nullptr);
  EXPECT_TRUE(g.calls.empty());

  FakeKernel broken;
  broken.devErrno = EACCES;
  auto failing = hardware::linux::NewBackend(broken, g, clock);
  auto st = failing->Init();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "hardware start-up: open /dev: permission denied");
  EXPECT_FALSE(failing->Init()) << "the first result stays";
}

// NewBackend is called without fakes here, so this is the one test whose result depends on the
// machine running it.
TEST(LinuxStartup, TheRealHostStartsOnThisMachine) {
  // Whatever this machine has, start-up only fails on a real fault.
  auto backend = hardware::linux::NewBackend();
  EXPECT_TRUE(backend->Init());
}

}  // namespace
