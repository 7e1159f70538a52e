// The interoperability cases: what the library writes, what the peers
// write, and how a reading is judged.
#include "support/interop.h"

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "support/independent_bmp.h"

namespace interop {

namespace {

// Reads a little-endian 16-bit value, low byte first, so bytes 28 00 (hex) give 40. A field that
// does not lie wholly inside the file reads as 0, which lets KindOf and FactsOf run over short
// files without a check of their own.
uint32_t U16(const Bytes& b, size_t at) {
  return at + 2 <= b.size() ? static_cast<uint32_t>(b[at] | b[at + 1] << 8) : 0;
}

// The two halves are bounds-checked separately: when the file ends after the first two bytes, the
// low half is kept and the high half reads as 0.
uint32_t U32(const Bytes& b, size_t at) {
  return U16(b, at) | U16(b, at + 2) << 16;
}

// A seed from a name and two numbers, the same on every run and platform.
uint32_t Seed(const std::string& name, uint32_t a, uint32_t b) {
  // The name's bytes go in first, then a and b as whole 32-bit words, each by an exclusive or and
  // a multiplication that wraps modulo 2^32. The order counts, so swapping a and b generally gives
  // another seed.
  uint32_t h = 2166136261u;
  // The cast makes a character above 127 hash the same whether plain char is signed or unsigned on
  // the platform.
  for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  h = (h ^ a) * 16777619u;
  return (h ^ b) * 16777619u;
}

// n different colours, none of them grey.
std::vector<std::array<uint8_t, 3>> RandomColours(std::mt19937& rng,
                                                  uint32_t n) {
  std::vector<std::array<uint8_t, 3>> out;
  std::set<std::array<uint8_t, 3>> seen;
  // Draws until n colours have passed both tests, so the number of draws varies with the values
  // rejected. With n = 0 nothing is drawn and the generator stays where it was. The set only finds
  // duplicates; the result keeps the order of drawing.
  while (out.size() < n) {
    // The raw output of mt19937 is fixed by the C++ standard, while the standard distributions may
    // differ between libraries. Taking bytes straight from it keeps the colours the same
    // everywhere.
    const uint32_t v = rng();
    const std::array<uint8_t, 3> c{static_cast<uint8_t>(v),
                                   static_cast<uint8_t>(v >> 8),
                                   static_cast<uint8_t>(v >> 16)};
    if (c[0] == c[1] && c[1] == c[2]) continue;
    if (seen.insert(c).second) out.push_back(c);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// What a file is

StoredKind KindOf(const Bytes& file) {
  // For an array only the first element is described, its file header being 14 bytes further on.
  // Nothing here checks the signature of a plain file or whether the header size is a known one.
  StoredKind k;
  k.array = file.size() >= 2 && file[0] == 'B' && file[1] == 'A';
  const size_t fileHeader = k.array ? 14 : 0;
  const size_t info = fileHeader + 14;
  k.headerSize = U32(file, info);
  // A core header has 16-bit width and height, which puts the bit count at offset 10 (4 + 2 + 2 +
  // 2) instead of 14. It has no compression or colours-used field, so those members and topDown
  // keep their defaults.
  if (k.headerSize == 12) {
    k.bits = U16(file, info + 10);
    return k;
  }
  // The height is signed in the longer headers, and a negative one marks a file whose first stored
  // line is the top row.
  k.topDown = static_cast<int32_t>(U32(file, info + 8)) < 0;
  k.bits = U16(file, info + 14);
  k.compression = U32(file, info + 16);
  k.colorsUsed = U32(file, info + 32);
  return k;
}

// An 8-bit RLE file with a 40-byte header and 16 stored colours gives "40-byte header, 8 bits,
// RLE8, 16 colours".
std::string Describe(const StoredKind& k) {
  std::ostringstream s;
  if (k.array) s << "bitmap array, ";
  s << k.headerSize << "-byte header, " << k.bits << " bit"
    << (k.bits == 1 ? "" : "s");
  if (k.headerSize != 12) {
    s << ", "
      << (k.compression == BI_RGB    ? std::string("uncompressed")
          : k.compression == BI_RLE8 ? std::string("RLE8")
          : k.compression == BI_RLE4
              ? std::string("RLE4")
              : "compression " + std::to_string(k.compression));
    // A colours-used value of 0 stands for the full table of 2^bits entries, so it is left out of
    // the text.
    if (k.bits <= 8 && k.colorsUsed != 0)
      s << ", " << k.colorsUsed << " colours";
  }
  if (k.topDown) s << ", top-down";
  return s.str();
}

// ---------------------------------------------------------------------------
// Reading through the library

LibraryRead ReadWithLibrary(const fs::path& file) {
  // Opens the file, asks for one index byte per pixel, fetches the colour table and line size,
  // then reads line by line into an RGB image with its top row first. The first failure ends the
  // reading and is kept in error and where, from which the Judge overload for library readings
  // forms its verdict.
  LibraryRead r;
  const std::string name = file.string();
  // IFFOpen answers either a handle or a negated error code, hence the change of sign below. No
  // handle exists on that path, so nothing is closed.
  const int32_t h = IFFOpen(name.c_str(), IFF_MODE_READ, &r.info);
  if (h < 0) {
    r.error = -h;
    r.where = "IFFOpen";
    return r;
  }
  // Answers whether rc is a failure, but records only the first one, so a later error cannot
  // replace the cause already noted. It does not close the handle; each caller does that itself.
  const auto fail = [&](int32_t rc, const char* where) {
    if (rc == IFF_OK || r.error != IFF_OK) return rc != IFF_OK;
    r.error = rc;
    r.where = where;
    return true;
  };
  const bool rgb = r.info.type == IFF_TYPE_RGB;
  // Room for 256 entries of 3 bytes, so that a line byte of any value stays inside the table.
  // Entries the library does not fill stay black.
  std::array<uint8_t, 768> table{};
  int16_t orientation = 0;
  int16_t lineSize = 0;
  // The checks run left to right and stop at the first failure. The layout is set first because
  // the pixel loop uses each line byte directly as a table index. An RGB image skips the palette
  // request.
  if (fail(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr),
           "IFFC_LAYOUT") ||
      fail(IFFControl(h, IFFC_ORIENTATION, 0, 0, &orientation),
           "IFFC_ORIENTATION") ||
      (!rgb &&
       fail(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()), "IFFC_PALETTE")) ||
      fail(IFFControl(h, IFFC_LINESIZE, 0, 0, &lineSize), "IFFC_LINESIZE")) {
    IFFClose(h);
    return r;
  }
  // These are the sample sizes the loop below can turn into colours: 8-bit RGB samples, or indices
  // of 1, 4 or 8 bits. Anything else is reported with an error set here, not one answered by the
  // library.
  const uint32_t bits = r.info.bitsPerSample;
  if ((rgb && bits != 8) || (!rgb && bits != 1 && bits != 4 && bits != 8)) {
    r.error = IFF_ERR_UNSUPPORTED;
    r.where = "comparing " + std::to_string(bits) + "-bit samples";
    IFFClose(h);
    return r;
  }
  const size_t w = static_cast<size_t>(r.info.width);
  const size_t lines = static_cast<size_t>(r.info.height);
  r.image.width = static_cast<uint32_t>(w);
  r.image.height = static_cast<uint32_t>(lines);
  r.image.rgb.assign(w * lines * 3, 0);
  // The line size comes back in a signed 16-bit variable. Reading it as unsigned recovers sizes
  // above 32767: 40000 would arrive as -25536 and becomes 40000 again.
  Bytes line(static_cast<uint16_t>(lineSize), 0);
  for (size_t y = 0; y < lines; ++y) {
    // The image keeps the rows read so far, the others staying black, but Judge looks at the error
    // before it compares any pixels.
    if (fail(IFFGetLine(h, 1, line.data()), "IFFGetLine")) {
      r.where += " at stored line " + std::to_string(y);
      IFFClose(h);
      return r;
    }
    // Stored bottom row first unless the image says otherwise.
    const size_t row = orientation == 1 ? y : lines - 1 - y;
    uint8_t* out = r.image.rgb.data() + row * w * 3;
    for (size_t x = 0; x < w; ++x) {
      // Index 7, for example, takes its colour from table bytes 21 to 23.
      const uint8_t* c = rgb ? &line[x * 3] : &table[size_t{line[x]} * 3];
      std::copy(c, c + 3, out + x * 3);
    }
  }
  // Closing can fail too, and then a reading whose lines all arrived still counts as an error.
  fail(IFFClose(h), "IFFClose");
  return r;
}

// Turns the first image of the file into RGB with its top row first. On refusal the result is a
// default image and why says what stopped it; on success why is set to an empty string, so the
// caller can test it either way.
RgbImage IndependentRgb(const Bytes& file, std::string* why) {
  const indep::File ref = indep::Read(file, 0);
  RgbImage out;
  std::string refusal = ref.refusal;
  if (refusal.empty() && ref.images.empty()) refusal = "no image";
  if (refusal.empty()) {
    const indep::Image& img = ref.images[0];
    // A broken image holds fewer lines than its height, and the loop below indexes a line for
    // every row, so it must be turned away here.
    if (img.end != indep::LinesEnd::kComplete) refusal = "lines do not decode";
    if (img.bits != 24 && img.palette.empty())
      refusal = std::to_string(img.bits) + "-bit pixels";
    if (refusal.empty()) {
      out.width = img.width;
      out.height = img.height;
      for (size_t row = 0; row < img.height; ++row) {
        const auto& line = img.lines[img.topDown ? row : img.height - 1 - row];
        for (size_t x = 0; x < img.width; ++x) {
          if (img.bits == 24) {
            out.rgb.insert(out.rgb.end(),
                           line.begin() + static_cast<long>(x * 3),
                           line.begin() + static_cast<long>(x * 3 + 3));
          } else {
            // The palette has 2^bits entries even when the file stores fewer, so every value a
            // line can hold has a colour.
            const auto& c = img.palette.at(line[x]);
            out.rgb.insert(out.rgb.end(), c.begin(), c.end());
          }
        }
      }
    }
  }
  if (why != nullptr) *why = refusal;
  return out;
}

// ---------------------------------------------------------------------------
// Files the library writes

const std::vector<LibKind>& LibraryKinds() {
  // Built on the first call and kept for the rest of the run, so references to its elements stay
  // valid. It comes to 22 kinds: 4 for OS/2 1.x, and 6 for each of the other three variants, which
  // add RLE4 and RLE8.
  static const std::vector<LibKind> kinds = [] {
    std::vector<LibKind> k;
    const std::pair<const char*, uint32_t> variants[] = {
        {"Win3", BMPFMT_WIN3},
        {"Os2v1", BMPFMT_OS2V1},
        {"Os2v2", BMPFMT_OS2V2},
        {"Array", BMPFMT_OS2ARRAY}};
    for (const auto& v : variants) {
      for (uint32_t bits : {1u, 4u, 8u, 24u}) {
        for (bool rle : {false, true}) {
          // RLE4 at 4 bits, RLE8 at 8; the core header holds no
          // compression.
          if (rle && ((bits != 4 && bits != 8) || v.second == BMPFMT_OS2V1))
            continue;
          // The parts are simply joined, as in "Win34Rle4". WriteWithLibrary uses the name both in
          // the file name and in the random seed, so renaming a kind also changes the pixels it is
          // tested with.
          k.push_back({std::string(v.first) + std::to_string(bits) +
                           (rle ? (bits == 4 ? "Rle4" : "Rle8") : ""),
                       v.second, bits, rle});
        }
      }
    }
    return k;
  }();
  return kinds;
}

const char* VariantName(uint32_t variant) {
  static constexpr std::pair<uint32_t, const char*> kTable[] = {
      {BMPFMT_WIN3, "Windows 3.x"},
      {BMPFMT_OS2V1, "OS/2 1.x"},
      {BMPFMT_OS2V2, "OS/2 2.x"},
      {BMPFMT_OS2ARRAY, "one-image bitmap array"},
  };
  return names::TextOr(kTable, variant, "?");
}

// Gives, for example, "Windows 3.x, 4 bits, RLE4" or "OS/2 1.x, 1 bit".
std::string Label(const LibKind& k) {
  return std::string(VariantName(k.variant)) + ", " + std::to_string(k.bits) +
         (k.bits == 1 ? " bit" : " bits") +
         (k.rle ? (k.bits == 4 ? ", RLE4" : ", RLE8") : "");
}

// The name becomes part of the file name and the value part of the seed, so the same kind and
// width get different pixels in each layout.
const std::array<Layout, 4> kLayouts = {{{"Packed", IFF_LAYOUT_PACKED},
                                         {"Index", IFF_LAYOUT_INDEX},
                                         {"HighBits", IFF_LAYOUT_HIGHBITS},
                                         {"Scaled", IFF_LAYOUT_SCALED}}};

// The widths meet different line ends. At 1 bit, 13 pixels leave 3 bits of the second byte over
// and 16 fill two bytes exactly; at 4 bits, 13 pixels end in half a byte; at 24 bits, 13 pixels
// take 39 bytes and need one byte of padding.
const std::array<int32_t, 3> kWidths = {13, 16, 1};

namespace {

// One stored line of pixel values (bytes for 24 bits, red first), with
// runs so that run-length lines use both kinds of code.
std::vector<uint32_t> LineValues(std::mt19937& rng, uint32_t bits,
                                 int32_t width) {
  const size_t perPixel = bits == 24 ? 3 : 1;
  const uint32_t mask = bits == 24 ? 255u : (1u << bits) - 1;
  std::vector<uint32_t> v;
  const size_t n = static_cast<size_t>(width) * perPixel;
  while (v.size() < n) {
    // About one step in four repeats the pixel before it 1 to 9 times. The size test keeps the
    // first step from looking back into an empty line.
    if (v.size() >= perPixel && rng() % 4 == 0) {
      // Repeat the last pixel a few times.
      const size_t repeat = 1 + rng() % 9;
      // Because the vector grows with each push, looking back perPixel places copies red, green
      // and blue in turn at 24 bits. A run is cut off at the end of the line, and since n is a
      // multiple of perPixel the cut falls between pixels.
      for (size_t i = 0; i < repeat * perPixel && v.size() < n; ++i)
        v.push_back(v[v.size() - perPixel]);
      continue;
    }
    for (size_t i = 0; i < perPixel; ++i) v.push_back(rng() & mask);
  }
  return v;
}

// The caller's line for these values in a layout. Bits that carry no value
// are noise in the index and high-bits layouts (writing ignores them); the
// scaled layout gets the full-range values a caller would hand over.
Bytes CallerLine(const std::vector<uint32_t>& values, uint32_t bits,
                 int32_t layout, std::mt19937& rng) {
  // At 8 and 24 bits the values already fill whole bytes, so every layout gets the same line and
  // no noise is drawn.
  Bytes line;
  if (bits == 8 || bits == 24) {
    for (uint32_t v : values) line.push_back(static_cast<uint8_t>(v));
    return line;
  }
  if (layout == IFF_LAYOUT_PACKED) {
    // Rounds up to whole bytes: 13 pixels take 2 bytes at 1 bit and 7 at 4 bits. Starting from
    // zeros matters, because the loop only sets bits.
    line.assign((values.size() * bits + 7) / 8, 0);
    for (size_t i = 0; i < values.size(); ++i) {
      // The leftmost pixel goes into the highest bits. At 4 bits, pixel 0 is shifted by 4 and
      // pixel 1 by 0 within byte 0; at 1 bit, pixel 9 goes to byte 1 with a shift of 6.
      const size_t bit = i * bits;
      line[bit / 8] = static_cast<uint8_t>(line[bit / 8] |
                                           values[i] << (8 - bits - bit % 8));
    }
    return line;
  }
  for (uint32_t v : values) {
    const uint32_t noise = rng() & 255u;
    switch (layout) {
      case IFF_LAYOUT_INDEX:
        // The value takes the low bits. At 4 bits, value 5 with noise AB (hex) makes AB5, which
        // the cast cuts to B5.
        line.push_back(static_cast<uint8_t>(noise << bits | v));
        break;
      case IFF_LAYOUT_HIGHBITS:
        // The value takes the high bits: 5 with noise AB (hex) gives 5A.
        line.push_back(static_cast<uint8_t>(v << (8 - bits) | noise >> bits));
        break;
      default:
        // The division is exact for both depths that get here: the factor is 17 at 4 bits, taking
        // 15 to 255, and 255 at 1 bit.
        line.push_back(static_cast<uint8_t>(v * (255u / ((1u << bits) - 1))));
        break;
    }
  }
  return line;
}

}  // namespace

// Writes one random image and keeps beside it the RGB pixels any correct reader must find. Open,
// format, layout, palette, line size, lines and close follow in that order, and the first failure
// returns with error set. The expected image may then be empty or only partly filled.
Written WriteWithLibrary(const LibKind& kind, const Layout& layout,
                         int32_t width, const fs::path& dir) {
  Written out;
  const uint32_t bits = kind.bits;
  // The same kind, layout and width give the same file on every run. The palette is drawn first
  // and the lines after it from this one generator, so an additional draw anywhere would change
  // everything that follows.
  std::mt19937 rng(Seed(kind.name, static_cast<uint32_t>(layout.value),
                        static_cast<uint32_t>(width)));
  out.path =
      dir / (kind.name + layout.name + "W" + std::to_string(width) + ".bmp");

  // Zero marks a true-colour image: RandomColours then draws nothing and the palette step below is
  // skipped.
  const uint32_t colours = bits == 24 ? 0 : 1u << bits;
  const std::vector<std::array<uint8_t, 3>> palette =
      RandomColours(rng, colours);
  // The values are matched to IFFInfo's fields by position, so their order must follow the
  // declaration. A 24-bit image is given as RGB with 8 bits per sample, not as 24.
  IFFInfo info{0,
               width,
               kLibraryHeight,
               bits == 24 ? static_cast<uint32_t>(IFF_TYPE_RGB)
                          : static_cast<uint32_t>(IFF_TYPE_PALETTE),
               bits == 24 ? 8u : bits,
               kind.rle ? 1u : 0u,
               0};
  const std::string name = out.path.string();
  const int32_t h = IFFOpen(name.c_str(), IFF_MODE_CREATE, &info);
  if (h < 0) {
    out.error = "IFFOpen answers " + ErrorName(-h);
    return out;
  }
  // Unlike the helper of the same name in ReadWithLibrary, this one also closes the handle. A
  // caller that sees true must return without closing again.
  const auto fail = [&](int32_t rc, const char* what) {
    if (rc == IFF_OK) return false;
    out.error = std::string(what) + " answers " + ErrorName(rc);
    IFFClose(h);
    return true;
  };
  // The layout has to be settled before the palette and line size, because both the table sent
  // below and the lines from CallerLine take their form from it.
  if (fail(IFFControl(h, IFFC_BMPFORMAT, static_cast<int16_t>(kind.variant), 0,
                      nullptr),
           "IFFC_BMPFORMAT") ||
      fail(IFFControl(h, IFFC_LAYOUT, static_cast<int16_t>(layout.value), 0,
                      nullptr),
           "IFFC_LAYOUT")) {
    return out;
  }
  if (colours != 0) {
    // The table in the form the layout exchanges it: one entry a colour in
    // the packed and index layouts, else 256 entries, each colour repeated.
    const bool perColour =
        layout.value == IFF_LAYOUT_PACKED || layout.value == IFF_LAYOUT_INDEX;
    const uint32_t entries = perColour ? colours : 256;
    Bytes table;
    for (uint32_t e = 0; e < entries; ++e) {
      // At 4 bits each colour fills 16 neighbouring entries, so entries 0 to 15 hold colour 0 and
      // 240 to 255 hold colour 15. At 1 bit each of the two colours fills 128.
      const auto& c = palette[perColour ? e : e / (256 / colours)];
      table.insert(table.end(), c.begin(), c.end());
    }
    if (fail(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()), "IFFC_PALETTE"))
      return out;
  }
  int16_t lineSize = 0;
  if (fail(IFFControl(h, IFFC_LINESIZE, 0, 0, &lineSize), "IFFC_LINESIZE"))
    return out;

