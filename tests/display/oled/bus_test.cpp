// The OLED panel bus on the fake board: exact transcripts on both transports.
#include <gtest/gtest.h>

#include "display/oled/bus.h"
#include "hardware/fake/fake.h"

namespace {

using hardware::fake::Board;
using hardware::fake::Transcript;

// Builds n bytes counting up from 0, wrapping after 255 because of the uint8_t cast; Seq(3) is
// {00, 01, 02}, and Seq(128) gives a page-sized data block whose hex form is easy to predict.
std::vector<uint8_t> Seq(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

// The events up to the n-th operation (waits are not operations), that one
// marked as failed.
Transcript FailedAt(const Transcript& full, int n) {
  Transcript out;
  int ops = 0;
  for (const auto& e : full.Events()) {
    // Waits are copied but not counted, so a wait that comes before the failing operation stays in
    // the expected transcript.
    if (e.starts_with("wait ")) {
      out.push_back(e);
      continue;
    }
    // Traced on spiCommand with n = 2: "gpio GPIO8 high" is operation 1, "wait 1ms" is kept, and
    // "gpio GPIO24 low" is operation 2, so it becomes the last entry with " (failed)" added.
    if (++ops == n) {
      out.push_back(e + " (failed)");
      // The expected transcript stops at the failed operation, so a test using it requires that
      // nothing after the failure reaches the board.
      break;
    }
    out.push_back(e);
  }
  return out;
}

class OledBus : public testing::Test {
 protected:
  OledBus() {
    // Bus 2 is registered before bus 1, so the default-bus case, which expects "open i2c 1", shows
    // that the lowest bus number is chosen and not the first one added.
    board.AddI2CBus(2).AddI2CBus(1).AddSPIPort(0, 0).AddPin("GPIO25").AddPin("GPIO24").AddPin("GPIO8");
    spi.Bus = "spi0";
    spi.Port = "0.0";
    spi.Reset = "GPIO25";
    spi.DC = "GPIO24";
    spi.CS = "GPIO8";
  }

  // The panel bus for `cfg`, with the transcript of its creation dropped.
  oled::BusPtr Make(const config::Display& cfg) {
    auto bus = oled::NewBus(cfg);
    EXPECT_TRUE(bus) << bus.error().Message();
    // Drains the creation events so that later expectations see only what the test's own calls do.
    board.Take();
    return bus ? std::move(*bus) : nullptr;
  }

  Board board;
  // Only the address is set; with Bus left empty the transport opens the default bus, and "3c"
  // appears as 0x3c in the writes.
  config::Display i2c = [] {
    config::Display d;
    d.Address = "3c";
    return d;
  }();
  // Freq is left empty here, which gives the 800 kHz connect line in spiCreation.
  config::Display spi;
  // What creating the SPI transport does, at 800 kHz.
  const Transcript spiCreation{
      "open spi 0.0",    "connect spi 0.0 800kHz mode0 8bit",
      "gpio GPIO8 low",  "gpio GPIO24 low",
      "gpio GPIO25 low", "gpio GPIO25 high",
      "wait 1ms",        "gpio GPIO25 low",
      "wait 10ms",       "gpio GPIO25 high",
  };
  // One command block ae d5 80 holds five operations (the wait does not count): chip select high,
  // data/command low for a command, chip select low, the write, and chip select high again. The
  // per-step failure test relies on that count.
  const Transcript spiCommand{
      "gpio GPIO8 high", "wait 1ms", "gpio GPIO24 low", "gpio GPIO8 low", "spi 0.0 write ae d5 80", "gpio GPIO8 high",
  };
};

TEST_F(OledBus, I2CTransportOnTheNamedOrDefaultBus) {
  struct Case {
    std::string bus;
    Transcript events;
    Transcript gone;  // when the transport goes away
  } cases[] = {
      {"", {"open i2c 1"}, {"close i2c 1"}},  // the lowest bus present
      {"i2c2", {"open i2c 2"}, {"close i2c 2"}},
      {"i2c-2", {"open i2c 2"}, {"close i2c 2"}},
      {"i2c9", {"open i2c 9 (failed)"}, {}},
      {"i2c", {}, {}},  // the whole name goes to the registry, which has no such bus name
  };
  for (const auto& c : cases) {
    i2c.Bus = c.bus;
    {
      auto bus = oled::NewBus(i2c);
      EXPECT_EQ(board.Take(), c.events) << "bus " << c.bus;
      // An empty `gone` marks a case where creation must fail and nothing is left to close.
      if (c.gone.empty()) {
        EXPECT_FALSE(bus) << c.bus;
      } else {
        ASSERT_TRUE(bus) << bus.error().Message();
        EXPECT_EQ((*bus)->String(),
                  "I\xc2\xb2"
                  "C");
        // The middle character takes two bytes in the literal, so the name is 4 bytes long and not
        // 3.
        EXPECT_EQ((*bus)->String().size(), 4u);
      }
    }
    // Collected after the scope ends: a transport that was created closes its bus as it goes away.
    EXPECT_EQ(board.Take(), c.gone) << "bus " << c.bus;
  }
}

TEST_F(OledBus, I2CBlocksCarryTheControlByte) {
  auto bus = Make(i2c);
  // On I2C every block starts with a control byte, 00 for commands and 40 for data, as the
  // transcript below shows.
  ASSERT_TRUE(bus->Tx(std::vector<uint8_t>{0xae, 0xd5, 0x80}, true));
  ASSERT_TRUE(bus->Tx(Seq(128), false));
  // An empty block still sends its control byte on its own.
  ASSERT_TRUE(bus->Tx({}, true));
  ASSERT_TRUE(bus->Tx({}, false));
  ASSERT_TRUE(bus->Halt());
  EXPECT_EQ(board.Take(), (Transcript{
                              "i2c 1 0x3c write 00 ae d5 80",
                              "i2c 1 0x3c write 40 " + hardware::fake::HexBytes(Seq(128)),
                              "i2c 1 0x3c write 00",
                              "i2c 1 0x3c write 40",
                              "close i2c 1",
                          }));
}

TEST_F(OledBus, I2CErrors) {
  struct Case {
    std::string addr;
    std::string bus;
    std::string message;
    Transcript events;
  } cases[] = {
      {"", "", R"(invalid I2C address "": parsing "": invalid syntax)", {}},
      {"0x", "i2c1", R"(invalid I2C address "0x": parsing "": invalid syntax)", {}},
      {"3c",
       "i2c7",
       R"(error opening I2C bus "i2c7": open /dev/i2c-7: no such file or directory)",
       {"open i2c 7 (failed)"}},
      {"3c",
       "i2cX",
       R"(error opening I2C bus "i2cX": invalid I2C bus name "i2cX": use a bus number such as 1, i2c1 or /dev/i2c-1)",
       {}},
  };
  for (const auto& c : cases) {
    i2c.Address = c.addr;
    i2c.Bus = c.bus;
    auto bus = oled::NewBus(i2c);
    // Four ways to fail: an empty address, an "0x" prefix with no digits (so the parser sees ""),
    // an unregistered bus that is opened and fails, and a bus name that cannot be parsed and is
    // never opened.
    ASSERT_FALSE(bus) << c.addr << " " << c.bus;
    EXPECT_EQ(bus.error().Message(), c.message);
    EXPECT_EQ(board.Take(), c.events);
  }
  i2c.Address = "3c";
  i2c.Bus = "i2c7";
  // The wrapped error still carries ENOENT from the failed open, so callers can check the cause
  // without parsing the message.
  EXPECT_EQ(base::ErrnoOf(oled::NewBus(i2c).error()), ENOENT) << "the registry's error stays inspectable";

  i2c.Bus = "";
  auto bus = Make(i2c);
  // FailAt(1) fails the first board operation, which is the single I2C write. The error must come
  // back equal to the injected one.
  board.FailAt(1);
  auto st = bus->Tx(std::vector<uint8_t>{0xaf}, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), Board::InjectedError());
  // Re-armed for Halt, whose first operation is the close.
  board.FailAt(1);
  EXPECT_FALSE(bus->Halt());
}

TEST_F(OledBus, AnyOtherBusValueMeansSPI) {
  // Matching is exact: uppercase, a leading space and a bare port number are not I2C names, so
  // each of these selects SPI.
  for (std::string value : {"spi0", "I2C1", "SPI", " i2c1", "0.0"}) {
    spi.Bus = value;
    {
      auto bus = oled::NewBus(spi);
      ASSERT_TRUE(bus) << value << ": " << bus.error().Message();
      EXPECT_EQ((*bus)->String(), "SPI");
      EXPECT_EQ(board.Take(), spiCreation) << value;
    }
    EXPECT_EQ(board.Take(), (Transcript{"close spi 0.0"})) << value;
  }
}

TEST_F(OledBus, SPIClockFromTheFrequencyAttribute) {
  spi.Freq = "4MHz";
  ASSERT_TRUE(oled::NewBus(spi));
  // Element 1 of the creation transcript is the connect line, which carries the parsed frequency.
  EXPECT_EQ(board.Take()[1], "connect spi 0.0 4MHz mode0 8bit");
}

TEST_F(OledBus, SPIBlocksRunTheSelectSequence) {
  auto bus = Make(spi);
  ASSERT_TRUE(bus->Tx(std::vector<uint8_t>{0xae, 0xd5, 0x80}, true));
  EXPECT_EQ(board.Take(), spiCommand);
  // A data block drives GPIO24 high instead of low. Each block repeats the whole select sequence,
  // so two blocks in a row show "gpio GPIO8 high" twice.
  ASSERT_TRUE(bus->Tx(std::vector<uint8_t>{0xff, 0x00}, false));
  // An empty command block still toggles the lines and issues a zero-length write.
  ASSERT_TRUE(bus->Tx({}, true));
  EXPECT_EQ(board.Take(), (Transcript{
                              "gpio GPIO8 high",
                              "wait 1ms",
                              "gpio GPIO24 high",
                              "gpio GPIO8 low",
                              "spi 0.0 write ff 00",
                              "gpio GPIO8 high",
                              "gpio GPIO8 high",
                              "wait 1ms",
                              "gpio GPIO24 low",
                              "gpio GPIO8 low",
                              "spi 0.0 write",
                              "gpio GPIO8 high",
                          }));
  ASSERT_TRUE(bus->Halt());
  EXPECT_EQ(board.Take(), (Transcript{"close spi 0.0"}));
  // Creation leaves reset high, and Halt only closes the port, so the level remains.
  EXPECT_EQ(board.LevelOf("GPIO25"), hardware::Level::High) << "Halt leaves the pins alone";
}

TEST_F(OledBus, SPIAttributeErrorsComeBeforeAnyPortIsOpened) {
  struct Bad {
    std::string config::Display::*field;
    std::string value;
    std::string message;
  } cases[] = {
      {&config::Display::Freq, "fast", R"(invalid frequency "fast": the unit must be Hz, as in 800kHz or 4MHz)"},
      {&config::Display::Reset, "", R"(invalid reset pin "": invalid GPIO pin "": not found)"},
      {&config::Display::DC, "GPIO99", R"(invalid dc pin "GPIO99": invalid GPIO pin "GPIO99": not found)"},
      {&config::Display::CS, "INVALID", R"(invalid cs pin "INVALID": invalid GPIO pin "INVALID": not found)"},
  };
  for (const auto& c : cases) {
    config::Display cfg = spi;
    // Pointer-to-member assignment, so one loop can corrupt a different attribute in each case.
    cfg.*c.field = c.value;
    // Port 9.9 is not registered. An attempted open would appear in the transcript, so an empty
    // transcript proves the attribute checks happen first.
    cfg.Port = "9.9";  // would fail if it were opened
    auto bus = oled::NewBus(cfg);
    ASSERT_FALSE(bus) << c.value;
    EXPECT_EQ(bus.error().Message(), c.message);
    EXPECT_TRUE(board.Take().empty()) << c.message;
  }
  // With everything wrong, the errors come in the order frequency, reset, dc,
  // cs, port: each fixed attribute brings up the next one.
  {
    config::Display cfg = spi;
    cfg.Freq = "fast";
    cfg.Reset = "R";
    cfg.DC = "D";
    cfg.CS = "C";
    cfg.Port = "9.9";
    struct Step {
      std::string config::Display::*fix;
      std::string value;
      std::string message;
    } steps[] = {
        {&config::Display::Freq, "", R"(invalid reset pin "R": invalid GPIO pin "R": not found)"},
        {&config::Display::Reset, "GPIO25", R"(invalid dc pin "D": invalid GPIO pin "D": not found)"},
        {&config::Display::DC, "GPIO24", R"(invalid cs pin "C": invalid GPIO pin "C": not found)"},
        {&config::Display::CS, "GPIO8",
         R"(opening SPI port "9.9" failed: open /dev/spidev9.9: no such file or directory)"},
    };
    auto first = oled::NewBus(cfg);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().Message(), R"(invalid frequency "fast": the unit must be Hz, as in 800kHz or 4MHz)");
    for (const auto& s : steps) {
      // Fixing Freq to "" falls back to the default. Once all four attributes are valid, the open
      // of port 9.9 is the last error left.
      cfg.*s.fix = s.value;
      auto bus = oled::NewBus(cfg);
      ASSERT_FALSE(bus) << s.value;
      EXPECT_EQ(bus.error().Message(), s.message);
    }
    // Drops the failed "open spi 9.9" event from the last step.
    board.Take();
  }
  // The frequency parser's error comes back as it is, without a prefix.
  config::Display cfg = spi;
  cfg.Freq = "4 GHz";
  // For a value that parses but is rejected, the message is the parser's own with nothing added.
  EXPECT_EQ(oled::NewBus(cfg).error().Message(), hardware::ParseFrequency("4 GHz").error().Message());
}

