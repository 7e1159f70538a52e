/* Walking the images of an OS/2 bitmap array.
 *   walk_array OUT.bmp
 * The library writes arrays of one image. This program writes two (an 8-bit
 * grey image and a 24-bit colour one of other sizes), joins them into one
 * array of two images in OUT.bmp, then walks it: IFFC_IMAGECOUNT says how
 * many images there are, IFFC_SELECTIMAGE makes each one current and fills
 * the descriptor again. Every image's size, type and pixels are checked;
 * the exit status is 1 on any difference. */
#include <bmpline.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct Image {
  int32_t width, height;
  uint32_t type, bitsPerSample; /* IFF_TYPE_GRAY 8, or IFF_TYPE_RGB 8 */
} Image;

static const Image kImages[2] = {{16, 8, IFF_TYPE_GRAY, 8},
                                 {24, 12, IFF_TYPE_RGB, 8}};

/* Byte c of pixel x in stored line y of image i (one byte a pixel at 8 bits,
 * red, green, blue at 24). */
static unsigned char sample(int i, int32_t x, int32_t y, int c) {
  return (unsigned char)((x * 7 + y * 13 + c * 50 + i * 90) & 0xFF);
}

static int units(const Image* im) { return im->type == IFF_TYPE_RGB ? 3 : 1; }

/* Writes image i as a one-image array; the default palette of an 8-bit grey
 * image is the grey ramp. */
static int write_image(const char* path, int i) {
  const Image* im = &kImages[i];
  IFFInfo info = {0};
  unsigned char line[3 * 24];
  int32_t h, err = IFF_OK, x, y;
  int c;
  info.width = im->width;
  info.height = im->height;
  info.type = im->type;
  info.bitsPerSample = im->bitsPerSample;
  h = IFFOpen(path, IFF_MODE_CREATE, &info);
  if (h < 0) return fprintf(stderr, "create: %s\n", IFFErrorText(h)), 1;
  IFFControl(h, IFFC_BMPFORMAT, BMPFMT_OS2ARRAY, 0, NULL);
  IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL);
  for (y = 0; err == IFF_OK && y < im->height; y++) {
    for (x = 0; x < im->width; x++)
      for (c = 0; c < units(im); c++)
        line[x * units(im) + c] = sample(i, x, y, c);
    err = IFFPutLine(h, 1, line);
  }
  if (err == IFF_OK)
    err = IFFClose(h);
  else
    IFFClose(h);
  if (err != IFF_OK)
    return fprintf(stderr, "write: %s\n", IFFErrorText(err)), 1;
  return 0;
}

/* ---- Joining two one-image arrays (plain byte work, not the library) ---- */

static uint32_t get_u32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
         (uint32_t)p[3] << 24;
}

static void put_u32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

static size_t load(const char* path, unsigned char* data, size_t room) {
  FILE* f = fopen(path, "rb");
  size_t n = 0;
  if (f != NULL) {
    n = fread(data, 1, room, f);
    fclose(f);
  }
  return n;
}

/* Each element of an array starts with a 14-byte array header: "BA", its
 * size (+2), the offset of the next element from the start of the file
 * (+6; 0 for the last), the display size (+10). The element's own file
 * header follows, with the offset of its pixel data, also from the start of
 * the file, at +10 (so at +24 of the element). */
static int make_array(const char* path) {
  static unsigned char first[8192], second[8192];
  size_t n1, n2;
  FILE* f;
  int ok;
  if (write_image(path, 0) != 0) return 1;
  n1 = load(path, first, sizeof first);
  if (write_image(path, 1) != 0) return 1;
  n2 = load(path, second, sizeof second);
  if (n1 < 92 || n2 < 92 || n1 == sizeof first || n2 == sizeof second)
    return fprintf(stderr, "unexpected file sizes\n"), 1;
  put_u32(first + 6, (uint32_t)n1);                          /* next element */
  put_u32(second + 24, get_u32(second + 24) + (uint32_t)n1); /* its data */
  f = fopen(path, "wb");
  if (f == NULL) return fprintf(stderr, "cannot create %s\n", path), 1;
  ok = fwrite(first, 1, n1, f) == n1 && fwrite(second, 1, n2, f) == n2;
  if (fclose(f) != 0) ok = 0;
  if (!ok) return fprintf(stderr, "cannot write %s\n", path), 1;
  return 0;
}

/* ---- The walk ---- */

static int walk(const char* path) {
  IFFInfo info = {0}; /* refilled by every selection: it outlives the handle */
  int16_t count = 0, format = 0, line_size = 0;
  unsigned char line[3 * 24];
  int32_t h, err, x, y;
  int i, c, bad = 0;

  h = IFFOpen(path, IFF_MODE_READ, &info);
  if (h < 0) return fprintf(stderr, "open: %s\n", IFFErrorText(h)), 1;
  IFFControl(h, IFFC_BMPFORMAT, 0, 0, &format);
  IFFControl(h, IFFC_IMAGECOUNT, 0, 0, &count);
  printf("%s: bitmap array %s, %d images\n", path,
         format == BMPFMT_OS2ARRAY ? "yes" : "no", count);
  if (format != BMPFMT_OS2ARRAY || count != 2) bad = 1;

  for (i = 0; !bad && i < count; i++) {
    const Image* im = &kImages[i];
    /* value 0: the number is tested (IFF_ERR_BADARG beyond the last). */
    err = IFFControl(h, IFFC_SELECTIMAGE, 0, i, NULL);
    if (err != IFF_OK) {
      fprintf(stderr, "select %d: %s\n", i, IFFErrorText(err));
      bad = 1;
      break;
    }
    printf("  image %d: %ld x %ld, type %lu\n", i, (long)info.width,
           (long)info.height, (unsigned long)info.type);
    if (info.width != im->width || info.height != im->height ||
        info.type != im->type || info.bitsPerSample != im->bitsPerSample) {
      bad = 1;
      break;
    }
    /* The layout belongs to the handle; the line size follows the image. */
    IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL);
    IFFControl(h, IFFC_LINESIZE, 0, 0, &line_size);
    if (line_size != im->width * units(im)) bad = 1;
    for (y = 0; !bad && y < im->height; y++) {
      if (IFFGetLine(h, 1, line) != IFF_OK) bad = 1;
      for (x = 0; !bad && x < im->width; x++)
        for (c = 0; c < units(im); c++)
          if (line[x * units(im) + c] != sample(i, x, y, c)) bad = 1;
    }
    if (bad) fprintf(stderr, "image %d: lines differ\n", i);
  }
  IFFClose(h);
  return bad;
}

int main(int argc, char** argv) {
  if (argc != 2) return fprintf(stderr, "usage: walk_array OUT.bmp\n"), 2;
  if (make_array(argv[1]) != 0 || walk(argv[1]) != 0) return 1;
  printf("%s: both images read back the same\n", argv[1]);
  return 0;
}
