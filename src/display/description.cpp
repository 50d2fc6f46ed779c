/*
 * Keeps the list of display descriptions next to the factory registry. Register enters a
 * description's factory under its type and under each alias, then appends the description to a
 * mutex-guarded list kept in registration order. Descriptions returns a copy of that list, so
 * Describe compares names without holding the lock.
 */
#include "display/description.h"

#include <mutex>

#include "display/registry.h"

namespace display {
namespace {

struct List {
  std::mutex mu;
  std::vector<const Description*> all;
};

List& list() {
  // Never destroyed, like the registry it feeds.
  static auto* l = new List;
  return *l;
}

}  // namespace

bool OnI2C(const Description& d, const config::Display& cfg) {
  // With bus "i2c-1" or an empty bus this is I2C; with "spi0" it is not; a type with any other
  // transport is never on I2C.
  return d.Bus == Transport::I2COrSPI && (cfg.Bus.empty() || cfg.Bus.starts_with("i2c"));
}

Dimensions GlassSize(const Description& d, const config::Display& cfg) {
  auto size = ParseSize(cfg.Size, d.DefaultSize.Width, d.DefaultSize.Height);
  // A size the driver rejects never reaches the glass; the default stands in.
  Dimensions dim = size ? *size : d.DefaultSize;
  // A side of 0, whether given or defaulted, becomes the type's ZeroSide, which may itself be 0.
  if (dim.Width == 0) dim.Width = d.ZeroSide.Width;
  if (dim.Height == 0) dim.Height = d.ZeroSide.Height;
  return dim;
}

std::vector<const Description*> Descriptions() {
  List& l = list();
  std::lock_guard lock(l.mu);
  return l.all;
}

const Description* Describe(std::string_view type) {
  for (const Description* d : Descriptions()) {
    if (d->Type == type) return d;
    for (std::string_view a : d->Aliases) {
      if (a == type) return d;
    }
  }
  return nullptr;
}

void Register(const Description& d) {
  Register(std::string(d.Type), d.New);
  for (std::string_view a : d.Aliases) Register(std::string(a), d.New);
  List& l = list();
  std::lock_guard lock(l.mu);
  l.all.push_back(&d);
}

Registration::Registration(const Description& d) { Register(d); }

}  // namespace display
