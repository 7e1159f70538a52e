// Corpus runner: every file of the shared BMP corpus opens (or is refused),
// describes itself and reads as its MANIFEST.tsv lists; the delivered pixels
// agree with Pillow, ImageMagick and an independent reader written in the
// tests; a digest per image guards against silent changes.
//
// A peer that refuses a file reads the copy its probes show it takes
// (support/probes.h): the size field set to the file's length, or an
// array's first element on its own. A peer that refuses a file leaves its
// check skipped with its message; one that reads other pixels fails, unless
// a known fault of that peer explains them. Every file must still be read
// alike by at least one peer, unless it is listed with the reason none can.
//
// The corpus is found through BMPLINE_CORPUS_DIR, else next to the project
// at <source>/../shared/corpus. When it is missing the tests skip (a user's
// clone has none). A missing peer skips too, except under CI=true, where it
// is a failure.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/corpus.h"
#include "support/independent_bmp.h"
#include "support/names.h"
#include "support/peers.h"
#include "support/probes.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Environment

using peers::ReadBytes;
using peers::SourceDir;
using peers::UnderCi;

// FAIL and GTEST_SKIP both return from the enclosing function, so this works directly in a test
// body that returns void, and the skip is not reached under CI. The do/while wrapper makes the
// expansion a single statement that an if can govern.
#define SKIP_OR_FAIL_UNDER_CI(message)                  \
  do {                                                  \
    if (UnderCi()) FAIL() << (message) << " (CI=true)"; \
    GTEST_SKIP() << (message);                          \
  } while (0)

// ---------------------------------------------------------------------------
// The manifest

struct Row {
  std::string path;  // relative to the corpus; empty: the corpus is missing
  // The value 12 marks a core header, which the tests treat apart: it has no compression field to
  // check and no resolution to compare.
  int64_t infoSize = 0;
  int64_t width = 0, height = 0;  // as stored, signed
  int64_t bits = 0;
  int64_t compression = -1;        // -1: the core header has no such field
  std::string descriptor;          // expected_descriptor
  std::string open;                // leading result of the opening
  // One entry per image in selection order, so the vector compares directly with the results
  // gathered from LibFile::images.
  std::vector<std::string> reads;  // leading result of reading, per image
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const Row& r, std::ostream* os) {
  *os << (r.path.empty() ? std::string("<corpus missing>") : r.path);
}

// Empty cells keep their place, which the column lookup in LoadManifest depends on: "a", tab, tab,
// "b" gives three cells, the middle one empty.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, '\t')) {
    // With CRLF line ends getline leaves the carriage return on the last cell, where it would
    // break the text comparisons.
    if (!cell.empty() && cell.back() == '\r') cell.pop_back();
    out.push_back(cell);
  }
  // getline reports nothing after a final tab, so "a", tab, "b", tab would give two cells; this
  // adds the empty third one.
  if (!line.empty() && line.back() == '\t') out.emplace_back();
  return out;
}

// An empty cell and "-" both become -1. stoll stops at the first character that is not part of the
// number and throws when there is no number at all, so a malformed cell stops the loading instead
// of turning into zero.
int64_t Number(const std::string& s) {
  return s.empty() || s == "-" ? -1 : std::stoll(s);
}

// "open (top-down, ...)" -> "open"; "IFF_ERR_TOOWIDE (...)" ->
// "IFF_ERR_TOOWIDE".
std::string LeadingOpen(const std::string& s) {
  // When neither a space nor a parenthesis occurs, find_first_of gives npos and the whole text is
  // returned.
  return s.substr(0, s.find_first_of(" ("));
}

// "ok (64 lines)" and "IFF_ERR_READ at line 13" stay; any reason after them
// is dropped.
std::string LeadingRead(const std::string& s) {
  // Compiled once and reused for every row. The leading anchor means that only a result at the
  // very start of the text counts.
  static const std::regex re(
      R"(^(ok \(\d+ lines\)|IFF_ERR_[A-Z]+ at line \d+))");
  std::smatch m;
  // Text that does not match is returned whole, so the later comparison fails and shows it.
  return std::regex_search(s, m, re) ? m.str(1) : s;
}

// "image 0: ok (64 lines); image 1: IFF_ERR_READ at line 3" -> per image.
std::vector<std::string> LeadingReads(const std::string& s) {
  // For the example above, the first "; " is at 22, so item 0 is the first 22 characters and the
  // next search starts at 24. Each "; " splits, so the reasons in the manifest must not contain
  // one.
  std::vector<std::string> out;
  if (s == "-" || s.empty()) return out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find("; ", start);
    if (end == std::string::npos) end = s.size();
    const std::string item = s.substr(start, end - start);
    // The expected index is the number of items so far, so the images must be listed as 0, 1, 2
    // without a gap. An item with another prefix still takes its place, marked as unparsed, and
    // fails the comparison visibly.
    const std::string prefix = "image " + std::to_string(out.size()) + ": ";
    out.push_back(item.rfind(prefix, 0) == 0
                      ? LeadingRead(item.substr(prefix.size()))
                      : "unparsed: " + item);
    // After the last item this lies two past the end of the text, which ends the loop.
    start = end + 2;
  }
  return out;
}

// Columns are found by their header name, so their order in the manifest is free. A file that
// cannot be opened yields no rows, which CorpusRows treats like a missing corpus.
std::vector<Row> LoadManifest(const fs::path& dir) {
  std::ifstream in(dir / "MANIFEST.tsv");
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> head = SplitTabs(line);
  auto col = [&](const char* name) {
    const auto it = std::find(head.begin(), head.end(), name);
    // An unknown column gets an index past the last header cell. For a row no longer than the
    // header, at() then returns an empty string, which Number turns into -1.
    return it == head.end() ? head.size()
                            : static_cast<size_t>(it - head.begin());
  };
  const size_t cPath = col("path"), cInfo = col("info_header_size"),
               cWidth = col("width"), cHeight = col("height"),
               cBits = col("bits_per_pixel"), cComp = col("compression"),
               cDesc = col("expected_descriptor"),
               cOpen = col("expected_open_with_rulings"),
               cRead = col("read_all_lines_with_rulings");
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> f = SplitTabs(line);
    // Rows may be shorter than the header; the cells they lack read as empty.
    auto at = [&](size_t c) { return c < f.size() ? f[c] : std::string(); };
    Row r;
    r.path = at(cPath);
    r.infoSize = Number(at(cInfo));
    r.width = Number(at(cWidth));
    r.height = Number(at(cHeight));
    r.bits = Number(at(cBits));
    r.compression = Number(at(cComp));
    r.descriptor = at(cDesc);
    r.open = LeadingOpen(at(cOpen));
    r.reads = LeadingReads(at(cRead));
    rows.push_back(r);
  }
  return rows;
}

