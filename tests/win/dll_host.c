/* A host program as a Windows application would be one: it loads bmpline.dll
 * at run time, finds the entry points by ordinal and by name, reads a BMP file
 * through the default file callbacks and writes a copy, then reads the copy
 * back and compares.
 *   dll_host PATH\bmpline.dll IN.bmp OUT.bmp */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "bmpline.h"

/* Three passes share one handle variable: the input is read, the output is created from its
   description, pixels and palette, and the output is read again for comparison. Each pass closes
   its handle before the next open reuses the variable. The pointer types repeat the signature and
   calling convention of the entry points, because GetProcAddress returns an address without
   either. A failed lookup ends the process inside Entry, while a failed CHECK returns 1 from main. */
typedef int32_t(IFF_CALL* OpenFn)(const void*, uint32_t, IFFInfo*);
typedef int32_t(IFF_CALL* CloseFn)(int32_t);
typedef int32_t(IFF_CALL* GetLineFn)(int32_t, uint32_t, void*);
typedef int32_t(IFF_CALL* PutLineFn)(int32_t, uint32_t, const void*);
typedef int32_t(IFF_CALL* SeekFn)(int32_t, int32_t);
typedef int32_t(IFF_CALL* ControlFn)(int32_t, uint32_t, int16_t, int32_t,
                                     void*);

/* A missing name gives NULL, which also differs from a found ordinal, so the one comparison covers
   both cases. */
static FARPROC Entry(HMODULE m, int ordinal, const char* name) {
  FARPROC byOrdinal = GetProcAddress(m, MAKEINTRESOURCEA(ordinal));
  FARPROC byName = GetProcAddress(m, name);
  if (byOrdinal == NULL || byOrdinal != byName) {
    fprintf(stderr, "%s: ordinal %d and name disagree\n", name, ordinal);
    exit(1);
  }
  return byOrdinal;
}

/* The do/while wrapper makes the macro one statement, so it can follow an unbraced if. It returns
   from the enclosing function, which must return int. */
#define CHECK(cond)                                             \
  do {                                                          \
    if (!(cond)) {                                              \
      fprintf(stderr, "line %d: %s failed\n", __LINE__, #cond); \
      return 1;                                                 \
    }                                                           \
  } while (0)

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: dll_host bmpline.dll IN.bmp OUT.bmp\n");
    return 2;
  }
  HMODULE m = LoadLibraryA(argv[1]);
  CHECK(m != NULL);
  /* The step through void (*)(void) keeps compilers from warning about a cast between unlike
     function types. */
  OpenFn iffOpen = (OpenFn)(void (*)(void))Entry(m, 2, "IFFOpen");
  CloseFn iffClose = (CloseFn)(void (*)(void))Entry(m, 3, "IFFClose");
  GetLineFn iffGetLine = (GetLineFn)(void (*)(void))Entry(m, 4, "IFFGetLine");
  PutLineFn iffPutLine = (PutLineFn)(void (*)(void))Entry(m, 5, "IFFPutLine");
  SeekFn iffSeek = (SeekFn)(void (*)(void))Entry(m, 6, "IFFSeek");
  ControlFn iffControl = (ControlFn)(void (*)(void))Entry(m, 7, "IFFControl");

  IFFInfo in;
  memset(&in, 0, sizeof in);
  int32_t h = iffOpen(argv[2], IFF_MODE_READ, &in);
  CHECK(h >= 0);
  CHECK(iffControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL) == IFF_OK);
  int16_t lineSize = 0;
  CHECK(iffControl(h, IFFC_LINESIZE, 0, 0, &lineSize) == IFF_OK);
  /* The line size arrives in a signed 16-bit variable: 40000 reads as -25536, and the cast to
     uint16_t restores it before widening. */
  size_t n = (size_t)(uint16_t)lineSize * (size_t)in.height;
  /* The extra byte keeps the request above zero when n is 0, since malloc(0) may return NULL and
     fail the check below. */
  unsigned char* pixels = malloc(n + 1);
  unsigned char* again = malloc(n + 1);
  unsigned char palette[768];
  CHECK(pixels != NULL && again != NULL);
  CHECK(iffGetLine(h, (uint32_t)in.height, pixels) == IFF_OK);
  /* A failure here is not an error: the copy is then made without setting a palette. */
  int hasPalette = iffControl(h, IFFC_PALETTE, 0, 0, palette) == IFF_OK;
  CHECK(iffSeek(h, 0) == IFF_OK);
  CHECK(iffClose(h) == IFF_OK);

  IFFInfo out = in;
  out.filled = 0;
  h = iffOpen(argv[3], IFF_MODE_CREATE, &out);
  CHECK(h >= 0);
  CHECK(iffControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL) == IFF_OK);
  if (hasPalette) CHECK(iffControl(h, IFFC_PALETTE, 0, 0, palette) == IFF_OK);
  CHECK(iffPutLine(h, (uint32_t)in.height, pixels) == IFF_OK);
  CHECK(iffClose(h) == IFF_OK);

  IFFInfo back;
  memset(&back, 0, sizeof back);
  h = iffOpen(argv[3], IFF_MODE_READ, &back);
  CHECK(h >= 0);
  CHECK(back.width == in.width && back.height == in.height);
  CHECK(back.bitsPerSample == in.bitsPerSample && back.type == in.type);
  CHECK(iffControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL) == IFF_OK);
  CHECK(iffGetLine(h, (uint32_t)back.height, again) == IFF_OK);
  CHECK(memcmp(pixels, again, n) == 0);
  CHECK(iffClose(h) == IFF_OK);
  free(pixels);
  free(again);
  FreeLibrary(m);
  printf("dll_host: %s read and written through bmpline.dll: ok\n", argv[2]);
  return 0;
}
