// Output files of the tool; see output_file.h.
#include "files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include "files/file_io.h"
#include "files/messages.h"
#include "files/paths.h"

namespace tool {

namespace fs = std::filesystem;

namespace {

// ---- Temporary files known to the signal handler ----

// Fixed slots, so that the handler only reads memory that is never moved:
// a name is complete before its flag is set. A slot holds the directory's
// descriptor and the name in it (on Windows the whole path and -1).
constexpr int kTempSlots = 16;
constexpr size_t kTempPath = 4096;
char g_temp_path[kTempSlots][kTempPath];
int g_temp_folder[kTempSlots];
#if defined(_WIN32)
wchar_t g_temp_wide[kTempSlots][kTempPath];  // the path for _wunlink
#endif
// Lock-free, so that the handler may read them.
std::atomic<int> g_temp_used[kTempSlots];

// Copies in place under way, and a signal that came during one: it takes
// effect when the last copy is over, so that no catchable signal stops a
// file half rewritten.
std::atomic<int> g_copies{0};
std::atomic<int> g_deferred_signal{0};

// Taken under a lock, since files may be written on several threads; the
// handler reads the slots without one.
std::mutex g_temp_lock;

int RegisterTemp(int folder, const std::string& name) {
  if (name.size() >= kTempPath) return -1;
  std::lock_guard<std::mutex> lock(g_temp_lock);
  for (int i = 0; i < kTempSlots; ++i) {
    if (g_temp_used[i].load() != 0) continue;
    std::memcpy(g_temp_path[i], name.c_str(), name.size() + 1);
#if defined(_WIN32)
    const std::wstring wide = Widen(name);
    if (wide.size() >= kTempPath) return -1;
    std::memcpy(g_temp_wide[i], wide.c_str(),
                (wide.size() + 1) * sizeof(wchar_t));
#endif
    g_temp_folder[i] = folder;
    g_temp_used[i].store(1);
    return i;
  }
  return -1;
}

void UnregisterTemp(int slot) {
  if (slot >= 0) g_temp_used[slot].store(0);
}

// The temporary file of slot i, from the signal handler: only calls that
// are safe there.
void RemoveSlot(int i) {
#if defined(_WIN32)
  (void)::_wunlink(g_temp_wide[i]);
#else
  if (g_temp_folder[i] >= 0) {
    (void)::unlinkat(g_temp_folder[i], g_temp_path[i], 0);
  } else {
    (void)::unlink(g_temp_path[i]);
  }
#endif
}

[[noreturn]] void EndWithSignal(int sig) {
  for (int i = 0; i < kTempSlots; ++i) {
    if (g_temp_used[i].load() != 0) RemoveSlot(i);
  }
  // The usual ending for the signal: the default action, raised again.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  std::_Exit(128 + sig);
}

extern "C" void OnFatalSignal(int sig) {
  if (g_copies.load() > 0) {
    g_deferred_signal.store(sig);
    return;
  }
  EndWithSignal(sig);
}

#if !defined(_WIN32)
void BeginCopy() { ++g_copies; }

void EndCopy() {
  if (--g_copies == 0) {
    const int sig = g_deferred_signal.exchange(0);
    if (sig != 0) EndWithSignal(sig);
  }
}
#endif

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#if !defined(_WIN32)
// The descriptor number behind /dev/stdout, /dev/stderr, /dev/fd/N and
// /proc/self/fd/N, or -1. Such a name may lead to a pipe or a socket, which
// has no path of its own ("pipe:[N]").
int DescriptorName(const std::string& name) {
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) != 0 || name.size() == n) continue;
    int fd = 0;
    for (size_t i = n; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9' || fd > 100000) return -1;
      fd = fd * 10 + (name[i] - '0');
    }
    return fd;
  }
  return -1;
}
#endif

}  // namespace

