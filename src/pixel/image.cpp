/*
 * Instantiates Image once for each of the five formats declared extern in the header.
 */
#include "pixel/image.h"

namespace pixel {

template class Image<Monochrome>;
template class Image<RGB444BE>;
template class Image<RGB555>;
template class Image<RGB565BE>;
template class Image<RGB888>;

}  // namespace pixel
