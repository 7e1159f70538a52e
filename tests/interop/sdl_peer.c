/*
 * The SDL2 peer: SDL_LoadBMP, as one small program the interoperability
 * tests run.
 *
 *   sdl_peer decode-rgba FILE
 *       prints "WIDTH HEIGHT", a newline and the pixels as red, green,
 *       blue, alpha bytes, top row first; exits 1 with SDL's reason on
 *       standard error when it cannot read FILE.
 *   sdl_peer version
 *       prints the version of the SDL2 library it runs with.
 */
#include <SDL.h>
#include <stdio.h>
#include <string.h>

static int Decode(const char* path) {
  SDL_Surface* s = SDL_LoadBMP(path);
  SDL_Surface* rgba;
  int y;
  if (s == NULL) {
    fprintf(stderr, "SDL2: %s\n", SDL_GetError());
    return 1;
  }
  /* The bytes red, green, blue, alpha in memory, whatever the host's byte
   * order; a surface without alpha gets 255. */
  rgba = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(s);
  if (rgba == NULL) {
    fprintf(stderr, "SDL2: %s\n", SDL_GetError());
    return 2;
  }
  printf("%d %d\n", rgba->w, rgba->h);
  SDL_LockSurface(rgba);
  for (y = 0; y < rgba->h; ++y)
    fwrite((const unsigned char*)rgba->pixels + (size_t)y * (size_t)rgba->pitch,
           1, (size_t)rgba->w * 4, stdout);
  SDL_UnlockSurface(rgba);
  SDL_FreeSurface(rgba);
  return fflush(stdout) == 0 ? 0 : 2;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "decode-rgba") == 0) return Decode(argv[2]);
  if (argc == 2 && strcmp(argv[1], "version") == 0) {
    SDL_version v;
    SDL_GetVersion(&v);
    printf("SDL2 %d.%d.%d", v.major, v.minor, v.patch);
    return 0;
  }
  fprintf(stderr, "usage: sdl_peer decode-rgba FILE | version\n");
  return 2;
}
