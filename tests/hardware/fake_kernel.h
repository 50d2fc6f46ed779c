// A fake kernel and a fake libgpiod for the Linux backend: they record every
// call and decode the structures the backend hands to ioctl.
#pragma once

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hardware/linux/gpio.h"
#include "hardware/linux/kernel.h"

namespace testing_hw {

// One message of an I2C_RDWR call as the fake saw it. len is kept for reads too, whose bytes stay
// empty because the fake fills their buffer instead.
struct I2CMsg {
  uint16_t addr;
  uint16_t flags;
  uint16_t len;
  std::vector<uint8_t> bytes;  // written bytes (write messages only)
};

// A copy of one spi_ioc_transfer. hasRx and sameBuffer keep only facts about the buffer pointers,
// since the pointers themselves mean nothing after the call.
struct SPITransfer {
  uint32_t len;
  uint32_t speed_hz;
  uint8_t bits_per_word;
  bool hasRx;
  bool sameBuffer;  // tx_buf == rx_buf
  uint16_t delay_usecs;
  uint8_t cs_change;
  std::vector<uint8_t> tx;
};

// One ioctl as recorded. Only the field that matches request is filled; the others stay 0 or
// empty.
struct IoctlCall {
  int fd;
  unsigned long request;
  uint32_t value = 0;              // SPI_IOC_WR_* argument
  std::vector<I2CMsg> msgs;        // I2C_RDWR
  std::vector<SPITransfer> xfers;  // SPI_IOC_MESSAGE(1)
};

class FakeKernel : public hardware::linux::Kernel {
 public:
  // Device files that exist; opening any other path fails with ENOENT.
  std::set<std::string> devices;
  // Entries of /dev; ReadDir of /dev fails when devErrno is set.
  std::vector<std::string> dev;
  // When nonzero, ReadDir("/dev") fails with this errno instead of listing dev.
  int devErrno = 0;
  // File contents by path for ReadFile; any other path fails with ENOENT.
  std::map<std::string, std::string> files;
  // Checked before devices, so a path listed here fails with its errno even when it is also a
  // device.
  std::map<std::string, int> openErrno;
  // Keyed by request. A failing ioctl is still recorded in ioctls, and still fills read buffers,
  // before it returns the negative errno.
  std::map<unsigned long, int> ioctlErrno;
  // Bytes handed out to reads, in order.
  std::vector<uint8_t> answers;

  std::vector<std::string> calls;  // "open /dev/i2c-1 rdwr cloexec", "close 3", "ioctl 3"
  std::vector<IoctlCall> ioctls;

  // Returns a negative errno on failure, the raw kernel convention. On success it returns fds
  // counting up from 3 that are never reused, since Close frees nothing: the first two opens give
  // 3 and 4.
  int Open(const std::string& path, int flags) override {
    // Any access mode other than O_RDWR or O_RDONLY is written as "wronly".
    std::string mode = (flags & O_ACCMODE) == O_RDWR ? "rdwr" : (flags & O_ACCMODE) == O_RDONLY ? "rdonly" : "wronly";
    if (flags & O_CLOEXEC) mode += " cloexec";
    calls.push_back("open " + path + " " + mode);
    if (auto it = openErrno.find(path); it != openErrno.end()) return -it->second;
    if (!devices.contains(path)) return -ENOENT;
    return nextFd++;
  }

  int Close(int fd) override {
    calls.push_back("close " + std::to_string(fd));
    return 0;
  }

