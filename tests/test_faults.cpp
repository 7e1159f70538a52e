// Fault injection. Each representative operation first runs cleanly, which
// counts the calls it makes to every file callback and the allocations it
// asks for. Then, for every N up to those counts, the N-th call of one
// callback answers -1 (and, for read and write, moves only half the bytes),
// or the N-th allocation is refused. Every run must give one of the codes
// that failure can cause, leak nothing, leave every handle slot free, and a
// created file that saw a failed write must never be completed nor reported
// complete.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "bmpline.h"
#include "core/constants.h"
#include "core/record.h"
#include "lines/line_state.h"
#include "support/alloc_gate.h"
#include "support/bmp_builder.h"
#include "support/case_names.h"
#include "support/mem_io.h"

#if defined(__SANITIZE_ADDRESS__)
#define FAULTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAULTS_ASAN 1
#endif
#endif
#if defined(FAULTS_ASAN)
#include <sanitizer/allocator_interface.h>
#endif

namespace {

using testbmp::Bytes;

// ---- Heap accounting ------------------------------------------------------

// Bytes the process heap has handed out and not taken back. Exact under
// AddressSanitizer; from the C library's statistics otherwise.
int64_t HeapInUse() {
#if defined(FAULTS_ASAN)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  const struct mallinfo2 m = mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
#else
  return 0;
#endif
}

// ---- A tap over the in-memory callbacks -----------------------------------

// Forwards to a MemIO and keeps what every read answered, so a short read
// can be told from one that left nothing to deliver.
struct Tap {
  IFFFileIO io;
  testio::MemIO* inner;
  std::vector<int32_t> readAnswers;
};
Tap* g_tap = nullptr;

int32_t IFF_CALL TapOpen(const void* name, int32_t oflag, int32_t pmode) {
  g_tap = const_cast<Tap*>(static_cast<const Tap*>(name));
  return g_tap->inner->io.open(g_tap->inner, oflag, pmode);
}
int32_t IFF_CALL TapClose(int32_t h) { return g_tap->inner->io.close(h); }
int32_t IFF_CALL TapRead(int32_t h, void* buf, uint32_t n) {
  const int32_t r = g_tap->inner->io.read(h, buf, n);
  g_tap->readAnswers.push_back(r);
  return r;
}
int32_t IFF_CALL TapWrite(int32_t h, const void* buf, uint32_t n) {
  return g_tap->inner->io.write(h, buf, n);
}
int32_t IFF_CALL TapSeek(int32_t h, int32_t off, int32_t origin) {
  return g_tap->inner->io.seek(h, off, origin);
}

// ---- What one run observed ------------------------------------------------

uint64_t Digest(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

struct Obs {
  std::string what;
  int32_t code;
  uint64_t digest;
  bool operator==(const Obs& o) const {
    return what == o.what && code == o.code && digest == o.digest;
  }
};

// One run of an operation: the file, the callbacks, and every answer.
struct Env {
  testio::MemFile file;
  testio::MemIO mem{&file};
  Tap tap{{TapOpen, TapClose, TapRead, TapWrite, TapSeek}, &mem, {}};
  IFFInfo info{};
  std::vector<Obs> obs;
  // Calls made before IFFClose of the created file began.
  uint32_t writesBeforeClose = 0, seeksBeforeClose = 0;
  bool closeReached = false;
  // Allocations asked for during the operation, and whether one was refused.
  uint32_t allocs = 0;
  bool allocRefused = false;
  uint32_t allocRefusedSize = 0;

  void Note(const std::string& what, int32_t code, uint64_t digest = 0) {
    obs.push_back({what, code, digest});
  }
  int32_t Open(uint32_t mode) {
    const int32_t h = IFFOpen(&tap, mode | IFF_OPEN_CUSTOMIO, &info);
    Note("open", h);
    return h;
  }
  // Opens `bytes` for reading.
  int32_t OpenToRead(const Bytes& bytes) {
    file.data = bytes;
    return Open(IFF_MODE_READ);
  }
  void Control(int32_t h, const std::string& what, uint32_t code, int16_t value,
               int32_t index, void* data, size_t dataBytes) {
    const int32_t r = IFFControl(h, code, value, index, data);
    Note(what, r,
         r == IFF_OK && data != nullptr
             ? Digest(static_cast<const uint8_t*>(data), dataBytes)
             : 0);
  }
  uint16_t LineSize(int32_t h) {
    int16_t ls = 0;
    Control(h, "linesize", IFFC_LINESIZE, 0, 0, &ls, 2);
    return static_cast<uint16_t>(ls);
  }
  // Reads n lines one by one; the digest of each line read in full.
  int32_t Lines(int32_t h, uint32_t n) {
    const uint16_t ls = LineSize(h);
    std::vector<uint8_t> buf(size_t{ls} + 1, 0xA5);
    for (uint32_t i = 0; i < n; ++i) {
      std::fill(buf.begin(), buf.end(), 0xA5);
      const int32_t r = IFFGetLine(h, 1, buf.data());
      Note("line", r, r == IFF_OK ? Digest(buf.data(), buf.size()) : 0);
      if (r != IFF_OK) return r;
    }
    return IFF_OK;
  }
  void Close(int32_t h) {
    writesBeforeClose = file.writes;
    seeksBeforeClose = file.seeks;
    closeReached = true;
    Note("close", IFFClose(h));
  }
};

// ---- Test images ----------------------------------------------------------

std::vector<std::array<uint8_t, 3>> Colours(uint32_t n) {
  std::vector<std::array<uint8_t, 3>> p;
  for (uint32_t i = 0; i < n; ++i)
    p.push_back({static_cast<uint8_t>(i * 5 + 1),
                 static_cast<uint8_t>(i * 3 + 2),
                 static_cast<uint8_t>(255 - i)});
  return p;
}

testbmp::Bitmap Uncompressed(uint16_t bits, int32_t w, int32_t h,
                             uint32_t infoSize = 40) {
  testbmp::Bitmap bm;
  bm.infoSize = infoSize;
  bm.bits = bits;
  bm.width = w;
  bm.height = h;
  bm.xppm = 2835;
  bm.yppm = 3780;
  if (bits <= 8) bm.palette = Colours(1u << bits);
  std::vector<Bytes> rows;
  const size_t bytes = (size_t{bits} * static_cast<size_t>(w) + 7) / 8;
  for (int32_t y = 0; y < h; ++y) {
    Bytes r(bytes);
    for (size_t x = 0; x < bytes; ++x)
      r[x] = static_cast<uint8_t>(x + 3 * static_cast<size_t>(y));
    rows.push_back(r);
  }
  bm.pixels = testbmp::Lines(rows, bits, static_cast<uint32_t>(w));
  return bm;
}

// Run-length codes with every kind of code on each line: runs, odd and
// even literals, a move right, a move down, end of line, end of bitmap.
Bytes RleCodes(bool rle4, uint32_t lines) {
  Bytes c;
  for (uint32_t y = 0; y < lines; ++y) {
    const auto v = static_cast<uint8_t>(0x20 + y);
    c.insert(c.end(), {3, v});
    if (rle4)
      c.insert(c.end(), {0, 5, 0x12, 0x34, 0x50, 0});  // 5 pixels, 3 bytes, pad
    else
      c.insert(c.end(), {0, 3, 7, 8, 9, 0});  // 3 pixels, pad
    c.insert(c.end(), {0, 2, 2, 0, 4, static_cast<uint8_t>(v + 1)});
    if (y == 4)
      c.insert(c.end(), {0, 2, 1, 2});  // down two lines
    else
      c.insert(c.end(), {0, 0});
  }
  c.insert(c.end(), {0, 1});
  return c;
}

constexpr int32_t kRleHeight = 24;
// The line index of RleFile's image: one mark per 16 lines.
constexpr uint32_t kRleIndexBytes = (kRleHeight + bmpline::kLineMarkStep - 1) /
                                    bmpline::kLineMarkStep *
                                    sizeof(bmpline::LineMark);

Bytes RleFile(bool rle4) {
  testbmp::Bitmap bm = Uncompressed(rle4 ? 4 : 8, 16, kRleHeight);
  bm.compression = rle4 ? BI_RLE4 : BI_RLE8;
  bm.pixels = RleCodes(rle4, 22);
  return testbmp::Build(bm);
}

Bytes ArrayFile() {
  std::vector<testbmp::Element> els(3);
  els[0].signature = "CI";
  els[0].color = Uncompressed(4, 8, 4, 64);
  els[0].mask = Uncompressed(1, 8, 8, 64);
  els[1].signature = "CP";
  els[1].color = Uncompressed(8, 6, 3, 64);
  els[1].mask = Uncompressed(1, 6, 6, 64);
  els[2].signature = "BM";
  els[2].color = Uncompressed(24, 5, 2, 64);
  return testbmp::BuildArray(els);
}

// ---- Operations -----------------------------------------------------------

using Op = std::function<void(Env&)>;

Op OpenAndQuery(Bytes bytes) {
  return [bytes](Env& e) {
    const int32_t h = e.OpenToRead(bytes);
    if (h < 0) return;
    e.LineSize(h);
    std::vector<uint8_t> table(768, 0);
    e.Control(h, "palette", IFFC_PALETTE, 0, 0, table.data(), table.size());
    int32_t res[2] = {0, 0};
    e.Control(h, "resolution", IFFC_RESOLUTION, 3, 0, res, sizeof res);
    int16_t count = 0;
    e.Control(h, "count", IFFC_IMAGECOUNT, 0, 0, &count, 2);
    e.Lines(h, 1);
    e.Close(h);
  };
}

Op ReadAll(Bytes bytes, int16_t layout, uint32_t lines) {
  return [bytes, layout, lines](Env& e) {
    const int32_t h = e.OpenToRead(bytes);
    if (h < 0) return;
    e.Control(h, "layout", IFFC_LAYOUT, layout, 0, nullptr, 0);
    e.Lines(h, lines);
    e.Close(h);
  };
}

Op SeekAround(Bytes bytes) {
  return [bytes](Env& e) {
    const int32_t h = e.OpenToRead(bytes);
    if (h < 0) return;
    e.Control(h, "layout", IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr, 0);
    e.Lines(h, 7);
    e.Note("seek", IFFSeek(h, 2));
    e.Lines(h, 2);
    e.Note("seek", IFFSeek(h, 0));
    e.Lines(h, 1);
    e.Note("seek", IFFSeek(h, 12));
    e.Lines(h, 1);
    e.Close(h);
  };
}

Op SelectEach(Bytes bytes) {
  return [bytes](Env& e) {
    const int32_t h = e.OpenToRead(bytes);
    if (h < 0) return;
    int16_t count = 0;
    e.Control(h, "count", IFFC_IMAGECOUNT, 0, 0, &count, 2);
    for (int32_t i = 0; i < 3; ++i) {
      e.Control(h, "select", IFFC_SELECTIMAGE, 0, i, nullptr, 0);
      e.Note("info", 0,
             Digest(reinterpret_cast<const uint8_t*>(&e.info), sizeof e.info));
      e.Lines(h, 2);
    }
    e.Control(h, "select", IFFC_SELECTIMAGE, 1, 3, nullptr, 0);  // untested
    e.Lines(h, 1);
    e.Close(h);
  };
}

struct Create {
  uint32_t type, bits, compression;
  int16_t variant;
  int32_t width, height;
  uint32_t perCall;
  bool paletteAfter = false;
  bool noLines = false;
};

// Pixel values from 2 up, so no literal ends in the bytes of the
// end-of-bitmap code.
uint8_t PixelByte(uint32_t x, uint32_t y, uint32_t bits) {
  const uint32_t v = (x / 3 + y) % 13 + 2;
  return static_cast<uint8_t>(bits == 4 ? v % 14 + 2
                                        : v + (x % 5 == 0 ? 40 : 0));
}

Op CreateAndWrite(Create c) {
  return [c](Env& e) {
    e.info = IFFInfo{0, c.width, c.height, c.type, c.bits, c.compression, 0};
    const int32_t h = e.Open(IFF_MODE_CREATE);
    if (h < 0) return;
    if (c.variant != BMPFMT_WIN3)
      e.Control(h, "variant", IFFC_BMPFORMAT, c.variant, 0, nullptr, 0);
    e.Control(h, "layout", IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr, 0);
    uint32_t dpi[2] = {300, 150};
    if (c.variant != BMPFMT_OS2V1)
      e.Control(h, "resolution", IFFC_RESOLUTION, 3, 0, dpi, 0);
    std::vector<uint8_t> table(768);
    for (size_t i = 0; i < table.size(); ++i)
      table[i] = static_cast<uint8_t>(i * 11);
    if (c.type != IFF_TYPE_RGB)
      e.Control(h, "palette", IFFC_PALETTE, 0, 0, table.data(), 0);
    const uint16_t ls = e.LineSize(h);
    if (!c.noLines) {
      const auto height = static_cast<uint32_t>(c.height);
      std::vector<uint8_t> buf(size_t{ls} * c.perCall);
      for (uint32_t y = 0; y < height; y += c.perCall) {
        const uint32_t n = height - y < c.perCall ? height - y : c.perCall;
        for (uint32_t k = 0; k < n; ++k)
          for (uint32_t x = 0; x < ls; ++x)
            buf[size_t{k} * ls + x] = PixelByte(x, y + k, c.bits);
        e.Note("put", IFFPutLine(h, n, buf.data()));
        if (c.paletteAfter && y == 0) {
          for (auto& b : table) b = static_cast<uint8_t>(b ^ 0x5A);
          e.Control(h, "palette", IFFC_PALETTE, 0, 0, table.data(), 0);
        }
      }
    }
    e.Close(h);
    e.Note("file", 0, Digest(e.file.data.data(), e.file.data.size()));
  };
}

// ---- The runner -----------------------------------------------------------

enum class Target { kOpen, kClose, kRead, kWrite, kSeek, kAlloc };
const char* Name(Target t) {
  switch (t) {
    case Target::kOpen:
      return "open";
    case Target::kClose:
      return "close";
    case Target::kRead:
      return "read";
    case Target::kWrite:
      return "write";
    case Target::kSeek:
      return "seek";
    case Target::kAlloc:
      return "alloc";
  }
  return "?";
}

struct Injection {
  Target target;
  uint32_t n;
  bool shortMove;  // read or write moves half the bytes instead of failing
};

testio::Fault& FaultOf(testio::MemFile& f, Target t) {
  switch (t) {
    case Target::kOpen:
      return f.openFault;
    case Target::kClose:
      return f.closeFault;
    case Target::kRead:
      return f.readFault;
    case Target::kWrite:
      return f.writeFault;
    default:
      return f.seekFault;
  }
}

uint32_t CallsOf(const testio::MemFile& f, Target t) {
  switch (t) {
    case Target::kOpen:
      return f.opens;
    case Target::kClose:
      return f.closes;
    case Target::kRead:
      return f.reads;
    case Target::kWrite:
      return f.writes;
    case Target::kSeek:
      return f.seeks;
    default:
      return 0;
  }
}

struct Case {
  const char* name;
  Op op;
  bool creates;  // the operation creates a file
  bool rle;      // reads run-length data, whose decoder does not look at
                 // stream errors inside a line
  uint32_t arrayImages;  // opening walks an array of this many elements
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

uint64_t g_injections = 0;

class InjectionReport : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf("[ faults   ] %llu injection points exercised\n",
                static_cast<unsigned long long>(g_injections));
  }
};
const auto* const g_report =
    ::testing::AddGlobalTestEnvironment(new InjectionReport);

// The codes a failure of this kind can lead to, on reading and creating.
std::set<int32_t> AllowedCodes(const Case& c, Target t) {
  std::set<int32_t> s;
  auto add = [&s](std::initializer_list<int32_t> codes) {
    for (int32_t e : codes) {
      s.insert(e);
      s.insert(-e);
    }
  };
  switch (t) {
    case Target::kOpen:
      add({IFF_ERR_OPEN});
      break;
    case Target::kClose:
      add({IFF_ERR_CLOSE});
      break;
    case Target::kAlloc:
      add({IFF_ERR_NOMEM});
      break;
    case Target::kRead:
      // A read that fails inside decoding ends the line; a restart after a
      // recorded error cannot seek.
      add({IFF_ERR_READ, IFF_ERR_BADDATA, IFF_ERR_SEEK});
      break;
    case Target::kWrite:
      add({IFF_ERR_WRITE});
      break;
    case Target::kSeek:
      // Image selection reports a failed move as an unreadable next-offset.
      if (c.creates)
        add({IFF_ERR_SEEK, IFF_ERR_WRITE});
      else
        add({IFF_ERR_SEEK, IFF_ERR_READ, IFF_ERR_BADDATA});
      break;
  }
  return s;
}

std::string Describe(const std::vector<Obs>& v) {
  std::string s;
  for (const Obs& o : v) s += o.what + "=" + std::to_string(o.code) + " ";
  return s;
}

class Faults : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    for (int32_t i = 0; i < 4; ++i)
      EXPECT_EQ(IFFClose(i), IFF_ERR_BADARG) << "handle " << i << " left open";
  }

  // One run of the operation with the injection in place.
  std::unique_ptr<Env> RunOnce(const Injection& inj) {
    auto e = std::make_unique<Env>();
    if (inj.target != Target::kAlloc && inj.n != 0) {
      FaultOf(e->file, inj.target) =
          inj.shortMove ? testio::ShortAt(inj.n) : testio::FailAt(inj.n);
    }
    {
      testheap::AllocGate gate(testheap::AllocGate::RefuseCall(
          inj.target == Target::kAlloc ? inj.n : 0));
      GetParam().op(*e);
      e->allocs = gate.Count();
      e->allocRefused = gate.Refused();
      e->allocRefusedSize = gate.RefusedSize();
    }
    // Every slot is free again, whatever happened.
    for (int32_t i = 0; i < 4; ++i) {
      if (IFFClose(i) != IFF_ERR_BADARG)
        ADD_FAILURE() << "slot " << i << " still taken";
    }
    return e;
  }

  // Runs the injection and checks that the heap comes back to where it was.
  // Under AddressSanitizer the count is exact and one run is measured. The
  // C library's own statistics count blocks parked in its caches as in use,
  // which can shift the figure once; so there the injection runs six times
  // after a warm-up, and a block lost by every run (the smallest the library
  // takes is its record, over 150 bytes) adds up past the 1 KB allowed.
  void Exercise(const Env& clean, const Injection& inj) {
#if defined(FAULTS_ASAN)
    constexpr int kRuns = 1;
    constexpr int64_t kSlack = 0;
#else
    constexpr int kRuns = 6;
    constexpr int64_t kSlack = 1023;
    (void)RunOnce(inj);
#endif
    const int64_t before = HeapInUse();
    for (int i = 0; i < kRuns; ++i) (void)RunOnce(inj);
    const int64_t after = HeapInUse();
    EXPECT_LE(after - before, kSlack)
        << Name(inj.target) << (inj.shortMove ? " short" : " fails") << " at "
        << inj.n << ": the heap grew by " << (after - before) << " bytes over "
        << kRuns << " run(s)";
    std::unique_ptr<Env> run = RunOnce(inj);
    Check(clean, *run, inj);
  }

  void Check(const Env& clean, const Env& run, const Injection& inj) {
    const Case& c = GetParam();
    SCOPED_TRACE(std::string(Name(inj.target)) +
                 (inj.shortMove ? " short " : " fails ") + "at call " +
                 std::to_string(inj.n) + ": " + Describe(run.obs));
    // Was the injected fault reached, and did it change anything?
    bool reached;
    if (inj.target == Target::kAlloc)
      reached = run.allocRefused;
    else
      reached = CallsOf(run.file, inj.target) >= inj.n;
    if (inj.target == Target::kWrite && inj.shortMove && reached &&
        run.file.writeLog[inj.n - 1] == 0)
      reached = false;  // half of nothing is everything

    // A short read that still delivered something is no failure: the
    // stream, and every read past it, asks again, and everything comes out
    // as in the clean run.
    bool tolerated = !reached;
    bool mayChangeNothing = false;
    bool anything = false;  // the fault may lead to any answer
    if (inj.target == Target::kAlloc) {
      EXPECT_TRUE(run.allocRefused)
          << "allocation " << inj.n << " was not asked for";
      // Without its line index a run-length handle seeks from the first
      // line, with the same answers.
      if (c.rle && run.allocRefusedSize == kRleIndexBytes)
        mayChangeNothing = true;
    }
    if (inj.target == Target::kRead && reached) {
      const int32_t got = clean.tap.readAnswers[inj.n - 1];
      if (inj.shortMove && got >= 2) tolerated = true;
      // A failed read where the clean run found the end of the data (or one
      // byte short of it) may end things just the same.
      if (got <= (inj.shortMove ? 1 : 0)) mayChangeNothing = true;
    }
    // Inside the array walk the moves are not checked by the format's
    // rules; a failed one leads wherever the bytes lead.
    if (inj.target == Target::kSeek && c.arrayImages != 0 && inj.n >= 2 &&
        inj.n <= 2 * c.arrayImages + 1)
      anything = true;

    if (tolerated) {
      EXPECT_EQ(Describe(run.obs), Describe(clean.obs));
      EXPECT_TRUE(run.obs == clean.obs) << "same answers, other data";
      return;
    }
    const std::set<int32_t> allowed = AllowedCodes(c, inj.target);
    size_t i = 0;
    while (i < run.obs.size() && i < clean.obs.size() &&
           run.obs[i] == clean.obs[i])
      ++i;
    if (!anything) {
      if (i == run.obs.size() && i == clean.obs.size() && mayChangeNothing)
        return;
      ASSERT_LT(i, run.obs.size()) << "the fault changed nothing";
      const Obs& first = run.obs[i];
      const bool dataOnly = i < clean.obs.size() &&
                            first.code == clean.obs[i].code &&
                            first.what == clean.obs[i].what;
      if (dataOnly && c.rle &&
          (inj.target == Target::kRead || inj.target == Target::kSeek)) {
        // The decoder went on past a stream error; closing reports it.
        ASSERT_FALSE(run.obs.empty());
        EXPECT_EQ(allowed.count(run.obs.back().code), 1u)
            << "a line differs and closing answered " << run.obs.back().code;
      } else {
        EXPECT_EQ(allowed.count(first.code), 1u)
            << "first difference: " << first.what << " answered " << first.code;
      }
      for (const Obs& o : run.obs) {
        if (o.code == IFF_OK || o.what == "open" || allowed.count(o.code) != 0)
          continue;
        // Answers the clean run gave too (a refused request, the end of the
        // data) stay possible.
        bool inClean = false;
        for (const Obs& k : clean.obs)
          inClean = inClean || (k.what == o.what && k.code == o.code);
        EXPECT_TRUE(inClean) << o.what << " answered " << o.code;
      }
    } else {
      for (const Obs& o : run.obs) {
        if (o.what != "open" && o.code > 0) {
          EXPECT_LE(o.code, IFF_ERR_TOOWIDE) << o.what;
        }
      }
    }
    if (c.creates) CheckCreated(run, inj);
  }

  // A created file that saw a failure is neither completed nor reported
  // complete.
  void CheckCreated(const Env& run, const Injection& inj) {
    const Obs* close = nullptr;
    for (const Obs& o : run.obs) {
      if (o.what == "close") close = &o;
    }
    if (close == nullptr) return;  // the creation itself failed
    EXPECT_NE(close->code, IFF_OK) << "closing reported a complete file";
    if (inj.target != Target::kWrite && inj.target != Target::kSeek) return;
    const uint32_t before = inj.target == Target::kWrite ? run.writesBeforeClose
                                                         : run.seeksBeforeClose;
    const bool failedBeforeClose = inj.n <= before;
    const bool flushAtClose =
        inj.target == Target::kWrite && inj.n == run.writesBeforeClose + 1;
    if (failedBeforeClose) {
      EXPECT_EQ(run.file.writes, run.writesBeforeClose)
          << "closing wrote after an error";
      EXPECT_EQ(run.file.seeks, run.seeksBeforeClose)
          << "closing moved after an error";
    } else if (flushAtClose) {
      EXPECT_EQ(run.file.seeks, run.seeksBeforeClose)
          << "size fields after a failed flush";
    }
    if (!failedBeforeClose && !flushAtClose) return;
    const Bytes& f = run.file.data;
    const bool array = f.size() >= 2 && f[0] == 'B' && f[1] == 'A';
    if (f.size() >= 6) {
      const uint32_t at2 = testbmp::Get32(f, 2);
      EXPECT_TRUE(at2 == 54 || at2 == 26 || at2 == 78 || at2 == 92)
          << "file size field patched: " << at2;
    }
    const size_t at = array ? 48 : 34;
    const bool core = f.size() >= 18 && testbmp::Get32(f, 14) == 12;
    if (!core && f.size() >= at + 4) {
      EXPECT_EQ(testbmp::Get32(f, at), 0u) << "image size field patched";
    }
    if (!inj.shortMove && f.size() >= 2 && GetParam().rle) {
      EXPECT_FALSE(f[f.size() - 2] == 0 && f[f.size() - 1] == 1)
          << "end-of-bitmap code written after an error";
    }
  }
};