void InstallSignalCleanup() {
  std::signal(SIGINT, OnFatalSignal);
  std::signal(SIGTERM, OnFatalSignal);
#if !defined(_WIN32)
  std::signal(SIGHUP, OnFatalSignal);
  std::signal(SIGPIPE, OnFatalSignal);
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool OutputFile::Fail(const std::string& why) {
  tool::Fail(name_, why);
  return false;
}

// Decides how to write the target: devices, pipes and sockets straight
// through; otherwise symbolic links are followed to the final target.
bool OutputFile::Resolve() {
  target_ = name_;
#if !defined(_WIN32)
  {
    struct stat st {};
    if (::stat(name_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
      how_ = How::kStraight;
      exists_ = true;
      return OpenStraight();
    }
  }
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(target_.c_str(), &st) != 0) {
      if (errno != ENOENT) return Fail(SystemMessage(errno));
      exists_ = false;  // a new file, or the target of a dangling link
      how_ = How::kReplace;
      return true;
    }
    if (S_ISLNK(st.st_mode)) {
      if (hops >= 40) return Fail(SystemMessage(ELOOP));
      std::vector<char> buf(static_cast<size_t>(st.st_size) + 256);
      const auto n = ::readlink(target_.c_str(), buf.data(), buf.size());
      if (n < 0) return Fail(SystemMessage(errno));
      std::string to(buf.data(), static_cast<size_t>(n));
      if (to.empty() || to[0] != '/') to = Folder(target_) + "/" + to;
      target_ = to;
      continue;
    }
    exists_ = true;
    if (S_ISDIR(st.st_mode)) return Fail("is a directory");
    if (!S_ISREG(st.st_mode)) {
      how_ = How::kStraight;
      return OpenStraight();
    }
    how_ = st.st_nlink > 1 ? How::kInPlace : How::kReplace;
    mode_ = static_cast<uint32_t>(st.st_mode & 07777);
    uid_ = static_cast<uint32_t>(st.st_uid);
    gid_ = static_cast<uint32_t>(st.st_gid);
    dev_ = static_cast<uint64_t>(st.st_dev);
    ino_ = static_cast<uint64_t>(st.st_ino);
    if (IsInputFile(dev_, ino_)) return Fail("is the same file as the input");
    return true;
  }
#else
  std::error_code ec;
  const fs::file_status st = fs::status(PathOf(target_), ec);
  exists_ = fs::exists(st);
  if (fs::is_directory(st)) return Fail("is a directory");
  if (!exists_ || fs::is_regular_file(st)) {
    how_ = How::kReplace;
    return true;
  }
  how_ = How::kStraight;
  return OpenStraight();
#endif
}

// A device, a pipe or a socket, by its name or by the descriptor it names.
bool OutputFile::OpenStraight() {
#if !defined(_WIN32)
  const int number = DescriptorName(name_);
  struct stat st {};
  if (number >= 0 && ::fstat(number, &st) == 0 && !S_ISREG(st.st_mode)) {
    target_fd_ = ::dup(number);
    if (target_fd_ < 0) return Fail(SystemMessage(errno));
    return true;
  }
  target_fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
#else
  target_fd_ = OpenPath(target_, O_WRONLY | BMPLINE_O_BINARY);
#endif
  if (target_fd_ < 0) return Fail(SystemMessage(errno));
  return true;
}

// The directory that receives the temporary file, held open so that the
// file is found there whatever happens to the directory's name.
bool OutputFile::OpenFolder() {
  folder_ = Folder(target_);
  base_ = BaseName(target_);
  if (base_.empty() || base_ == "." || base_ == "..") {
    return Fail("is a directory");
  }
#if !defined(_WIN32)
  folder_fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ < 0) {
    tool::Fail(folder_, SystemMessage(errno));
    return false;
  }
#endif
  return true;
}

