// Plain replay driver: runs the fuzz target once on every file given, or on
// every file of every folder given (sorted, hidden files skipped). Builds
// with any compiler, so the committed corpus and the regression files run as
// ordinary tests. Uses only C and POSIX calls, so it also runs under
// MemorySanitizer without an instrumented C++ library.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool RunFile(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return false;
  }
  size_t cap = 1 << 16, size = 0;
  auto* data = static_cast<uint8_t*>(std::malloc(cap));
  for (;;) {
    if (size == cap) {
      cap *= 2;
      data = static_cast<uint8_t*>(std::realloc(data, cap));
    }
    const size_t got = std::fread(data + size, 1, cap - size, f);
    if (got == 0) break;
    size += got;
  }
  std::fclose(f);
  // An exact-size copy, so a read past the input is seen by the sanitizers.
  auto* exact = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (size != 0) std::memcpy(exact, data, size);
  std::free(data);
  LLVMFuzzerTestOneInput(exact, size);
  std::free(exact);
  return true;
}

int CompareNames(const void* a, const void* b) {
  return std::strcmp(*static_cast<char* const*>(a),
                     *static_cast<char* const*>(b));
}

// Runs every regular file of a folder in name order; answers how many.
long RunFolder(const char* dir, bool* ok) {
  DIR* d = opendir(dir);
  if (d == nullptr) {
    std::fprintf(stderr, "cannot read folder %s\n", dir);
    *ok = false;
    return 0;
  }
  size_t n = 0, cap = 64;
  auto** names = static_cast<char**>(std::malloc(cap * sizeof(char*)));
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (n == cap) {
      cap *= 2;
      names = static_cast<char**>(std::realloc(names, cap * sizeof(char*)));
    }
    names[n++] = strdup(e->d_name);
  }
  closedir(d);
  std::qsort(names, n, sizeof(char*), CompareNames);
  long count = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t len = std::strlen(dir) + std::strlen(names[i]) + 2;
    auto* path = static_cast<char*>(std::malloc(len));
    std::snprintf(path, len, "%s/%s", dir, names[i]);
    struct stat st;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
      if (RunFile(path))
        ++count;
      else
        *ok = false;
    }
    std::free(path);
    std::free(names[i]);
  }
  std::free(names);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  bool ok = true;
  long count = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      std::fprintf(stderr, "no such file or folder: %s\n", argv[i]);
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      count += RunFolder(argv[i], &ok);
    } else if (RunFile(argv[i])) {
      ++count;
    } else {
      ok = false;
    }
  }
  std::printf("replayed %ld inputs\n", count);
  if (count == 0) {
    std::fprintf(stderr, "nothing to replay\n");
    return 1;
  }
  return ok ? 0 : 1;
}