// The result has at least one row. The placeholder with an empty path gives each suite a test that
// reports the skip, where an empty list would leave nothing to run.
std::vector<Row> CorpusRows() {
  if (!corpus::Dir()) return {Row{}};
  std::vector<Row> rows = LoadManifest(*corpus::Dir());
  if (rows.empty()) return {Row{}};
  return rows;
}

// GoogleTest accepts only letters, digits and underscores here and requires distinct names.
// "bmpsuite/g/pal8-0.bmp" becomes "bmpsuite_g_pal8_0_bmp", so two paths that differ only in
// punctuation would collide.
std::string TestName(const testing::TestParamInfo<Row>& info) {
  if (info.param.path.empty()) return "CorpusMissing";
  std::string name = info.param.path;
  for (char& c : name) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 127;
    // hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// "width 127, ..., xDpi 762000 (overflow, see note), type (unchanged)" ->
// key -> leading value ("(unchanged)" kept as it is).
std::map<std::string, std::string> ParseDescriptor(const std::string& s) {
  // Works in two passes: first cut the text into items at the top-level commas, then split each
  // item at its first space into key and value.
  std::map<std::string, std::string> out;
  if (s == "-" || s.empty()) return out;
  std::vector<std::string> items;
  std::string cur;
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    if (s[i] == ')') --depth;
    // Commas inside parentheses belong to a remark and do not split. In "xDpi 762000 (overflow,
    // see note), type RGB" the first comma is met at depth 1 and kept, the second at depth 0 ends
    // the item.
    if (depth == 0 && s.compare(i, 2, ", ") == 0) {
      items.push_back(cur);
      cur.clear();
      // Steps over the blank after the comma; the loop's own increment takes the comma's place.
      ++i;
      continue;
    }
    cur += s[i];
  }
  // The last item has no comma after it, so it is added here.
  items.push_back(cur);
  for (const std::string& item : items) {
    const size_t sp = item.find(' ');
    // An item without a space has no value and is left out; a test that asks for its key through
    // at() then fails with an exception.
    if (sp == std::string::npos) continue;
    std::string value = item.substr(sp + 1);
    // Other values end at their first space, so "762000 (overflow, see note)" becomes "762000".
    if (value.rfind("(unchanged)", 0) != 0)
      value = value.substr(0, value.find(' '));
    out[item.substr(0, sp)] = value;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Reading through the library

using names::ErrorName;

// This value must come back unchanged whether or not the file opens; the descriptor test checks it
// before it looks at the other members.
constexpr uint32_t kUserData = 0x5EED1234u;
constexpr uint32_t kTypeUntouched = 0xA5A5A5A5u;
constexpr uint32_t kCompressionUntouched = 0xC3C3C3C3u;
// Negative, so it cannot be mistaken for a width or height that the library filled in.
constexpr int32_t kSizeUntouched = -7;

// What the library delivers for one image, read in IFF_LAYOUT_INDEX.
struct LibImage {
  IFFInfo info{};
  // The tests expect 0 or 1, so -1 shows that the query delivered nothing.
  int16_t orientation = -1;
  int32_t resolutionRc = -1;
  std::array<int32_t, 2> dpi{};
  int32_t paletteRc = -1;
  std::vector<std::array<uint8_t, 3>> palette;  // red, green, blue
  // Ends at the first failing line, so its size equals the line number named in result. Both the
  // comparison with the independent reader and the digest work with such a partial image.
  std::vector<std::vector<uint8_t>> lines;      // stored order
  std::string result;  // "ok (N lines)" or "IFF_ERR_X at line k"
  // The raw code behind result. Its value decides what IFFClose is expected to return and whether
  // the pixels can go to a peer.
  int32_t failure = IFF_OK;
};

struct LibFile {
  int32_t open = 0;  // handle, or the negated error
  // Kept apart from the copies in images, so that the state right after opening can be checked,
  // also for a file that was refused.
  IFFInfo info{};    // the descriptor right after IFFOpen
  int16_t imageCount = -1;
  int16_t bmpFormat = -1;
  std::vector<LibImage> images;
  // Stays empty when every image could be selected; otherwise images holds just those before the
  // failing one.
  std::string selectFailure;  // a failed IFFC_SELECTIMAGE
  int32_t closeRc = IFF_OK;

  bool Opened() const { return open >= 0; }
};

IFFInfo Sentinels() {
  // The values are assigned by position, so they must follow the member order of IFFInfo.
  return IFFInfo{kUserData,      kSizeUntouched, kSizeUntouched,
                 kTypeUntouched, 0xB1B1B1B1u,    kCompressionUntouched,
                 0xF0F0F0F0u};
}

// Reads `height` lines one at a time; every line buffer starts as `fill`.
LibImage ReadCurrentImage(int32_t h, const IFFInfo& desc, uint8_t fill) {
  LibImage img;
  // Copied for each image after its selection: desc is the object whose address went to IFFOpen,
  // and the tests compare size, depth and type image by image through this copy.
  img.info = desc;
  IFFControl(h, IFFC_ORIENTATION, 0, 0, &img.orientation);
  // Starts at -1 so that values the call did not write cannot pass for the 0 that the manifest may
  // list.
  int32_t dpi[2] = {-1, -1};
  img.resolutionRc = IFFControl(h, IFFC_RESOLUTION, 3, 0, dpi);
  img.dpi = {dpi[0], dpi[1]};
  // Room for 256 entries of three bytes, the most an 8-bit index can address.
  std::array<uint8_t, 768> table{};
  img.paletteRc = IFFControl(h, IFFC_PALETTE, 0, 0, table.data());
  // The depth limit keeps the loop inside the table: 8 bits give 256 entries and exactly 768
  // bytes, whereas 16 bits would ask for 65536 entries. A 1-bit image takes 2 entries and a 4-bit
  // image 16.
  if (img.paletteRc == IFF_OK && desc.bitsPerSample <= 8) {
    const uint32_t entries = 1u << desc.bitsPerSample;
    for (uint32_t i = 0; i < entries; ++i) {
      img.palette.push_back({table[i * 3], table[i * 3 + 1], table[i * 3 + 2]});
    }
  }
  int16_t lineSize = 0;
  IFFControl(h, IFFC_LINESIZE, 0, 0, &lineSize);
  const int32_t height = desc.height;
  for (int32_t y = 0; y < height; ++y) {
    // The size arrives in a signed 16-bit variable. Going through uint16_t restores values above
    // 32767: -25536 becomes 40000, while a direct conversion to size_t would ask for an enormous
    // buffer. A fresh buffer per line keeps the fill visible wherever the library writes nothing.
    std::vector<uint8_t> line(static_cast<uint16_t>(lineSize), fill);
    const int32_t rc = IFFGetLine(h, 1, line.data());
    if (rc != IFF_OK) {
      img.failure = rc;
      img.result = ErrorName(rc) + " at line " + std::to_string(y);
      return img;
    }
    img.lines.push_back(std::move(line));
  }
  img.result = "ok (" + std::to_string(height) + " lines)";
  return img;
}

// Opens the file by path with the default callbacks and reads every image
// (each image of an array selected in turn, tested form).
LibFile ReadWithLibrary(const fs::path& file, uint8_t fill) {
  LibFile lib;
  IFFInfo desc = Sentinels();
  const std::string name = file.string();
  lib.open = IFFOpen(name.c_str(), IFF_MODE_READ, &desc);
  // Taken before any control call, so later changes to desc do not reach it.
  lib.info = desc;
  // There is no handle to close after a failed opening, and closeRc keeps its initial IFF_OK.
  if (lib.open < 0) return lib;
  const int32_t h = lib.open;
  IFFControl(h, IFFC_IMAGECOUNT, 0, 0, &lib.imageCount);
  IFFControl(h, IFFC_BMPFORMAT, 0, 0, &lib.bmpFormat);
  // Has to come before the first line is read: the palette lookup and the digests count on one
  // index byte per pixel.
  IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  // A file that is not an array is read as it stands after opening, without a selection call.
  if (lib.bmpFormat != BMPFMT_OS2ARRAY) {
    lib.images.push_back(ReadCurrentImage(h, desc, fill));
  } else {
    for (int16_t i = 0; i < lib.imageCount; ++i) {
      const int32_t rc = IFFControl(h, IFFC_SELECTIMAGE, 0, i, nullptr);
      if (rc != IFF_OK) {
        lib.selectFailure =
            "selecting image " + std::to_string(i) + ": " + ErrorName(rc);
        // Leaves the loop but not the function, so the handle is still closed and the images read
        // so far are kept.
        break;
      }
      lib.images.push_back(ReadCurrentImage(h, desc, fill));
    }
  }
  lib.closeRc = IFFClose(h);
  return lib;
}

using names::FormatName;

std::string TypeName(uint32_t t) {
  // Turns the sentinel into the word the manifest uses, so that an untouched member compares as
  // plain text like any other value.
  return t == kTypeUntouched ? "(unchanged)" : names::TypeName(t);
}

std::string CompressionName(uint32_t c) {
  return c == kCompressionUntouched ? "(unchanged)" : std::to_string(c);
}

// True when the header fields alone make the library refuse the file before
// it fills the descriptor: a negative width or one above 65535, a height of
// more than 65535 lines either way, or a compression the depth cannot have.
bool RefusedBeforeDescriptor(const Row& r) {
  // A core header has no compression field, so the manifest gives -1 for it, which the last test
  // would take for a refusal.
  if (r.infoSize == 12) return false;
  // A negative height means top-down, so its magnitude counts: -64 is 64 lines.
  const int64_t lines = r.height < 0 ? -r.height : r.height;
  if (r.width < 0 || r.width > 65535 || lines > 65535) return true;
  // Compression 0 goes with any depth here, 1 with 8 bits and 2 with 4 bits. Compression 1 at 4
  // bits, or a value of 3, therefore counts as refused.
  return !(r.compression == 0 || (r.compression == 1 && r.bits == 8) ||
           (r.compression == 2 && r.bits == 4));
}

// Top-down pixels as red, green, blue, from the library's image read with
// fill 0 (index 0 where run-length codes leave pixels untouched).
std::vector<uint8_t> LibraryRgbTopDown(const LibImage& img) {
  // Meant for images that pass PixelsComparable: then every line is present and an image that is
  // not RGB has a palette.
  const uint32_t w = static_cast<uint32_t>(img.info.width);
  std::vector<uint8_t> out;
  out.reserve(size_t{w} * img.lines.size() * 3);
  const size_t n = img.lines.size();
  for (size_t row = 0; row < n; ++row) {
    const std::vector<uint8_t>& line =
        img.lines[img.orientation == 1 ? row : n - 1 - row];
    for (uint32_t x = 0; x < w; ++x) {
      if (img.info.type == IFF_TYPE_RGB) {
        // RGB lines already hold red, green and blue in this order, three bytes per pixel.
        out.insert(out.end(), line.begin() + x * 3, line.begin() + x * 3 + 3);
      } else {
        // at() throws for an index beyond the palette, so a bad index ends as a test failure and
        // not as a read outside the vector.
        const auto& c = img.palette.at(line[x]);
        out.insert(out.end(), c.begin(), c.end());
      }
    }
  }
  return out;
}

bool PixelsComparable(const LibImage& img) {
  // Grey and bilevel images need a palette too, because LibraryRgbTopDown looks up everything that
  // is not RGB.
  const bool depthOk = img.info.type == IFF_TYPE_RGB ||
                       (img.paletteRc == IFF_OK && !img.palette.empty());
  return img.failure == IFF_OK && depthOk;
}

// The running hash comes in and goes out, so several buffers chain into one value. Buffer
// boundaries leave no trace: 1, 2 followed by 3 hashes like 1 followed by 2, 3. The product wraps
// modulo 2^64, which is defined for unsigned types.
uint64_t Fnv1a(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// Palette (when there is one) and every delivered line, in that order.
uint64_t Digest(const LibImage& img) {
  // Neither size nor orientation nor stored compression enters the hash. Files with equal palettes
  // and lines therefore share a digest, as pal8.bmp and pal8rle.bmp do in kDigests, and the order
  // of the lines counts.
  uint64_t h = 0xcbf29ce484222325ull;
  for (const auto& e : img.palette) h = Fnv1a(h, e.data(), e.size());
  for (const auto& line : img.lines) h = Fnv1a(h, line.data(), line.size());
  return h;
}

// ---------------------------------------------------------------------------
// Peers

using peers::Peer;

// ---------------------------------------------------------------------------
// Files on which a peer's pixels differ from what the bytes say. The
// comparison with that peer is skipped for that file only while the two
// still disagree.
struct PeerFault {
  // Must equal the manifest path exactly, including the case of the extension.
  const char* path;
  Peer peer;
  const char* reason;
};

// One entry per pair of file and peer, so badrle.bmp appears twice. PixelsMatch looks here after
// it has found a difference; an entry has no effect once the pixels agree.
const PeerFault kPeerFaults[] = {
    // An RLE4 literal of odd length n holds (n + 1) / 2 bytes; Pillow takes
    // n / 2, loses the last pixel and shifts the rest of the line left.
    {"bmpsuite/g/pal4rle.bmp", Peer::kPillow,
     "RLE4 literal 00 03 at offset 144 (stored line 1) holds 3 pixels in 2 "
     "bytes; Pillow takes 1 byte and shifts the rest of the line one pixel "
     "left"},
    {"bmpsuite/q/pal4rletrns.bmp", Peer::kPillow,
     "RLE4 literal 00 03 at offset 148 (stored line 1) holds 3 pixels in 2 "
     "bytes; Pillow takes 1 byte; it also reads every delta 00 02 dx dy two "
     "bytes too long"},
    // A delta is 4 bytes (00 02 dx dy); Pillow also swallows the next 2.
    {"bmpsuite/q/pal8rletrns.bmp", Peer::kPillow,
     "delta 00 02 12 00 at offset 3668 (stored line 21): Pillow also consumes "
     "the next code 00 09 as a move, losing the literal and the rest of the "
     "line"},
    // Codes that reach past the width: the library drops those pixels, the
    // peers carry them into the following lines.
    {"bmpsuite/b/badrle.bmp", Peer::kPillow,
     "runs past the line end (stored line 2: a run of 22 at x 113, offset "
     "1378): Pillow carries the pixels into the next line; they lie beyond the"
     " width and are dropped"},
    {"bmpsuite/b/badrle.bmp", Peer::kMagick,
     "runs past the line end on stored line 60 (offsets 4148 to 4162): "
     "ImageMagick carries their pixels into line 61; they lie beyond the width"
     " and are dropped"},
    {"bmpsuite/b/badrlebis.bmp", Peer::kPillow,
     "deltas of 129 to 145 pixels move past x 127 from offset 3668 (stored "
     "line 21): Pillow reads each delta two bytes too long and wraps pixels "
     "into later lines"},
    {"bmpsuite/b/badrlebis.bmp", Peer::kMagick,
     "literals placed beyond x 127 by deltas on stored line 21 (offsets 3668 "
     "to 3724): ImageMagick wraps them into the following lines; beyond the "
     "width they are dropped"},
    {"bmpsuite/b/badrleter.bmp", Peer::kPillow,
     "deltas with dy 1 that move past x 127 (offset 3684 on): Pillow reads "
     "each delta two bytes too long and wraps pixels into later lines"},
    {"bmpsuite/b/badrleter.bmp", Peer::kMagick,
     "literals placed beyond x 127 by deltas (stored line 22 on, offset 3672):"
     " ImageMagick wraps them into the following lines; beyond the width they "
     "are dropped"},
    // Values past the stored colours meet the grey ramp (i, i, i).
    {"bmpsuite/b/pal8badindex.bmp", Peer::kMagick,
     "pixel values 101 to 252 lie beyond the 101 stored colours: ImageMagick "
     "paints them with entry 0 instead of continuing the table with the grey "
     "ramp"},
    // OS/2 2.x (64-byte header) tables have 4-byte entries, as the data
    // offset (78 + 4 x entries) and the zero fourth bytes show.
    {"bmpsuite/q/pal8os2v2.bmp", Peer::kMagick,
     "64-byte header, 252 entries of 4 bytes (dataOffset 1086 = 78 + 252 x 4, "
     "every fourth byte 0); ImageMagick reads 3-byte entries"},
    {"bmpsuite/q/pal8os2v2-sz.bmp", Peer::kMagick,
     "64-byte header, 252 entries of 4 bytes (dataOffset 1086 = 78 + 252 x 4, "
     "every fourth byte 0); ImageMagick reads 3-byte entries"},
    {"os2/cwmm_drive.BMP", Peer::kMagick,
     "64-byte header, 16 entries of 4 bytes (dataOffset 142 = 78 + 16 x 4, "
     "every fourth byte 0); ImageMagick reads 3-byte entries"},
    {"os2/gbm_g01bw_os2_21.bmp", Peer::kMagick,
     "64-byte header, 2 entries of 4 bytes (dataOffset 86 = 78 + 2 x 4, fourth"
     " bytes 0); ImageMagick reads 3-byte entries"},
    {"os2/nice_Eye.bmp", Peer::kMagick,
     "64-byte header, entries of 4 bytes (dataOffset 142 = 78 + 16 x 4, every "
     "fourth byte 0); ImageMagick reads 3-byte entries"},
    {"os2/styler_logo.bmp", Peer::kMagick,
     "64-byte header, 256 entries of 4 bytes (dataOffset 1102 = 78 + 256 x 4, "
     "every fourth byte 0); ImageMagick reads 3-byte entries"},
    // Bitmap arrays: a 14-byte array header comes before the element's file
    // header, so the colour table starts 14 bytes later than in a plain file.
    {"os2/ba-bm.bmp", Peer::kMagick,
     "bitmap array: ImageMagick takes the colour table from offset 26 as if "
     "the 14-byte array header were absent; it starts at 40 (14 + 14 + 12)"},
    {"os2/clock60_CARROK.BMP", Peer::kMagick,
     "bitmap array: ImageMagick takes the colour table from offset 26 as if "
     "the 14-byte array header were absent; it starts at 40 (14 + 14 + 12)"},
    {"os2/ibmtk_PRODINFO.BMP", Peer::kMagick,
     "bitmap array: ImageMagick takes the colour table from offset 26 as if "
     "the 14-byte array header were absent; it starts at 40 (14 + 14 + 12)"},
    {"os2/xwp_xwpminilogo.bmp", Peer::kMagick,
     "bitmap array: ImageMagick takes the colour table from offset 26 as if "
     "the 14-byte array header were absent; it starts at 40 (14 + 14 + 12)"},
    {"os2/cwmm_MMBROWSE.BMP", Peer::kMagick,
     "OS/2 2.x bitmap array: ImageMagick takes 3-byte entries from offset 78; "
     "the table starts at 92 (14 + 14 + 64) with 4-byte entries"},
    {"os2/cwmm_PLAY.BMP", Peer::kMagick,
     "OS/2 2.x bitmap array: ImageMagick misplaces the colour table, which "
     "starts at 92 (14 + 14 + 64) with 4-byte entries"},
    // Colour icons: the element holds a 1-bit AND/XOR mask of double height
    // first and the colour bitmap after it.
    {"os2/fm2_skull0.ico", Peer::kMagick,
     "colour icon (CI) element: ImageMagick delivers the 32x64 1-bit mask that"
     " comes first, not the 32x32 colour bitmap after it"},
    {"os2/ibmtk_CLOCK.ICO", Peer::kMagick,
     "colour icon (CI) element: ImageMagick delivers the 32x64 1-bit mask that"
     " comes first, not the 32x32 colour bitmap after it"},
    {"os2/styler_moukeyb.ICO", Peer::kMagick,
     "colour icon (CI) element: ImageMagick delivers the 32x64 1-bit mask that"
     " comes first, not the 32x32 colour bitmap after it"},
};

const PeerFault* FindPeerFault(const std::string& path, Peer peer) {
  for (const PeerFault& f : kPeerFaults) {
    if (path == f.path && peer == f.peer) return &f;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Digests of every image as delivered in IFF_LAYOUT_INDEX, untouched
// run-length pixels holding 0xEE: palette bytes, then every line read.
struct DigestEntry {
  const char* path;
  // One digest per image in selection order. Images whose reading stopped early have one too,
  // covering the palette and the lines received up to then.
  std::vector<uint64_t> images;
};

// A file that opens needs an entry and a file that does not open must have none; DigestUnchanged
// fails in both other cases and prints the line to add when one is missing.
const DigestEntry kDigests[] = {
    {"bmpsuite/g/pal1.bmp", {0x8a314209e16c5812ull}},
    {"bmpsuite/g/pal1bg.bmp", {0x235e86685e110d21ull}},
    {"bmpsuite/g/pal1wb.bmp", {0x5b320c71fb71a8d8ull}},
    {"bmpsuite/g/pal4.bmp", {0xa29558926f1695bull}},
    {"bmpsuite/g/pal4gs.bmp", {0xe6ffc9fc23f9515dull}},
    {"bmpsuite/g/pal4rle.bmp", {0xa29558926f1695bull}},
    {"bmpsuite/g/pal8-0.bmp", {0x407a17d534b03865ull}},
    {"bmpsuite/g/pal8.bmp", {0xe42af5c14232a341ull}},
    {"bmpsuite/g/pal8gs.bmp", {0xb0519e7de1f7e574ull}},
    {"bmpsuite/g/pal8nonsquare.bmp", {0x2bcb71a9af0d6187ull}},
    {"bmpsuite/g/pal8os2.bmp", {0x407a17d534b03865ull}},
    {"bmpsuite/g/pal8rle.bmp", {0xe42af5c14232a341ull}},
    {"bmpsuite/g/pal8topdown.bmp", {0x6f7045af6ba7c4d1ull}},
    {"bmpsuite/g/pal8w124.bmp", {0xcd780f20d5455cd2ull}},
    {"bmpsuite/g/pal8w125.bmp", {0xfa04fc71aa02a9f2ull}},
    {"bmpsuite/g/pal8w126.bmp", {0x30160fcc2e7dd2f4ull}},
    {"bmpsuite/g/rgb16.bmp", {0x8fa0c03d5a447e23ull}},
    {"bmpsuite/g/rgb24.bmp", {0xae238b90fb37f697ull}},
    {"bmpsuite/g/rgb24pal.bmp", {0xae238b90fb37f697ull}},
    {"bmpsuite/g/rgb32.bmp", {0xd2216c003580d2dfull}},
    {"bmpsuite/q/pal1p1.bmp", {0xad3f1424c1b51899ull}},
    {"bmpsuite/q/pal2.bmp", {0x8f2ee310ad1d62e3ull}},
    {"bmpsuite/q/pal2color.bmp", {0x8f2ee310ad1d62e3ull}},
    {"bmpsuite/q/pal4rlecut.bmp", {0x5ec59b0882603fa9ull}},
    {"bmpsuite/q/pal4rletrns.bmp", {0x20e92e68919b1c4ull}},
    {"bmpsuite/q/pal8offs.bmp", {0xe42af5c14232a341ull}},
    {"bmpsuite/q/pal8os2-hs.bmp", {0x407a17d534b03865ull}},
    {"bmpsuite/q/pal8os2-sz.bmp", {0x407a17d534b03865ull}},
    {"bmpsuite/q/pal8os2sp.bmp", {0x8c2d9ebcd2b329fbull}},
    {"bmpsuite/q/pal8os2v2-40sz.bmp", {0xe42af5c14232a341ull}},
    {"bmpsuite/q/pal8os2v2-sz.bmp", {0xe42af5c14232a341ull}},
    {"bmpsuite/q/pal8os2v2.bmp", {0xe42af5c14232a341ull}},
    {"bmpsuite/q/pal8oversizepal.bmp", {0x407a17d534b03865ull}},
    {"bmpsuite/q/pal8rlecut.bmp", {0xf12b31e520009755ull}},
    {"bmpsuite/q/pal8rletrns.bmp", {0x7e159f711b81f622ull}},
    {"bmpsuite/q/rgb16faketrns.bmp", {0x2de00a107d3ebfa3ull}},
    {"bmpsuite/q/rgb24largepal.bmp", {0xae238b90fb37f697ull}},
    {"bmpsuite/q/rgb32fakealpha.bmp", {0x271428a94037004bull}},
    {"bmpsuite/q/rgba64.bmp", {0xc9a7bda2f7630225ull}},
    {"bmpsuite/b/badbitssize.bmp", {0x8a314209e16c5812ull}},
    {"bmpsuite/b/baddens1.bmp", {0x8a314209e16c5812ull}},
    {"bmpsuite/b/baddens2.bmp", {0x8a314209e16c5812ull}},
    {"bmpsuite/b/badfilesize.bmp", {0x8a314209e16c5812ull}},
    {"bmpsuite/b/badpalettesize.bmp", {0x733cc4f47185d025ull}},
    {"bmpsuite/b/badplanes.bmp", {0x8a314209e16c5812ull}},
    {"bmpsuite/b/badrle.bmp", {0x492302152c2f7267ull}},
    {"bmpsuite/b/badrle4.bmp", {0xa85ddac2bbe64b63ull}},
    {"bmpsuite/b/badrle4bis.bmp", {0xf20612299a74faacull}},
    {"bmpsuite/b/badrle4ter.bmp", {0x45012cb78b083f88ull}},
    {"bmpsuite/b/badrlebis.bmp", {0x20c92d438e99fa5cull}},
    {"bmpsuite/b/badrleter.bmp", {0xaae16902fa1f1bc3ull}},
    {"bmpsuite/b/pal8badindex.bmp", {0xb59b9894e665b94cull}},
    {"bmpsuite/b/rletopdown.bmp", {0x6f7045af6ba7c4d1ull}},
    {"bmpsuite/b/shortfile.bmp", {0x8548cda040080e7dull}},
    {"os2/ba-bm.bmp", {0x407a17d534b03865ull}},
    {"os2/candybarz_button_2.BMP", {0xf16500489442ddb7ull}},
    {"os2/clock60_CARROK.BMP", {0xa2448fc9beb50d8ull, 0x467cf212dbd35b8bull}},
    {"os2/cwmm_MMBROWSE.BMP", {0x8202750d86ad11aaull}},
    {"os2/cwmm_PLAY.BMP", {0xe45e626d1a18774eull, 0x98a9d18e37da4f4dull}},
    {"os2/cwmm_drive.BMP", {0x6233d97ca2c892e6ull}},
    {"os2/cwmm_volume.ICO",
     {0x170eab841aa98894ull, 0xa9c6214a06518a1aull, 0xfd764e6fd7089084ull,
      0xe24cec864ab46cc8ull, 0x9705939a7073b5cbull, 0x7c5948f2bde69834ull,
      0x43d8c1082d2ce654ull}},
    {"os2/fm2_finger.ptr", {0x955181d9d3b2fddaull, 0xa2acc68fd15702a4ull}},
    {"os2/fm2_lastitem.ico", {0x8702868c000a71eaull, 0xec78fb684bd8baa7ull}},
    {"os2/fm2_skull0.ico", {0x176fdf5c1c77d09dull}},
    {"os2/gbm_g01bw_os2_11.bmp", {0x2fb096d5451c256ull}},
    {"os2/gbm_g01bw_os2_21.bmp", {0x2fb096d5451c256ull}},
    {"os2/gbm_g08os2.bmp", {0x6605e6702d816e8ull}},
    {"os2/ibmtk_CLOCK.ICO",
     {0xf5a471328408a2deull, 0x70964896f83bd369ull, 0x822494bcee3ed6f8ull,
      0xed3414e2cdab8888ull, 0xd52baeeaead45fefull}},
    {"os2/ibmtk_DRAGDROP.PTR",
     {0xad9aa60a391234b3ull, 0xd5fd4ebcd8c41d44ull, 0x60048ffa74f3b854ull}},
    {"os2/ibmtk_EAS1.BMP", {0xc092724b102fde8bull}},
    {"os2/ibmtk_PRODINFO.BMP", {0x761112ae7b1667full}},
    {"os2/lucide_zoom_in.ptr", {0xad8800d08b5c9331ull}},
    {"os2/nice_Eye.bmp", {0x14b361689352724bull}},
    {"os2/styler_logo.bmp", {0x1673296606a467d8ull}},
    {"os2/styler_moukeyb.ICO",
     {0xd4e7bea9c2c3d54aull, 0x1e0a569a43be8c1ull, 0x5c523ce4dca21ea6ull,
      0x34c3729890616b5cull}},
    {"os2/xwp_XFOLDER.bmp", {0xb437361ba8288759ull}},
    {"os2/xwp_prgwin16.ico",
     {0x8067e27eb7dbf6ceull, 0xf397de00c08a3d78ull, 0xe2588d2b3ade4543ull,
      0x8473be1f10621685ull}},
    {"os2/xwp_xwpminilogo.bmp", {0x3f7c883e005b2958ull, 0xb772d3b7f1b238acull}},
};

// Given to the library and the independent reader alike, so pixels that run-length codes leave
// untouched must be the same ones in both.
constexpr uint8_t kOracleFill = 0xEE;
// Untouched pixels then read as index 0, which every palette holds. With 0xEE they would be index
// 238, beyond the 16 entries of a 4-bit image, and the palette lookup would throw.
constexpr uint8_t kPeerFill = 0x00;

// ---------------------------------------------------------------------------
// Tests

class CorpusFile : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so File() is not called for the
    // placeholder row, where there is no corpus folder to dereference.
    if (GetParam().path.empty()) GTEST_SKIP() << "shared corpus not found";
  }
  fs::path File() const { return *corpus::Dir() / GetParam().path; }
};

TEST_P(CorpusFile, OpensDescribesAndReadsAsListed) {
  const Row& row = GetParam();
  const LibFile lib = ReadWithLibrary(File(), kOracleFill);
  // A failed IFFOpen returns the negated error, so the sign is turned back before the name lookup.
  const std::string open = lib.Opened() ? "open" : ErrorName(-lib.open);
  // Stops the test when the outcome differs, since the expectations that follow depend on it.
  ASSERT_EQ(open, row.open);

  // The descriptor right after IFFOpen.
  const IFFInfo& d = lib.info;
  EXPECT_EQ(d.userData, kUserData);
  const auto want = ParseDescriptor(row.descriptor);
  // Two cases expect an untouched descriptor: the manifest lists none, or it lists one but the
  // header fields alone already lead to a refusal. In both, the member filled must be 0.
  if (want.empty() || RefusedBeforeDescriptor(row)) {
    EXPECT_EQ(d.filled, 0u);
    EXPECT_EQ(d.width, kSizeUntouched);
    EXPECT_EQ(d.height, kSizeUntouched);
    EXPECT_EQ(d.type, kTypeUntouched);
    EXPECT_EQ(d.compression, kCompressionUntouched);
  } else {
    EXPECT_EQ(d.filled, 1u);
    // Numbers are compared as text, because the manifest's values are kept as strings and may also
    // be "(unchanged)".
    EXPECT_EQ(std::to_string(d.width), want.at("width"));
    // A negative stored height is a top-down image of that many lines.
    EXPECT_EQ(int64_t{d.height},
              row.height < 0 ? -row.height : std::stoll(want.at("height")));
    EXPECT_EQ(TypeName(d.type), want.at("type"));
    EXPECT_EQ(std::to_string(d.bitsPerSample), want.at("bitsPerSample"));
    EXPECT_EQ(CompressionName(d.compression), want.at("compression"));
  }
  if (!lib.Opened()) return;

  // From here on the manifest must list a full descriptor, since at() throws for a missing key.
  EXPECT_EQ(std::to_string(lib.imageCount), want.at("imageCount"));
  EXPECT_EQ(FormatName(lib.bmpFormat), want.at("bmpFormat"));
  ASSERT_FALSE(lib.images.empty()) << lib.selectFailure;
  const LibImage& first = lib.images[0];
  // The row describes one header, so orientation and resolution are checked on the first image;
  // AgreesWithIndependentReader covers the others.
  EXPECT_EQ(first.orientation, row.height < 0 ? 1 : 0);
  if (row.infoSize == 12) {
    // A core header holds no resolution.
    EXPECT_EQ(first.resolutionRc, IFF_ERR_UNSUPPORTED);
    EXPECT_EQ(want.at("xDpi"), "0");
    EXPECT_EQ(want.at("yDpi"), "0");
  } else {
    EXPECT_EQ(first.resolutionRc, IFF_OK);
    EXPECT_EQ(std::to_string(first.dpi[0]), want.at("xDpi"));
    EXPECT_EQ(std::to_string(first.dpi[1]), want.at("yDpi"));
  }

  // Every image, all its lines one at a time.
  EXPECT_EQ(lib.selectFailure, "");
  std::vector<std::string> got;
  for (const LibImage& img : lib.images) got.push_back(img.result);
  // Comparing the whole vectors also checks how many images were read.
  EXPECT_EQ(got, row.reads);
  // A read that ran into the end of the file stays recorded until closing.
  const bool readFailed =
      std::any_of(lib.images.begin(), lib.images.end(),
                  [](const LibImage& i) { return i.failure == IFF_ERR_READ; });
  // IFF_ERR_READ is the one failure expected to come back here; an image that ended with another
  // error, such as IFF_ERR_BADDATA, still expects IFF_OK.
  EXPECT_EQ(lib.closeRc, readFailed ? IFF_ERR_READ : IFF_OK);
}

TEST_P(CorpusFile, AgreesWithIndependentReader) {
  const Row& row = GetParam();
  const indep::File ref = indep::Read(ReadBytes(File()), kOracleFill);
  const LibFile lib = ReadWithLibrary(File(), kOracleFill);
  if (!lib.Opened()) {
    // It is enough that both refuse the file; the reasons are not compared.
    EXPECT_FALSE(ref.refusal.empty())
        << "the library refuses the file with " << ErrorName(-lib.open)
        << ", the independent reader decodes it";
    return;
  }
  if (!ref.refusal.empty()) {
    const uint32_t bits = lib.info.bitsPerSample;
    // A skip is granted just for depths other than 1, 4 and 8 that are not RGB. RGB is excluded by
    // its type because it reports 8 bits per sample; a refusal of any of these known kinds is a
    // failure.
    if (bits != 1 && bits != 4 && bits != 8 && lib.info.type != IFF_TYPE_RGB) {
      GTEST_SKIP() << "the independent reader does not decode " << bits
                   << "-bit images";
    }
    FAIL() << "the library opens the file, the independent reader refuses it: "
           << ref.refusal;
  }
  ASSERT_EQ(lib.imageCount, static_cast<int16_t>(ref.images.size()));
  // Can be smaller than imageCount when a selection failed, and the loop below indexes both
  // vectors, so a mismatch has to stop the test.
  ASSERT_EQ(lib.images.size(), ref.images.size()) << lib.selectFailure;
  EXPECT_EQ(lib.bmpFormat == BMPFMT_OS2ARRAY, ref.isArray);
  for (size_t i = 0; i < ref.images.size(); ++i) {
    SCOPED_TRACE(row.path + ", image " + std::to_string(i));
    const indep::Image& want = ref.images[i];
    const LibImage& got = lib.images[i];
    EXPECT_EQ(got.info.width, static_cast<int32_t>(want.width));
    EXPECT_EQ(got.info.height, static_cast<int32_t>(want.height));
    // The library counts bits per sample and the reader bits per pixel, so 24 there corresponds to
    // 8 here.
    EXPECT_EQ(got.info.bitsPerSample, want.bits == 24 ? 8u : want.bits);
    // The order of the choices matters: a 1-bit image is bilevel even when its palette is grey,
    // and grey is considered only for the depths left after 1 and 24.
    const uint32_t type = want.bits == 1    ? IFF_TYPE_BILEVEL
                          : want.bits == 24 ? IFF_TYPE_RGB
                          : want.grey       ? IFF_TYPE_GRAY
                                            : IFF_TYPE_PALETTE;
    EXPECT_EQ(TypeName(got.info.type), TypeName(type));
    // The library is expected to report 2 for run-length data of either kind, so a stored
    // compression of 1 also becomes 2.
    EXPECT_EQ(got.info.compression, want.compression == 0 ? 0u : 2u);
    EXPECT_EQ(got.orientation, want.topDown ? 1 : 0);
    if (want.hasResolution) {
      EXPECT_EQ(got.resolutionRc, IFF_OK);
      EXPECT_EQ(int64_t{got.dpi[0]}, want.xDpi);
      EXPECT_EQ(int64_t{got.dpi[1]}, want.yDpi);
    } else {
      EXPECT_EQ(got.resolutionRc, IFF_ERR_UNSUPPORTED);
    }
    EXPECT_EQ(got.palette, want.palette);
    // The same lines decode, and the reading ends the same way.
    const std::string end =
        want.end == indep::LinesEnd::kComplete
            ? "ok (" + std::to_string(want.height) + " lines)"
            : std::string(want.end == indep::LinesEnd::kTruncated
                              ? "IFF_ERR_READ"
                              : "IFF_ERR_BADDATA") +
                  " at line " + std::to_string(want.lines.size());
    EXPECT_EQ(got.result, end);
    ASSERT_EQ(got.lines.size(), want.lines.size());
    for (size_t y = 0; y < want.lines.size(); ++y) {
      // Stops at the first differing line, so one shifted line does not flood the log with all
      // those after it.
      ASSERT_EQ(got.lines[y], want.lines[y]) << "stored line " << y;
    }
  }
}

TEST_P(CorpusFile, DigestUnchanged) {
  const Row& row = GetParam();
  const LibFile lib = ReadWithLibrary(File(), kOracleFill);
  const DigestEntry* recorded = nullptr;
  for (const DigestEntry& e : kDigests) {
    if (row.path == e.path) recorded = &e;
  }
  if (!lib.Opened()) {
    // An entry for a file that does not open would go uncompared, so it is reported.
    EXPECT_EQ(recorded, nullptr)
        << "a digest is recorded for a file that does not open";
    return;
  }
  std::vector<uint64_t> got;
  std::ostringstream listing;
  // Built in the syntax of kDigests, so that the printed text can be pasted into the table.
  // Leading zeros are not printed, which is why some entries there have 15 digits.
  listing << "{\"" << row.path << "\", {";
  for (const LibImage& img : lib.images) {
    got.push_back(Digest(img));
    listing << (got.size() > 1 ? ", " : "") << "0x" << std::hex << got.back()
            << "ull";
  }
  listing << "}},";
  // Has to stop the test, since the next line dereferences the entry.
  ASSERT_NE(recorded, nullptr)
      << "no digest recorded for this file; add: " << listing.str();
  EXPECT_EQ(got, recorded->images) << "now: " << listing.str();
}

// "" when the peer's image equals the library's first image; otherwise
// what differs, in words.
std::string PixelDifference(const LibImage& img, Peer peer,
                            const peers::RgbImage& theirs) {
  const uint32_t w = static_cast<uint32_t>(img.info.width);
  const uint32_t h = static_cast<uint32_t>(img.info.height);
  const std::vector<uint8_t> ours = LibraryRgbTopDown(img);
  size_t differing = 0;
  std::ostringstream first;
  if (theirs.width == w && theirs.height == h) {
    for (size_t p = 0; p < size_t{w} * h; ++p) {
      if (std::equal(ours.begin() + static_cast<std::ptrdiff_t>(p * 3),
                     ours.begin() + static_cast<std::ptrdiff_t>(p * 3 + 3),
                     theirs.rgb.begin() + static_cast<std::ptrdiff_t>(p * 3))) {
        continue;
      }
      if (differing++ == 0) {
        first << "first at x " << p % w << ", row " << p / w
              << " from the top: ours " << int{ours[p * 3]} << ","
              << int{ours[p * 3 + 1]} << "," << int{ours[p * 3 + 2]} << ", "
              << peers::Name(peer) << "'s " << int{theirs.rgb[p * 3]} << ","
              << int{theirs.rgb[p * 3 + 1]} << ","
              << int{theirs.rgb[p * 3 + 2]};
      }
    }
  }
  if (theirs.width == w && theirs.height == h && differing == 0) return "";
  std::ostringstream d;
  d << peers::Name(peer) << " gives " << theirs.width << "x" << theirs.height
    << ", the library " << w << "x" << h << "; " << differing
    << " pixels differ; " << first.str();
  return d.str();
}

// " (via size-field copy)" when the peer read a copy, else "".
std::string Via(const probes::RoutedRead& r) {
  return r.route == probes::Route::kDirect
             ? std::string()
             : std::string(" (") + probes::RouteLabel(r.route) + ")";
}

class CorpusPeer : public testing::TestWithParam<std::tuple<Row, Peer>> {};

TEST_P(CorpusPeer, PixelsMatch) {
  const Row& row = std::get<0>(GetParam());
  const Peer peer = std::get<1>(GetParam());
  if (row.path.empty()) GTEST_SKIP() << "shared corpus not found";
  if (!peers::Present(peer)) SKIP_OR_FAIL_UNDER_CI(peers::MissingMessage(peer));
  const fs::path file = *corpus::Dir() / row.path;
  const LibFile lib = ReadWithLibrary(file, kPeerFill);
  if (!lib.Opened() || lib.images.empty() || !PixelsComparable(lib.images[0])) {
    GTEST_SKIP() << "the library delivers no complete 1/4/8/24-bit image here";
  }
  const probes::RoutedRead routed = probes::ReadWithPeerAsProbed(peer, file);
  const peers::PeerRead& theirs = routed.read;
  ASSERT_EQ(theirs.helperFault, "");
  if (!theirs.decoded) {
    GTEST_SKIP() << peers::Name(peer)
                 << " does not read this file: " << theirs.why << Via(routed);
  }
  const std::string diff = PixelDifference(lib.images[0], peer, theirs.image);
  if (diff.empty()) return;
  if (const PeerFault* f = FindPeerFault(row.path, peer)) {
    GTEST_SKIP() << "known " << peers::Name(peer) << " fault" << Via(routed)
                 << ": " << f->reason;
  }
  ADD_FAILURE() << diff << Via(routed);
}

// Files whose pixels no peer reads as the library does, and why.
struct NoPeerAgrees {
  const char* path;
  const char* reason;
};

constexpr const char* kColourCountRefused =
    "a colours-used field above 256: Pillow and ImageMagick refuse the file, "
    "the library takes the 256 entries the depth can index";
constexpr const char* kRunsPastTheLine =
    "run-length codes that reach past the end of a line: Pillow and "
    "ImageMagick carry those pixels into other lines (the known faults above)";
constexpr const char* kIconElement =
    "a colour icon or pointer: Pillow reads none, ImageMagick refuses it or "
    "delivers the 1-bit mask that comes first";

const NoPeerAgrees kNoPeerAgrees[] = {
    {"bmpsuite/q/pal8oversizepal.bmp", kColourCountRefused},
    {"bmpsuite/b/badpalettesize.bmp", kColourCountRefused},
    {"bmpsuite/b/badrle.bmp", kRunsPastTheLine},
    {"bmpsuite/b/badrlebis.bmp", kRunsPastTheLine},
    {"bmpsuite/b/badrleter.bmp", kRunsPastTheLine},
    {"os2/cwmm_volume.ICO", kIconElement},
    {"os2/fm2_finger.ptr", kIconElement},
    {"os2/fm2_lastitem.ico", kIconElement},
    {"os2/fm2_skull0.ico", kIconElement},
    {"os2/ibmtk_CLOCK.ICO", kIconElement},
    {"os2/ibmtk_DRAGDROP.PTR", kIconElement},
    {"os2/lucide_zoom_in.ptr", kIconElement},
    {"os2/styler_moukeyb.ICO", kIconElement},
    {"os2/xwp_prgwin16.ico", kIconElement},
};

// Every file whose pixels the library delivers is read alike by at least
// one peer of this run, unless it is listed above: a peer that stops
// reading a file can then never leave it unchecked without a failure.
TEST_P(CorpusFile, SomePeerAgrees) {
  const Row& row = GetParam();
  const LibFile lib = ReadWithLibrary(File(), kPeerFill);
  if (!lib.Opened() || lib.images.empty() || !PixelsComparable(lib.images[0])) {
    GTEST_SKIP() << "the library delivers no complete 1/4/8/24-bit image here";
  }
  const NoPeerAgrees* listed = nullptr;
  for (const NoPeerAgrees& n : kNoPeerAgrees)
    if (row.path == n.path) listed = &n;
  std::string verdicts;
  bool compared = false;
  for (Peer peer : {Peer::kPillow, Peer::kMagick}) {
    if (!peers::Present(peer)) continue;
    compared = true;
    const probes::RoutedRead routed =
        probes::ReadWithPeerAsProbed(peer, File());
    const std::string diff =
        routed.read.decoded
            ? PixelDifference(lib.images[0], peer, routed.read.image)
            : std::string(peers::Name(peer)) + " refuses: " + routed.read.why;
    if (diff.empty()) {
      if (listed != nullptr)
        std::cout << row.path << ": " << peers::Name(peer) << Via(routed)
                  << " now reads it as the library does (listed: "
                  << listed->reason << ")\n";
      return;
    }
    verdicts += "; " + diff + Via(routed);
  }
  if (!compared)
    SKIP_OR_FAIL_UNDER_CI("skipped: install python3-pil or imagemagick");
  if (listed != nullptr) GTEST_SKIP() << listed->reason << verdicts;
  ADD_FAILURE() << "no peer reads the file as the library does" << verdicts;
}

std::string PeerTestName(
    const testing::TestParamInfo<std::tuple<Row, Peer>>& info) {
  // TestName takes the parameter info of a plain Row, so one is built from the first half of the
  // tuple. The prefix keeps the names of the two peers apart for the same file.
  const testing::TestParamInfo<Row> rowInfo(std::get<0>(info.param),
                                            info.index);
  return std::string(std::get<1>(info.param) == Peer::kPillow ? "Pillow_"
                                                              : "Magick_") +
         TestName(rowInfo);
}

// GoogleTest copies the rows into its generator, so the temporary vector may go away. The manifest
// is read here and again for CorpusPeer, before any test runs.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFile, testing::ValuesIn(CorpusRows()),
                         TestName);
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusPeer,
                         testing::Combine(testing::ValuesIn(CorpusRows()),
                                          testing::Values(Peer::kPillow,
                                                          Peer::kMagick)),
                         PeerTestName);

// Every file in the corpus folder has a manifest line, and every line names
// a file that is there.
TEST(CorpusManifest, ListsEveryFile) {
  if (!corpus::Dir()) GTEST_SKIP() << "shared corpus not found";
  std::set<std::string> onDisk;
  for (const auto& e : fs::recursive_directory_iterator(*corpus::Dir())) {
    if (!e.is_regular_file()) continue;
    const std::string rel =
        fs::relative(e.path(), *corpus::Dir()).generic_string();
    // The path is relative to the corpus root and uses forward slashes like the manifest. The two
    // exceptions therefore apply at the top level; a README.md in a subfolder would have to be
    // listed.
    if (rel != "MANIFEST.tsv" && rel != "README.md") onDisk.insert(rel);
  }
  std::set<std::string> listed;
  // Uses LoadManifest directly, because CorpusRows would turn an empty manifest into a placeholder
  // with an empty path.
  for (const Row& r : LoadManifest(*corpus::Dir())) listed.insert(r.path);
  EXPECT_EQ(onDisk, listed);
  // The comparison above still holds when a file and its manifest line disappear together; the
  // fixed count notices that. It has to change whenever the corpus grows or shrinks.
  EXPECT_EQ(listed.size(), 121u);
}

}  // namespace
