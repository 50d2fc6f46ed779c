// SPI ports through spidev.
#include <fcntl.h>
#include <linux/spi/spidev.h>

#include <algorithm>
#include <limits>

#include "hardware/linux/backend.h"
#include "hardware/names.h"

namespace hardware::linux {
namespace {

// The spidev buffer size: no single transfer may be longer.
uint32_t ReadBufsiz(Kernel& kernel) {
  // A missing or unreadable file falls back to kDefaultSPIBufsiz.
  auto text = kernel.ReadFile(kSPIBufsizPath);
  if (!text) return kDefaultSPIBufsiz;
  uint64_t v = 0;
  bool digits = false;
  for (char c : *text) {
    // Parsing stops at the first newline or space, so "4096\n" gives 4096.
    if (c == '\n' || c == ' ') break;
    // Any other character before the end makes the contents unparsable, and the default is used.
    if (c < '0' || c > '9') return kDefaultSPIBufsiz;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so v stays within uint64_t and a value too large for uint32_t
    // gives the default.
    if (v > std::numeric_limits<uint32_t>::max()) return kDefaultSPIBufsiz;
    digits = true;
  }
  // Text with no digits, or the value 0, also gives the default.
  return digits && v > 0 ? static_cast<uint32_t>(v) : kDefaultSPIBufsiz;
}

class Port;

// Connection holds the settings from one Connect and a shared_ptr to its Port, which keeps the
// port alive as long as the connection is. Every Tx goes through Port::Transfer with these
// settings.
class Connection : public SPIConn {
 public:
  Connection(std::shared_ptr<Port> port, Frequency f, SPIMode mode, int bits)
      : port_(std::move(port)), freq_(f), mode_(mode), bits_(bits) {}
  base::Status Tx(std::span<const uint8_t> w, std::span<uint8_t> r) override;
  std::string String() const override;

 private:
  std::shared_ptr<Port> port_;
  Frequency freq_;
  SPIMode mode_;
  int bits_;
};

// enable_shared_from_this lets Connect hand the connection a shared_ptr to this port. The port
// must therefore be owned by a shared_ptr, which OpenSPIPort makes.
class Port : public SPIPort, public std::enable_shared_from_this<Port> {
 public:
  Port(Kernel& kernel, int fd, SPIPortID id, uint32_t bufsiz) : kernel_(kernel), fd_(fd), id_(id), bufsiz_(bufsiz) {}
  ~Port() override {
    if (fd_ >= 0) kernel_.Close(fd_);
  }

  base::Result<SPIConnPtr> Connect(Frequency f, SPIMode mode, int bits) override {
    if (fd_ < 0) return base::Fail(base::Errorf("{}: port closed", String()));
    // connected_ is set only on success and is not cleared afterwards, so a port gives out at most
    // one connection.
    if (connected_) return base::Fail(base::Errorf("{}: already connected", String()));
    auto m = static_cast<uint8_t>(mode);
    if (m > 3) return base::Fail(base::Errorf("{}: invalid SPI mode {}", String(), m));
    if (bits < 1 || bits > 32) return base::Fail(base::Errorf("{}: invalid word size of {} bits", String(), bits));
    // The range is checked before the cast, because SPI_IOC_WR_MAX_SPEED_HZ takes a 32-bit value.
    if (f.Hertz() < 1 || f.Hertz() > std::numeric_limits<uint32_t>::max()) {
      return base::Fail(base::Errorf("{}: clock frequency {} out of range", String(), f.String()));
    }
    auto b = static_cast<uint8_t>(bits);
    auto hz = static_cast<uint32_t>(f.Hertz());
    // The ioctls take pointers to values of exactly these widths: an 8-bit mode, an 8-bit word
    // size and a 32-bit speed. If a later one fails, the settings already made stay applied and
    // the port stays unconnected.
    if (int rc = kernel_.Ioctl(fd_, SPI_IOC_WR_MODE, &m); rc < 0) {
      return base::Fail(Failed(fmt::format("setting mode {}", m), "ioctl SPI_IOC_WR_MODE", rc));
    }
    if (int rc = kernel_.Ioctl(fd_, SPI_IOC_WR_BITS_PER_WORD, &b); rc < 0) {
      return base::Fail(Failed(fmt::format("setting {} bits per word", bits), "ioctl SPI_IOC_WR_BITS_PER_WORD", rc));
    }
    if (int rc = kernel_.Ioctl(fd_, SPI_IOC_WR_MAX_SPEED_HZ, &hz); rc < 0) {
      return base::Fail(Failed(fmt::format("setting clock to {}", f.String()), "ioctl SPI_IOC_WR_MAX_SPEED_HZ", rc));
    }
    connected_ = true;
    return std::make_shared<Connection>(shared_from_this(), f, mode, bits);
  }

