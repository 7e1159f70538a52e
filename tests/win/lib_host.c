/* A host program as Visual C++ links one: compiled for the MSVC target and
 * linked by lld-link against bmpline.lib alone (no MinGW import library, no C
 * runtime; only kernel32 besides). It copies a BMP file through the six entry
 * points, reads the copy back and compares, and checks that each import slot
 * holds the address the DLL exports under the undecorated name.
 *   lib_host IN.bmp OUT.bmp     exit status 0 when all of it holds */
#include "bmpline.h"

/* The few kernel32 calls used, declared here: the host needs no SDK. */
#define HOST_WINAPI __stdcall
typedef void* HostHandle;
__declspec(dllimport) char* HOST_WINAPI GetCommandLineA(void);
__declspec(dllimport) HostHandle HOST_WINAPI GetStdHandle(unsigned long which);
__declspec(dllimport) int HOST_WINAPI
    WriteFile(HostHandle file, const void* data, unsigned long size,
              unsigned long* written, void* overlapped);
__declspec(dllimport) void* HOST_WINAPI GetModuleHandleA(const char* name);
__declspec(dllimport) void* HOST_WINAPI
    GetProcAddress(void* module, const char* name);
__declspec(dllimport) void HOST_WINAPI ExitProcess(unsigned int code);
#define HOST_STD_ERROR ((unsigned long)-12)

/* The import slots themselves: __imp__IFFOpen on 32-bit Windows (where C
 * names gain a leading underscore), __imp_IFFOpen on 64-bit. */
#if defined(_WIN64)
#define IMPORT_SLOT(name) __imp_##name
#else
#define IMPORT_SLOT(name) _imp__##name
#endif
extern void *IMPORT_SLOT(IFFOpen), *IMPORT_SLOT(IFFClose),
    *IMPORT_SLOT(IFFGetLine), *IMPORT_SLOT(IFFPutLine), *IMPORT_SLOT(IFFSeek),
    *IMPORT_SLOT(IFFControl);

/* Without a C runtime the compiler's own calls for block copies land here. */
void* memset(void* to, int value, __SIZE_TYPE__ n);
void* memset(void* to, int value, __SIZE_TYPE__ n) {
  volatile unsigned char* p = to;
  while (n-- > 0) *p++ = (unsigned char)value;
  return to;
}
void* memcpy(void* to, const void* from, __SIZE_TYPE__ n);
void* memcpy(void* to, const void* from, __SIZE_TYPE__ n) {
  volatile unsigned char* p = to;
  const unsigned char* q = from;
  while (n-- > 0) *p++ = *q++;
  return to;
}

static unsigned long Length(const char* s) {
  unsigned long n = 0;
  while (s[n] != '\0') n++;
  return n;
}

static void Say(const char* s) {
  unsigned long written = 0;
  WriteFile(GetStdHandle(HOST_STD_ERROR), s, Length(s), &written, 0);
}

static int Fail(const char* what) {
  Say("lib_host: ");
  Say(what);
  Say("\n");
  return 1;
}

/* Splits the command line into words (double quotes group), in place. */
static int Words(char* line, char** words, int most) {
  int n = 0;
  while (*line != '\0' && n < most) {
    while (*line == ' ' || *line == '\t') line++;
    if (*line == '\0') break;
    if (*line == '"') {
      words[n++] = ++line;
      while (*line != '\0' && *line != '"') line++;
    } else {
      words[n++] = line;
      while (*line != '\0' && *line != ' ' && *line != '\t') line++;
    }
    if (*line != '\0') *line++ = '\0';
  }
  return n;
}

static int ImportsResolve(void) {
  static const char* const names[6] = {"IFFOpen",    "IFFClose", "IFFGetLine",
                                       "IFFPutLine", "IFFSeek",  "IFFControl"};
  void* const slots[6] = {IMPORT_SLOT(IFFOpen),    IMPORT_SLOT(IFFClose),
                          IMPORT_SLOT(IFFGetLine), IMPORT_SLOT(IFFPutLine),
                          IMPORT_SLOT(IFFSeek),    IMPORT_SLOT(IFFControl)};
  void* dll = GetModuleHandleA("bmpline.dll");
  int i;
  if (dll == 0) return Fail("bmpline.dll is not loaded");
  for (i = 0; i < 6; i++) {
    if (slots[i] == 0 || slots[i] != GetProcAddress(dll, names[i])) {
      Say(names[i]);
      return Fail(": the import slot is not the DLL's export");
    }
  }
  return 0;
}

#define MOST_BYTES (1u << 20)
static unsigned char pixels[MOST_BYTES];
static unsigned char again[MOST_BYTES];
static unsigned char palette[768];

static int Copy(const char* from, const char* to) {
  IFFInfo in, out, back;
  int32_t h;
  int16_t lineSize = 0;
  unsigned long n, i;
  int hasPalette;

  memset(&in, 0, sizeof in);
  h = IFFOpen(from, IFF_MODE_READ, &in);
  if (h < 0) return Fail("cannot open the input");
  if (IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, 0) != IFF_OK ||
      IFFControl(h, IFFC_LINESIZE, 0, 0, &lineSize) != IFF_OK) {
    return Fail("cannot set the layout");
  }
  n = (unsigned long)(uint16_t)lineSize * (unsigned long)in.height;
  if (in.height < 0 || n > MOST_BYTES) return Fail("the input is too large");
  if (IFFGetLine(h, (uint32_t)in.height, pixels) != IFF_OK) {
    return Fail("cannot read the lines");
  }
  hasPalette = IFFControl(h, IFFC_PALETTE, 0, 0, palette) == IFF_OK;
  if (IFFSeek(h, 0) != IFF_OK) return Fail("cannot seek to line 0");
  if (IFFClose(h) != IFF_OK) return Fail("cannot close the input");

  memcpy(&out, &in, sizeof out);
  out.filled = 0;
  h = IFFOpen(to, IFF_MODE_CREATE, &out);
  if (h < 0) return Fail("cannot create the output");
  if (IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, 0) != IFF_OK ||
      (hasPalette && IFFControl(h, IFFC_PALETTE, 0, 0, palette) != IFF_OK) ||
      IFFPutLine(h, (uint32_t)in.height, pixels) != IFF_OK ||
      IFFClose(h) != IFF_OK) {
    return Fail("cannot write the output");
  }

  memset(&back, 0, sizeof back);
  h = IFFOpen(to, IFF_MODE_READ, &back);
  if (h < 0) return Fail("cannot reopen the output");
  if (back.width != in.width || back.height != in.height ||
      back.type != in.type || back.bitsPerSample != in.bitsPerSample) {
    return Fail("the copy describes another image");
  }
  if (IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, 0) != IFF_OK ||
      IFFGetLine(h, (uint32_t)back.height, again) != IFF_OK ||
      IFFClose(h) != IFF_OK) {
    return Fail("cannot read the copy");
  }
  for (i = 0; i < n; i++) {
    if (pixels[i] != again[i]) return Fail("the copy holds other pixels");
  }
  return 0;
}

static int Run(void) {
  char* words[4];
  int n = Words(GetCommandLineA(), words, 4);
  if (n != 3) return Fail("usage: lib_host IN.bmp OUT.bmp") + 1;
  if (ImportsResolve() != 0) return 1;
  if (Copy(words[1], words[2]) != 0) return 1;
  Say("lib_host: copied through bmpline.lib: ok\n");
  return 0;
}

/* The entry point lld-link looks for in a console program without a C
 * runtime. */
void mainCRTStartup(void);
void mainCRTStartup(void) { ExitProcess((unsigned int)Run()); }