// One line in two roles gives a dark panel: refused before the port opens.
TEST_F(OledBus, SPIRefusesOneLineInTwoRoles) {
  // The message names the later role first and then the earlier one, e.g. reset and dc sharing
  // GPIO24 gives "dc and reset".
  struct Case {
    std::string reset, dc, cs, message;
  } cases[] = {
      {"GPIO24", "GPIO24", "GPIO8", "pin GPIO24 used as both dc and reset"},
      {"GPIO25", "GPIO24", "GPIO24", "pin GPIO24 used as both dc and cs"},
      {"GPIO8", "GPIO24", "GPIO8", "pin GPIO8 used as both reset and cs"},
  };
  for (const auto& c : cases) {
    config::Display cfg = spi;
    cfg.Reset = c.reset;
    cfg.DC = c.dc;
    cfg.CS = c.cs;
    auto bus = oled::NewBus(cfg);
    ASSERT_FALSE(bus) << c.message;
    EXPECT_EQ(bus.error().Message(), c.message);
    EXPECT_TRUE(board.Take().empty()) << c.message;
  }
}

TEST_F(OledBus, SPIPortAndConnectionErrors) {
  // Port 1.0 is not registered, so the open is attempted, fails, and its error is wrapped with the
  // port name.
  spi.Port = "1.0";
  auto noPort = oled::NewBus(spi);
  ASSERT_FALSE(noPort);
  EXPECT_EQ(noPort.error().Message(),
            R"(opening SPI port "1.0" failed: open /dev/spidev1.0: no such file or directory)");
  EXPECT_EQ(board.Take(), (Transcript{"open spi 1.0 (failed)"}));

  spi.Port = "0.0";
  // Fails operation 2, the connect, with a custom error that must appear after the "connecting on
  // SPI port" prefix.
  board.FailAt(2, base::New("ioctl SPI_IOC_WR_MAX_SPEED_HZ: invalid argument"));
  auto noConn = oled::NewBus(spi);
  ASSERT_FALSE(noConn);
  EXPECT_EQ(noConn.error().Message(),
            R"(connecting on SPI port "0.0" failed: ioctl SPI_IOC_WR_MAX_SPEED_HZ: invalid argument)");
  // The port is not closed explicitly: the failed creation drops it, and it
  // closes as it goes away.
  EXPECT_EQ(board.Take(), (Transcript{"open spi 0.0", "connect spi 0.0 800kHz mode0 8bit (failed)", "close spi 0.0"}));
}