TEST_P(Faults, EveryCallAndAllocationFails) {
  const Injection none{Target::kAlloc, 0, false};
  (void)RunOnce(none);
  std::unique_ptr<Env> clean = RunOnce(none);
  const uint32_t allocs = clean->allocs;
  ASSERT_FALSE(clean->obs.empty());
  for (const Obs& o : clean->obs) {
    if (o.what == "open") {
      ASSERT_GE(o.code, 0) << "the clean run must open";
    } else if (o.what == "close" && GetParam().creates) {
      ASSERT_EQ(o.code, IFF_OK) << "the clean run must complete its file";
    }
  }
  const uint32_t counts[] = {clean->file.opens, clean->file.closes,
                             clean->file.reads, clean->file.writes,
                             clean->file.seeks};
  const Target targets[] = {Target::kOpen, Target::kClose, Target::kRead,
                            Target::kWrite, Target::kSeek};
  uint64_t points = 0;
  for (int t = 0; t < 5; ++t) {
    for (uint32_t n = 1; n <= counts[t]; ++n) {
      for (int mode = 0; mode < 2; ++mode) {
        const bool shortMove = mode == 1;
        if (shortMove && targets[t] != Target::kRead &&
            targets[t] != Target::kWrite)
          continue;
        Exercise(*clean, Injection{targets[t], n, shortMove});
        ++points;
        if (HasFatalFailure()) return;
      }
    }
  }
  for (uint32_t n = 1; n <= allocs; ++n) {
    Exercise(*clean, Injection{Target::kAlloc, n, false});
    ++points;
    if (HasFatalFailure()) return;
  }
  g_injections += points;
  RecordProperty("injection_points", static_cast<int>(points));
  std::printf("[ faults   ] %s: %llu injection points (%u allocations)\n",
              GetParam().name, static_cast<unsigned long long>(points), allocs);
}

