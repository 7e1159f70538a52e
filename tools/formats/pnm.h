// The PNM half of raster.h: P1 to P6 and PAM (P7), always there.
#ifndef TOOLS_FORMATS_PNM_H
#define TOOLS_FORMATS_PNM_H

#include <memory>

#include "formats/raster.h"

namespace tool {

std::unique_ptr<RasterReader> MakePnmReader();
// kPnm chooses PBM, PGM or PPM by the image; the others are that kind.
std::unique_ptr<RasterWriter> MakePnmWriter(FileKind kind);

}  // namespace tool

#endif  // TOOLS_FORMATS_PNM_H