TEST_F(OledBus, EachFailingResetStepEndsCreationWithItsError) {
  // Operations 3 to 8 are the pin writes of the reset pulse.
  for (int n = 3; n <= 8; ++n) {
    // With n = 3 the failing step is "gpio GPIO8 low"; with n = 8 it is the final "gpio GPIO25
    // high". The expected transcript is then spiCreation cut by FailedAt.
    board.FailAt(n);
    auto bus = oled::NewBus(spi);
    ASSERT_FALSE(bus) << n;
    EXPECT_EQ(bus.error(), Board::InjectedError()) << "returned unchanged";
    // The port is not closed explicitly; the failed creation drops it.
    Transcript want = FailedAt(spiCreation, n);
    // Dropping the half-built transport still closes the port, after the failed step.
    want.push_back("close spi 0.0");
    EXPECT_EQ(board.Take(), want) << "step " << n;
  }
}

TEST_F(OledBus, EachFailingTxStepEndsTheBlock) {
  auto bus = Make(spi);
  for (int n = 1; n <= 5; ++n) {
    // With n = 5 the write itself fails, and the trailing chip select high must not follow.
    board.FailAt(n);
    auto st = bus->Tx(std::vector<uint8_t>{0xae, 0xd5, 0x80}, true);
    ASSERT_FALSE(st) << n;
    EXPECT_EQ(st.error(), Board::InjectedError());
    EXPECT_EQ(board.Take(), FailedAt(spiCommand, n)) << "step " << n;
  }
  // Only writes to GPIO24 fail, so the data block stops when it sets the data/command line, with
  // the pin's own error.
  board.FailPin("GPIO24", base::New("line stuck"));
  auto st = bus->Tx(std::vector<uint8_t>{0x40}, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "line stuck");
  board.FailAt(1);
  EXPECT_FALSE(bus->Halt());
}