// A file with several links: its descriptor, opened once, without following
// a link, and checked to be the file examined.
bool OutputFile::OpenInPlace() {
#if !defined(_WIN32)
  target_fd_ = ::openat(folder_fd_, base_.c_str(),
                        O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                            O_CLOEXEC | BMPLINE_O_BINARY);
  if (target_fd_ < 0) return Fail(SystemMessage(errno));
  struct stat st {};
  if (::fstat(target_fd_, &st) != 0) return Fail(SystemMessage(errno));
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_dev) != dev_ ||
      static_cast<uint64_t>(st.st_ino) != ino_) {
    return Fail("changed while it was being opened; left alone");
  }
#endif
  return true;
}

// A new file beside the target, under a name no other file has, with the
// target's permission bits from the start (a new target: those the umask
// leaves).
bool OutputFile::MakeTemp() {
  const auto mode = static_cast<mode_t>(exists_ ? (mode_ & 0777) : 0666);
  std::random_device rd;
  std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp",
                  static_cast<unsigned long long>(gen()));
    const std::string name = base_ + suffix;
#if !defined(_WIN32)
    // Known to the signal handler before it exists, so that no moment
    // leaves it behind.
    slot_ = RegisterTemp(folder_fd_, name);
    const int fd =
        ::openat(folder_fd_, name.c_str(),
                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
#else
    const std::string path = folder_ + "/" + name;
    slot_ = RegisterTemp(-1, path);
    const int fd =
        OpenPath(path, O_RDWR | O_CREAT | O_EXCL | BMPLINE_O_BINARY, mode);
#endif
    if (fd >= 0) {
      temp_ = name;
      fd_ = fd;
      return true;
    }
    const int err = errno;
    UnregisterTemp(slot_);
    slot_ = -1;
    if (err == EEXIST) continue;
    if (how_ == How::kInPlace) {
      // The result is copied into the file in the end: where the directory
      // takes no new file, an unnamed one elsewhere holds it meanwhile.
      fd_ = UnnamedTemp();
      if (fd_ >= 0) return true;
    }
    if (err == EACCES || err == EPERM || err == EROFS) {
      // The directory refuses, not the file.
      tool::Fail(folder_,
                 "the directory takes no new file (" + base_ +
                     " is made there, then renamed): " + SystemMessage(err));
      return false;
    }
    return Fail(SystemMessage(err));
  }
  return Fail("cannot find a free temporary name next to it");
}

// The owner and extended attributes of the file being replaced; an owner
// or attribute the system refuses is left as the new file has it.
void OutputFile::CarryOver() {
#if !defined(_WIN32)
  if (!exists_ || how_ != How::kReplace) return;
  if (::fchown(fd_, static_cast<uid_t>(uid_), static_cast<gid_t>(gid_)) != 0) {
    (void)::fchown(fd_, static_cast<uid_t>(-1), static_cast<gid_t>(gid_));
  }
  // After the owner: a change of owner clears the set-id bits.
  (void)::fchmod(fd_, static_cast<mode_t>(mode_));
  const int from =
      ::openat(folder_fd_, base_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0) return;
  const auto size = ::flistxattr(from, nullptr, 0);
  if (size > 0) {
    std::vector<char> names(static_cast<size_t>(size));
    const auto got = ::flistxattr(from, names.data(), names.size());
    for (ssize_t i = 0; got > 0 && i < got;) {
      const char* key = names.data() + i;
      i += static_cast<ssize_t>(std::strlen(key)) + 1;
      const auto len = ::fgetxattr(from, key, nullptr, 0);
      if (len < 0) continue;
      std::vector<char> value(static_cast<size_t>(len) + 1);
      const auto vlen = ::fgetxattr(from, key, value.data(), value.size());
      // POSIX ACLs are the attribute system.posix_acl_access; they go over
      // like the others.
      if (vlen >= 0) {
        (void)::fsetxattr(fd_, key, value.data(), static_cast<size_t>(vlen), 0);
      }
    }
  }
  ::close(from);
#endif
}

