/* Turning a top-down BMP file into an ordinary bottom-up one.
 *   flip_topdown IN.bmp WORK_FOLDER
 * IN is an uncompressed Windows 3.x file stored bottom row first, as most
 * are. The program first makes its top-down twin, WORK_FOLDER/topdown.bmp
 * (negative height, lines in reverse order), then does the actual work:
 * reads the twin through the library and writes WORK_FOLDER/flipped.bmp,
 * bottom row first. Last it checks that flipped.bmp holds IN's picture; the
 * exit status is 1 if not. */
#include <bmpline.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- Making the top-down input (plain byte work, not the library) ---- */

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

/* The 40-byte info header follows the 14-byte file header: width at +4,
 * height at +8 (negative: stored top row first), bits at +14, compression
 * at +16. Stored lines are padded to four bytes. */
static int make_topdown(const char* in_path, const char* out_path) {
  static unsigned char file[1 << 20];
  FILE* f = fopen(in_path, "rb");
  size_t n = f ? fread(file, 1, sizeof file, f) : 0;
  uint32_t offset, width, height, bits, stride, y;
  int ok;
  if (f) fclose(f);
  if (n < 54 || file[0] != 'B' || file[1] != 'M' || get_u32(file + 14) != 40 ||
      get_u32(file + 30) != 0)
    return fprintf(stderr, "%s: not an uncompressed 40-byte-header BMP\n",
                   in_path),
           1;
  offset = get_u32(file + 10);
  width = get_u32(file + 18);
  height = get_u32(file + 22);
  bits = (uint32_t)file[28] | (uint32_t)file[29] << 8;
  stride = (bits * width + 31) / 32 * 4;
  if (height == 0 || height > 65535 || offset + (size_t)stride * height > n)
    return fprintf(stderr, "%s: not a bottom-up file\n", in_path), 1;
  put_u32(file + 22, (uint32_t)0 - height); /* -height, two's complement */
  f = fopen(out_path, "wb");
  if (f == NULL) return fprintf(stderr, "cannot create %s\n", out_path), 1;
  ok = fwrite(file, 1, offset, f) == offset;
  for (y = height; ok && y-- > 0;)
    ok = fwrite(file + offset + (size_t)y * stride, 1, stride, f) == stride;
  if (fclose(f) != 0) ok = 0;
  if (!ok) return fprintf(stderr, "cannot write %s\n", out_path), 1;
  return 0;
}

/* ---- The work: a top-down file in, a bottom-up file out ---- */

static int flip(const char* in_path, const char* out_path) {
  IFFInfo in = {0}, out = {0};
  int16_t top_down = 0, line_size = 0;
  int32_t h_in, h_out, err = IFF_OK, dpi[2] = {0, 0}, k;
  unsigned char palette[768], *line;
  int has_dpi;

  h_in = IFFOpen(in_path, IFF_MODE_READ, &in);
  if (h_in < 0) return fprintf(stderr, "open: %s\n", IFFErrorText(h_in)), 1;
  /* 1: stored line 0 is the top row. 0 (the BMP default): the bottom row. */
  IFFControl(h_in, IFFC_ORIENTATION, 0, 0, &top_down);
  if (top_down != 1) {
    IFFClose(h_in);
    return fprintf(stderr, "%s is not stored top-down\n", in_path), 1;
  }
  IFFControl(h_in, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL);
  IFFControl(h_in, IFFC_LINESIZE, 0, 0, &line_size);
  has_dpi = IFFControl(h_in, IFFC_RESOLUTION, 3, 0, dpi) == IFF_OK;

  out = in; /* same size, type and depth; uncompressed */
  out.compression = 0;
  h_out = IFFOpen(out_path, IFF_MODE_CREATE, &out);
  if (h_out < 0) {
    IFFClose(h_in);
    return fprintf(stderr, "create: %s\n", IFFErrorText(h_out)), 1;
  }
  IFFControl(h_out, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL);
  if (in.type != IFF_TYPE_RGB &&
      IFFControl(h_in, IFFC_PALETTE, 0, 0, palette) == IFF_OK)
    IFFControl(h_out, IFFC_PALETTE, 0, 0, palette);
  if (has_dpi) IFFControl(h_out, IFFC_RESOLUTION, 3, 0, dpi);

  /* The new file wants its bottom row first, which is the top-down file's
   * last stored line: read from the end back. On uncompressed data each
   * seek is one move of the file position. */
  line = malloc((uint16_t)line_size + 1u);
  if (line == NULL) err = IFF_ERR_NOMEM;
  for (k = 0; err == IFF_OK && k < in.height; k++) {
    err = IFFSeek(h_in, in.height - 1 - k);
    if (err == IFF_OK) err = IFFGetLine(h_in, 1, line);
    if (err == IFF_OK) err = IFFPutLine(h_out, 1, line);
  }
  free(line);
  if (err == IFF_OK)
    err = IFFClose(h_out);
  else
    IFFClose(h_out);
  IFFClose(h_in);
  if (err != IFF_OK) return fprintf(stderr, "flip: %s\n", IFFErrorText(err)), 1;
  return 0;
}

