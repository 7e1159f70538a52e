/*
 * The gdk-pixbuf peer: gdk_pixbuf_new_from_file, as one small program the
 * interoperability tests run.
 *
 *   gdk_peer decode-rgba FILE
 *       prints "WIDTH HEIGHT", a newline and the pixels as red, green,
 *       blue, alpha bytes, top row first (alpha 255 when the picture has
 *       none); exits 1 with gdk-pixbuf's reason on standard error when it
 *       cannot read FILE.
 *   gdk_peer version
 *       prints the version of gdk-pixbuf it was built with.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <string.h>

static int Decode(const char* path) {
  GError* error = NULL;
  GdkPixbuf* p = gdk_pixbuf_new_from_file(path, &error);
  int w, h, n, stride, x, y;
  const guchar* px;
  if (p == NULL) {
    fprintf(stderr, "gdk-pixbuf: %s\n",
            error != NULL ? error->message : "no reason given");
    if (error != NULL) g_error_free(error);
    return 1;
  }
  w = gdk_pixbuf_get_width(p);
  h = gdk_pixbuf_get_height(p);
  n = gdk_pixbuf_get_n_channels(p);
  stride = gdk_pixbuf_get_rowstride(p);
  px = gdk_pixbuf_read_pixels(p);
  printf("%d %d\n", w, h);
  for (y = 0; y < h; ++y) {
    for (x = 0; x < w; ++x) {
      const guchar* c = px + (size_t)y * (size_t)stride + (size_t)x * (size_t)n;
      unsigned char out[4];
      out[0] = c[0];
      out[1] = c[1];
      out[2] = c[2];
      out[3] = n == 4 ? c[3] : 255;
      fwrite(out, 1, 4, stdout);
    }
  }
  g_object_unref(p);
  return fflush(stdout) == 0 ? 0 : 2;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "decode-rgba") == 0) return Decode(argv[2]);
  if (argc == 2 && strcmp(argv[1], "version") == 0) {
    printf("gdk-pixbuf %s", GDK_PIXBUF_VERSION);
    return 0;
  }
  fprintf(stderr, "usage: gdk_peer decode-rgba FILE | version\n");
  return 2;
}
