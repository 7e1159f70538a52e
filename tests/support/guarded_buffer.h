// A caller buffer whose last byte sits right before an inaccessible page:
// reading even one byte past its end faults, so a test shows that the
// library reads no more of the caller's buffer than it may.
#ifndef TESTS_SUPPORT_GUARDED_BUFFER_H
#define TESTS_SUPPORT_GUARDED_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define TESTS_GUARDED_BUFFER_HAS_GUARD 1
#else
#define TESTS_GUARDED_BUFFER_HAS_GUARD 0
#endif

namespace testguard {

class GuardedBuffer {
 public:
  // size bytes, ending exactly at a page that cannot be read or written. A
  // size of 0 gives a pointer to the start of that page.
  explicit GuardedBuffer(size_t size) : size_(size) {
#if TESTS_GUARDED_BUFFER_HAS_GUARD
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t usable = (size + page - 1) / page * page;
    total_ = usable + page;
    void* base = mmap(nullptr, total_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
      base_ = nullptr;
      return;
    }
    base_ = static_cast<uint8_t*>(base);
    mprotect(base_ + usable, page, PROT_NONE);
    data_ = base_ + usable - size;
#else
    fallback_.resize(size == 0 ? 1 : size);
    data_ = fallback_.data();
#endif
  }
  ~GuardedBuffer() {
#if TESTS_GUARDED_BUFFER_HAS_GUARD
    if (base_ != nullptr) munmap(base_, total_);
#endif
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  bool ok() const { return data_ != nullptr; }
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }
  void Fill(const std::vector<uint8_t>& bytes) {
    const size_t n = bytes.size() < size_ ? bytes.size() : size_;
    if (n != 0) std::memcpy(data_, bytes.data(), n);
  }

 private:
  size_t size_;
  uint8_t* data_ = nullptr;
#if TESTS_GUARDED_BUFFER_HAS_GUARD
  uint8_t* base_ = nullptr;
  size_t total_ = 0;
#else
  std::vector<uint8_t> fallback_;
#endif
};

}  // namespace testguard

#endif  // TESTS_SUPPORT_GUARDED_BUFFER_H
