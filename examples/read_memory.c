/* Reading through your own file callbacks: a BMP file held in memory.
 *   read_memory FILE.bmp...
 * Each file is loaded into a buffer and read twice, once through five
 * callbacks over that buffer (IFF_OPEN_CUSTOMIO) and once by its path. The
 * descriptors and every line must be the same; the exit status is 1 if not.
 */
#include <bmpline.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The bytes of one file and a read position. */
typedef struct MemBuffer {
  unsigned char* data;
  uint32_t size;
  uint32_t pos;
} MemBuffer;

/* IFFOpen hands the address of the callback table to the open callback as
 * the name. With the table first in a larger struct, that address leads to
 * the rest of it. */
typedef struct MemFile {
  IFFFileIO io;
  MemBuffer* buffer;
} MemFile;

/* The other callbacks receive only the handle that open answered: here the
 * slot of a small table of buffers (at most four images are open at once). */
static MemBuffer* slots[4];

static int32_t IFF_CALL mem_open(const void* name, int32_t oflag,
                                 int32_t pmode) {
  const MemFile* file = (const MemFile*)name;
  int32_t h;
  (void)pmode;
  if (oflag != 0x8000) return -1; /* 0x8000 is reading; 0x8302 would create */
  for (h = 0; h < 4; h++) {
    if (slots[h] == NULL) {
      slots[h] = file->buffer;
      slots[h]->pos = 0;
      return h;
    }
  }
  return -1;
}

static int32_t IFF_CALL mem_close(int32_t h) {
  slots[h] = NULL;
  return 0;
}

/* Answers the bytes copied, 0 at the end of the data. */
static int32_t IFF_CALL mem_read(int32_t h, void* dst, uint32_t count) {
  MemBuffer* b = slots[h];
  uint32_t left = b->size - b->pos;
  if (count > left) count = left;
  memcpy(dst, b->data + b->pos, count);
  b->pos += count;
  return (int32_t)count;
}

static int32_t IFF_CALL mem_write(int32_t h, const void* src, uint32_t count) {
  (void)h;
  (void)src;
  (void)count;
  return -1; /* this buffer is only read */
}

/* origin 0 from the start, 1 from the current position, 2 from the end;
 * answers the new position, or -1 outside the data. */
static int32_t IFF_CALL mem_seek(int32_t h, int32_t offset, int32_t origin) {
  MemBuffer* b = slots[h];
  int64_t base = origin == 0 ? 0 : origin == 1 ? b->pos : b->size;
  int64_t to = base + offset;
  if (to < 0 || to > (int64_t)b->size) return -1;
  b->pos = (uint32_t)to;
  return (int32_t)to;
}

/* The whole file in a heap block, or NULL. */
static unsigned char* load(const char* path, uint32_t* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* data = NULL;
  long n;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) > 0 &&
      fseek(f, 0, SEEK_SET) == 0) {
    data = malloc((size_t)n);
    if (data != NULL && fread(data, 1, (size_t)n, f) != (size_t)n) {
      free(data);
      data = NULL;
    }
    *size = (uint32_t)n;
  }
  fclose(f);
  return data;
}

/* Reads the file by path and from memory; 0 when both give the same. */
static int check(const char* path) {
  MemBuffer buffer = {NULL, 0, 0};
  MemFile file = {{mem_open, mem_close, mem_read, mem_write, mem_seek}, NULL};
  IFFInfo by_path = {0}, in_memory = {0};
  int32_t hp, hm, err = IFF_OK, y;
  int16_t size = 0;
  unsigned char *lp = NULL, *lm = NULL;
  int same;

  buffer.data = load(path, &buffer.size);
  if (buffer.data == NULL) return fprintf(stderr, "cannot load %s\n", path), 1;
  file.buffer = &buffer;

  hp = IFFOpen(path, IFF_MODE_READ, &by_path);
  /* With IFF_OPEN_CUSTOMIO the name is the callback table. */
  hm = IFFOpen(&file, IFF_MODE_READ | IFF_OPEN_CUSTOMIO, &in_memory);
  if (hp < 0 || hm < 0) {
    fprintf(stderr, "%s: open by path: %s; through callbacks: %s\n", path,
            hp < 0 ? IFFErrorText(hp) : "opened",
            hm < 0 ? IFFErrorText(hm) : "opened");
    if (hp >= 0) IFFClose(hp);
    if (hm >= 0) IFFClose(hm);
    free(buffer.data);
    return 1;
  }
  same = memcmp(&by_path, &in_memory, sizeof by_path) == 0;
  IFFControl(hp, IFFC_LINESIZE, 0, 0, &size);
  lp = calloc((uint16_t)size + 1u, 1);
  lm = calloc((uint16_t)size + 1u, 1);
  if (lp == NULL || lm == NULL) err = IFF_ERR_NOMEM;
  for (y = 0; same && err == IFF_OK && y < by_path.height; y++) {
    err = IFFGetLine(hp, 1, lp);
    if (err == IFF_OK) err = IFFGetLine(hm, 1, lm);
    if (err == IFF_OK) same = memcmp(lp, lm, (uint16_t)size) == 0;
  }
  /* A seek back to the middle goes through the seek callback. */
  if (same && err == IFF_OK && by_path.height > 1) {
    err = IFFSeek(hp, by_path.height / 2);
    if (err == IFF_OK) err = IFFSeek(hm, by_path.height / 2);
    if (err == IFF_OK) err = IFFGetLine(hp, 1, lp);
    if (err == IFF_OK) err = IFFGetLine(hm, 1, lm);
    if (err == IFF_OK) same = memcmp(lp, lm, (uint16_t)size) == 0;
  }
  free(lp);
  free(lm);
  if (err == IFF_OK)
    err = IFFClose(hm);
  else
    IFFClose(hm);
  IFFClose(hp);
  free(buffer.data);
  if (err != IFF_OK)
    return fprintf(stderr, "%s: %s\n", path, IFFErrorText(err)), 1;
  if (!same) return fprintf(stderr, "%s: memory and path differ\n", path), 1;
  printf("%s: %ld x %ld, every line the same from memory\n", path,
         (long)by_path.width, (long)by_path.height);
  return 0;
}

int main(int argc, char** argv) {
  int i, failed = 0;
  if (argc < 2) return fprintf(stderr, "usage: read_memory FILE.bmp...\n"), 2;
  for (i = 1; i < argc; i++) failed |= check(argv[i]);
  return failed;
}
