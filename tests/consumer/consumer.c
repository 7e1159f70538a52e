/* Copies one BMP file into another through the bmpline interface, then
 * reads both back and compares them line by line.
 *   consumer IN.bmp OUT.bmp
 * The copy keeps the type, depth, palette and resolution, and the lines
 * travel in stored order. */
#include <bmpline.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what, int32_t err) {
  fprintf(stderr, "consumer: %s: error %ld\n", what, (long)err);
  return 1;
}

/* Images of 1, 4 and 8 bits (bilevel, grey, palette) carry a palette. */
static int has_palette(const IFFInfo* info) {
  return info->type <= IFF_TYPE_PALETTE &&
         (info->bitsPerSample == 1 || info->bitsPerSample == 4 ||
          info->bitsPerSample == 8);
}

static int copy(const char* in_path, const char* out_path) {
  IFFInfo in = {0}, out = {0};
  int32_t h_in, h_out, err = IFF_OK, dpi[2] = {0, 0}, y;
  int16_t line_size = 0;
  unsigned char palette[768];
  unsigned char* line;
  int has_dpi;

  h_in = IFFOpen(in_path, IFF_MODE_READ, &in);
  if (h_in < 0) return fail(in_path, -h_in);
  if (in.type > IFF_TYPE_RGB) {
    IFFClose(h_in);
    return fail("a depth the writer cannot store", IFF_ERR_UNSUPPORTED);
  }
  /* Palette indices (or red, green, blue at 24 bits), one unit per pixel. */
  IFFControl(h_in, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL);
  IFFControl(h_in, IFFC_LINESIZE, 0, 0, &line_size);
  if (has_palette(&in)) IFFControl(h_in, IFFC_PALETTE, 0, 0, palette);
  has_dpi = IFFControl(h_in, IFFC_RESOLUTION, 3, 0, dpi) == IFF_OK;

  out.width = in.width;
  out.height = in.height;
  out.type = in.type;
  out.bitsPerSample = in.bitsPerSample;
  out.compression = 0; /* uncompressed; 1 asks for run-length coding */
  h_out = IFFOpen(out_path, IFF_MODE_CREATE, &out);
  if (h_out < 0) {
    IFFClose(h_in);
    return fail(out_path, -h_out);
  }
  /* Everything about the new file is set before its first line. */
  IFFControl(h_out, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL);
  if (has_palette(&in)) IFFControl(h_out, IFFC_PALETTE, 0, 0, palette);
  if (has_dpi) IFFControl(h_out, IFFC_RESOLUTION, 3, 0, dpi);

  line = calloc((uint16_t)line_size + 1u, 1);
  if (line == NULL) err = IFF_ERR_NOMEM;
  for (y = 0; err == IFF_OK && y < in.height; y++) {
    err = IFFGetLine(h_in, 1, line);
    if (err == IFF_OK) err = IFFPutLine(h_out, 1, line);
  }
  free(line);
  /* Closing completes the new file; its answer says whether that worked. */
  if (err == IFF_OK) {
    err = IFFClose(h_out);
  } else {
    IFFClose(h_out);
  }
  IFFClose(h_in);
  return err == IFF_OK ? 0 : fail("copying", err);
}

static int compare(const char* a_path, const char* b_path, int32_t* lines) {
  IFFInfo a = {0}, b = {0};
  int32_t ha = IFFOpen(a_path, IFF_MODE_READ, &a);
  int32_t hb = IFFOpen(b_path, IFF_MODE_READ, &b);
  int16_t size = 0;
  unsigned char *la = NULL, *lb = NULL;
  int32_t y, err = IFF_OK;
  int same;

  if (ha < 0 || hb < 0) {
    if (ha >= 0) IFFClose(ha);
    if (hb >= 0) IFFClose(hb);
    return fail("reopening", ha < 0 ? -ha : -hb);
  }
  same = a.width == b.width && a.height == b.height && a.type == b.type &&
         a.bitsPerSample == b.bitsPerSample;
  IFFControl(ha, IFFC_LINESIZE, 0, 0, &size);
  la = malloc((uint16_t)size + 1u);
  lb = malloc((uint16_t)size + 1u);
  for (y = 0; same && la && lb && y < a.height; y++) {
    err = IFFGetLine(ha, 1, la);
    if (err == IFF_OK) err = IFFGetLine(hb, 1, lb);
    if (err != IFF_OK) break;
    same = memcmp(la, lb, (uint16_t)size) == 0;
  }
  free(la);
  free(lb);
  IFFClose(ha);
  IFFClose(hb);
  if (err != IFF_OK) return fail("comparing", err);
  if (!same) {
    fprintf(stderr, "consumer: %s and %s differ\n", a_path, b_path);
    return 1;
  }
  *lines = a.height;
  return 0;
}

int main(int argc, char** argv) {
  int32_t lines = 0;
  if (argc != 3) {
    fprintf(stderr, "usage: consumer IN.bmp OUT.bmp\n");
    return 2;
  }
  if (copy(argv[1], argv[2]) != 0) return 1;
  if (compare(argv[1], argv[2], &lines) != 0) return 1;
  printf("consumer: %s copied to %s, %ld lines the same\n", argv[1], argv[2],
         (long)lines);
  return 0;
}
