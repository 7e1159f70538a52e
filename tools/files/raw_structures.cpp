// The raw structures of a BMP file; see raw_structures.h.
#include "files/raw_structures.h"

#include <cstdint>
#include <cstdio>
#include <set>

namespace tool {

namespace {

// Reads the headers of a BMP file or an OS/2 bitmap array as they stand and reports them in two
// forms. RawStructures writes one line of text per structure with its file offset: Image reads the
// headers, InfoHeaderText passes on the depth, compression and colour count, and these place the
// masks and then the palette. RawHeaders collects a short record per image through HeaderAt, which
// FoundText turns into a phrase. A read past the end of the file ends the description of that
// image but keeps what was gathered before.
int32_t I32(const uint8_t* p) {
  const uint32_t v = U32(p);
  // Avoids converting an unsigned value that int32_t cannot hold: for 0xFFFFFFFE, ~v is 1 and the
  // result -2. Subtracting 1 last lets 0x80000000 reach the lowest value without overflow.
  return v > 0x7FFFFFFFu ? -static_cast<int32_t>(~v) - 1
                         : static_cast<int32_t>(v);
}

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

const char* HeaderKind(uint32_t size) {
  switch (size) {
    case 12:
      return "OS/2 1.x core header";
    case 40:
      return "Windows 3.x info header";
    case 52:
      return "info header with RGB masks";
    case 56:
      return "info header with RGBA masks";
    case 64:
      return "OS/2 2.x info header";
    case 108:
      return "Windows version 4 header";
    case 124:
      return "Windows version 5 header";
    default:
      return size > 12 && size < 64 ? "shortened OS/2 2.x info header"
                                    : "unknown header";
  }
}

class Reader {
 public:
  // Borrows the file, which must outlive the reader.
  explicit Reader(ToolFile* f) : f_(f) {}
  // n bytes at `offset`; false when the file holds fewer.
  bool At(uint64_t offset, size_t n, std::vector<uint8_t>* out) {
    out->assign(n, 0);
    return ReadAt(f_, offset, out->data(), n);
  }

 private:
  ToolFile* f_;
};

struct Out {
  std::string text;
  void Line(uint64_t at, const std::string& what) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "    at %-8llu ",
                  static_cast<unsigned long long>(at));
    text += buf + what + "\n";
  }
};

// The fields of an info header that decide what follows it.
struct InfoFields {
  uint32_t bits = 0;
  uint32_t compression = 0;
  uint32_t used = 0;
};

// The fields of an info header of `size` bytes (its first `ih.size()`) as
// text.
std::string InfoHeaderText(const std::vector<uint8_t>& ih, uint32_t size,
                           InfoFields* f) {
  std::string s = "info header: " + std::to_string(size) + " bytes (" +
                  HeaderKind(size) + ")";
  // The core header has 16-bit width and height, so its fields sit at other offsets than in the
  // longer headers.
  if (size == 12) {
    f->bits = U16(&ih[10]);
    return s + ", width " + std::to_string(U16(&ih[4])) + ", height " +
           std::to_string(U16(&ih[6])) + ", planes " +
           std::to_string(U16(&ih[8])) + ", bits " + std::to_string(f->bits);
  }
  // The depth field ends at byte 16; of a shorter header only size and kind are told.
  if (size < 16) return s;
  f->bits = U16(&ih[14]);
  s += ", width " + std::to_string(I32(&ih[4])) + ", height " +
       std::to_string(I32(&ih[8])) + ", planes " +
       std::to_string(U16(&ih[12])) + ", bits " + std::to_string(f->bits);
  // Tells whether the four bytes at `pos` lie inside the size the header claims. The caller
  // supplies that many bytes, up to 124, which covers the last field read here, at 36. Fields
  // outside stay out of the text and keep their 0 in InfoFields.
  const auto field = [&](size_t pos) { return size >= pos + 4; };
  if (field(16)) {
    f->compression = U32(&ih[16]);
    s += ", compression " + CompressionValueName(f->compression, size);
  }
  if (field(20)) s += ", image size " + std::to_string(U32(&ih[20]));
  if (field(28)) {
    s += ", resolution " + std::to_string(I32(&ih[24])) + " x " +
         std::to_string(I32(&ih[28])) + " per metre";
  }
  if (field(32)) {
    f->used = U32(&ih[32]);
    s += ", colours used " + std::to_string(f->used);
  }
  if (field(36)) s += ", important " + std::to_string(U32(&ih[36]));
  return s;
}