  int Ioctl(int fd, unsigned long request, void* arg) override {
    calls.push_back("ioctl " + std::to_string(fd));
    IoctlCall call{fd, request, 0, {}, {}};
    if (request == I2C_RDWR) {
      auto* data = static_cast<i2c_rdwr_ioctl_data*>(arg);
      for (uint32_t i = 0; i < data->nmsgs; ++i) {
        i2c_msg& m = data->msgs[i];
        I2CMsg rec{m.addr, m.flags, m.len, {}};
        if (m.flags & I2C_M_RD) {
          // Read messages are filled from answers in order; once answers runs out, the remaining
          // bytes are 0.
          for (uint16_t j = 0; j < m.len; ++j) m.buf[j] = Next();
        } else {
          rec.bytes.assign(m.buf, m.buf + m.len);
        }
        call.msgs.push_back(rec);
      }
    } else if (request == SPI_IOC_MESSAGE(1)) {
      auto* t = static_cast<spi_ioc_transfer*>(arg);
      // spi_ioc_transfer holds its buffers as 64-bit integers, so they are turned back into
      // pointers through uintptr_t; 0 becomes nullptr.
      auto* tx = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(t->tx_buf));
      auto* rx = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(t->rx_buf));
      SPITransfer rec{
          t->len,       t->speed_hz, t->bits_per_word, rx != nullptr, t->rx_buf == t->tx_buf, t->delay_usecs,
          t->cs_change, {}};
      if (tx != nullptr) rec.tx.assign(tx, tx + t->len);
      if (rx != nullptr) {
        for (uint32_t j = 0; j < t->len; ++j) rx[j] = Next();
      }
      call.xfers.push_back(rec);
    } else if (request == SPI_IOC_WR_MODE || request == SPI_IOC_WR_BITS_PER_WORD) {
      call.value = *static_cast<uint8_t*>(arg);
    } else if (request == SPI_IOC_WR_MAX_SPEED_HZ) {
      call.value = *static_cast<uint32_t*>(arg);
    }
    ioctls.push_back(call);
    if (auto it = ioctlErrno.find(request); it != ioctlErrno.end()) return -it->second;
    // On success, a one-transfer message returns its length, as spidev returns the bytes moved
    // (len 3 gives 3); every other request returns 0.
    return request == SPI_IOC_MESSAGE(1) ? static_cast<int>(call.xfers[0].len) : 0;
  }

  base::Result<std::string> ReadFile(const std::string& path) override {
    calls.push_back("read " + path);
    auto it = files.find(path);
    if (it == files.end()) return base::Fail(base::MakePathError("open", path, ENOENT));
    return it->second;
  }

  base::Result<std::vector<std::string>> ReadDir(const std::string& path) override {
    calls.push_back("readdir " + path);
    // Only "/dev" can be listed. Any other path fails with ENOENT, or with devErrno if that is
    // set.
    if (path != "/dev" || devErrno != 0)
      return base::Fail(base::MakePathError("open", path, devErrno ? devErrno : ENOENT));
    return dev;
  }

 private:
  // Takes the oldest queued byte, so answers are consumed first in, first out.
  uint8_t Next() {
    if (answers.empty()) return 0;
    uint8_t b = answers.front();
    answers.erase(answers.begin());
    return b;
  }

  int nextFd = 3;
};

// Records every call as text. Line requests return handles counting from 0 that are never reused;
// Release only records the call.
class FakeGpio : public hardware::linux::Gpio {
 public:
  std::map<std::string, hardware::linux::ChipInfo> chips;
  std::map<std::string, int> chipErrno;
  int requestErrno = 0;
  std::vector<std::string> calls;

  base::Result<hardware::linux::ChipInfo> OpenChip(const std::string& path) override {
    calls.push_back("open " + path);
    if (auto it = chipErrno.find(path); it != chipErrno.end()) {
      return base::Fail(base::MakePathError("open", path, it->second));
    }
    // at throws std::out_of_range for a path that is in neither chipErrno nor chips.
    return chips.at(path);
  }

  base::Result<int> RequestOutput(const std::string& path, unsigned offset, const std::string& consumer,
                                  int value) override {
    calls.push_back("request " + path + " " + std::to_string(offset) + " output " + consumer + " " +
                    std::to_string(value));
    // requestErrno fails both output and input requests. The call is recorded before it fails.
    if (requestErrno != 0) return base::Fail(base::MakeSyscallError("gpiod_line_request_output", requestErrno));
    return handles++;
  }

  base::Result<int> RequestInput(const std::string& path, unsigned offset, const std::string& consumer) override {
    calls.push_back("request " + path + " " + std::to_string(offset) + " input " + consumer);
    if (requestErrno != 0) return base::Fail(base::MakeSyscallError("gpiod_line_request_input", requestErrno));
    return handles++;
  }

  base::Status SetValue(int handle, int value) override {
    calls.push_back("set " + std::to_string(handle) + " " + std::to_string(value));
    return {};
  }

  base::Result<int> GetValue(int handle) override {
    calls.push_back("get " + std::to_string(handle));
    // Every read answers 1, whatever the handle.
    return 1;
  }

  void Release(int handle) override { calls.push_back("release " + std::to_string(handle)); }

 private:
  int handles = 0;
};

}  // namespace testing_hw
