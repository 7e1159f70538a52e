/* The public header must compile as strict C89, C99 and C++ with every
 * warning (tests/CMakeLists.txt compiles this file each way), using its
 * static inline helpers and its named constants. */
#include "bmpline.h"

int bmpline_header_probe(void);
int bmpline_header_probe(void) {
  IFFInfo info = {0, 0, 0, 0, 0, 0, 0};
  IFFFileIO io = {0, 0, 0, 0, 0};
  const char* text = IFFErrorText(-IFF_ERR_NOTBMP);
  const char* name = IFFErrorName(IFF_ERR_TOOWIDE);
  (void)io;
  return text[0] + name[0] + info.filled + IFF_MODE_READ_PALETTE +
         IFFC_ORIENTATION + BMPLINE_VERSION_MAJOR;
}