  const size_t w = static_cast<size_t>(width);
  out.expected.width = static_cast<uint32_t>(width);
  out.expected.height = kLibraryHeight;
  out.expected.rgb.assign(w * kLibraryHeight * 3, 0);
  Bytes lines;
  for (int32_t y = 0; y < kLibraryHeight; ++y) {
    const std::vector<uint32_t> values = LineValues(rng, bits, width);
    const Bytes line = CallerLine(values, bits, layout.value, rng);
    // The line size the library asks for must equal what CallerLine built. IFFPutLine gets only a
    // pointer and a line count, so with a different size it would take the later lines from the
    // wrong places.
    if (line.size() != static_cast<size_t>(lineSize)) {
      out.error = "line of " + std::to_string(line.size()) +
                  " bytes, IFFC_LINESIZE says " + std::to_string(lineSize);
      IFFClose(h);
      return out;
    }
    lines.insert(lines.end(), line.begin(), line.end());
    // The first stored line is the bottom row.
    uint8_t* row = out.expected.rgb.data() +
                   static_cast<size_t>(kLibraryHeight - 1 - y) * w * 3;
    // The expected pixels come from the values themselves, not from the caller's line, so the
    // noise and the packing of a layout cannot leak into them.
    for (size_t x = 0; x < w; ++x) {
      for (size_t c = 0; c < 3; ++c) {
        row[x * 3 + c] = bits == 24 ? static_cast<uint8_t>(values[x * 3 + c])
                                    : palette[values[x]][c];
      }
    }
  }
  // All lines go over in one call, laid end to end in stored order, whereas ReadWithLibrary
  // fetches them one at a time.
  if (fail(IFFPutLine(h, kLibraryHeight, lines.data()), "IFFPutLine"))
    return out;
  // This result does not pass through fail, which would close the handle a second time. An error
  // on closing still makes the whole writing a failure.
  const int32_t rc = IFFClose(h);
  if (rc != IFF_OK) out.error = "IFFClose answers " + ErrorName(rc);
  return out;
}

// ---------------------------------------------------------------------------
// Outcomes

const char* CauseText(Cause c) {
  static constexpr std::pair<Cause, const char*> kTable[] = {
      {Cause::kNone, "not explained"},
      {Cause::kNotSupported, "not supported"},
      {Cause::kPeerFault, "peer fault"},
      {Cause::kWriterFault, "writer fault"},
  };
  return names::TextOr(kTable, c, "?");
}

const char* OutcomeText(Outcome o) {
  static constexpr std::pair<Outcome, const char*> kTable[] = {
      {Outcome::kRight, "reads it right"},
      {Outcome::kRefused, "refuses"},
      {Outcome::kMisread, "misreads"},
  };
  return names::TextOr(kTable, o, "?");
}

// ---------------------------------------------------------------------------
// Files the peers write

const std::vector<WriterCase>& WriterCases() {
  // clang-format off
  static const std::vector<WriterCase> cases = {
      // name, writer, content, options, format,
      // header size, bits, compression at the largest size
      // ImageMagick: BMP3 is the 40-byte header, BMP2 the 12-byte one. It
      // picks the depth from the number of colours, codes 8-bit BMP3 files
      // as RLE8 unless told otherwise, and keeps the colours exactly only
      // without dithering.
      {"MagickBmp3Bilevel", Peer::kMagick, Content::kBlackWhite,
       {"+dither", "-type", "Bilevel"}, "BMP3", 40, 1, 0},
      {"MagickBmp3Palette1", Peer::kMagick, Content::kTwoColours,
       {"+dither", "-type", "Palette"}, "BMP3", 40, 1, 0},
      {"MagickBmp3Palette4", Peer::kMagick, Content::kColours16,
       {"+dither", "-type", "Palette", "-colors", "16"}, "BMP3", 40, 4, 0},
      {"MagickBmp3Grey4", Peer::kMagick, Content::kGrey16,
       {"+dither", "-type", "Grayscale", "-colors", "16"}, "BMP3", 40, 4, 0},
      {"MagickBmp3Palette8", Peer::kMagick, Content::kColours256,
       {"+dither", "-type", "Palette", "-compress", "None"}, "BMP3", 40, 8, 0},
      {"MagickBmp3Palette8Rle", Peer::kMagick, Content::kColours256,
       {"+dither", "-type", "Palette", "-compress", "RLE"}, "BMP3", 40, 8, 1},
      {"MagickBmp3Grey8", Peer::kMagick, Content::kGreys,
       {"+dither", "-type", "Grayscale", "-colors", "256", "-compress", "None"}, "BMP3", 40, 8, 0},
      {"MagickBmp3Grey8Rle", Peer::kMagick, Content::kGreys,
       {"+dither", "-type", "Grayscale", "-colors", "256", "-compress", "RLE"}, "BMP3", 40, 8, 1},
      {"MagickBmp3Rgb24", Peer::kMagick, Content::kTrueColour,
       {"-type", "TrueColor"}, "BMP3", 40, 24, 0},
      {"MagickBmp2Bilevel", Peer::kMagick, Content::kBlackWhite,
       {"+dither", "-type", "Bilevel"}, "BMP2", 12, 1, 0},
      {"MagickBmp2Palette4", Peer::kMagick, Content::kColours16,
       {"+dither", "-type", "Palette", "-colors", "16"}, "BMP2", 12, 4, 0},
      {"MagickBmp2Grey4", Peer::kMagick, Content::kGrey16,
       {"+dither", "-type", "Grayscale", "-colors", "16"}, "BMP2", 12, 4, 0},
      {"MagickBmp2Palette8", Peer::kMagick, Content::kColours256,
       {"+dither", "-type", "Palette"}, "BMP2", 12, 8, 0},
      {"MagickBmp2Grey8", Peer::kMagick, Content::kGreys,
       {"+dither", "-type", "Grayscale", "-colors", "256"}, "BMP2", 12, 8, 0},
      {"MagickBmp2Rgb24", Peer::kMagick, Content::kTrueColour,
       {"-type", "TrueColor"}, "BMP2", 12, 24, 0},
      // netpbm's ppmtobmp, from PBM, PGM and PPM files.
      {"NetpbmWin1Pbm", Peer::kNetpbm, Content::kBlackWhite,
       {"-windows", "-bpp", "1"}, "", 40, 1, 0},
      {"NetpbmWin1Ppm", Peer::kNetpbm, Content::kTwoColours,
       {"-windows", "-bpp", "1"}, "", 40, 1, 0},
      {"NetpbmWin4Pgm", Peer::kNetpbm, Content::kGrey16,
       {"-windows", "-bpp", "4"}, "", 40, 4, 0},
      {"NetpbmWin4Ppm", Peer::kNetpbm, Content::kColours16,
       {"-windows", "-bpp", "4"}, "", 40, 4, 0},
      {"NetpbmWin8Pgm", Peer::kNetpbm, Content::kGreys,
       {"-windows", "-bpp", "8"}, "", 40, 8, 0},
      {"NetpbmWin8Ppm", Peer::kNetpbm, Content::kColours256,
       {"-windows", "-bpp", "8"}, "", 40, 8, 0},
      {"NetpbmWin24Ppm", Peer::kNetpbm, Content::kTrueColour,
       {"-windows", "-bpp", "24"}, "", 40, 24, 0},
      {"NetpbmOs2v1Pbm", Peer::kNetpbm, Content::kBlackWhite,
       {"-os2", "-bpp", "1"}, "", 12, 1, 0},
      {"NetpbmOs2v1Ppm", Peer::kNetpbm, Content::kTwoColours,
       {"-os2", "-bpp", "1"}, "", 12, 1, 0},
      {"NetpbmOs2v4Pgm", Peer::kNetpbm, Content::kGrey16,
       {"-os2", "-bpp", "4"}, "", 12, 4, 0},
      {"NetpbmOs2v4Ppm", Peer::kNetpbm, Content::kColours16,
       {"-os2", "-bpp", "4"}, "", 12, 4, 0},
      {"NetpbmOs2v8Pgm", Peer::kNetpbm, Content::kGreys,
       {"-os2", "-bpp", "8"}, "", 12, 8, 0},
      {"NetpbmOs2v8Ppm", Peer::kNetpbm, Content::kColours256,
       {"-os2", "-bpp", "8"}, "", 12, 8, 0},
      {"NetpbmOs2v24Ppm", Peer::kNetpbm, Content::kTrueColour,
       {"-os2", "-bpp", "24"}, "", 12, 24, 0},
      // Pillow, by image mode.
      {"Pillow1", Peer::kPillow, Content::kBlackWhite,
       {"1"}, "", 40, 1, 0},
      {"PillowL", Peer::kPillow, Content::kGreys,
       {"L"}, "", 40, 8, 0},
      {"PillowP16", Peer::kPillow, Content::kColours16,
       {"P"}, "", 40, 8, 0},
      {"PillowP256", Peer::kPillow, Content::kColours256,
       {"P"}, "", 40, 8, 0},
      {"PillowRgb", Peer::kPillow, Content::kTrueColour,
       {"RGB"}, "", 40, 24, 0},
      // stb_image_write: 24 bits.
      {"StbRgb", Peer::kStb, Content::kTrueColour,
       {}, "", 40, 24, 0},
  };
  // clang-format on
  return cases;
}

namespace {

// The netpbm file that ImageMagick and ppmtobmp are given.
peers::PnmKind InputKind(Content c) {
  switch (c) {
    case Content::kBlackWhite:
      return peers::PnmKind::kBitmap;
    case Content::kGrey16:
    case Content::kGreys:
      return peers::PnmKind::kGrey;
    default:
      return peers::PnmKind::kColour;
  }
}

// Derived from InputKind, so that the extension and the encoding WriteWithPeer chooses cannot
// disagree.
const char* InputExtension(Content c) {
  switch (InputKind(c)) {
    case peers::PnmKind::kBitmap:
      return ".pbm";
    case peers::PnmKind::kGrey:
      return ".pgm";
    default:
      return ".ppm";
  }
}

}  // namespace

std::string CommandLabel(const WriterCase& c) {
  std::string s;
  for (const std::string& o : c.options) s += " " + o;
  const std::string in = std::string("in") + InputExtension(c.content);
  switch (c.writer) {
    case Peer::kMagick:
      return "convert " + in + s + " " + c.format + ":out.bmp";
    case Peer::kNetpbm:
      return "ppmtobmp" + s + " " + in;
    case Peer::kPillow:
      // The first option of a Pillow case is its image mode, and at() throws if a case is added
      // without one.
      return "Image.save(\"out.bmp\"), mode \"" + c.options.at(0) + "\"";
    case Peer::kStb:
      return "stbi_write_bmp(\"out.bmp\", w, h, 3, rgb)";
  }
  return "?";
}

// The largest size has 192 pixels, so even there a 256-colour content shows at most 192 of its
// colours, while 16 colours all fit in every size but 1 x 1. At 1 bit, 64 pixels fill 8 bytes
// exactly and 33 need 5 bytes plus 3 of padding.
const std::array<Size, 4> kSizes = {{{64, 3}, {13, 7}, {33, 5}, {1, 1}}};

namespace {

// Holds the same pixels in two forms. The netpbm inputs and the raw RGB bytes are made from image,
// while Pillow's "P" mode is given palette and index.
struct Source {
  RgbImage image;
  // For every content but true colour: the colours and each pixel's one.
  std::vector<std::array<uint8_t, 3>> palette;
  Bytes index;
};

// Everything is drawn from one generator started with seed, so the same content, size and seed
// give the same pixels. True colour returns early with palette and index empty.
Source MakeContent(Content content, Size size, uint32_t seed) {
  std::mt19937 rng(seed);
  Source s;
  const size_t pixels = static_cast<size_t>(size.width) * size.height;
  s.image.width = static_cast<uint32_t>(size.width);
  s.image.height = static_cast<uint32_t>(size.height);
  if (content == Content::kTrueColour) {
    for (size_t i = 0; i < pixels * 3; ++i)
      s.image.rgb.push_back(static_cast<uint8_t>(rng()));
    return s;
  }
  const auto grey = [](uint32_t v) {
    const uint8_t g = static_cast<uint8_t>(v);
    return std::array<uint8_t, 3>{g, g, g};
  };
  switch (content) {
    case Content::kBlackWhite:
      s.palette = {grey(0), grey(255)};
      break;
    case Content::kTwoColours:
      s.palette = RandomColours(rng, 2);
      break;
    case Content::kGrey16:
      // Steps of 17 spread the 16 greys evenly from 0 to 255 (15 x 17), the same values as the
      // grey ramp of a 4-bit table.
      for (uint32_t i = 0; i < 16; ++i) s.palette.push_back(grey(i * 17));
      break;
    case Content::kColours16:
      s.palette = RandomColours(rng, 16);
      break;
    case Content::kGreys:
      for (uint32_t i = 0; i < 256; ++i) s.palette.push_back(grey(i));
      break;
    default:
      s.palette = RandomColours(rng, 256);
      break;
  }
  // Every colour once while there is room, then any; shuffled.
  const size_t n = s.palette.size();
  // In a 64 x 3 image with 16 colours, the first 16 pixels take colours 0 to 15 and the other 176
  // are random. With 256 colours, pixel i simply gets colour i.
  for (size_t i = 0; i < pixels; ++i)
    s.index.push_back(static_cast<uint8_t>(i < n ? i : rng() % n));
  // A Fisher-Yates shuffle: each place from the last down swaps with a random place at or before
  // it. It is written out because the order std::shuffle produces may differ between standard
  // libraries. A single pixel is left alone.
  for (size_t i = pixels; i > 1; --i)
    std::swap(s.index[i - 1], s.index[rng() % i]);
  for (uint8_t i : s.index)
    s.image.rgb.insert(s.image.rgb.end(), s.palette[i].begin(),
                       s.palette[i].end());
  return s;
}

// Pillow builds the image in the mode asked for from raw bytes: greys for
// "1" and "L", a count byte, the colours and the indices for "P", colours
// for "RGB".
const char kPillowWrite[] = R"(
import sys
from PIL import Image
mode, w, h, raw, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
data = open(raw, 'rb').read()
if mode == 'P':
    n = data[0] + 1
    im = Image.frombytes('P', (w, h), data[1 + 3 * n:])
    im.putpalette(data[1:1 + 3 * n])
elif mode == '1':
    im = Image.frombytes('L', (w, h), data).convert('1', dither=0)
else:
    im = Image.frombytes(mode, (w, h), data)
im.save(out, 'BMP')
)";

}  // namespace

