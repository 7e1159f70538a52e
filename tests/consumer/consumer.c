/* Copies one BMP file into a new Windows 3.x file through the bmpline
 * interface, then reads both back and compares them row by row.
 *   consumer IN.bmp OUT.bmp
 * The copy keeps the type, depth, palette, resolution and picture; it is
 * stored bottom row first whatever the input's orientation. */
#include <bmpline.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* IFFErrorName and IFFErrorText (in the header, no export) name a code
 * and say what it means. */
static int fail(const char* what, int32_t err) {
  fprintf(stderr, "consumer: %s: %s: %s\n", what, IFFErrorName(err),
          IFFErrorText(err));
  return 1;
}

/* The writer stores 1-bit bilevel, 4- and 8-bit grey, 1-, 4- and 8-bit
 * palette and 24-bit RGB images (bitsPerSample 8). The reader leaves the
 * type as it was for the depths it does not classify (2, 6, 12, 16 and 32
 * bits), so the type and depth are checked together. */
static int writer_accepts(const IFFInfo* info) {
  switch (info->type) {
    case IFF_TYPE_BILEVEL:
      return info->bitsPerSample == 1;
    case IFF_TYPE_GRAY:
      return info->bitsPerSample == 4 || info->bitsPerSample == 8;
    case IFF_TYPE_PALETTE:
      return info->bitsPerSample == 1 || info->bitsPerSample == 4 ||
             info->bitsPerSample == 8;
    case IFF_TYPE_RGB:
      return info->bitsPerSample == 8;
    default:
      return 0;
  }
}

/* Reads row k, counted from the bottom, into line. Row k is stored line k
 * of a bottom-up image (the BMP default) and stored line height - 1 - k of
 * a top-down one (IFFC_ORIENTATION answers 1; its stored line 0 is the top
 * row). Pixels that no run-length code reaches keep the buffer's bytes, so
 * it is cleared first. */
static int32_t get_row(int32_t h, int32_t k, int32_t height, int16_t top_down,
                       unsigned char* line, uint16_t size) {
  int32_t err = IFF_OK;
  memset(line, 0, size);
  /* A top-down file is read from its last line back. That seek is cheap on
   * uncompressed data; on run-length data it decodes from the start. */
  if (top_down == 1) err = IFFSeek(h, height - 1 - k);
  if (err == IFF_OK) err = IFFGetLine(h, 1, line);
  return err;
}

static int copy(const char* in_path, const char* out_path) {
  IFFInfo in = {0}, out = {0};
  int32_t h_in, h_out, err = IFF_OK, dpi[2] = {0, 0}, k;
  int16_t line_size = 0, top_down = 0;
  unsigned char palette[768];
  unsigned char* line;
  int has_dpi;

  h_in = IFFOpen(in_path, IFF_MODE_READ, &in); /* handle, or -error */
  if (h_in < 0) return fail(in_path, -h_in);
  if (!writer_accepts(&in)) {
    IFFClose(h_in);
    fprintf(stderr,
            "consumer: %s: %lu-bit pixels, not a depth the writer "
            "stores\n",
            in_path, (unsigned long)in.bitsPerSample);
    return 1;
  }
  /* Palette indices (or red, green, blue at 24 bits), one unit per pixel. */
  IFFControl(h_in, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL);
  IFFControl(h_in, IFFC_LINESIZE, 0, 0, &line_size);
  IFFControl(h_in, IFFC_ORIENTATION, 0, 0, &top_down);
  if (in.type != IFF_TYPE_RGB) IFFControl(h_in, IFFC_PALETTE, 0, 0, palette);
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
  if (in.type != IFF_TYPE_RGB) IFFControl(h_out, IFFC_PALETTE, 0, 0, palette);
  if (has_dpi) IFFControl(h_out, IFFC_RESOLUTION, 3, 0, dpi);

  /* New files are stored bottom row first: hand over the bottom row first. */
  line = malloc((uint16_t)line_size + 1u); /* the buffer is yours */
  if (line == NULL) err = IFF_ERR_NOMEM;
  for (k = 0; err == IFF_OK && k < in.height; k++) {
    err = get_row(h_in, k, in.height, top_down, line, (uint16_t)line_size);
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

/* Compares the pictures of two files row by row from the bottom, each read
 * in its own orientation. */
static int compare(const char* a_path, const char* b_path, int32_t* rows) {
  IFFInfo a = {0}, b = {0};
  int32_t ha = IFFOpen(a_path, IFF_MODE_READ, &a);
  int32_t hb = IFFOpen(b_path, IFF_MODE_READ, &b);
  int16_t size_a = 0, size_b = 0, down_a = 0, down_b = 0;
  unsigned char *la = NULL, *lb = NULL;
  int32_t k, err = IFF_OK;
  int same;

  if (ha < 0 || hb < 0) {
    if (ha >= 0) IFFClose(ha);
    if (hb >= 0) IFFClose(hb);
    return fail("reopening", ha < 0 ? -ha : -hb);
  }
  IFFControl(ha, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL);
  IFFControl(hb, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL);
  IFFControl(ha, IFFC_LINESIZE, 0, 0, &size_a);
  IFFControl(hb, IFFC_LINESIZE, 0, 0, &size_b);
  IFFControl(ha, IFFC_ORIENTATION, 0, 0, &down_a);
  IFFControl(hb, IFFC_ORIENTATION, 0, 0, &down_b);
  same = a.width == b.width && a.height == b.height && a.type == b.type &&
         a.bitsPerSample == b.bitsPerSample && size_a == size_b;
  la = malloc((uint16_t)size_a + 1u);
  lb = malloc((uint16_t)size_b + 1u);
  if (la == NULL || lb == NULL) err = IFF_ERR_NOMEM;
  for (k = 0; same && err == IFF_OK && k < a.height; k++) {
    err = get_row(ha, k, a.height, down_a, la, (uint16_t)size_a);
    if (err == IFF_OK)
      err = get_row(hb, k, b.height, down_b, lb, (uint16_t)size_b);
    if (err == IFF_OK) same = memcmp(la, lb, (uint16_t)size_a) == 0;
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
  *rows = a.height;
  return 0;
}

int main(int argc, char** argv) {
  int32_t rows = 0;
  if (argc != 3) {
    fprintf(stderr, "usage: consumer IN.bmp OUT.bmp\n");
    return 2;
  }
  if (copy(argv[1], argv[2]) != 0) return 1;
  if (compare(argv[1], argv[2], &rows) != 0) return 1;
  printf("consumer: %s copied to %s, %ld rows the same\n", argv[1], argv[2],
         (long)rows);
  return 0;
}
