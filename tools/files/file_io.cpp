// The tool's own file callbacks and its input files; see file_io.h.
#include "files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "files/paths.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tool {

namespace {

// The tool's files take extended handles (up to 1024 open); it needs two
// at once per file, and files may be done on several threads: slots are
// taken and given back under a lock, and read without one.
constexpr int kSlots = 2 * 1024;
// The index of an entry is the handle the library gets. Entries are atomic so that Slot can read
// them while another thread opens or closes a file.
std::atomic<ToolFile*> g_slots[kSlots] = {};
std::mutex g_slots_lock;

// lseek with 64-bit offsets on every platform.
int64_t Seek64(int fd, int64_t offset, int whence) {
#if defined(_WIN32)
  return _lseeki64(fd, offset, whence);
#else
  static_assert(sizeof(off_t) == 8, "file positions must be 64 bits");
  return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), whence));
#endif
}

// Null stands for a handle out of range or a slot that is free.
ToolFile* Slot(int32_t handle) {
  if (handle < 0 || handle >= kSlots) return nullptr;
  return g_slots[handle].load();
}

// Each opening starts at the first byte: the library reads a file's headers
// from there, and a file reopened after a failure starts afresh.
int32_t IFF_CALL ToolOpen(const void* name, int32_t, int32_t) {
  // The name is not a path but the address of the callback table inside a ToolFile. The cast back
  // works only while that table sits at the very start of ToolFile.
  auto* f = reinterpret_cast<ToolFile*>(
      static_cast<IFFFileIO64*>(const_cast<void*>(name)));
  if (f->fd >= 0 && ::lseek(f->fd, 0, SEEK_SET) < 0) {
    // A stream that cannot seek is written from where it stands.
    if (errno != ESPIPE) {
      f->saved_errno = errno;
      return -1;
    }
  }
  f->mem_pos = 0;
  std::lock_guard<std::mutex> lock(g_slots_lock);
  for (int32_t i = 0; i < kSlots; ++i) {
    // Takes the lowest free slot; the search and the store share one lock, so two threads cannot
    // claim the same one.
    if (g_slots[i].load() != nullptr) continue;
    g_slots[i] = f;
    return i;
  }
  return -1;
}

// The descriptor stays open: it belongs to the tool.
int32_t IFF_CALL ToolClose(int32_t handle) {
  std::lock_guard<std::mutex> lock(g_slots_lock);
  // A handle closed twice finds its slot empty and answers -1, unless the slot has been taken
  // again in between.
  if (Slot(handle) == nullptr) return -1;
  g_slots[handle] = nullptr;
  return 0;
}

// A negative fd means the input is held in memory. Both branches may answer fewer bytes than asked
// for, and 0 at the end.
int32_t IFF_CALL ToolRead(int32_t handle, void* buffer, uint32_t count) {
  ToolFile* f = Slot(handle);
  if (f == nullptr) return -1;
  // The answer is a signed 32-bit count, so a larger request is cut down to what it can express.
  if (count > INT32_MAX) count = INT32_MAX;
  if (f->fd < 0) {
    const size_t left = f->mem_size - f->mem_pos;
    const size_t n = count < left ? count : left;
    if (n > 0) std::memcpy(buffer, f->mem + f->mem_pos, n);
    f->mem_pos += n;
    return static_cast<int32_t>(n);
  }
  for (;;) {
    const auto n = ::read(f->fd, buffer, count);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    f->saved_errno = errno;
    return -1;
  }
}