  base::Status Close() override {
    if (fd_ < 0) return base::Fail(base::Errorf("{}: already closed", String()));
    int rc = kernel_.Close(fd_);
    fd_ = -1;
    if (rc < 0) return base::Fail(base::MakePathError("close", SPIDevicePath(id_), -rc));
    return {};
  }

  std::string String() const override { return SPIPortText(id_); }

  // One transfer of `w` (and into `r` unless empty), split into pieces of at
  // most the spidev buffer size, each piece a whole number of words.
  base::Status Transfer(std::span<const uint8_t> w, std::span<uint8_t> r, uint32_t hz, int bits,
                        const std::string& conn) {
    if (fd_ < 0) return base::Fail(base::Errorf("{}: port closed", conn));
    // For a full-duplex transfer, r must be exactly as long as w. An empty r makes the transfer
    // write-only.
    if (!r.empty() && r.size() != w.size()) {
      return base::Fail(
          base::Errorf("{}: full-duplex transfer of {} bytes written and {} read", conn, w.size(), r.size()));
    }
    // Words of 9 to 16 bits take 2 bytes in the buffer, and words of 17 to 32 bits take 4.
    const size_t word = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
    // The chunk is bufsiz rounded down to whole words, but never less than one word. For example,
    // bufsiz 4096 with 12-bit words gives 4096, and bufsiz 4095 with 32-bit words gives 4092.
    const size_t chunk = std::max<size_t>(word, bufsiz_ - bufsiz_ % word);
    // An empty w makes no ioctl at all and succeeds.
    for (size_t off = 0; off < w.size(); off += chunk) {
      const size_t n = std::min(chunk, w.size() - off);
      spi_ioc_transfer t{};
      // The kernel takes user buffers as 64-bit numbers on every architecture.
      t.tx_buf = static_cast<__u64>(reinterpret_cast<uintptr_t>(w.data() + off));
      // An rx_buf of 0 tells spidev to discard the received bytes.
      t.rx_buf = r.empty() ? 0 : static_cast<__u64>(reinterpret_cast<uintptr_t>(r.data() + off));
      t.len = static_cast<__u32>(n);
      // Speed and word size are also given per transfer, in each message.
      t.speed_hz = hz;
      t.bits_per_word = static_cast<__u8>(bits);
      if (int rc = kernel_.Ioctl(fd_, SPI_IOC_MESSAGE(1), &t); rc < 0) {
        // A failed chunk ends the transfer, and the chunks before it have already been sent.
        return base::Fail(base::Wrap(conn, base::MakeSyscallError("ioctl SPI_IOC_MESSAGE", -rc)));
      }
    }
    return {};
  }

 private:
  base::Error Failed(const std::string& what, const std::string& op, int rc) const {
    return base::Wrap(String() + ": " + what, base::MakeSyscallError(op, -rc));
  }

  Kernel& kernel_;
  int fd_;
  SPIPortID id_;
  uint32_t bufsiz_;
  bool connected_ = false;
};

base::Status Connection::Tx(std::span<const uint8_t> w, std::span<uint8_t> r) {
  // Connect already checked that the frequency fits in 32 bits.
  return port_->Transfer(w, r, static_cast<uint32_t>(freq_.Hertz()), bits_, String());
}

std::string Connection::String() const {
  // For example, "SPI0.0(<frequency>,mode0,8bit)".
  return fmt::format("{}({},mode{},{}bit)", port_->String(), freq_.String(), static_cast<int>(mode_), bits_);
}

}  // namespace

base::Result<SPIPortPtr> OpenSPIPort(Kernel& kernel, std::string_view name) {
  std::vector<SPIPortID> present;
  if (name.empty()) {
    auto dev = kernel.ReadDir("/dev");
    if (!dev) return base::Fail(base::Wrap("looking for SPI ports", dev.error()));
    present = SPIPortsIn(*dev);
  }
  auto id = ResolveSPIPort(name, present);
  if (!id) return base::Fail(id.error());
  std::string path = SPIDevicePath(*id);
  // A negative fd is -errno.
  int fd = kernel.Open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::MakePathError("open", path, -fd));
  // The buffer size is read once, when the port opens, and applies to every transfer on this port.
  return std::make_shared<Port>(kernel, fd, *id, ReadBufsiz(kernel));
}

}  // namespace hardware::linux
