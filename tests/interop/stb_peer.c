/*
 * The stb peer: the header-only stb_image and stb_image_write, as one small
 * program the interoperability tests run.
 *
 *   stb_peer decode FILE
 *       prints "WIDTH HEIGHT", a newline and the pixels as red, green, blue
 *       bytes, top row first; exits 1 with stb_image's reason on standard
 *       error when it cannot read FILE.
 *   stb_peer decode-rgba FILE
 *       the same with red, green, blue, alpha bytes.
 *   stb_peer write-bmp WIDTH HEIGHT RAW OUT
 *       writes OUT with stbi_write_bmp from RAW, WIDTH x HEIGHT pixels of
 *       red, green, blue, top row first (a 24-bit file).
 *   stb_peer version
 *       prints the versions of the two headers.
 */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include "stb_image.h"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "stb_image_write.h"

static int Decode(const char* path, int channels) {
  int w = 0, h = 0, n = 0;
  unsigned char* p = stbi_load(path, &w, &h, &n, channels);
  if (p == NULL) {
    fprintf(stderr, "stb_image: %s\n", stbi_failure_reason());
    return 1;
  }
  printf("%d %d\n", w, h);
  fwrite(p, 1, (size_t)w * (size_t)h * (size_t)channels, stdout);
  stbi_image_free(p);
  return fflush(stdout) == 0 ? 0 : 2;
}

static int WriteBmp(int w, int h, const char* raw, const char* out) {
  size_t n = (size_t)w * (size_t)h * 3;
  unsigned char* p = malloc(n ? n : 1);
  FILE* f = fopen(raw, "rb");
  int ok = p != NULL && f != NULL && fread(p, 1, n, f) == n;
  if (f != NULL) fclose(f);
  ok = ok && stbi_write_bmp(out, w, h, 3, p) != 0;
  free(p);
  if (!ok) fprintf(stderr, "stb_image_write: cannot write %s\n", out);
  return ok ? 0 : 2;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "decode") == 0) return Decode(argv[2], 3);
  if (argc == 3 && strcmp(argv[1], "decode-rgba") == 0)
    return Decode(argv[2], 4);
  if (argc == 6 && strcmp(argv[1], "write-bmp") == 0)
    return WriteBmp(atoi(argv[2]), atoi(argv[3]), argv[4], argv[5]);
  if (argc == 2 && strcmp(argv[1], "version") == 0) {
    printf("%s", STB_PEER_VERSION);
    return 0;
  }
  fprintf(stderr, "usage: stb_peer decode FILE | write-bmp W H RAW OUT\n");
  return 2;
}