// Masks: inside version 4 and 5 headers (and the 52- and 56-byte ones),
// after a 40-byte header for bit-field compression; *next moves past the
// latter.
void Masks(Reader* r, uint64_t header_at, uint32_t size, uint32_t compression,
           uint64_t* next, Out* out) {
  size_t mask_count = 0;
  uint64_t mask_at = 0;
  // Size 64 is the OS/2 2.x header, which has other fields at these offsets, so it is left out
  // although it is longer than 52.
  if (size >= 52 && size != 64) {
    mask_count = size >= 56 ? 4 : 3;
    mask_at = header_at + 40;
  } else if (size == 40 && (compression == 3 || compression == 6)) {
    mask_count = compression == 6 ? 4 : 3;
    // These masks lie between header and palette, so *next must pass them: with the file header at
    // 0 and compression 3 it goes from 54 to 66. It moves even when the read below fails.
    mask_at = *next;
    *next += 4 * mask_count;
  }
  if (mask_count == 0) return;
  std::vector<uint8_t> masks;
  if (!r->At(mask_at, 4 * mask_count, &masks)) {
    out->Line(mask_at, "masks: the file ends inside them");
    return;
  }
  std::string m = "masks: red " + Hex(U32(&masks[0])) + ", green " +
                  Hex(U32(&masks[4])) + ", blue " + Hex(U32(&masks[8]));
  if (mask_count == 4) m += ", alpha " + Hex(U32(&masks[12]));
  out->Line(mask_at, m);
}

// The file header at `at` (14 bytes) and what follows it.
void Image(Reader* r, uint64_t at, Out* out) {
  std::vector<uint8_t> fh;
  if (!r->At(at, 14, &fh)) {
    out->Line(at, "file header: the file ends inside it");
    return;
  }
  const uint32_t offset = U32(&fh[10]);
  out->Line(at, std::string("file header: signature ") +
                    static_cast<char>(fh[0]) + static_cast<char>(fh[1]) +
                    ", size field " + std::to_string(U32(&fh[2])) +
                    ", reserved " + std::to_string(U16(&fh[6])) + " " +
                    std::to_string(U16(&fh[8])) + ", data offset " +
                    std::to_string(offset));
  std::vector<uint8_t> sz;
  if (!r->At(at + 14, 4, &sz)) {
    out->Line(at + 14, "info header: the file ends inside it");
    return;
  }
  const uint32_t size = U32(sz.data());
  std::vector<uint8_t> ih;
  // At least the 12 bytes of the smallest header are read, and at most 124, so that a nonsense
  // size field cannot ask for a huge buffer. The text and the kind still use the size as stored.
  const size_t want = size < 12 ? 12 : size > 124 ? 124 : size;
  if (!r->At(at + 14, want, &ih)) {
    out->Line(at + 14, "info header: " + std::to_string(size) + " bytes (" +
                           HeaderKind(size) + "); the file ends inside it");
    return;
  }
  InfoFields f;
  out->Line(at + 14, InfoHeaderText(ih, size, &f));
  uint64_t next = at + 14 + size;
  // Runs after InfoHeaderText, which fills in the compression, and before the palette, whose start
  // depends on the moved `next`.
  Masks(r, at + 14, size, f.compression, &next, out);
  if (f.bits <= 8 && f.bits > 0) {
    const uint32_t entry = size == 12 ? 3 : 4;
    // A colour count of 0, or one not below the depth's maximum, means the full palette: at 4 bits
    // 0 gives 16 entries, 5 gives 5 and 300 gives 16.
    uint64_t entries =
        f.used != 0 && f.used < (1u << f.bits) ? f.used : 1u << f.bits;
    // The palette cannot reach into the pixel data. In a plain file with a 40-byte header, next is
    // 54; a data offset of 118 leaves 64 bytes, so 16 entries are told even at 8 bits. A data
    // offset not past `next` trims nothing.
    if (offset > next && (offset - next) / entry < entries) {
      entries = (offset - next) / entry;
    }
    out->Line(next, "palette: " + std::to_string(entries) + " entries of " +
                        std::to_string(entry) + " bytes");
  }
  out->Line(at + offset, "pixel data (data offset from the file header)");
}

