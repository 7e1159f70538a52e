// The tool's own look at refused headers; see header_check.h.
#include "files/header_check.h"

#include <cstdio>
#include <set>
#include <vector>

#include "files/raw_structures.h"

namespace tool {

namespace {

int64_t S32(const uint8_t* p) {
  const uint32_t v = U32(p);
  return v > 0x7FFFFFFFu ? static_cast<int64_t>(v) - (int64_t{1} << 32)
                         : static_cast<int64_t>(v);
}

std::string Num(int64_t v) { return std::to_string(v); }

std::string PerPixel(int64_t bits) {
  return Num(bits) + (bits == 1 ? " bit per pixel" : " bits per pixel");
}

// Windows info headers; every other size from 16 to 64 bytes is an OS/2 2.x
// header cut short.
bool IsWindowsSize(uint32_t size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

bool KnownSize(uint32_t size, bool extended, bool os2_only) {
  if (!extended) return size == 12 || size == 40 || size == 64;
  if (size == 12 || (size >= 16 && size <= 64 && !IsWindowsSize(size))) {
    return true;
  }
  return !os2_only && IsWindowsSize(size);
}

std::string MaskText(const char* name, uint32_t mask, uint32_t bits) {
  char buf[48];
  std::snprintf(buf, sizeof buf, bits == 16 ? "%s 0x%04X" : "%s 0x%08X", name,
                mask);
  return buf;
}

}  // namespace

// Bit-field masks the reader takes: red, green and blue each one run of
// set bits, alpha none or one run, no two overlapping, all inside the
// pixel; at 24 bits only the layout of a plain 24-bit pixel.
std::string MaskProblem(const uint32_t masks[4], uint32_t bits) {
  static const char* const kNames[] = {"red", "green", "blue", "alpha"};
  if (bits == 24) {
    if (masks[0] == 0xFF0000u && masks[1] == 0xFF00u && masks[2] == 0xFFu &&
        masks[3] == 0) {
      return std::string();
    }
    return "bit-field masks " + MaskText("red", masks[0], bits) + " " +
           MaskText("green", masks[1], bits) + " " +
           MaskText("blue", masks[2], bits) +
           " are not those of a plain 24-bit pixel, the only ones read at 24 "
           "bits";
  }
  if (bits != 16 && bits != 32) {
    return "bit fields at " + PerPixel(bits) +
           " (they are read at 16, 24 and 32 bits)";
  }
  const uint64_t inside = (uint64_t{1} << bits) - 1;
  for (int c = 0; c < 4; ++c) {
    const uint32_t m = masks[c];
    if (m == 0) {
      if (c == 3) continue;
      return std::string("bit-field mask ") + kNames[c] + " is 0";
    }
    uint32_t low = m & (~m + 1);  // the lowest set bit
    if (((m + low) & m) != 0) {
      return "bit-field mask " + MaskText(kNames[c], m, bits) +
             " is not one run of bits";
    }
    if ((m & ~inside) != 0) {
      return "bit-field mask " + MaskText(kNames[c], m, bits) +
             " reaches past a " + Num(bits) + "-bit pixel";
    }
    for (int d = 0; d < c; ++d) {
      if ((masks[d] & m) != 0) {
        return "bit-field masks " + MaskText(kNames[d], masks[d], bits) + " " +
               MaskText(kNames[c], m, bits) + " overlap";
      }
    }
  }
  return std::string();
}

namespace {

// Reads the file for the checks: every read past its end is a finding.
class Bytes {
 public:
  explicit Bytes(InputFile* in) : f_(in->file()), size_(FileSize(f_)) {}
  uint64_t size() const { return size_; }
  bool At(uint64_t at, size_t n, std::vector<uint8_t>* out) {
    out->assign(n, 0);
    return at <= size_ && size_ - at >= n && ReadAt(f_, at, out->data(), n);
  }
  std::string EndsInside(const std::string& what, uint64_t from,
                         uint64_t bytes) const {
    return "the file ends at byte " + std::to_string(size_) + ", inside " +
           what + " (bytes " + std::to_string(from) + " to " +
           std::to_string(from + bytes - 1) + ")";
  }

