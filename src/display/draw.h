// Putting a whole picture on a display.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "display/display.h"
#include "image/decode.h"
#include "image/image.h"

namespace display {

// Hands img to the display's own picture drawing: DrawImage if it offers it,
// else DrawImageAt at (0, 0); a display with neither draws nothing (there is
// no fallback through Set). A drawing failure is logged as the warning
// "image draw failed", not returned.
void DrawImage(Display& d, const image::Image& img);

// The part of a picture, in the picture's own coordinates, that DrawImage
// shows on d: the picture lies with its (0, 0) on the display's top-left
// corner and is cut at the display's edges. Empty for a display that draws
// no pictures.
image::Rectangle Shown(const Display& d);

// A picture file drawn on one display or many. The file is opened without
// blocking and must be a regular file; it is decoded when it is first
// drawn, keeping only the part that the displays can show (see Shown), and
// again only for a display that shows more of the picture than was kept.
class PictureFile {
 public:
  // `least` is a part of the picture that every decode keeps: with it
  // covering what each display shows, the file is decoded once.
  explicit PictureFile(std::string name, image::Rectangle least = {}, size_t maxBytes = image::Limits{}.MaxBytes);

  // Decodes the file if the part of the picture that d shows was not kept
  // yet, and draws it with DrawImage. Returns the open error (naming the
  // file), "<name> is not a regular file", the decoding error or the close
  // error; a failed decode is not tried again.
  base::Status Draw(Display& d);

  // How often the file was decoded.
  int Decodes() const { return decodes_; }

 private:
  base::Status decode(image::Rectangle keep);

  std::string name_;
  image::Rectangle least_;
  size_t maxBytes_;
  image::Rectangle kept_;
  std::optional<image::Decoded> decoded_;
  std::optional<base::Error> failed_;
  int decodes_ = 0;
};

// Draws the picture file `name` on d with a PictureFile of its own.
base::Status DrawImageFile(Display& d, const std::string& name);

}  // namespace display