bool IsElementSignature(const uint8_t* s) {
  static const char* const kSignatures[] = {"CI", "CP", "IC", "PT"};
  for (const char* k : kSignatures) {
    if (s[0] == k[0] && s[1] == k[1]) return true;
  }
  return false;
}

// The signature at `at` and the info header at `at` + 14.
RawHeader HeaderAt(Reader* r, uint64_t at) {
  RawHeader h;
  std::vector<uint8_t> b;
  // Each failed read returns the record as far as it got; `complete` is set only after the last
  // read has succeeded.
  if (!r->At(at, 2, &b)) return h;
  h.signature[0] = static_cast<char>(b[0]);
  h.signature[1] = static_cast<char>(b[1]);
  if (!r->At(at + 14, 4, &b)) return h;
  h.size = U32(b.data());
  if (h.size == 12) {
    if (!r->At(at + 14, 12, &b)) return h;
    h.bits = U16(&b[10]);
  } else if (h.size >= 16) {
    // A header of 16 to 19 bytes ends before the compression field, so only its depth is taken and
    // has_compression stays false.
    const size_t n = h.size >= 20 ? 20 : 16;
    if (!r->At(at + 14, n, &b)) return h;
    h.bits = U16(&b[14]);
    h.has_compression = n == 20;
    if (h.has_compression) h.compression = U32(&b[16]);
  }
  h.complete = true;
  return h;
}

}  // namespace

std::string HeaderKindName(uint32_t size) {
  const std::string bytes = std::to_string(size) + "-byte header";
  switch (size) {
    case 12:
      return "OS/2 1.x, " + bytes;
    case 40:
      return "Windows 3.x, " + bytes;
    case 52:
      return "Windows 3.x with RGB masks, " + bytes;
    case 56:
      return "Windows 3.x with RGBA masks, " + bytes;
    case 108:
      return "Windows V4, " + bytes;
    case 124:
      return "Windows V5, " + bytes;
    default:
      // The Windows sizes 40, 52 and 56 also lie in this range and are told apart by the cases
      // above.
      if (size >= 16 && size <= 64) return "OS/2 2.x, " + bytes;
      return "unknown kind, " + bytes;
  }
}

std::string CompressionValueName(uint32_t compression, uint32_t header_size) {
  // The same number means different things in the two families: 3 is "Huffman 1D" in a 64-byte
  // header and "bit fields" in a 40-byte one. The three Windows sizes within the OS/2 range are
  // therefore taken out.
  const bool os2 = header_size >= 16 && header_size <= 64 &&
                   header_size != 40 && header_size != 52 && header_size != 56;
  const char* name = "unknown";
  switch (compression) {
    case 0:
      name = "none";
      break;
    case 1:
      name = "RLE8";
      break;
    case 2:
      name = "RLE4";
      break;
    case 3:
      name = os2 ? "Huffman 1D" : "bit fields";
      break;
    case 4:
      name = os2 ? "RLE24" : "JPEG";
      break;
    case 5:
      name = os2 ? "unknown" : "PNG";
      break;
    case 6:
      name = os2 ? "unknown" : "alpha bit fields";
      break;
    default:
      break;
  }
  return std::to_string(compression) + " (" + name + ")";
}