 private:
  ToolFile* f_;
  uint64_t size_;
};

// Where the file header of image `image` starts: 0 for a plain file, else
// 14 bytes into the array element the chain reaches. 0 with *found false
// when the chain ends first.
uint64_t ImageStart(Bytes* b, int32_t image, bool* array, bool* found) {
  std::vector<uint8_t> head;
  *array = b->At(0, 2, &head) && head[0] == 'B' && head[1] == 'A';
  *found = true;
  if (!*array) return 0;
  std::set<uint64_t> seen;
  uint64_t at = 0;
  for (int32_t n = 0; n < image; ++n) {
    std::vector<uint8_t> ah;
    seen.insert(at);
    if (!b->At(at, 14, &ah) || U32(&ah[6]) == 0 ||
        seen.count(U32(&ah[6])) != 0) {
      *found = false;
      return 0;
    }
    at = U32(&ah[6]);
  }
  return at + 14;
}

// The facts of one info header that the checks look at.
struct Header {
  uint32_t size = 0;
  int64_t width = 0;
  int64_t height = 0;
  uint32_t bits = 0;
  uint32_t compression = 0;
  uint32_t used = 0;
};

std::string DimensionProblem(const Header& h, const ReadLimits& lim) {
  if (h.width < 0) return "width " + Num(h.width) + " is negative";
  if (h.width > lim.width) {
    return "width " + Num(h.width) + " is above " + Num(lim.width);
  }
  if (h.height > lim.height) {
    return "height " + Num(h.height) + " is above " + Num(lim.height);
  }
  if (h.height < -lim.height) {
    return "height " + Num(h.height) + " is below -" + Num(lim.height);
  }
  return std::string();
}

std::string CompressionProblem(const Header& h, bool extended) {
  const bool os2 = !IsWindowsSize(h.size);
  if (extended && os2 && h.compression == 4 && h.bits == 24) return "";
  const std::string c =
      "compression " + CompressionValueName(h.compression, h.size);
  if (h.compression == 0) return std::string();
  if (h.compression == 1 && h.bits != 8) {
    return c + " needs 8 bits per pixel, and the image has " + PerPixel(h.bits);
  }
  if (h.compression == 2 && h.bits != 4) {
    return c + " needs 4 bits per pixel, and the image has " + PerPixel(h.bits);
  }
  if (h.compression <= 2) return std::string();
  return c + " is not read";
}

std::string LineProblem(const Header& h, const ReadLimits& lim) {
  const int64_t bytes = (h.width * h.bits + 7) / 8;
  const int64_t stored = (bytes + 3) / 4 * 4;
  if (stored <= lim.line_bytes) return std::string();
  return "a line of " + Num(h.width) + " pixels at " + PerPixel(h.bits) +
         " takes " + Num(stored) + " bytes, above " + Num(lim.line_bytes);
}

}  // namespace

ReadLimits LimitsFor(bool extended) {
  // The extended mode reads what 32-bit header fields hold: widths,
  // heights and stored lines up to 2^31 - 1.
  return extended ? ReadLimits{INT32_MAX, INT32_MAX, INT32_MAX}
                  : ReadLimits{65535, 65535, 32767};
}

std::string HeaderProblem(InputFile* in, int32_t image, bool extended) {
  Bytes b(in);
  if (b.size() < 20) {
    return std::to_string(b.size()) + (b.size() == 1 ? " byte" : " bytes") +
           ": too short for a BMP header (the first 20 bytes hold the file "
           "header and the info header's size)";
  }
  bool array = false;
  bool found = false;
  uint64_t at = ImageStart(&b, image, &array, &found);
  if (!found) return std::string();
  std::vector<uint8_t> fh;
  if (!b.At(at, 18, &fh)) return b.EndsInside("the file header", at, 18);
  const bool icon = (fh[0] == 'C' && (fh[1] == 'I' || fh[1] == 'P'));
  const bool element =
      icon || (fh[0] == 'I' && fh[1] == 'C') || (fh[0] == 'P' && fh[1] == 'T');
  // A file that is no bitmap at all: its signature says so (FoundText),
  // and its "header" fields mean nothing. Inside an array any signature is
  // read as a bitmap.
  if (!array && !(fh[0] == 'B' && fh[1] == 'M') && !(extended && element)) {
    return std::string();
  }
  Header h;
  h.size = U32(&fh[14]);
  // The classic mode takes an array's header kind from its first element.
  if ((extended || !array) && !KnownSize(h.size, extended, element && !array)) {
    return "info header size " + Num(h.size) +
           " is not one the reader knows (" +
           (extended ? "12, 16 to 64, 108 or 124" : "12, 40 or 64") + ")";
  }
  if (icon) {
    // A colour icon or pointer: the 1-bit mask bitmap, its two palette
    // entries, then the colour bitmap, whose headers count.
    at += 14 + h.size + (h.size == 12 ? 6 : 8);
    if (!b.At(at, 18, &fh)) return b.EndsInside("the colour bitmap", at, 18);
    h.size = U32(&fh[14]);
  }
  const size_t want = h.size < 12 ? 12 : h.size > 124 ? 124 : h.size;
  std::vector<uint8_t> ih;
  if (!b.At(at + 14, want, &ih)) {
    return b.EndsInside("the " + Num(h.size) + "-byte info header", at + 14,
                        want);
  }
  const ReadLimits lim = LimitsFor(extended);
  if (h.size == 12) {
    h.width = U16(&ih[4]);
    h.height = U16(&ih[6]);
    h.bits = U16(&ih[10]);
  } else {
    h.width = S32(&ih[4]);
    h.height = S32(&ih[8]);
    h.bits = U16(&ih[14]);
    h.compression = h.size >= 20 ? U32(&ih[16]) : 0;
    h.used = h.size >= 36 ? U32(&ih[32]) : 0;
  }
  std::string problem = DimensionProblem(h, lim);
  if (!problem.empty()) return problem;
  uint64_t next = at + 14 + h.size;
  const bool fields = extended && IsWindowsSize(h.size) &&
                      (h.compression == 3 || h.compression == 6);
  if (fields) {
    // In the header when it has room for them, else after a 40-byte one.
    uint32_t masks[4] = {0, 0, 0, 0};
    if (h.size >= 52) {
      for (size_t c = 0; c < (h.size >= 56 ? 4u : 3u); ++c) {
        masks[c] = U32(&ih[40 + 4 * c]);
      }
    } else {
      const size_t count = h.compression == 6 ? 4 : 3;
      std::vector<uint8_t> m;
      if (!b.At(next, 4 * count, &m)) {
        return b.EndsInside("the bit-field masks", next, 4 * count);
      }
      for (size_t c = 0; c < count; ++c) masks[c] = U32(&m[4 * c]);
      next += 4 * count;
    }
    problem = MaskProblem(masks, h.bits);
  } else {
    problem = CompressionProblem(h, extended);
  }
  if (problem.empty()) problem = LineProblem(h, lim);
  if (!problem.empty()) return problem;
  if (h.bits >= 1 && h.bits <= 8) {
    const uint64_t entry = h.size == 12 ? 3 : 4;
    uint64_t entries = h.used != 0 ? h.used : uint64_t{1} << h.bits;
    if (entries > 256) entries = 256;
    std::vector<uint8_t> p;
    if (!b.At(next, static_cast<size_t>(entries * entry), &p)) {
      return b.EndsInside(
          "the palette of " + Num(static_cast<int64_t>(entries)) + " entries",
          next, entries * entry);
    }
  }
  return std::string();
}

}  // namespace tool