// Makes the pixels, writes them in a form the peer's tool can take, runs the tool and checks that
// a file came out. ImageMagick and ppmtobmp get a netpbm file; Pillow and stb_image_write get raw
// bytes with the size on the command line.
PeerWritten WriteWithPeer(const WriterCase& c, Size size, const fs::path& dir) {
  PeerWritten out;
  const std::string base = std::string(c.name) + "_" +
                           std::to_string(size.width) + "x" +
                           std::to_string(size.height);
  const Source src = MakeContent(c.content, size,
                                 Seed(c.name, static_cast<uint32_t>(size.width),
                                      static_cast<uint32_t>(size.height)));
  // Set before anything can fail, so the caller has the intended pixels even when error is set.
  out.given = src.image;
  out.path = dir / (base + ".bmp");
  const std::string target = peers::Quote(out.path.string());
  std::string options;
  // Each option is quoted separately so that it reaches the tool as one argument.
  for (const std::string& o : c.options) options += " " + peers::Quote(o);

  std::string command;
  if (c.writer == Peer::kMagick || c.writer == Peer::kNetpbm) {
    const peers::PnmKind kind = InputKind(c.content);
    const fs::path input = dir / (base + InputExtension(c.content));
    if (!peers::WriteBytes(input, peers::EncodePnm(src.image, kind))) {
      out.error = "cannot write " + input.string();
      return out;
    }
    const std::string in = peers::Quote(input.string());
    // ImageMagick takes the BMP version from a prefix on the output name, so prefix and path are
    // quoted together as one word. ppmtobmp is given no output name; its standard output is
    // redirected to the target.
    command =
        c.writer == Peer::kMagick
            ? peers::Quote(peers::MagickConvert()) + " " + in + options + " " +
                  peers::Quote(std::string(c.format) + ":" + out.path.string())
            : peers::Quote(peers::NetpbmTool("ppmtobmp")) + options + " " + in +
                  " >" + target;
  } else {
    const fs::path raw = dir / (base + ".raw");
    Bytes bytes;
    // The stb case has no options and so falls to the last branch below, which passes the RGB
    // bytes unchanged.
    const std::string mode = c.options.empty() ? "RGB" : c.options[0];
    if (mode == "P") {
      // The count is stored less one so that 256 colours fit in a byte, and the script adds the
      // one back. With 16 colours the file is the byte 15, then 48 bytes of colours, then the
      // indices from offset 49.
      bytes.push_back(static_cast<uint8_t>(src.palette.size() - 1));
      for (const auto& e : src.palette)
        bytes.insert(bytes.end(), e.begin(), e.end());
      bytes.insert(bytes.end(), src.index.begin(), src.index.end());
    } else if (mode == "1" || mode == "L") {
      // These contents are grey, with three equal components, so the red byte alone gives the
      // pixel's level.
      for (size_t i = 0; i < src.image.rgb.size(); i += 3)
        bytes.push_back(src.image.rgb[i]);
    } else {
      bytes = src.image.rgb;
    }
    if (!peers::WriteBytes(raw, bytes)) {
      out.error = "cannot write " + raw.string();
      return out;
    }
    const std::string dims =
        std::to_string(size.width) + " " + std::to_string(size.height);
    // The order mode, width, height, raw file, output must match sys.argv[1] to sys.argv[5] in the
    // script. The stb helper gets the same list without the mode.
    command = c.writer == Peer::kPillow
                  ? peers::Quote(peers::PythonPath()) + " -c " +
                        peers::Quote(kPillowWrite) + " " + mode + " " + dims +
                        " " + peers::Quote(raw.string()) + " " + target
                  : peers::Quote(peers::StbHelper()) + " write-bmp " + dims +
                        " " + peers::Quote(raw.string()) + " " + target;
  }
  const peers::CommandResult r = peers::Run(command);
  std::error_code ec;
  // Success is judged by the file, not by the exit status, which only goes into the message. The
  // size test is needed because a shell redirection creates an empty file even when ppmtobmp
  // fails.
  if (!fs::is_regular_file(out.path, ec) || fs::file_size(out.path, ec) == 0) {
    out.error = std::string(peers::Name(c.writer)) + " wrote no file (status " +
                std::to_string(r.status) + "): " + r.err;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Verdicts

Judgement Judge(const peers::PeerRead& read, const RgbImage& expected) {
  // A peer that decoded nothing has refused, and its own message becomes the detail. Otherwise an
  // empty difference means right, and any other text says how the pixels differ.
  if (!read.decoded) return {Outcome::kRefused, read.why};
  const std::string diff = peers::Difference(expected, read.image);
  return {diff.empty() ? Outcome::kRight : Outcome::kMisread, diff};
}

Judgement Judge(const LibraryRead& read, const RgbImage& expected) {
  if (read.error != IFF_OK) {
    const std::string what = read.where + " answers " + ErrorName(read.error);
    // Only a failure of IFFOpen counts as a refusal. After that the library has accepted the file,
    // so an error on a later call, closing included, is a misreading.
    return {read.where == "IFFOpen" ? Outcome::kRefused : Outcome::kMisread,
            what};
  }
  const std::string diff = peers::Difference(expected, read.image);
  return {diff.empty() ? Outcome::kRight : Outcome::kMisread, diff};
}

namespace {

// The facts about a file that decide how a peer takes it.
struct Facts {
  StoredKind kind;
  uint32_t fileHeader = 0;  // where the "BM" file header starts
  uint32_t tableAt = 0;     // where the colour table starts
  uint32_t dataOffset = 0;
  uint32_t width = 0;
  uint32_t colours = 0;  // 2^bits at 1, 4 and 8 bits, else 0
};

// Like KindOf, describes only the first image of an array. For a plain file with a 40-byte header
// the table starts at 54; for an array element with a 64-byte header it starts at 92 (14 + 14 +
// 64).
Facts FactsOf(const Bytes& b) {
  Facts f;
  f.kind = KindOf(b);
  f.fileHeader = f.kind.array ? 14 : 0;
  f.tableAt = f.fileHeader + 14 + f.kind.headerSize;
  f.dataOffset = U32(b, f.fileHeader + 10);
  // The width follows the 4-byte size field of the info header, at 14 + 4, and is 16 bits wide in
  // a core header and 32 in the others.
  f.width = f.kind.headerSize == 12 ? U16(b, f.fileHeader + 18)
                                    : U32(b, f.fileHeader + 18);
  if (f.kind.bits == 1 || f.kind.bits == 4 || f.kind.bits == 8)
    f.colours = 1u << f.kind.bits;
  return f;
}

// Gives text such as "00 05", and stops early if the file ends before n bytes.
std::string Hex(const Bytes& b, size_t at, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = at; i < at + n && i < b.size(); ++i) {
    if (!s.empty()) s += ' ';
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

// Walks the run-length codes of the first image for what some peers
// stumble over.
struct RleFacts {
  // An offset into the file, as is pastWidth; -1 means no such code was found, since 0 could be an
  // offset.
  int64_t oddLiteral = -1;  // first RLE4 literal of an odd number of pixels
  int64_t pastWidth = -1;   // first code that reaches past the width
  uint32_t pastWidthLine = 0;
  uint32_t pastWidthEnd = 0;  // the position that code brings the line to
};

// Follows the codes and counts positions without storing pixels. Unlike the decoder in
// independent_bmp.cpp, it stops at an end-of-bitmap code. The caller must make sure that the data
// is run-length coded, as KnownFor does.
RleFacts ScanRle(const Bytes& b, const Facts& f) {
  RleFacts r;
  const bool rle4 = f.kind.compression == BI_RLE4;
  size_t p = f.dataOffset;
  uint32_t x = 0, line = 0;
  // Moves the position on by n pixels and notes the first code that overshoots. At width 13, a run
  // of 16 from x = 0 is recorded with an end of 16. Ending exactly on the width is not an
  // overshoot.
  const auto reach = [&](uint32_t n, size_t at) {
    if (x + n > f.width && r.pastWidth < 0) {
      r.pastWidth = static_cast<int64_t>(at);
      r.pastWidthLine = line;
      r.pastWidthEnd = x + n;
    }
    x += n;
  };
  while (p + 1 < b.size()) {
    const uint32_t n = b[p], c = b[p + 1];
    if (n != 0) {
      reach(n, p);
      p += 2;
    } else if (c == 0) {
      x = 0;
      ++line;
      p += 2;
    } else if (c == 1) {
      break;
    } else if (c == 2) {
      if (p + 3 >= b.size()) break;
      // A move does not count as overshooting by itself; if it leaves x beyond the width, the next
      // run or literal on that line is the code recorded.
      x += b[p + 2];
      line += b[p + 3];
      p += 4;
    } else {
      // Literals are padded to an even number of bytes. An RLE4 literal of 5 pixels holds 3 bytes
      // and a pad, 6 with its two code bytes; one of 3 pixels holds 2 bytes and no pad, 4 in all.
      const size_t bytes = rle4 ? (c + 1) / 2 : c;
      if (rle4 && c % 2 == 1 && r.oddLiteral < 0)
        r.oddLiteral = static_cast<int64_t>(p);
      reach(c, p);
      p += 2 + bytes + bytes % 2;
    }
  }
  return r;
}

// The stored value of every pixel, top row first, as an independent
// reading of the bytes gives them; empty when it cannot.
std::vector<uint8_t> Indices(const Bytes& b) {
  const indep::File ref = indep::Read(b, 0);
  if (!ref.refusal.empty() || ref.images.empty()) return {};
  const indep::Image& img = ref.images[0];
  // At 24 bits there are no indices to give, and an image that broke off has too few lines for the
  // loop below. An empty result makes both fault models answer false.
  if (img.bits > 8 || img.lines.size() != img.height) return {};
  std::vector<uint8_t> out;
  for (size_t row = 0; row < img.height; ++row) {
    const auto& line = img.lines[img.topDown ? row : img.height - 1 - row];
    out.insert(out.end(), line.begin(), line.begin() + img.width);
  }
  return out;
}

// ImageMagick with a 64-byte header or a bitmap array: the colour table
// taken from 14 + the header size, in 3-byte entries.
bool MagickTableFault(const Bytes& b, const Facts& f, const RgbImage& expected,
                      const RgbImage& got) {
  // Builds the image ImageMagick would produce if it read the table this way and asks for an exact
  // match, size included. A misreading of another sort is therefore not excused.
  const std::vector<uint8_t> idx = Indices(b);
  if (idx.empty() || idx.size() * 3 != expected.rgb.size()) return false;
  RgbImage model{expected.width, expected.height, {}};
  // For a plain file this is where the table really starts. In an array it is 14 bytes before
  // that, because the array header is not counted.
  const size_t at = 14 + size_t{f.kind.headerSize};
  for (uint8_t v : idx) {
    const size_t e = at + size_t{v} * 3;
    // Entries are stored blue, green, red, so red comes from the third byte. With a 64-byte
    // header, index 2 takes red from offset 86, green from 85 and blue from 84. Bytes beyond the
    // file count as 0.
    for (size_t c = 0; c < 3; ++c)
      model.rgb.push_back(e + 2 - c < b.size() ? b[e + 2 - c] : 0);
  }
  return model == got;
}

// stb_image with a core header: the colours of the indices from
// (dataOffset - 38) / 3 on are wrong, every other pixel right.
bool StbTableFault(const Bytes& b, const Facts& f, const RgbImage& expected,
                   const RgbImage& got) {
  // Checks only that the pixels which should have survived are right. Those with an index from
  // kept on may have any colour.
  const std::vector<uint8_t> idx = Indices(b);
  if (idx.empty() || got.width != expected.width ||
      got.height != expected.height || idx.size() * 3 != expected.rgb.size())
    return false;
  // A full 4-bit table puts the pixel data at 26 + 48 = 74, so 12 of the 16 entries are kept. At 1
  // bit the offset is 32 and the result is -2, which is why it is signed: every index is then at
  // or above it and no pixel is compared.
  const int64_t kept = (int64_t{f.dataOffset} - 38) / 3;
  for (size_t p = 0; p < idx.size(); ++p) {
    if (idx[p] >= kept) continue;
    for (size_t c = 0; c < 3; ++c)
      if (got.rgb[p * 3 + c] != expected.rgb[p * 3 + c]) return false;
  }
  return true;
}

// What is known of a peer and a file. kRight: nothing; the peer must read
// it right.
struct Known {
  // The outcome expected from this peer. Assess uses it to decide whether the wrong reading it saw
  // is accounted for.
  Outcome outcome = Outcome::kRight;
  Cause cause = Cause::kNone;
  std::string summary;     // the same for every file it concerns
  std::string reason;      // this file's bytes that show it
  bool mayRefuse = false;  // a misreading that can end in a refusal
  // Recomputes or checks the misreading from the file's bytes. Null means there is no such test,
  // and any misreading is then accepted as the known one.
  bool (*model)(const Bytes&, const Facts&, const RgbImage&,
                const RgbImage&) = nullptr;
};

// Judges from the file's bytes alone and does not see what the peer actually read; Assess brings
// the two together. A file that matches none of the cases returns the default, which excuses
// nothing.
Known KnownFor(Peer peer, const Bytes& b) {
  const Facts f = FactsOf(b);
  const bool rle = f.kind.headerSize != 12 && (f.kind.compression == BI_RLE8 ||
                                               f.kind.compression == BI_RLE4);
  Known k;
  switch (peer) {
    case Peer::kPillow: {
      const RleFacts r = rle ? ScanRle(b, f) : RleFacts{};
      if (f.kind.compression == BI_RLE4 && r.oddLiteral >= 0) {
        const size_t at = static_cast<size_t>(r.oddLiteral);
        const uint32_t n = b[at + 1];
        k.outcome = Outcome::kMisread;
        k.cause = Cause::kPeerFault;
        // The lost bytes can make Pillow run out of data, so either wrong pixels or a refusal fits
        // this fault. No model is set, so the misread pixels are not checked further.
        k.mayRefuse = true;
        k.summary =
            "An RLE4 literal of an odd number n of pixels holds (n + 1) / 2 "
            "bytes. Pillow reads one byte too few: it drops the literal's last "
            "pixel, and where a pad byte follows the literal it takes the "
            "literal's last byte and the pad as the next code, so the rest of "
            "the image goes wrong or the data seems to end early (\"not "
            "enough image data\").";
        // The pad is mentioned only when the byte count is odd: 5 pixels take 3 bytes and a pad, 3
        // pixels take 2 bytes and none.
        k.reason = "RLE4 literal " + Hex(b, at, 2) + " at offset " +
                   std::to_string(at) + " holds " + std::to_string(n) +
                   " pixels in " + std::to_string((n + 1) / 2) + " bytes" +
                   ((n + 1) / 2 % 2 == 1 ? ", then a pad byte" : "");
      }
      break;
    }
    case Peer::kMagick:
      // Images of 24 bits have no colour table and are therefore not excused.
      if (f.colours != 0 && (f.kind.array || f.kind.headerSize == 64)) {
        k.outcome = Outcome::kMisread;
        k.cause = Cause::kPeerFault;
        k.model = MagickTableFault;
        // The number of stored entries is worked out from the space between the table and the
        // pixel data: a 4-bit file with a 64-byte header has (142 - 78) / 4 = 16. Only the text
        // for a plain file uses it.
        const uint32_t entries = (f.dataOffset - f.tableAt) / 4;
        if (f.kind.array) {
          k.summary =
              "In a bitmap array the colour table follows the 14-byte array "
              "header, the file header and the info header. ImageMagick reads "
              "it 14 bytes too early, as if the array header were not there, "
              "and in 3-byte entries where a 64-byte header has 4-byte ones.";
          k.reason = "the table starts at " + std::to_string(f.tableAt) +
                     " (14 + 14 + " + std::to_string(f.kind.headerSize) +
                     ") with 4-byte entries; ImageMagick's colours are the "
                     "3-byte entries from " +
                     std::to_string(f.tableAt - 14);
        } else {
          k.summary =
              "After a 64-byte (OS/2 2.x) header the colour table has 4-byte "
              "entries (blue, green, red, 0); ImageMagick reads 3-byte "
              "entries.";
          k.reason = "dataOffset " + std::to_string(f.dataOffset) + " = " +
                     std::to_string(f.tableAt) + " + " +
                     std::to_string(entries) +
                     " x 4, every fourth byte 0; ImageMagick's colours are "
                     "the 3-byte entries from " +
                     std::to_string(f.tableAt);
        }
      }
      break;
    case Peer::kNetpbm: {
      const RleFacts r = rle ? ScanRle(b, f) : RleFacts{};
      // Any code past the width is enough, and only the first is quoted as evidence. Uncompressed
      // files leave pastWidth at -1 and so have no excuse here.
      if (r.pastWidth >= 0) {
        k.outcome = Outcome::kRefused;
        // The fault is laid to the writer of the file, not to the peer, and only a refusal is
        // expected: if bmptopnm decodes the file but gets it wrong, Assess leaves that
        // unaccounted.
        k.cause = Cause::kWriterFault;
        k.summary =
            "The run-length codes reach past the width (the writer codes "
            "each line's padding as pixels); bmptopnm refuses the file "
            "(\"Too many pixels in encoded mode\"), the other readers drop "
            "the pixels beyond the width.";
        k.reason = Hex(b, static_cast<size_t>(r.pastWidth), 2) + " at offset " +
                   std::to_string(r.pastWidth) + " brings stored line " +
                   std::to_string(r.pastWidthLine) + " to " +
                   std::to_string(r.pastWidthEnd) + " pixels of " +
                   std::to_string(f.width);
      }
      break;
    }
    case Peer::kStb:
      if (f.kind.headerSize == 12 && f.colours != 0) {
        // The same formula as in StbTableFault, so that the text and the check agree: 252 of 256
        // entries at 8 bits, 12 of 16 at 4 bits, and at 1 bit a negative number, which is reported
        // as "none".
        const int64_t kept = (int64_t{f.dataOffset} - 38) / 3;
        k.outcome = Outcome::kMisread;
        k.cause = Cause::kPeerFault;
        k.model = StbTableFault;
        k.summary =
            "After a 12-byte (OS/2 1.x) core header stb_image uses only the "
            "first (dataOffset - 38) / 3 entries of the colour table, which "
            "holds (dataOffset - 26) / 3: four too few (at 1 bit none at "
            "all), so pixels of the last four indices get wrong colours.";
        k.reason = "dataOffset " + std::to_string(f.dataOffset) + ": " +
                   std::to_string((f.dataOffset - f.tableAt) / 3) +
                   " entries of 3 bytes, of which stb_image uses " +
                   (kept <= 0 ? std::string("none")
                              : "the first " + std::to_string(kept));
      }
      break;
  }
  return k;
}

}  // namespace

// Judges the reading first and looks for a known explanation only if it is wrong. Cause, summary
// and reason are copied even when the outcome does not fit them, so accounted is what tells
// whether the explanation holds.
Assessment Assess(Peer peer, const Bytes& file, const peers::PeerRead& read,
                  const RgbImage& expected) {
  const Judgement j = Judge(read, expected);
  Assessment a;
  a.outcome = j.outcome;
  a.detail = j.detail;
  if (j.outcome == Outcome::kRight) return a;
  const Known k = KnownFor(peer, file);
  a.cause = k.cause;
  a.summary = k.summary;
  a.reason = k.reason;
  switch (k.outcome) {
    case Outcome::kRight:
      // Nothing is known against this peer for this file, so a wrong reading is a real failure.
      a.accounted = false;
      break;
    case Outcome::kRefused:
      // When a refusal is expected, wrong pixels are not covered by it.
      a.accounted = j.outcome == Outcome::kRefused;
      break;
    case Outcome::kMisread:
      // A refusal passes only where the fault can end in one, which among the known cases is
      // Pillow's. Wrong pixels pass if there is no model or the model bears them out; the model is
      // called only here, where the peer did decode an image.
      a.accounted = j.outcome == Outcome::kRefused
                        ? k.mayRefuse
                        : k.model == nullptr || k.model(file, FactsOf(file),
                                                        expected, read.image);
      break;
  }
  return a;
}

}  // namespace interop
