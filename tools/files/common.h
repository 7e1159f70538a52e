// The shared pieces of the bmpline tool, for the commands that use most of
// them.
#ifndef TOOLS_FILES_COMMON_H
#define TOOLS_FILES_COMMON_H

#include "files/file_io.h"
#include "files/messages.h"
#include "files/options.h"
#include "files/output_file.h"
#include "files/progress.h"
#include "files/read_image.h"

#endif  // TOOLS_FILES_COMMON_H
