/*
 * bmpline: read and write BMP raster images one line at a time.
 *
 * The whole interface is six functions. A host opens an image (by path, or
 * through a table of file callbacks it supplies), learns its size, type and
 * depth from a descriptor that the library fills in, and pulls lines from
 * the file; or it creates a new file and pushes lines into it. Lines travel
 * in the order in which the file stores them (for BMP, usually the bottom
 * row first); the library never turns an image over.
 *
 * At most four images are open at once, handles 0 to 3; opens with
 * IFF_OPEN_EXTENDED have 1024 handles of their own, 4 to 1027, so a host that
 * counts on four sees exactly four. Any handle may be used from any
 * thread, one call at a time per handle; calls on different handles may run
 * at the same time.
 *
 * Plain C (C89 and later); usable from C and C++. Every field has a fixed
 * width.
 */
#ifndef BMPLINE_H
#define BMPLINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The six entry points and the five callback types use the C calling
 * convention on every platform, so no compiler option changes the ABI. */
#if defined(_WIN32) && !defined(_WIN64)
#define IFF_CALL __cdecl
#else
#define IFF_CALL
#endif

/* On ELF and Mach-O the six entry points are the only visible symbols. On
 * Windows the module-definition file is the export list (with ordinals). */
#if defined(_WIN32)
#define IFF_API
#elif defined(__GNUC__)
#define IFF_API __attribute__((visibility("default")))
#else
#define IFF_API
#endif

/* The header's own helpers are static inline functions. C89 has no inline
 * keyword: there the compiler's own spelling is used, or plain static
 * functions where it has none. */
