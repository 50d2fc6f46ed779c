// I2C buses through i2c-dev: one I2C_RDWR ioctl per transaction.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include "base/text.h"
#include "hardware/linux/backend.h"
#include "hardware/names.h"

namespace hardware::linux {
namespace {

// Bus owns the i2c-dev file descriptor. An fd_ of -1 marks the bus closed: Tx then fails and the
// destructor does nothing.
class Bus : public I2CBus {
 public:
  Bus(Kernel& kernel, int fd, int number) : kernel_(kernel), fd_(fd), number_(number) {}
  ~Bus() override {
    if (fd_ >= 0) kernel_.Close(fd_);
  }

  // Real system calls behind the Kernel interface, shared through the one instance that RealKernel
  // gives out. Open and Ioctl retry while a signal interrupts them (EINTR). Like Close, they turn
  // a failure into -errno, so callers test for a negative result and negate it to get the error.
  // ReadFile and ReadDir report their errors as base::Result instead.
  base::Status Tx(uint16_t addr, std::span<const uint8_t> w, std::span<uint8_t> r) override {
    // The bus text with the address appended, used as the prefix of every error from this call.
    std::string dev = String() + "(" + base::Hex(addr) + ")";
    if (fd_ < 0) return base::Fail(base::Errorf("{}: bus closed", dev));
    // 0x3ff is the largest 10-bit address.
    if (addr > 0x3ff) return base::Fail(base::Errorf("{}: not a 7-bit or 10-bit address", dev));
    // The len field of i2c_msg is 16 bits, so each direction is limited to 0xffff bytes.
    if (w.size() > 0xffff || r.size() > 0xffff) {
      return base::Fail(base::Errorf("{}: transaction of {} bytes is too long", dev, std::max(w.size(), r.size())));
    }
    // Addresses above 0x7f are 10-bit ones.
    const __u16 ten = addr > 0x7f ? I2C_M_TEN : 0;
    i2c_msg msgs[2] = {};
    __u32 n = 0;
    // A write message is sent when there are bytes to write, and also when both spans are empty.
    // An empty Tx is therefore a zero-length write that only addresses the device.
    if (!w.empty() || r.empty()) {
      // The kernel only reads from a write message's buffer.
      msgs[n++] = i2c_msg{addr, ten, static_cast<__u16>(w.size()), const_cast<__u8*>(w.data())};
    }
    // For a write followed by a read, both messages go in one I2C_RDWR ioctl, so the read follows
    // with a repeated start and no stop in between.
    if (!r.empty()) {
      msgs[n++] = i2c_msg{addr, static_cast<__u16>(ten | I2C_M_RD), static_cast<__u16>(r.size()), r.data()};
    }
    i2c_rdwr_ioctl_data data{msgs, n};
    if (int rc = kernel_.Ioctl(fd_, I2C_RDWR, &data); rc < 0) {
      // Kernel returns -errno, so -rc is the positive errno again.
      return base::Fail(base::Wrap(dev, base::MakeSyscallError("ioctl I2C_RDWR", -rc)));
    }
    return {};
  }

  base::Status Close() override {
    if (fd_ < 0) return base::Fail(base::Errorf("{}: already closed", String()));
    int rc = kernel_.Close(fd_);
    // fd_ is cleared even when close fails, so a second Close reports "already closed" and does
    // not close the number again.
    fd_ = -1;
    if (rc < 0) return base::Fail(base::MakePathError("close", I2CDevicePath(number_), -rc));
    return {};
  }

  std::string String() const override { return I2CBusText(number_); }

 private:
  Kernel& kernel_;
  int fd_;
  int number_;
};

}  // namespace

base::Result<I2CBusPtr> OpenI2CBus(Kernel& kernel, std::string_view name) {
  std::vector<int> present;
  // Only an empty name needs the /dev listing, to pick the lowest bus present. A named bus is
  // opened directly, and a missing one is reported by open.
  if (name.empty()) {
    auto dev = kernel.ReadDir("/dev");
    if (!dev) return base::Fail(base::Wrap("looking for I2C buses", dev.error()));
    present = I2CBusesIn(*dev);
  }
  auto number = ResolveI2CBus(name, present);
  if (!number) return base::Fail(number.error());
  std::string path = I2CDevicePath(*number);
  int fd = kernel.Open(path, O_RDWR | O_CLOEXEC);
  // A negative fd is -errno.
  if (fd < 0) return base::Fail(base::MakePathError("open", path, -fd));
  return std::make_shared<Bus>(kernel, fd, *number);
}

}  // namespace hardware::linux