/* ---- The check: both bottom-up, the same palette and lines ---- */

static int same_picture(const char* a_path, const char* b_path) {
  IFFInfo a = {0}, b = {0};
  int32_t ha = IFFOpen(a_path, IFF_MODE_READ, &a);
  int32_t hb = IFFOpen(b_path, IFF_MODE_READ, &b);
  int16_t size = 0, down_a = 1, down_b = 1;
  int32_t y, err = IFF_OK;
  unsigned char *la = NULL, *lb = NULL;
  int same = ha >= 0 && hb >= 0;
  if (same) {
    IFFControl(ha, IFFC_ORIENTATION, 0, 0, &down_a);
    IFFControl(hb, IFFC_ORIENTATION, 0, 0, &down_b);
    IFFControl(ha, IFFC_LINESIZE, 0, 0, &size);
    same = down_a == 0 && down_b == 0 && a.width == b.width &&
           a.height == b.height && a.type == b.type &&
           a.bitsPerSample == b.bitsPerSample;
    if (same && a.type != IFF_TYPE_RGB) {
      static unsigned char pa[768], pb[768];
      same = IFFControl(ha, IFFC_PALETTE, 0, 0, pa) == IFF_OK &&
             IFFControl(hb, IFFC_PALETTE, 0, 0, pb) == IFF_OK &&
             memcmp(pa, pb, sizeof pa) == 0;
    }
    la = malloc((uint16_t)size + 1u);
    lb = malloc((uint16_t)size + 1u);
  }
  for (y = 0; same && la && lb && y < a.height; y++) {
    err = IFFGetLine(ha, 1, la);
    if (err == IFF_OK) err = IFFGetLine(hb, 1, lb);
    same = err == IFF_OK && memcmp(la, lb, (uint16_t)size) == 0;
  }
  if (la == NULL || lb == NULL) same = 0;
  free(la);
  free(lb);
  if (ha >= 0) IFFClose(ha);
  if (hb >= 0) IFFClose(hb);
  return same;
}

int main(int argc, char** argv) {
  char topdown[4096], flipped[4096];
  if (argc != 3)
    return fprintf(stderr, "usage: flip_topdown IN.bmp WORK_FOLDER\n"), 2;
  snprintf(topdown, sizeof topdown, "%s/topdown.bmp", argv[2]);
  snprintf(flipped, sizeof flipped, "%s/flipped.bmp", argv[2]);
  if (make_topdown(argv[1], topdown) != 0) return 1;
  if (flip(topdown, flipped) != 0) return 1;
  if (!same_picture(argv[1], flipped)) {
    fprintf(stderr, "%s does not hold the picture of %s\n", flipped, argv[1]);
    return 1;
  }
  printf("%s: top-down twin turned back, the same picture as %s\n", flipped,
         argv[1]);
  return 0;
}