std::vector<RawHeader> RawHeaders(InputFile* in) {
  Reader r(in->file());
  std::vector<RawHeader> out;
  std::vector<uint8_t> sig;
  if (!r.At(0, 2, &sig)) return out;
  if (sig[0] != 'B' || sig[1] != 'A') {
    out.push_back(HeaderAt(&r, 0));
    // Set only here, for a file that starts with an icon or pointer signature; elements found
    // inside an array do not get it from this function.
    out.back().bare = IsElementSignature(sig.data());
    return out;
  }
  // A bitmap array: each 14-byte array header is followed by its image.
  std::set<uint64_t> seen;
  uint64_t at = 0;
  // The walk ends at a failed read, a next offset of 0 or one already visited; the bound limits
  // chains that keep leading to new places.
  for (int n = 0; n < 65536; ++n) {
    std::vector<uint8_t> ah;
    if (!r.At(at, 14, &ah)) break;
    // Entered before the next offset is tested, so that a header pointing at itself also ends the
    // walk.
    seen.insert(at);
    out.push_back(HeaderAt(&r, at + 14));
    const uint32_t next = U32(&ah[6]);
    if (next == 0 || seen.count(next) != 0) break;
    at = next;
  }
  return out;
}

std::string FoundText(const RawHeader& h) {
  // char may be signed: without this a byte such as 0x89 would be negative, fail the range test
  // wrongly and print with leading f digits.
  const auto byte = [](char c) { return static_cast<unsigned char>(c); };
  const bool printable =
      byte(h.signature[0]) >= 0x20 && byte(h.signature[0]) < 0x7F &&
      byte(h.signature[1]) >= 0x20 && byte(h.signature[1]) < 0x7F;
  // "BA" is not among these, because the records describe images and not the array headers around
  // them.
  const bool known =
      (h.signature[0] == 'B' && h.signature[1] == 'M') ||
      IsElementSignature(reinterpret_cast<const uint8_t*>(h.signature));
  char hex[16];
  std::snprintf(hex, sizeof hex, "%02x %02x", byte(h.signature[0]),
                byte(h.signature[1]));
  std::string s = "signature ";
  if (!known) {
    s += (printable ? "\"" + std::string(h.signature, 2) + "\" (" + hex + ")"
                    : std::string(hex)) +
         ": not a BMP signature";
    return s;
  }
  s += std::string(h.signature, 2);
  if (h.bare) s += " (an OS/2 icon or pointer without an array)";
  // Size and depth may be unread at this point, so neither is told.
  if (!h.complete) return s + ", the file ends inside its headers";
  s += ", " + HeaderKindName(h.size);
  // Depth 0 also stands for a header too short to hold one, so it is left out.
  if (h.bits != 0) {
    s += ", " + std::to_string(h.bits) +
         (h.bits == 1 ? " bit per pixel" : " bits per pixel");
  }
  if (h.has_compression) {
    s += ", compression " + CompressionValueName(h.compression, h.size);
  }
  return s;
}

std::string RawStructures(InputFile* in) {
  Reader r(in->file());
  Out out;
  out.text = "  raw structures\n";
  std::vector<uint8_t> sig;
  if (!r.At(0, 2, &sig)) return out.text + "    the file is too short\n";
  if (sig[0] != 'B' || sig[1] != 'A') {
    Image(&r, 0, &out);
    return out.text;
  }
  // A bitmap array: 14-byte headers chained by the offset of the next one,
  // each followed by the file header of its image.
  std::set<uint64_t> seen;
  uint64_t at = 0;
  // The same walk as in RawHeaders, with the same limits, but a cut-off header and a loop each get
  // a line of their own.
  for (int n = 0; n < 65536; ++n) {
    std::vector<uint8_t> ah;
    if (!r.At(at, 14, &ah)) {
      out.Line(at, "array header: the file ends inside it");
      break;
    }
    const uint32_t next = U32(&ah[6]);
    out.Line(at, std::string("array header ") + std::to_string(n) +
                     ": signature " + static_cast<char>(ah[0]) +
                     static_cast<char>(ah[1]) + ", size field " +
                     std::to_string(U32(&ah[2])) + ", next at " +
                     std::to_string(next) + ", screen " +
                     std::to_string(U16(&ah[10])) + " x " +
                     std::to_string(U16(&ah[12])));
    seen.insert(at);
    // The image's file header follows the 14 bytes of the array header; if it is damaged, Image
    // reports that and the walk still goes on to the next header.
    Image(&r, at + 14, &out);
    if (next == 0) break;
    if (seen.count(next) != 0) {
      out.Line(next, "the chain comes back here: it ends");
      break;
    }
    at = next;
  }
  return out.text;
}

}  // namespace tool