bool OutputFile::Begin(const std::string& name, bool needs_seek) {
  Drop();
  name_ = name == "-" ? std::string("standard output") : name;
  needs_seek_ = needs_seek;
  is_stdout_ = name == "-";
  exists_ = false;
  if (is_stdout_) {
#if defined(_WIN32)
    _setmode(1, O_BINARY);
#else
    struct stat st {};
    if (::fstat(1, &st) == 0 && S_ISREG(st.st_mode) &&
        IsInputFile(static_cast<uint64_t>(st.st_dev),
                    static_cast<uint64_t>(st.st_ino))) {
      return Fail("is the input file; the result must go elsewhere");
    }
#endif
    target_fd_ = 1;
    how_ = How::kStraight;
  } else if (!Resolve()) {
    return false;
  }
  if (how_ == How::kStraight) {
    if (needs_seek) {
      // The writer seeks back to complete the headers, which a pipe, a
      // device or a stream opened for appending cannot take: an unnamed
      // temporary file takes the bytes first.
      fd_ = UnnamedTemp();
      if (fd_ < 0) {
        return Fail("cannot make a temporary file: " + SystemMessage(errno));
      }
      how_ = How::kCopyOut;
    } else {
      fd_ = target_fd_;
    }
  } else {
    if (!OpenFolder()) return false;
    if (how_ == How::kInPlace && !OpenInPlace()) return false;
    if (!MakeTemp()) return false;
    CarryOver();
  }
  file_.fd = fd_;
  file_.saved_errno = 0;
  file_.library_name = ReopenName(fd_);
  return true;
}

std::FILE* OutputFile::Stdio() {
  const int fd = ::dup(fd_);
  std::FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    Fail(SystemMessage(errno));
    if (fd >= 0) ::close(fd);
  }
  return f;
}

// Copies the whole temporary file into `to` from its start.
bool OutputFile::CopyInto(int to) {
  if (::lseek(fd_, 0, SEEK_SET) < 0) return false;
  uint8_t buf[65536];
  for (;;) {
    const auto n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(to, buf, static_cast<size_t>(n))) return false;
  }
}

