// What every display is: panels, the terminal and displays made of others.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "config/structure.h"
#include "image/image.h"

namespace display {

// A display is a drawable image that can be refreshed and halted. Whether Set
// reaches the panel at once or with the next Refresh is the driver's matter.
class Display : public image::Drawable {
 public:
  // Stops the display at shutdown (blank, power down, leave the terminal).
  virtual base::Status Halt() = 0;
  // Brings the panel up to date with what has been drawn.
  virtual base::Status Refresh() = 0;
  // Width and height in pixels.
  virtual image::Point Size() const = 0;
  // A short description for log entries.
  virtual std::string String() const = 0;
};

using DisplayPtr = std::shared_ptr<Display>;

// Optional capability: draws a whole picture.
class imageDrawer {
 public:
  virtual ~imageDrawer() = default;
  virtual base::Status DrawImage(const image::Image& img) = 0;
};

// Optional capability: draws a whole picture at a position.
class imageDrawerAt {
 public:
  virtual ~imageDrawerAt() = default;
  virtual base::Status DrawImageAt(int x, int y, const image::Image& img) = 0;
};

// Optional capability of a display that is a window onto part of another:
// its pixel (x, y) is the parent's (x + Window().Min.X, y + Window().Min.Y),
// and only the parent's pixels inside Window() belong to it. Lets a drawer
// reach the parent's own fast paths.
class window {
 public:
  virtual ~window() = default;
  virtual Display& Parent() const = 0;
  virtual image::Rectangle Window() const = 0;
};

// Optional capability of a panel: resting its glass when nobody looks.
// Dim lowers its light as far as it goes (an OLED's lowest contrast; a
// backlight that is only on or off goes off), Off switches the glass off (an
// OLED's display-off command, a TFT's backlight off), Awake brings it back as
// it was. Drawing and refreshing go on meanwhile.
class rester {
 public:
  enum class Rest { Awake, Dim, Off };
  virtual ~rester() = default;
  virtual base::Status SetRest(Rest rest) = 0;
};

// A driver's constructor.
using Factory = std::function<base::Result<DisplayPtr>(const config::Display&)>;

// "display %q is not available": a type without a driver, or a name without a display.
class NotFound : public base::ErrorValue {
 public:
  explicit NotFound(std::string name) : Name(std::move(name)) {}
  std::string Message() const override;
  std::string TypeName() const override { return "display.NotFound"; }
  bool Equals(const base::ErrorValue& other) const override;

  std::string Name;
};

base::Error MakeNotFound(std::string name);

// Enters `f` under the type name `driver`; aborts with
// "display driver %q already registered" if the name is taken.
void Register(const std::string& driver, Factory f);

// Makes the display for `cfg` with the driver of cfg.Type and records it under
// cfg.Name.
base::Result<DisplayPtr> New(const config::Display& cfg);

// The display made under `name`.
base::Result<DisplayPtr> Lookup(const std::string& name);

struct Description;

// Registers a driver from a static object in the driver's source file, most
// often with its description (display/description.h):
//   const display::Registration registration{kDescription};
struct Registration {
  Registration(const std::string& driver, Factory f) { Register(driver, std::move(f)); }
  explicit Registration(const Description& d);
};

}  // namespace display
