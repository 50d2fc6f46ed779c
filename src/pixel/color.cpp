/*
 * Defines the conversion functions that the colour models point to; each passes its colour to
 * FromColor for one format, and the result converts back to image::Color.
 */
#include "pixel/color.h"

namespace pixel {

image::Color monochromeModel(image::Color c) noexcept { return FromColor<Monochrome>(c); }
image::Color rgb444BEModel(image::Color c) noexcept { return FromColor<RGB444BE>(c); }
image::Color rgb555Model(image::Color c) noexcept { return FromColor<RGB555>(c); }
image::Color rgb565BEModel(image::Color c) noexcept { return FromColor<RGB565BE>(c); }
image::Color rgb888Model(image::Color c) noexcept { return FromColor<RGB888>(c); }

}  // namespace pixel