// What a wiring reads: the SSD1306's modules (dc and reset optional, the
// port's chip select, a short RES# pulse, 3.3 MHz whatever `frequency` says,
// no wait) and the SSD1309's reset on I2C, against the defaults.
TEST_F(OledBus, TheWiringDecidesWhichLinesAreReadAndHowTheyArePulsed) {
  // Optional dc and reset, chip select not read, and a fixed 3.3 MHz clock. This is the SSD1306
  // module wiring described in the comment above.
  const oled::Wiring windowed{
      .DC = oled::Line::Optional,
      .Reset = oled::Line::Optional,
      .CS = oled::Line::Unread,
      .Pulse = oled::ResetPulse::Low,
      .Wait = std::chrono::nanoseconds(0),
      .Frequency = hardware::Frequency::KiloHertz(3300),
      .FixedFrequency = true,
      .Log = {},
  };
  oled::Wiring resetOnI2C = windowed;
  // The same wiring, but reset is also read and pulsed when the transport is I2C.
  resetOnI2C.ResetOnI2C = oled::Line::Optional;
  struct Case {
    std::string name;
    oled::Wiring wiring;
    config::Display cfg;
    Transcript opened;  // then one command, ae
    std::string err;    // instead
  };
  // Takes a copy of d, applies the edit and returns the copy, so each case starts from the
  // fixture's configuration.
  auto with = [](config::Display d, auto change) {
    change(d);
    return d;
  };
  const Case cases[] = {
      {"unread cs and frequency",
       windowed,
       with(spi, [](auto& d) { d.CS = "NOPE", d.Freq = "4 GHz"; }),
       {"open spi 0.0", "connect spi 0.0 3.3MHz mode0 8bit", "gpio GPIO25 low", "wait 10\u00b5s", "gpio GPIO25 high",
        "wait 10\u00b5s", "gpio GPIO24 low", "spi 0.0 write ae"},
       ""},
      {"optional reset absent",
       windowed,
       with(spi, [](auto& d) { d.Reset = ""; }),
       {"open spi 0.0", "connect spi 0.0 3.3MHz mode0 8bit", "gpio GPIO24 low", "spi 0.0 write ae"},
       ""},
      {"optional reset named wrong",
       windowed,
       with(spi, [](auto& d) { d.Reset = "R"; }),
       {},
       R"(invalid reset pin "R": invalid GPIO pin "R": not found)"},
      {"unread reset on I2C",
       windowed,
       with(i2c, [](auto& d) { d.Reset = "R"; }),
       {"open i2c 1", "i2c 1 0x3c write 00 ae"},
       ""},
      {"reset on I2C",
       resetOnI2C,
       with(i2c, [](auto& d) { d.Reset = "GPIO25"; }),
       {"open i2c 1", "gpio GPIO25 low", "wait 10\u00b5s", "gpio GPIO25 high", "wait 10\u00b5s",
        "i2c 1 0x3c write 00 ae"},
       ""},
      {"reset on I2C named wrong",
       resetOnI2C,
       with(i2c, [](auto& d) { d.Reset = "R"; }),
       {},
       R"(invalid reset pin "R": invalid GPIO pin "R": not found)"},
      {"required cs",
       oled::Wiring{},
       with(spi, [](auto& d) { d.CS = ""; }),
       {},
       R"(invalid cs pin "": invalid GPIO pin "": not found)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Open takes the wiring explicitly, unlike NewBus, which the earlier tests use with its
    // default wiring.
    auto bus = oled::Open(c.cfg, c.wiring);
    if (!c.err.empty()) {
      ASSERT_FALSE(bus);
      EXPECT_EQ(bus.error().Message(), c.err);
      // Error cases must fail during attribute checks, so no port or bus open is recorded.
      EXPECT_TRUE(board.Take().empty()) << "refused before the bus is opened";
      continue;
    }
    ASSERT_TRUE(bus) << bus.error().Message();
    // A dc line is present in every successful case, so the port runs 8-bit and not 3-wire.
    EXPECT_FALSE((*bus)->ThreeWire());
    ASSERT_TRUE((*bus)->Tx(std::vector<uint8_t>{0xae}, true));
    EXPECT_EQ(board.Take(), c.opened);
    bus->reset();
    board.Take();
  }

  // Without the optional dc line the port runs 3-wire: 9-bit words.
  auto bus = oled::Open(with(spi, [](auto& d) { d.DC = ""; }), windowed);
  ASSERT_TRUE(bus) << bus.error().Message();
  // With dc omitted under the windowed wiring, the connect line shows 9-bit words and ThreeWire
  // reports true.
  EXPECT_TRUE((*bus)->ThreeWire());
  EXPECT_EQ(board.Take(), (Transcript{"open spi 0.0", "connect spi 0.0 3.3MHz mode0 9bit", "gpio GPIO25 low",
                                      "wait 10\u00b5s", "gpio GPIO25 high", "wait 10\u00b5s"}));
}

}  // namespace
