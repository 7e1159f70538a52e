/* Writing a 4-bit run-length coded (RLE4) file with a palette of its own.
 *   write_rle4 OUT.bmp
 * Writes 128 x 32 pixels of diagonal bands in 16 colours, then opens the file
 * again and checks its type, depth, compression, palette and every pixel,
 * and that the coding made it smaller than the plain stored lines. The exit
 * status is 1 on any difference. */
#include <bmpline.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kWidth = 128, kHeight = 32, kColours = 16 };

/* Colour index of the pixel at column x of row y (row 0 is the bottom row):
 * bands 16 pixels wide, so that the lines are mostly runs. */
static unsigned char pixel(int x, int y) {
  return (unsigned char)((x / 16 + y / 4) % kColours);
}

/* Red, green, blue of colour k: not a grey ramp, so the file reads back as
 * a palette image rather than a grey one. */
static void make_palette(unsigned char* table) {
  int k;
  for (k = 0; k < kColours; k++) {
    table[3 * k] = (unsigned char)(k * 16);
    table[3 * k + 1] = (unsigned char)(255 - k * 16);
    table[3 * k + 2] = (unsigned char)(k * 37 % 256);
  }
}

static int write_file(const char* path) {
  IFFInfo info = {0};
  unsigned char palette[3 * kColours], line[kWidth];
  int16_t table_size = 0;
  int32_t h, err = IFF_OK;
  int x, y;

  info.width = kWidth;
  info.height = kHeight;
  info.type = IFF_TYPE_PALETTE;
  info.bitsPerSample = 4;
  info.compression = 1; /* run-length coding; at 4 bits that is RLE4 */
  h = IFFOpen(path, IFF_MODE_CREATE, &info);
  if (h < 0) return fprintf(stderr, "create: %s\n", IFFErrorText(h)), 1;

  /* One byte a pixel, the colour index in its low bits. In this layout the
   * palette table has one entry per colour: 16 entries, 48 bytes. */
  IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL);
  IFFControl(h, IFFC_PALETTE | IFFC_QUERYSIZE, 0, 0, &table_size);
  if (table_size != (int16_t)sizeof palette) {
    IFFClose(h);
    return fprintf(stderr, "palette size %d, not 48\n", table_size), 1;
  }
  make_palette(palette);
  IFFControl(h, IFFC_PALETTE, 0, 0, palette);

  /* Lines go in stored order: the bottom row first. */
  for (y = 0; err == IFF_OK && y < kHeight; y++) {
    for (x = 0; x < kWidth; x++) line[x] = pixel(x, y);
    err = IFFPutLine(h, 1, line);
  }
  /* Closing writes the end of the coded data and the size fields: its
   * answer tells whether the file is complete. */
  if (err == IFF_OK)
    err = IFFClose(h);
  else
    IFFClose(h);
  if (err != IFF_OK)
    return fprintf(stderr, "write: %s\n", IFFErrorText(err)), 1;
  return 0;
}

static int check_file(const char* path) {
  IFFInfo info = {0};
  unsigned char want[3 * kColours], got[3 * kColours], line[kWidth];
  int32_t h, err = IFF_OK;
  int16_t line_size = 0;
  int x, y, bad = 0;

  h = IFFOpen(path, IFF_MODE_READ, &info);
  if (h < 0) return fprintf(stderr, "open: %s\n", IFFErrorText(h)), 1;
  /* The reader reports run-length data as compression 2, whatever scheme. */
  if (info.width != kWidth || info.height != kHeight ||
      info.type != IFF_TYPE_PALETTE || info.bitsPerSample != 4 ||
      info.compression != 2) {
    fprintf(stderr, "descriptor: %ldx%ld type %lu, %lu bits, compression %lu\n",
            (long)info.width, (long)info.height, (unsigned long)info.type,
            (unsigned long)info.bitsPerSample, (unsigned long)info.compression);
    bad = 1;
  }
  IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL);
  IFFControl(h, IFFC_LINESIZE, 0, 0, &line_size);
  make_palette(want);
  err = IFFControl(h, IFFC_PALETTE, 0, 0, got);
  if (err != IFF_OK || memcmp(want, got, sizeof want) != 0) {
    fprintf(stderr, "palette differs\n");
    bad = 1;
  }
  for (y = 0; !bad && line_size == kWidth && y < kHeight; y++) {
    /* Pixels that no code reaches would keep these bytes: clear them. */
    memset(line, 0xFF, sizeof line);
    err = IFFGetLine(h, 1, line);
    if (err != IFF_OK) break;
    for (x = 0; x < kWidth; x++) {
      if (line[x] != pixel(x, y)) {
        fprintf(stderr, "pixel %d,%d: %d, not %d\n", x, y, line[x],
                pixel(x, y));
        bad = 1;
        break;
      }
    }
  }
  if (line_size != kWidth) bad = 1;
  IFFClose(h);
  if (err != IFF_OK) return fprintf(stderr, "read: %s\n", IFFErrorText(err)), 1;
  return bad;
}

/* Bytes in the file, or -1. */
static long file_size(const char* path) {
  FILE* f = fopen(path, "rb");
  long n = -1;
  if (f != NULL) {
    if (fseek(f, 0, SEEK_END) == 0) n = ftell(f);
    fclose(f);
  }
  return n;
}

int main(int argc, char** argv) {
  /* Headers (14 + 40 bytes), palette (16 x 4) and 32 lines of 64 bytes. */
  const long plain = 14 + 40 + 4 * kColours + (long)kHeight * (kWidth / 2);
  long size;
  if (argc != 2) return fprintf(stderr, "usage: write_rle4 OUT.bmp\n"), 2;
  if (write_file(argv[1]) != 0 || check_file(argv[1]) != 0) return 1;
  size = file_size(argv[1]);
  if (size <= 0 || size >= plain) {
    fprintf(stderr, "%ld bytes: not smaller than %ld uncompressed\n", size,
            plain);
    return 1;
  }
  printf("%s: %dx%d RLE4, %ld bytes (%ld uncompressed), read back the same\n",
         argv[1], kWidth, kHeight, size, plain);
  return 0;
}