// The complete result into the file with several links, over its old
// content from the first byte, the file cut to the new size last; before
// that, the checks that the name still leads to the file opened and that
// its file system takes the new content.
bool OutputFile::CopyInPlace() {
#if !defined(_WIN32)
  struct stat made {};
  struct stat held {};
  struct stat named {};
  if (::fstat(fd_, &made) != 0 || ::fstat(target_fd_, &held) != 0) {
    return Fail(SystemMessage(errno));
  }
  if (::fstatat(folder_fd_, base_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    return Fail(
        "was replaced while the tool ran (its name now leads elsewhere); "
        "nothing written");
  }
  const auto size = static_cast<uint64_t>(made.st_size);
  const auto have = static_cast<uint64_t>(held.st_blocks) * 512;
  struct statvfs fsys {};
  if (size > have && ::fstatvfs(target_fd_, &fsys) == 0) {
    const uint64_t unit = fsys.f_frsize != 0 ? fsys.f_frsize : fsys.f_bsize;
    const uint64_t free_bytes = static_cast<uint64_t>(fsys.f_bavail) * unit;
    // The whole new size rounded to blocks, less what the file holds.
    const uint64_t need = (size + unit - 1) / unit * unit - have;
    if (need > free_bytes) {
      return Fail("its file system has " + SizeText(free_bytes) +
                  " free, and the new content needs " + SizeText(need) +
                  " more; the file is unchanged");
    }
  }
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
    return Fail(SystemMessage(EFBIG) + "; the file is unchanged");
  }
#if defined(__linux__)
  // The blocks reserved first, so that the copy cannot run out of room
  // (where the file system reserves; elsewhere the check above stands).
  if (size > 0 &&
      ::fallocate(target_fd_, FALLOC_FL_KEEP_SIZE, 0,
                  static_cast<off_t>(size)) != 0 &&
      (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
    return Fail(SystemMessage(errno) + "; the file is unchanged");
  }
#endif
  BeginCopy();
  bool ok = ::lseek(target_fd_, 0, SEEK_SET) == 0 && CopyInto(target_fd_) &&
            ::ftruncate(target_fd_, static_cast<off_t>(size)) == 0;
  const int err = errno;
  EndCopy();
  if (!ok) {
    return Fail(SystemMessage(err) +
                " while writing the new content in place; the file is no "
                "shorter than before but holds a mix of old and new bytes");
  }
#endif
  return true;
}

// Puts the closed temporary file under the target's name.
bool OutputFile::Rename() {
#if !defined(_WIN32)
  if (::renameat(folder_fd_, temp_.c_str(), folder_fd_, base_.c_str()) != 0) {
    return Fail("cannot put the finished file in place: " +
                SystemMessage(errno));
  }
#else
  std::error_code ec;
  fs::rename(PathOf(folder_ + "/" + temp_), PathOf(target_), ec);
  if (ec) {
    return Fail("cannot put the finished file in place: " + ec.message());
  }
#endif
  return true;
}

bool OutputFile::Commit() {
  bool ok = true;
  std::string why;
  switch (how_) {
    case How::kStraight:
      if (fd_ != 1 && ::close(fd_) != 0) {
        ok = false;
        why = SystemMessage(errno);
      }
      fd_ = -1;
      target_fd_ = -1;
      break;
    case How::kCopyOut:
      if (!CopyInto(target_fd_)) {
        ok = false;
        why = SystemMessage(errno);
      }
      ::close(fd_);
      fd_ = -1;
      if (target_fd_ != 1 && ::close(target_fd_) != 0 && ok) {
        ok = false;
        why = SystemMessage(errno);
      }
      target_fd_ = -1;
      break;
    case How::kInPlace: {
      // Every link sees the new content: it goes into the file itself, once
      // it is complete.
      ok = CopyInPlace();
      const int to = target_fd_;
      target_fd_ = -1;
      if (::close(to) != 0 && ok) ok = Fail(SystemMessage(errno));
      Drop();
      return ok;
    }
    case How::kReplace: {
      const int fd = fd_;
      fd_ = -1;
      if (::close(fd) != 0) {
        why = SystemMessage(errno);
        Drop();
        return Fail(why);
      }
      if (!Rename()) {
        Drop();
        return false;
      }
      temp_.clear();
      UnregisterTemp(slot_);
      slot_ = -1;
      Drop();
      break;
    }
  }
  return ok || Fail(why);
}

void OutputFile::Drop() {
  if (fd_ >= 0 && fd_ != 1 && fd_ != target_fd_) ::close(fd_);
  fd_ = -1;
  if (target_fd_ >= 0 && target_fd_ != 1) ::close(target_fd_);
  target_fd_ = -1;
  if (!temp_.empty()) {
#if !defined(_WIN32)
    (void)::unlinkat(folder_fd_, temp_.c_str(), 0);
#else
    (void)UnlinkPath(folder_ + "/" + temp_);
#endif
    temp_.clear();
  }
  UnregisterTemp(slot_);
  slot_ = -1;
  if (folder_fd_ >= 0) ::close(folder_fd_);
  folder_fd_ = -1;
}

bool SameFile(const std::string& in, const std::string& out) {
  std::error_code ec;
  if (fs::exists(PathOf(out), ec) &&
      fs::equivalent(PathOf(in), PathOf(out), ec)) {
    Fail(out, "is the same file as the input");
    return true;
  }
  return false;
}

std::string NumberedName(const std::string& name, int n) {
  const size_t slash = name.find_last_of("/\\");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot <= base) dot = name.size();
  return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

std::string Extension(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot <= base) return std::string();
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace tool
