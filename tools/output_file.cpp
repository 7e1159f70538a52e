// Output files of the tool; see output_file.h.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define BMPLINE_O_BINARY O_BINARY
#else
#include <sys/xattr.h>
#include <unistd.h>
#define BMPLINE_O_BINARY 0
#endif

#include "file_io.h"
#include "messages.h"

namespace tool {

namespace fs = std::filesystem;

namespace {

// ---- Temporary files known to the signal handler ----

// Fixed slots, so that the handler only reads memory that is never moved:
// a path is complete before its flag is set.
constexpr int kTempSlots = 4;
constexpr size_t kTempPath = 4096;
char g_temp_path[kTempSlots][kTempPath];
volatile std::sig_atomic_t g_temp_used[kTempSlots];

int RegisterTemp(const std::string& path) {
  if (path.size() >= kTempPath) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    if (g_temp_used[i] != 0) continue;
    std::memcpy(g_temp_path[i], path.c_str(), path.size() + 1);
    g_temp_used[i] = 1;
    return i;
  }
  return -1;
}

void UnregisterTemp(int slot) {
  if (slot >= 0) g_temp_used[slot] = 0;
}

extern "C" void OnFatalSignal(int sig) {
  for (int i = 0; i < kTempSlots; ++i) {
    if (g_temp_used[i] != 0) (void)::unlink(g_temp_path[i]);
  }
  // The usual ending for the signal: the default action, raised again.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

#if !defined(_WIN32)
std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
#endif

// Writes all of [p, p + n) to fd; false with errno set.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const auto w = ::write(fd, p, IoChunk(n));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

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

// Follows symbolic links to the final target and decides how to write it.
bool OutputFile::Resolve() {
  target_ = name_;
#if !defined(_WIN32)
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
      return true;
    }
    how_ = st.st_nlink > 1 ? How::kInPlace : How::kReplace;
    mode_ = static_cast<uint32_t>(st.st_mode & 07777);
    uid_ = static_cast<uint32_t>(st.st_uid);
    gid_ = static_cast<uint32_t>(st.st_gid);
    return true;
  }
#else
  std::error_code ec;
  const fs::file_status st = fs::status(fs::path(target_), ec);
  exists_ = fs::exists(st);
  if (fs::is_directory(st)) return Fail("is a directory");
  how_ = !exists_ || fs::is_regular_file(st) ? How::kReplace : How::kStraight;
  return true;
#endif
}

// A new file beside the target, under a name no other file has.
bool OutputFile::MakeTemp() {
  std::random_device rd;
  std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp",
                  static_cast<unsigned long long>(gen()));
    const std::string name = target_ + suffix;
    // Known to the signal handler before it exists, so that no moment
    // leaves it behind.
    slot_ = RegisterTemp(name);
    const int fd = ::open(name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | BMPLINE_O_BINARY, 0666);
    if (fd >= 0) {
      temp_ = name;
      fd_ = fd;
      return true;
    }
    const int err = errno;
    UnregisterTemp(slot_);
    slot_ = -1;
    if (err != EEXIST) return Fail(SystemMessage(err));
  }
  return Fail("cannot find a free temporary name next to it");
}

// The mode, owner and extended attributes of the file being replaced; an
// owner or attribute the system refuses is left as the new file has it.
void OutputFile::CarryOver() {
#if !defined(_WIN32)
  if (!exists_ || how_ != How::kReplace) return;
  if (::fchown(fd_, static_cast<uid_t>(uid_), static_cast<gid_t>(gid_)) != 0) {
    (void)::fchown(fd_, static_cast<uid_t>(-1), static_cast<gid_t>(gid_));
  }
  // After the owner: a change of owner clears the set-id bits.
  (void)::fchmod(fd_, static_cast<mode_t>(mode_));
  const int from = ::open(target_.c_str(), O_RDONLY);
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
  if (is_stdout_) {
#if defined(_WIN32)
    _setmode(1, O_BINARY);
#endif
    target_fd_ = 1;
    how_ = How::kStraight;
  } else {
    if (!Resolve()) return false;
    if (how_ == How::kStraight) {
      target_fd_ = ::open(target_.c_str(), O_WRONLY | BMPLINE_O_BINARY);
      if (target_fd_ < 0) return Fail(SystemMessage(errno));
    }
  }
  if (how_ == How::kStraight) {
    if (needs_seek && ::lseek(target_fd_, 0, SEEK_CUR) < 0) {
      // The writer seeks and the target cannot: an unnamed temporary file
      // (removed by the system when closed) takes the bytes first.
      std::FILE* t = std::tmpfile();
      if (t == nullptr) {
        return Fail("cannot make a temporary file: " + SystemMessage(errno));
      }
      fd_ = ::dup(fileno(t));
      std::fclose(t);
      if (fd_ < 0) return Fail(SystemMessage(errno));
      how_ = How::kCopyOut;
    } else {
      fd_ = target_fd_;
    }
  } else {
    if (!MakeTemp()) return false;
    CarryOver();
  }
  file_.fd = fd_;
  file_.saved_errno = 0;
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
      const int to =
          ::open(target_.c_str(), O_WRONLY | O_TRUNC | BMPLINE_O_BINARY);
      if (to < 0 || !CopyInto(to)) {
        ok = false;
        why = SystemMessage(errno);
      }
      if (to >= 0 && ::close(to) != 0 && ok) {
        ok = false;
        why = SystemMessage(errno);
      }
      Drop();
      break;
    }
    case How::kReplace: {
      const int fd = fd_;
      fd_ = -1;
      if (::close(fd) != 0) {
        why = SystemMessage(errno);
        Drop();
        return Fail(why);
      }
      std::error_code ec;
      fs::rename(fs::path(temp_), fs::path(target_), ec);
      if (ec) {
        why = "cannot put the finished file in place: " + ec.message();
        Drop();
        return Fail(why);
      }
      temp_.clear();
      UnregisterTemp(slot_);
      slot_ = -1;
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
    (void)::unlink(temp_.c_str());
    temp_.clear();
  }
  UnregisterTemp(slot_);
  slot_ = -1;
}

bool SameFile(const std::string& in, const std::string& out) {
  std::error_code ec;
  if (fs::exists(fs::path(out), ec) &&
      fs::equivalent(fs::path(in), fs::path(out), ec)) {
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