std::vector<Case> Cases() {
  std::vector<Case> v;
  v.push_back({"open_win3", OpenAndQuery(testbmp::Build(Uncompressed(8, 9, 4))),
               false, false, 0});
  v.push_back({"open_os2v1",
               OpenAndQuery(testbmp::Build(Uncompressed(8, 9, 4, 12))), false,
               false, 0});
  v.push_back({"open_os2v2",
               OpenAndQuery(testbmp::Build(Uncompressed(4, 9, 4, 64))), false,
               false, 0});
  v.push_back({"open_array_ci", OpenAndQuery(ArrayFile()), false, false, 3});
  v.push_back({"read_all_lines_8bit",
               ReadAll(testbmp::Build(Uncompressed(8, 600, 500)),
                       IFF_LAYOUT_SCALED, 501),
               false, false, 0});
  v.push_back({"read_all_lines_1bit",
               ReadAll(testbmp::Build(Uncompressed(1, 70, 9)),
                       IFF_LAYOUT_INDEX + IFF_LAYOUT_INVERT, 10),
               false, false, 0});
  v.push_back({"read_all_lines_rle8",
               ReadAll(RleFile(false), IFF_LAYOUT_INDEX, 25), false, true, 0});
  v.push_back({"read_all_lines_rle4",
               ReadAll(RleFile(true), IFF_LAYOUT_PACKED, 25), false, true, 0});
  v.push_back({"seek_back_rle8", SeekAround(RleFile(false)), false, true, 0});
  v.push_back({"seek_back_rle4", SeekAround(RleFile(true)), false, true, 0});
  v.push_back({"seek_uncompressed",
               SeekAround(testbmp::Build(Uncompressed(24, 7, 20))), false,
               false, 0});
  v.push_back({"select_each_image", SelectEach(ArrayFile()), false, false, 3});
  struct Variant {
    const char* name;
    int16_t v;
  };
  const Variant variants[] = {{"win3", BMPFMT_WIN3},
                              {"os2v1", BMPFMT_OS2V1},
                              {"os2v2", BMPFMT_OS2V2},
                              {"array", BMPFMT_OS2ARRAY}};
  static std::vector<std::string> names;
  names.reserve(64);
  for (const Variant& var : variants) {
    names.push_back(std::string("create_") + var.name + "_8bit");
    v.push_back({names.back().c_str(),
                 CreateAndWrite({IFF_TYPE_PALETTE, 8, 0, var.v, 37, 9, 4}),
                 true, false, 0});
    names.push_back(std::string("create_") + var.name + "_rle8");
    v.push_back({names.back().c_str(),
                 CreateAndWrite({IFF_TYPE_PALETTE, 8, 1, var.v, 37, 9, 4}),
                 true, var.v != BMPFMT_OS2V1, 0});
    names.push_back(std::string("create_") + var.name + "_rle4");
    v.push_back({names.back().c_str(),
                 CreateAndWrite({IFF_TYPE_GRAY, 4, 2, var.v, 29, 7, 3}), true,
                 var.v != BMPFMT_OS2V1, 0});
    names.push_back(std::string("create_") + var.name + "_1bit");
    v.push_back({names.back().c_str(),
                 CreateAndWrite({IFF_TYPE_BILEVEL, 1, 0, var.v, 45, 5, 5}),
                 true, false, 0});
  }
  v.push_back({"create_win3_24bit_two_blocks",
               CreateAndWrite({IFF_TYPE_RGB, 8, 0, BMPFMT_WIN3, 400, 250, 60}),
               true, false, 0});
  v.push_back(
      {"create_rle8_two_blocks",
       CreateAndWrite({IFF_TYPE_GRAY, 8, 1, BMPFMT_WIN3, 2000, 150, 50}), true,
       true, 0});
  Create after{IFF_TYPE_PALETTE, 8, 1, BMPFMT_WIN3, 31, 8, 3};
  after.paletteAfter = true;
  v.push_back(
      {"palette_after_lines_rle8", CreateAndWrite(after), true, true, 0});
  after.compression = 0;
  after.variant = BMPFMT_OS2V1;
  v.push_back(
      {"palette_after_lines_os2v1", CreateAndWrite(after), true, false, 0});
  Create empty{IFF_TYPE_PALETTE, 4, 2, BMPFMT_OS2V2, 10, 10, 1};
  empty.noLines = true;
  v.push_back({"close_before_any_line", CreateAndWrite(empty), true, true, 0});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Operations, Faults, ::testing::ValuesIn(Cases()),
                         testcases::ByName());

}  // namespace
