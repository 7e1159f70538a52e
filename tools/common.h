// The shared pieces of the bmpline tool, for the commands that use most of
// them.
#ifndef TOOLS_COMMON_H
#define TOOLS_COMMON_H

#include "file_io.h"
#include "messages.h"
#include "options.h"
#include "output_file.h"
#include "progress.h"
#include "read_image.h"

#endif  // TOOLS_COMMON_H
