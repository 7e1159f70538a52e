/* The public header must compile as strict C99 with every warning. */
#include "bmpline.h"

int bmpline_header_c99_probe(void);
int bmpline_header_c99_probe(void) {
  IFFInfo info = {0, 0, 0, 0, 0, 0, 0};
  IFFFileIO io = {0, 0, 0, 0, 0};
  (void)io;
  return (int)sizeof info + IFF_ERR_TOOWIDE + IFFC_ORIENTATION;
}
