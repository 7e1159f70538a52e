// The PNG half of raster.h, present as stubs when libpng is missing.
#ifndef TOOLS_FORMATS_PNG_H
#define TOOLS_FORMATS_PNG_H

#include <memory>

#include "formats/raster.h"

namespace tool {

// Null when this build has no PNG support.
std::unique_ptr<RasterWriter> MakePngWriter();
std::unique_ptr<RasterReader> MakePngReader();

}  // namespace tool

#endif  // TOOLS_FORMATS_PNG_H