// Keeps going until the whole block is out, so that only a real failure
// reaches the library, with its errno kept.
int32_t IFF_CALL ToolWrite(int32_t handle, const void* buffer, uint32_t count) {
  ToolFile* f = Slot(handle);
  // Memory inputs are read-only, so a file without a descriptor is refused here.
  if (f == nullptr || f->fd < 0 || count > INT32_MAX) return -1;
  const auto* p = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const auto n = ::write(f->fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing would loop forever; it is recorded as a full device. The count
    // returned then falls short of the request, which shows the failure.
    if (n <= 0) {
      f->saved_errno = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

int64_t IFF_CALL ToolSeek(int32_t handle, int64_t offset, int32_t origin) {
  ToolFile* f = Slot(handle);
  if (f == nullptr || origin < 0 || origin > 2) return -1;
  if (f->fd < 0) {
    const int64_t base = origin == 0   ? 0
                         : origin == 1 ? static_cast<int64_t>(f->mem_pos)
                                       : static_cast<int64_t>(f->mem_size);
    // base is never negative, so this subtraction cannot overflow, whereas adding first could.
    if (offset > INT64_MAX - base) return -1;
    const int64_t to = base + offset;
    if (to < 0) return -1;
    // A position past the end is allowed; reads there answer 0 bytes.
    f->mem_pos = to < static_cast<int64_t>(f->mem_size)
                     ? static_cast<size_t>(to)
                     : f->mem_size;
    return to;
  }
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  const int64_t r = Seek64(f->fd, offset, whence);
  if (r < 0) {
    f->saved_errno = errno;
    return -1;
  }
  return r;
}

}  // namespace

// Tries the library's own file access first, when there is a name and a mode for it, and falls
// back to the callbacks only on IFF_ERR_OPEN. Any other error is returned as it is. library_open
// records which way was taken, for BeforeCall and Reason.
int32_t ToolFile::Open(uint32_t mode, uint32_t own_mode, IFFInfo* info) {
  saved_errno = 0;
  library_open = false;
  if (own_mode != 0 && !library_name.empty()) {
    // Keeps the request, since a failed attempt may have changed info and the second one must
    // start from the same values.
    const IFFInfo asked = *info;
    errno = 0;
    const int32_t h = IFFOpen(library_name.c_str(), own_mode, info);
    if (h != -IFF_ERR_OPEN) {
      library_open = true;
      return h;
    }
    *info = asked;
  }
  return IFFOpen(name(), mode, info);
}

// When the library does its own file access, errno is the only trace of the cause; clearing it
// first keeps an older error from being reported.
void ToolFile::BeforeCall() const {
  if (library_open) errno = 0;
}

// Through the callbacks the cause is already in saved_errno. Otherwise errno counts only for the
// four file-access codes, and 0 means there is no system cause.
int ToolFile::Reason(int32_t code) {
  if (!library_open) return saved_errno;
  const bool system = code == IFF_ERR_OPEN || code == IFF_ERR_READ ||
                      code == IFF_ERR_WRITE || code == IFF_ERR_SEEK;
  if (!system) return 0;
  // The first cause is kept until the next Open, so later calls cannot replace it with an
  // unrelated errno.
  if (saved_errno == 0) saved_errno = errno;
  return saved_errno;
}

// Gives a path through which the open descriptor can be opened again, or "" when there is none,
// which makes Open use the callbacks. Device and inode are compared to make sure the path leads to
// the same file.
std::string ReopenName(int fd) {
#if defined(__linux__)
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "";
  std::string entry = "/proc/self/fd/" + std::to_string(fd);
  struct stat named {};
  if (::stat(entry.c_str(), &named) != 0 || named.st_dev != st.st_dev ||
      named.st_ino != st.st_ino) {
    return "";
  }
  return entry;
#else
  (void)fd;
  return "";
#endif
}

namespace {

// 64 << 20 is 67108864 bytes, or 64 MiB; Slurp keeps a stream in memory up to and including this
// size.
constexpr size_t kMemoryBudget = size_t{64} << 20;

std::atomic<uint64_t> g_max_input{kDefaultMaxInput};

// The regular files open as inputs, by device and inode.
std::mutex g_inputs_lock;
// One entry for each noted InputFile, so a file opened twice is listed twice and stays listed
// until both are gone.
std::vector<std::pair<uint64_t, uint64_t>> g_inputs;

}  // namespace

void SetMaxInput(uint64_t bytes) { g_max_input = bytes; }

namespace {
std::atomic<uint64_t> g_max_pixels{0};
}  // namespace

void SetMaxPixels(uint64_t pixels) { g_max_pixels = pixels; }
uint64_t MaxPixels() { return g_max_pixels; }

std::string PixelLimitProblem(uint64_t width, uint64_t height) {
  const uint64_t most = MaxPixels();
  // Dividing avoids a product that could overflow 64 bits. With a limit of 10 and a width of 3, 10
  // / 3 is 3: height 3 passes and height 4 is refused. A limit of 0 means none.
  if (most == 0 || width == 0 || height <= most / width) return std::string();
  return std::to_string(width) + " x " + std::to_string(height) +
         " pixels, more than --max-pixels " + std::to_string(most);
}
uint64_t MaxInput() { return g_max_input; }

bool IsInputFile(uint64_t dev, uint64_t ino) {
  std::lock_guard<std::mutex> lock(g_inputs_lock);
  for (const auto& k : g_inputs) {
    if (k.first == dev && k.second == ino) return true;
  }
  return false;
}

// Carries on after partial writes; on false, errno holds the cause, which Slurp puts in its
// message.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const auto w = ::write(fd, p, IoChunk(n));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that takes nothing without a reason is a full device.
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int UnnamedTemp() {
#if defined(_WIN32)
  std::FILE* t = std::tmpfile();
  if (t == nullptr) return -1;
  // fclose closes the stream's own descriptor, so a duplicate is taken first, and errno is saved
  // across the fclose.
  const int fd = ::dup(fileno(t));
  const int err = errno;
  std::fclose(t);
  errno = err;
  return fd;
#else
  // $TMPDIR first, as the shell's tools do; tmpfile() would take /tmp.
  const char* env = std::getenv("TMPDIR");
  const std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
  int fd = -1;
#if defined(O_TMPFILE)
  fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Only a file system without unnamed files goes on to a named one.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
  std::string name = dir + "/bmpline-XXXXXX";
  // mkstemp writes the final name over the X's, so it needs a buffer it may change.
  fd = ::mkstemp(&name[0]);
  if (fd < 0) return -1;
  (void)::unlink(name.c_str());
  return fd;
#endif
}

ToolFile::ToolFile() : io{ToolOpen, ToolClose, ToolRead, ToolWrite, ToolSeek} {}

// Reads all n bytes or answers false. With a descriptor it moves the file position, so code that
// reads on afterwards must seek first.
bool ReadAt(ToolFile* f, uint64_t offset, void* buffer, size_t n) {
  if (f->fd < 0) {
    // Testing offset first keeps the subtraction from wrapping: with 100 bytes held, offset 90 and
    // n 20, only 10 are left and the read is refused.
    if (offset > f->mem_size || f->mem_size - offset < n) return false;
    std::memcpy(buffer, f->mem + offset, n);
    return true;
  }
  if (offset > INT32_MAX ||
      ::lseek(f->fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return false;
  }
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    const auto got = ::read(f->fd, p, IoChunk(n));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// 0 can mean an empty file or a size that could not be found out.
uint64_t FileSize(const ToolFile* f) {
  if (f->fd < 0) return f->mem_size;
  struct stat st {};
  if (::fstat(f->fd, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::string SystemMessage(int err) { return std::strerror(err); }

std::string SizeText(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  int unit = -1;
  uint64_t v = bytes;
  // Moves up a unit only while nothing is lost: 3072 gives "3 KiB", but 1536 stays "1536 bytes".
  while (unit < 3 && v >= 1024 && v % 1024 == 0) {
    v /= 1024;
    ++unit;
  }
  return std::to_string(v) +
         (unit < 0 ? " bytes" : std::string(" ") + kUnits[unit]);
}

InputFile::~InputFile() {
  if (own_fd_ && file_.fd >= 0) ::close(file_.fd);
  if (noted_) {
    std::lock_guard<std::mutex> lock(g_inputs_lock);
    // Removes a single match, because another InputFile may still hold the same file.
    for (auto it = g_inputs.begin(); it != g_inputs.end(); ++it) {
      if (it->first == dev_ && it->second == ino_) {
        g_inputs.erase(it);
        break;
      }
    }
  }
}

// A regular file as input: outputs must not land on it.
void InputFile::Note(int fd) {
  struct stat st {};
  if (noted_ || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  dev_ = static_cast<uint64_t>(st.st_dev);
  ino_ = static_cast<uint64_t>(st.st_ino);
  noted_ = true;
  std::lock_guard<std::mutex> lock(g_inputs_lock);
  g_inputs.emplace_back(dev_, ino_);
}

// Always answers false, so callers can return it directly. An err of 0 means the system gave no
// reason.
bool InputFile::Refuse(const std::string& why, int err) {
  failure_ = why;
  failure_errno_ = err;
  std::fprintf(stderr, "bmpline: %s: %s\n",
               is_stdin() ? "standard input" : name_.c_str(), why.c_str());
  return false;
}

bool InputFile::Open(const std::string& path) {
  name_ = path;
  if (path == "-") {
#if defined(_WIN32)
    _setmode(0, O_BINARY);
#endif
    // Standard input redirected from a regular file is noted too, so IsInputFile knows it.
    Note(0);
    return Slurp(0);
  }
  const int fd = OpenPath(path, O_RDONLY | BMPLINE_O_BINARY);
  if (fd < 0) {
    // errno is copied at once, before later calls can change it.
    const int err = errno;
    // Windows refuses to open a directory with "Permission denied".
    std::error_code ec;
    if (err == EACCES && std::filesystem::is_directory(PathOf(path), ec)) {
      return Refuse("is a directory", EISDIR);
    }
    return Refuse(SystemMessage(err), err);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Refuse(SystemMessage(err), err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Refuse("is a directory", EISDIR);
  }
  if (S_ISREG(st.st_mode)) {
    if (st.st_size == 0) {
      ::close(fd);
      return Refuse("empty file", 0);
    }
    file_.fd = fd;
    file_.library_name = ReopenName(fd);
    own_fd_ = true;
    Note(fd);
    return true;
  }
  // A pipe, a terminal or a device: read once, then seek in the copy.
  const bool ok = Slurp(fd);
  ::close(fd);
  return ok;
}

// Reads a stream to its end into bytes_, moving to a temporary file once the memory budget is
// passed, so that the library can seek in the result. The caller keeps ownership of fd.
bool InputFile::Slurp(int fd) {
  const auto fail = [this](const std::string& why, int err = 0) {
    return Refuse(why, err);
  };
  const auto spill_failed = [&fail](int err) {
    return fail(
        "cannot keep the input in a temporary file: " + SystemMessage(err),
        err);
  };
  const uint64_t most = MaxInput();
  uint8_t chunk[65536];
  int spill = -1;
  uint64_t total = 0;
  for (;;) {
    const auto n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      if (spill >= 0) ::close(spill);
      return fail(SystemMessage(err), err);
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // Checked before the block is stored, so the limit also bounds what is kept; exactly the limit
    // is still accepted.
    if (total > most) {
      if (spill >= 0) ::close(spill);
      return fail("more than " + SizeText(most) +
                  ", the most the tool reads from a stream (--max-input)");
    }
    const auto size = static_cast<size_t>(n);
    if (spill < 0 && bytes_.size() + size > kMemoryBudget) {
      // Past the budget everything goes to a temporary file, which the
      // system removes when it is closed.
      spill = UnnamedTemp();
      if (spill < 0) return spill_failed(errno);
      if (!WriteAll(spill, bytes_.data(), bytes_.size())) {
        const int err = errno;
        ::close(spill);
        return spill_failed(err);
      }
      // Swapping with an empty vector gives the memory back, which clear() need not do.
      std::vector<uint8_t>().swap(bytes_);
    }
    if (spill < 0) {
      bytes_.insert(bytes_.end(), chunk, chunk + size);
    } else if (!WriteAll(spill, chunk, size)) {
      const int err = errno;
      ::close(spill);
      return spill_failed(err);
    }
  }
  if (total == 0) return fail("empty file");
  if (spill >= 0) {
    file_.fd = spill;
    own_fd_ = true;
  } else {
    // Set only once reading is over, because a growing vector may move its bytes; bytes_ must not
    // change after this.
    file_.mem = bytes_.data();
    file_.mem_size = bytes_.size();
  }
  return true;
}

// Answers a stream that the caller must close, or null after a message. A descriptor is duplicated
// so that closing the stream leaves file_.fd open, but the two share one file position. Bytes in
// memory are copied to a temporary file.
std::FILE* InputFile::Stdio() {
  std::FILE* f = nullptr;
  if (file_.fd >= 0) {
    const int fd = ::dup(file_.fd);
    if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) >= 0) f = ::fdopen(fd, "rb");
    if (f == nullptr && fd >= 0) ::close(fd);
  } else {
    f = std::tmpfile();
    if (f != nullptr &&
        (std::fwrite(bytes_.data(), 1, bytes_.size(), f) != bytes_.size() ||
         std::fseek(f, 0, SEEK_SET) != 0)) {
      std::fclose(f);
      f = nullptr;
    }
  }
  if (f == nullptr) {
    std::fprintf(stderr, "bmpline: %s: %s\n", name_.c_str(),
                 SystemMessage(errno).c_str());
  }
  return f;
}

}  // namespace tool