#if defined(__cplusplus) || \
    (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define IFF_INLINE inline
#elif defined(__GNUC__) || defined(_MSC_VER)
#define IFF_INLINE __inline
#else
#define IFF_INLINE
#endif

/* ---- Version of this interface. ---- */
#define BMPLINE_VERSION_MAJOR 0
#define BMPLINE_VERSION_MINOR 1
#define BMPLINE_VERSION_PATCH 0
#define BMPLINE_VERSION_STRING "0.1.0"

/* ---- Error codes. Every call answers one; IFFOpen answers it negated. ---- */
#define IFF_OK 0
#define IFF_ERR_NOHANDLE 1    /* all handle slots of the open's kind in use */
#define IFF_ERR_BADARG 2      /* no such handle, or an argument out of range */
#define IFF_ERR_UNSUPPORTED 3 /* type, depth, compression, mode or request */
#define IFF_ERR_BADREQUEST 4  /* the handle or image does not allow this */
#define IFF_ERR_NOMEM 5       /* a heap allocation failed */
#define IFF_ERR_BADDATA 6     /* run-length data that does not decode */
#define IFF_ERR_NOTBMP 7      /* unrecognised signature or header size */
#define IFF_ERR_OPEN 8        /* the open callback failed */
#define IFF_ERR_CLOSE 9       /* the close callback failed */
#define IFF_ERR_READ 10       /* the file ended early or a read failed */
#define IFF_ERR_WRITE 11      /* a write stored fewer bytes than asked */
#define IFF_ERR_SEEK 12       /* a seek failed */
#define IFF_ERR_TOOWIDE 15    /* a line is longer than the mode allows */
                              /* (extended: 2^31 - 1 stored or delivered) */

/* The magnitude of an error code, so that IFFOpen's negated answers name the
 * same error; -1 for a value that has no magnitude in 32 bits (INT32_MIN).
 * The bound is spelled out: C++ before 2011 may leave INT32_MAX undefined. */
static IFF_INLINE int32_t IFFErrorMagnitude_(int32_t code) {
  if (code >= 0) return code;
  if (code < -2147483647) return -1;
  return -code;
}

/* The constant's name of an error code ("IFF_ERR_NOTBMP"), taken with either
 * sign; "IFF_ERR_UNKNOWN" (no code of the library) for any other value. The
 * text is static: never free it. No export: the header alone holds it. */
static IFF_INLINE const char* IFFErrorName(int32_t code) {
  switch (IFFErrorMagnitude_(code)) {
    case IFF_OK:
      return "IFF_OK";
    case IFF_ERR_NOHANDLE:
      return "IFF_ERR_NOHANDLE";
    case IFF_ERR_BADARG:
      return "IFF_ERR_BADARG";
    case IFF_ERR_UNSUPPORTED:
      return "IFF_ERR_UNSUPPORTED";
    case IFF_ERR_BADREQUEST:
      return "IFF_ERR_BADREQUEST";
    case IFF_ERR_NOMEM:
      return "IFF_ERR_NOMEM";
    case IFF_ERR_BADDATA:
      return "IFF_ERR_BADDATA";
    case IFF_ERR_NOTBMP:
      return "IFF_ERR_NOTBMP";
    case IFF_ERR_OPEN:
      return "IFF_ERR_OPEN";
    case IFF_ERR_CLOSE:
      return "IFF_ERR_CLOSE";
    case IFF_ERR_READ:
      return "IFF_ERR_READ";
    case IFF_ERR_WRITE:
      return "IFF_ERR_WRITE";
    case IFF_ERR_SEEK:
      return "IFF_ERR_SEEK";
    case IFF_ERR_TOOWIDE:
      return "IFF_ERR_TOOWIDE";
    default:
      return "IFF_ERR_UNKNOWN";
  }
}

/* One line of plain English for an error code, taken with either sign;
 * "unknown error code" for any other value. The text is static. */
static IFF_INLINE const char* IFFErrorText(int32_t code) {
  switch (IFFErrorMagnitude_(code)) {
    case IFF_OK:
      return "success";
    case IFF_ERR_NOHANDLE:
      return "all image handles are in use";
    case IFF_ERR_BADARG:
      return "an argument is out of range";
    case IFF_ERR_UNSUPPORTED:
      return "type, depth, compression or request not supported";
    case IFF_ERR_BADREQUEST:
      return "request not allowed for this image";
    case IFF_ERR_NOMEM:
      return "out of memory";
    case IFF_ERR_BADDATA:
      return "run-length data that does not decode";
    case IFF_ERR_NOTBMP:
      return "not a BMP file (unrecognised signature or header size)";
    case IFF_ERR_OPEN:
      return "the file cannot be opened or created";
    case IFF_ERR_CLOSE:
      return "closing the file failed";
    case IFF_ERR_READ:
      return "the file ended early or a read failed";
    case IFF_ERR_WRITE:
      return "a write stored fewer bytes than asked";
    case IFF_ERR_SEEK:
      return "a seek failed";
    case IFF_ERR_TOOWIDE:
      return "a line would be longer than the mode allows (32767 bytes "
             "stored; 2^31 - 1 in the extended mode)";
    default:
      return "unknown error code";
  }
}

/* ---- Image types (IFFInfo.type). ---- */
#define IFF_TYPE_BILEVEL 0
#define IFF_TYPE_GRAY 1
#define IFF_TYPE_PALETTE 2
#define IFF_TYPE_RGB 3

/* ---- Sample layouts: how one line looks in the caller's buffer. ---- */
#define IFF_LAYOUT_PACKED 0   /* pixels packed as the file stores them */
#define IFF_LAYOUT_INDEX 1    /* one unit per pixel, the stored value */
#define IFF_LAYOUT_HIGHBITS 2 /* one unit per pixel, value in the high bits */
#define IFF_LAYOUT_SCALED 3   /* one unit per pixel, scaled to full range */
#define IFF_LAYOUT_INVERT 0x1000 /* add to a layout: inverted polarity */

/* ---- File variants (IFFC_BMPFORMAT). ---- */
#define BMPFMT_WIN3 16     /* Windows 3.x, 40-byte info header */
#define BMPFMT_OS2V1 32    /* OS/2 1.x, 12-byte core header */
#define BMPFMT_OS2V2 64    /* OS/2 2.x, 64-byte info header */
#define BMPFMT_OS2ARRAY 65 /* OS/2 bitmap array */

/* ---- Stored compression values. ---- */
#ifndef BI_RGB
#define BI_RGB 0
#endif
#ifndef BI_RLE8
#define BI_RLE8 1
#endif
#ifndef BI_RLE4
#define BI_RLE4 2
#endif

/* ---- IFFOpen mode word. ---- */
#define IFF_MODE_READ 0
#define IFF_MODE_CREATE 1
/* Reads like IFF_MODE_READ, but IFFC_PALETTE and IFFC_RESOLUTION take a
 * table or a resolution in instead of handing it out. Only the handle's
 * copy in memory changes: the file is never written and the lines read are
 * the same. */
#define IFF_MODE_READ_PALETTE 3
#define IFF_OPEN_CUSTOMIO 0x80 /* name points to an IFFFileIO table */
/* With IFF_OPEN_CUSTOMIO: name points to an IFFFileIO64 table, whose seek
 * takes and answers 64-bit positions. Honoured whenever 0x80 is set, with
 * or without IFF_OPEN_EXTENDED: the one high bit that is never ignored,
 * since reading a 64-bit table as a 32-bit one would call its seek wrongly.
 * With the 32-bit table a seek whose target or answer would pass 2^31 - 1
 * answers IFF_ERR_SEEK (recorded); no position is ever cut to 32 bits. */
#define IFF_OPEN_CUSTOMIO64 0x40000
/* In every access mode: the handle comes from 1024 slots of its own (4 to
 * 1027); widths, heights and lines (stored or delivered) go up to 2^31 - 1
 * (OS/2 1.x headers stay 16-bit); the line buffer is allocated at the first
 * line request; the system's files are sought with 64-bit positions.
 * Reading: also open the BMP files of later writers (108- and 124-byte
 * headers and the other Windows and OS/2 header sizes, bit-field pixels,
 * OS/2 RLE24, bare OS/2 icons and pointers), and clip RLE4 literals that
 * pass the end of a line. Creating: also accept IFF_TYPE_RGB with
 * bitsPerSample 16 or 32 (bits per pixel, uncompressed, Windows variant
 * only), whose lines are the stored pixels and whose channel masks
 * IFFC_BITMASKS sets before the first line (on a read handle it reports
 * them); an alpha mask gives the
 * 124-byte sRGB header. Without it every answer is the classic one. */
#define IFF_OPEN_EXTENDED 0x20000

/* ---- IFFControl codes. ---- */
#define IFFC_LINESIZE 1     /* out int16: bytes of one caller line, to 65535 */
#define IFFC_PALETTE 2      /* in/out: table of red, green, blue triples */
#define IFFC_LAYOUT 3       /* value: new sample layout */
#define IFFC_RESOLUTION 7   /* value bit 0 x, bit 1 y; int32 slots, dpi */
#define IFFC_IMAGECOUNT 10  /* out int16: images in the file */
#define IFFC_SELECTIMAGE 11 /* value 0 tested, 1 untested; index: image */
#define IFFC_BMPFORMAT 0x4401   /* out int16 / value: file variant */
#define IFFC_ORIENTATION 0x4402 /* out int16: 1 when stored top-down */
#define IFFC_BITMASKS 0x4403    /* uint32[4] red, green, blue, alpha */
#define IFFC_LINESIZE32 0x4404  /* out int32: bytes of one caller line */
#define IFFC_QUERYSIZE 0x8000   /* with IFFC_PALETTE: out int16 table bytes */

/* The caller's image descriptor: seven 32-bit words. On reading the library
 * fills it (and refills it when another image of an array is selected, so it
 * must outlive the handle); on creating the library reads it. userData is
 * never touched. */
typedef struct IFFInfo {
  uint32_t userData;
  int32_t width;  /* pixels per line, 0 to 65535 (extended: to 2^31 - 1) */
  int32_t height; /* number of stored lines, as width */
  uint32_t type;  /* IFF_TYPE_* */
  uint32_t bitsPerSample; /* bits per pixel; 8 for 24-bit RGB */
  uint32_t compression;   /* 0 none; 2 run-length (1 or 2 on creation) */
  uint32_t filled;        /* 1 once filled (reading) or accepted (creating) */
} IFFInfo;

/* File callbacks. open answers a handle (negative on failure) and receives
 * the name given to IFFOpen unchanged: with IFF_OPEN_CUSTOMIO that is the
 * address of the caller's IFFFileIO table, so a table embedded in a larger
 * struct can carry the caller's context. oflag is 0x8000 to read and 0x8302
 * to create (the Windows runtime's _open values); pmode is 0x1B6.
 * read answers bytes read, 0 at end of file, negative on error. write answers
 * bytes written. seek (origin 0 start, 1 current, 2 end) answers the new
 * position from the start, negative on failure. close answers 0 on success. */
typedef int32_t(IFF_CALL* IFFOpenProc)(const void* name, int32_t oflag,
                                       int32_t pmode);
typedef int32_t(IFF_CALL* IFFCloseProc)(int32_t handle);
typedef int32_t(IFF_CALL* IFFReadProc)(int32_t handle, void* buffer,
                                       uint32_t count);
typedef int32_t(IFF_CALL* IFFWriteProc)(int32_t handle, const void* buffer,
                                        uint32_t count);
typedef int32_t(IFF_CALL* IFFSeekProc)(int32_t handle, int32_t offset,
                                       int32_t origin);

/* The table is copied at IFFOpen; changing it afterwards has no effect. */
typedef struct IFFFileIO {
  IFFOpenProc open;
  IFFCloseProc close;
  IFFReadProc read;
  IFFWriteProc write;
  IFFSeekProc seek;
} IFFFileIO;

/* The same four callbacks with a seek of 64-bit positions, for files past
 * 2 GiB: offset and answer are int64_t, the answer negative on failure.
 * Given with IFF_OPEN_CUSTOMIO | IFF_OPEN_CUSTOMIO64; copied at IFFOpen. */
typedef int64_t(IFF_CALL* IFFSeek64Proc)(int32_t handle, int64_t offset,
                                         int32_t origin);

typedef struct IFFFileIO64 {
  IFFOpenProc open;
  IFFCloseProc close;
  IFFReadProc read;
  IFFWriteProc write;
  IFFSeek64Proc seek;
} IFFFileIO64;

/* Layout pinned for C89/C99 and C++ compilers alike. */
typedef char IFFInfoSizeCheck[(sizeof(IFFInfo) == 28) ? 1 : -1];
typedef char
    IFFFileIOSizeCheck[(sizeof(IFFFileIO) == 5 * sizeof(IFFOpenProc)) ? 1 : -1];
typedef char
    IFFFileIO64SizeCheck[(sizeof(IFFFileIO64) == 5 * sizeof(IFFOpenProc)) ? 1
                                                                          : -1];

/* Opens an image. mode: IFF_MODE_READ, IFF_MODE_READ_PALETTE or
 * IFF_MODE_CREATE, plus IFF_OPEN_CUSTOMIO to use the callback table at name
 * instead of the system's files. info is required in every mode; zero it
 * first (IFFInfo info = {0};): creating takes width, height, type,
 * bitsPerSample and compression from it, and reading leaves userData as it
 * was.
 * Answers the handle (0 to 3; 4 to 1027 with IFF_OPEN_EXTENDED), or a
 * negated IFF_ERR_* code; a failed open
 * closes the file and releases everything it took. */
IFF_API int32_t IFF_CALL IFFOpen(const void* name, uint32_t mode,
                                 IFFInfo* info);

/* Completes a created file (unless an error was recorded for the handle),
 * releases everything and closes the file. Answers the handle's recorded
 * error, IFF_ERR_WRITE when completion failed, IFF_ERR_CLOSE when the close
 * callback failed. */
IFF_API int32_t IFF_CALL IFFClose(int32_t handle);

/* Reads the next count lines into buffer, each IFFC_LINESIZE bytes; a null
 * buffer skips them. */
IFF_API int32_t IFF_CALL IFFGetLine(int32_t handle, uint32_t count,
                                    void* buffer);

/* Appends count lines of IFFC_LINESIZE bytes each to a created file. The
 * first call writes the headers and palette. */
IFF_API int32_t IFF_CALL IFFPutLine(int32_t handle, uint32_t count,
                                    const void* buffer);

/* Makes line (counted in stored order from 0) the next one IFFGetLine
 * delivers. */
IFF_API int32_t IFF_CALL IFFSeek(int32_t handle, int32_t line);

/* Queries or changes a property of an open handle; see the IFFC_* codes. */
IFF_API int32_t IFF_CALL IFFControl(int32_t handle, uint32_t code,
                                    int16_t value, int32_t index, void* data);

#ifdef __cplusplus
}
#endif

#endif /* BMPLINE_H */
