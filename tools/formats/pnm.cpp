// PNM files: the netpbm formats P1 to P6, and PAM (P7).
#include "formats/pnm.h"

#include <cerrno>
#include <cstring>

namespace tool {

namespace {

// ---------------------------------------------------------------------------
// Reading

class PnmReader : public RasterReader {
 public:
  // The reader owns the file from the first line of Open on, so a failed Open also ends with the
  // file closed here.
  ~PnmReader() override {
    if (f_ != nullptr) std::fclose(f_);
  }
  bool Open(std::FILE* f) override;
  bool ReadRow(uint8_t* row) override;

 private:
  bool Header();
  bool PamHeader();
  bool PamLines(uint32_t* w, uint32_t* h, std::string* tuple);
  bool Word(std::string* out);  // the next word of a PAM header line
  bool ReadPam(uint8_t* row);
  // A decimal header number or plain sample; false at the end of the file or
  // on something else.
  bool Number(uint32_t* out);
  int SkipSpace();  // the next byte that is no blank and in no comment
  bool Sample(uint32_t* out);  // one sample of P2, P3, P5 or P6
  bool Scale(uint32_t s, uint8_t* out);
  bool Fail(const std::string& message) {
    error_ = message;
    return false;
  }

  std::FILE* f_ = nullptr;
  char magic_ = 0;  // '1' to '7'
  // Stays 1 for P1 and P4, whose headers carry no maxval. Where a header gives one, it is held to
  // 1 to 65535, which keeps s * 255 in Scale at 16711425 or less, well inside 32 bits.
  uint32_t maxval_ = 1;
  uint32_t depth_ = 1;  // PAM: samples per pixel
  bool grey_ = false;   // PAM: one colour sample
  bool alpha_ = false;  // PAM: the last sample is alpha
  // Counts from 0 and feeds the error messages alone. It moves on after a complete row, so a
  // failure names the row it happened in.
  uint32_t row_ = 0;
  std::vector<uint8_t> raw_;
};

// The byte returned has been consumed, and EOF comes back as it is. A comment runs from '#' to the
// end of its line, and the search for the next byte then starts over.
int PnmReader::SkipSpace() {
  for (;;) {
    int c = std::fgetc(f_);
    if (c == '#') {
      while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(f_);
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
        c == '\f') {
      continue;
    }
    return c;
  }
}

// Digits are gathered one by one, and the byte that ends the number is consumed as well. After
// maxval (or after the height in P4) that is the single blank before the pixel data. Skipping
// further blanks here would eat pixels, since a sample of 10 looks like a newline.
bool PnmReader::Number(uint32_t* out) {
  int c = SkipSpace();
  if (c < '0' || c > '9') return false;
  uint64_t v = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps v below 2^32 before the next multiplication, so the 64-bit
    // sum cannot overflow: 4294967295 passes, 4294967296 is refused.
    if (v > 0xFFFFFFFFu) return false;
    c = std::fgetc(f_);
  }
  // The byte after a number is one blank (or the end of a plain file).
  if (c != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r' &&
      c != '\v' && c != '\f') {
    // A comment may touch the number, as in "640#width". The '#' goes back so that the next
    // SkipSpace sees the comment from its start and drops it whole.
    if (c == '#') {
      (void)std::ungetc(c, f_);
    } else {
      return false;
    }
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

bool PnmReader::Header() {
  uint32_t w = 0;
  uint32_t h = 0;
  if (!Number(&w) || !Number(&h)) {
    return Fail("damaged PNM header (width and height expected)");
  }
  // Reading a maxval for a bitmap would take the first pixels for a number, so magic_ has to be
  // set before this runs.
  if (magic_ != '1' && magic_ != '4') {
    if (!Number(&maxval_) || maxval_ == 0 || maxval_ > 65535) {
      return Fail("damaged PNM header (maxval from 1 to 65535 expected)");
    }
  }
  // Number accepts anything up to 32 bits, so the side limit is checked separately. A width or
  // height of 0 passes.
  if (w > kMaxBmpSide || h > kMaxBmpSide) {
    return Fail("is " + std::to_string(w) + " x " + std::to_string(h) +
                " pixels; a BMP holds at most 2147483647 x 2147483647");
  }
  info_.width = w;
  info_.height = h;
  return true;
}

bool PnmReader::Open(std::FILE* f) {
  f_ = f;
  const int p = std::fgetc(f_);
  const int m = std::fgetc(f_);
  // EOF is negative and fails these comparisons too, so an empty or one-byte file is refused here.
  if (p != 'P' || m < '1' || m > '7') return Fail("not a PNM file");
  magic_ = static_cast<char>(m);
  if (magic_ == '7') return PamHeader();
  if (!Header()) return false;
  switch (magic_) {
    case '1':
    case '4':
      info_.decoded = Decoded::kBilevel;
      info_.description = magic_ == '4' ? "PBM (P4)" : "plain PBM (P1)";
      break;
    case '2':
    case '5':
      info_.decoded = Decoded::kGrey;
      info_.description =
          std::string(magic_ == '5' ? "PGM (P5)" : "plain PGM (P2)") +
          ", maxval " + std::to_string(maxval_);
      break;
    // P3 and P6 are what is left: P7 returned above, and other digits were refused at the magic
    // number.
    default:
      info_.decoded = Decoded::kRgb;
      info_.description =
          std::string(magic_ == '6' ? "PPM (P6)" : "plain PPM (P3)") +
          ", maxval " + std::to_string(maxval_);
      break;
  }
  return true;
}

// Newlines count as blanks, so a key and its value are simply two words in a row. A '#' opens a
// comment where a word could begin; inside a word it is an ordinary character. The one byte after
// the word is consumed.
bool PnmReader::Word(std::string* out) {
  out->clear();
  int c = std::fgetc(f_);
  while (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#') {
    if (c == '#') {
      while (c != EOF && c != '\n') c = std::fgetc(f_);
    }
    c = std::fgetc(f_);
  }
  while (c != EOF && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
    // Bounds the memory used when the file is binary data without blanks.
    if (out->size() > 64) return false;
    *out += static_cast<char>(c);
    c = std::fgetc(f_);
  }
  // ENDHDR ends its line: the data starts after that newline.
  if (*out == "ENDHDR" && c == '\r') c = std::fgetc(f_);
  // ENDHDR must be followed directly by its newline, or by CR and newline. With a blank in
  // between, the start of the pixel data would be unclear, so the word is refused.
  return !out->empty() && (c == '\n' || *out != "ENDHDR");
}

// "WIDTH w", "HEIGHT h", "DEPTH d", "MAXVAL m", "TUPLTYPE t" lines up to
// "ENDHDR".
bool PnmReader::PamLines(uint32_t* w, uint32_t* h, std::string* tuple) {
  bool have[4] = {false, false, false, false};
  std::string word;
  // Each round takes one key and its value, in any order. The limit ends the loop on a file that
  // goes on without ENDHDR.
  for (int lines = 0;; ++lines) {
    if (lines > 100 || !Word(&word)) return Fail("damaged PAM header");
    if (word == "ENDHDR") break;
    const char* const kKeys[] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
    uint32_t* const slots[] = {w, h, &depth_, &maxval_};
    bool known = false;
    for (int k = 0; k < 4; ++k) {
      if (word != kKeys[k]) continue;
      std::string value;
      int64_t n = 0;
      // Nine digits reach 999999999 at most, which fits the 32-bit slot without an overflow check.
      if (!Word(&value) || value.size() > 9) return Fail("damaged PAM header");
      for (const char c : value) {
        if (c < '0' || c > '9') return Fail("damaged PAM header");
        n = n * 10 + (c - '0');
      }
      *slots[k] = static_cast<uint32_t>(n);
      // A key given twice is accepted, and the later value replaces the earlier one.
      have[k] = true;
      known = true;
    }
    if (known) continue;
    if (word == "TUPLTYPE") {
      if (!Word(tuple)) return Fail("damaged PAM header");
      continue;
    }
    return Fail("damaged PAM header (unknown line " + word + ")");
  }
  // All four numbers have to be present, because the slots start with defaults that would hide a
  // missing line. The value of DEPTH is judged later, against the tuple type.
  if (!have[0] || !have[1] || !have[2] || !have[3] || maxval_ == 0 ||
      maxval_ > 65535) {
    return Fail(
        "damaged PAM header (WIDTH, HEIGHT, DEPTH and MAXVAL from 1 "
        "to 65535 expected)");
  }
  return true;
}

bool PnmReader::PamHeader() {
  uint32_t w = 0;
  uint32_t h = 0;
  std::string tuple;
  if (!PamLines(&w, &h, &tuple)) return false;
  struct Tuple {
    const char* name;
    uint32_t depth;
    Decoded decoded;
    bool alpha;
  };
  static const Tuple kTuples[] = {
      {"BLACKANDWHITE", 1, Decoded::kBilevel, false},
      {"GRAYSCALE", 1, Decoded::kGrey, false},
      {"RGB", 3, Decoded::kRgb, false},
      {"BLACKANDWHITE_ALPHA", 2, Decoded::kBilevel, true},
      {"GRAYSCALE_ALPHA", 2, Decoded::kGrey, true},
      {"RGB_ALPHA", 4, Decoded::kRgb, true},
  };
  const Tuple* t = nullptr;
  for (const Tuple& k : kTuples) {
    // Name and depth must both match, so RGB with DEPTH 4 is refused. This also keeps depth_ from
    // 1 to 4, the size of the sample array in ReadPam.
    if (tuple == k.name && depth_ == k.depth) t = &k;
  }
  if (t == nullptr) {
    return Fail("is a PAM file of tuple type '" + tuple + "' and depth " +
                std::to_string(depth_) +
                "; bmpline reads BLACKANDWHITE, GRAYSCALE, RGB and those "
                "with _ALPHA");
  }
  if (w > kMaxBmpSide || h > kMaxBmpSide) {
    return Fail("is " + std::to_string(w) + " x " + std::to_string(h) +
                " pixels; a BMP holds at most 2147483647 x 2147483647");
  }
  info_.width = w;
  info_.height = h;
  alpha_ = t->alpha;
  grey_ = t->decoded != Decoded::kRgb;
  info_.decoded = t->decoded;
  // Composited over the background, grey stays grey only over grey (and
  // black and white gains the levels between).
  if (alpha_ && has_background_) {
    info_.decoded =
        grey_ && BackgroundIsGrey() ? Decoded::kGrey : Decoded::kRgb;
  }
  info_.description = std::string("PAM (P7), ") + t->name + ", maxval " +
                      std::to_string(maxval_);
  return true;
}

// Gathers the samples of one pixel, then settles its alpha, then writes one or three bytes. The
// row buffer must hold width bytes, or three times that when info_.decoded is kRgb.
bool PnmReader::ReadPam(uint8_t* row) {
  const uint32_t w = info_.width;
  const uint32_t colours = grey_ ? 1 : 3;
  const bool rgb_out = info_.decoded == Decoded::kRgb;
  uint32_t s[4] = {0, 0, 0, 0};
  for (uint32_t x = 0; x < w; ++x) {
    for (uint32_t k = 0; k < depth_; ++k) {
      if (!Sample(&s[k])) {
        return Fail(std::feof(f_) ? "the file ends early (row " +
                                        std::to_string(row_) + ")"
                                  : "damaged PAM data");
      }
      // Scale tests this too, but alpha and composited colours do not pass through Scale, so the
      // whole pixel is checked first.
      if (s[k] > maxval_) {
        return Fail("row " + std::to_string(row_) + " holds a sample of " +
                    std::to_string(s[k]) + ", above the maxval " +
                    std::to_string(maxval_));
      }
    }
    // Without an alpha channel the pixel counts as fully opaque, which lets both kinds of file
    // share the code below.
    const uint32_t a = alpha_ ? s[depth_ - 1] : maxval_;
    // A kept alpha leaves the colour as it is.
    const bool kept = a != maxval_ && KeepAlpha(x, a, maxval_);
    if (a == maxval_) Opaque(x);
    uint8_t* out = row + (rgb_out ? 3 * size_t{x} : x);
    for (uint32_t c = 0; c < (rgb_out ? 3u : 1u); ++c) {
      // A grey pixel in an RGB row repeats its one sample, since each channel may meet a different
      // background value.
      const uint32_t v = s[colours == 1 ? 0 : c];
      if (a == maxval_ || kept) {
        if (!Scale(v, out + c)) return false;
      } else if (has_background_) {
        out[c] = Composite(v, a, maxval_, background_[c]);
      } else {
        return Fail(
            "has pixels that are not fully opaque; a BMP holds no "
            "transparency (--background COLOUR composites them)");
      }
    }
  }
  ++row_;
  return true;
}

// Adding half of maxval_ before dividing rounds to the nearest byte: with maxval 100, a sample of
// 50 gives (12750 + 50) / 100 = 128. Above 255 levels the division must come out even unless
// round_ is set: of 65535, 257 becomes 1, while 258 is refused.
bool PnmReader::Scale(uint32_t s, uint8_t* out) {
  if (s > maxval_) {
    return Fail("row " + std::to_string(row_) + " holds a sample of " +
                std::to_string(s) + ", above the maxval " +
                std::to_string(maxval_));
  }
  if (maxval_ == 255) {
    *out = static_cast<uint8_t>(s);
  } else if (maxval_ < 255) {
    // Fewer levels than a byte holds: each maps to its own byte value.
    *out = static_cast<uint8_t>((s * 255 + maxval_ / 2) / maxval_);
  } else if ((s * 255) % maxval_ == 0 || round_) {
    *out = static_cast<uint8_t>((s * 255 + maxval_ / 2) / maxval_);
  } else {
    return Fail("row " + std::to_string(row_) + " holds the sample " +
                std::to_string(s) + " of " + std::to_string(maxval_) +
                ", which 8 bits cannot hold exactly (a BMP stores 8 bits per "
                "sample; --round rounds it)");
  }
  return true;
}

// PAM samples come through here as well and take the binary path. From maxval 256 on a sample has
// two bytes, the high one first, so 0x01 0x02 is 258.
bool PnmReader::Sample(uint32_t* out) {
  if (magic_ == '2' || magic_ == '3') return Number(out);
  if (maxval_ < 256) {
    const int c = std::fgetc(f_);
    if (c == EOF) return false;
    *out = static_cast<uint32_t>(c);
    return true;
  }
  const int hi = std::fgetc(f_);
  const int lo = std::fgetc(f_);
  if (hi == EOF || lo == EOF) return false;
  *out = static_cast<uint32_t>(hi) << 8 | static_cast<uint32_t>(lo);
  return true;
}

bool PnmReader::ReadRow(uint8_t* row) {
  if (magic_ == '7') return ReadPam(row);
  const uint32_t w = info_.width;
  const std::string ends =
      "the file ends early (row " + std::to_string(row_) + ")";
  if (magic_ == '4') {
    // P4 rows start on a whole byte: a width of 10 takes 2 bytes, and the last 6 bits are padding
    // that the loop never looks at.
    raw_.resize((w + 7) / 8);
    if (!raw_.empty() &&
        std::fread(raw_.data(), 1, raw_.size(), f_) != raw_.size()) {
      return Fail(ends);
    }
    // PBM: 1 is black.
    for (uint32_t x = 0; x < w; ++x) {
      // The leftmost pixel is the highest bit: pixel 9 is bit 6 of byte 1.
      const bool black = ((raw_[x >> 3] >> (7 - (x & 7))) & 1) != 0;
      row[x] = black ? 0 : 255;
    }
  } else if (magic_ == '1') {
    for (uint32_t x = 0; x < w; ++x) {
      // Digits are taken one at a time instead of through Number, because plain PBM needs no
      // blanks between pixels: "0110" is four pixels, not one number.
      const int c = SkipSpace();
      if (c != '0' && c != '1') {
        return Fail(c == EOF ? ends : "damaged plain PBM data");
      }
      row[x] = c == '1' ? 0 : 255;
    }
  } else {
    const uint32_t n = w * (magic_ == '3' || magic_ == '6' ? 3u : 1u);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t s = 0;
      // Sample gives no reason for a failure. The end-of-file flag tells a short file from a stray
      // character in a plain one.
      if (!Sample(&s)) return Fail(std::feof(f_) ? ends : "damaged PNM data");
      if (!Scale(s, row + i)) return false;
    }
  }
  ++row_;
  return true;
}

// ---------------------------------------------------------------------------
// Writing

class PnmWriter : public RasterWriter {
 public:
  explicit PnmWriter(FileKind kind) : kind_(kind) {}
  ~PnmWriter() override {
    if (f_ != nullptr) std::fclose(f_);
  }
  bool Open(std::FILE* f, const RasterShape& shape) override;
  bool WriteRow(const uint8_t* row) override;
  bool Finish() override;

 private:
  // What goes into the file: packed bits (P4), one sample per pixel (P5,
  // or P7 grey), three (P6, P7 RGB), or 0 and 1 (P7 black and white).
  // or four (P7 RGB_ALPHA).
  enum class Out { kBits, kGrey, kRgb, kZeroOne, kRgba };
  // Needs shape_ to be set. Its choice in out_kind_ steers both the header in Open and the
  // conversion in WriteRow, so the two agree.
  bool ChooseOut(const char** tuple);
  uint8_t Level(const uint8_t* row, uint32_t x) const;
  void PackBits(const uint8_t* row);
  void GreyAsRgb(const uint8_t* row);
  const FileKind kind_;
  Out out_kind_ = Out::kRgb;
  std::FILE* f_ = nullptr;
  RasterShape shape_;
  // Holds a converted row and is reused from row to row. Rows that already have the file's layout
  // are written straight from the caller's buffer.
  std::vector<uint8_t> out_;
};

// Which PNM kind holds the image, refusing what the kind asked for cannot
// hold; `tuple` is the PAM tuple type, null for the other kinds.
bool PnmWriter::ChooseOut(const char** tuple) {
  const RasterShape& shape = shape_;
  if (shape.kind == RowKind::kIndex) {
    error_ = "PNM holds no palette";
    return false;
  }
  if (shape.kind == RowKind::kRgba && kind_ != FileKind::kPam) {
    error_ = "only PAM among the PNM kinds holds alpha";
    return false;
  }
  const bool rgb = shape.kind == RowKind::kRgb;
  // Grey of depth 1 counts as black and white; deeper grey does not, even if the picture uses just
  // two levels.
  const bool bilevel = !rgb && shape.depth == 1;
  *tuple = nullptr;
  switch (kind_) {
    case FileKind::kPbm:
      if (!bilevel) {
        error_ = std::string(
                     "a PBM file holds only black and white, and "
                     "this image has ") +
                 (rgb ? "colour" : "grey levels") +
                 " (name it .pgm, .ppm or .pnm)";
        return false;
      }
      out_kind_ = Out::kBits;
      break;
    case FileKind::kPgm:
      if (rgb) {
        error_ =
            "a PGM file holds only grey levels, and this image has colour "
            "(name it .ppm or .pnm)";
        return false;
      }
      out_kind_ = Out::kGrey;
      break;
    case FileKind::kPpm:
      // Grey is welcome in a PPM file: WriteRow repeats each level three times.
      out_kind_ = Out::kRgb;
      break;
    case FileKind::kPam:
      if (shape.kind == RowKind::kRgba) {
        out_kind_ = Out::kRgba;
        *tuple = "RGB_ALPHA";
        break;
      }
      out_kind_ = rgb ? Out::kRgb : bilevel ? Out::kZeroOne : Out::kGrey;
      *tuple = rgb ? "RGB" : bilevel ? "BLACKANDWHITE" : "GRAYSCALE";
      break;
    default:
      // With no particular kind asked for, the smallest fitting one is taken: P4 for black and
      // white, P5 for grey, P6 for colour.
      out_kind_ = rgb ? Out::kRgb : bilevel ? Out::kBits : Out::kGrey;
      break;
  }
  return true;
}

bool PnmWriter::Open(std::FILE* f, const RasterShape& shape) {
  f_ = f;
  shape_ = shape;
  const char* tuple = nullptr;
  if (!ChooseOut(&tuple)) return false;
  const bool rgb = shape.kind == RowKind::kRgb;
  // Grey below 8 bits is also announced as 255, because Level widens it before it is written.
  // Changing one without the other would make the picture too dark or too bright.
  const unsigned maxval = !rgb && shape.depth == 16 ? 65535 : 255;
  int written = 0;
  // ChooseOut sets a tuple type for PAM alone, so this also selects the P7 header.
  if (tuple != nullptr) {
    written = std::fprintf(
        f_,
        "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
        shape.width, shape.height,
        out_kind_ == Out::kRgba  ? 4u
        : out_kind_ == Out::kRgb ? 3u
                                 : 1u,
        out_kind_ == Out::kZeroOne ? 1u : maxval, tuple);
  } else if (out_kind_ == Out::kBits) {
    written = std::fprintf(f_, "P4\n%u %u\n", shape.width, shape.height);
  } else {
    written = std::fprintf(f_, "%s\n%u %u\n%u\n",
                           out_kind_ == Out::kRgb ? "P6" : "P5", shape.width,
                           shape.height, maxval);
  }
  if (written < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  return true;
}

// Grey level x of a row below 16 bits, scaled to the full byte.
uint8_t PnmWriter::Level(const uint8_t* row, uint32_t x) const {
  // For depths of 1, 2 and 4 the top level divides 255 evenly, so nothing is rounded: at depth 4,
  // level 5 becomes 5 * 255 / 15 = 85. From depth 8 on, top is 0 and the byte passes unchanged.
  const unsigned top = shape_.depth < 8 ? (1u << shape_.depth) - 1 : 0;
  return top != 0 ? static_cast<uint8_t>(row[x] * 255u / top) : row[x];
}

// PBM: 1 is black, so grey level 0 sets the bit.
void PnmWriter::PackBits(const uint8_t* row) {
  const uint32_t w = shape_.width;
  // Clearing matters because bits are only ever set below. Otherwise black pixels of the previous
  // row would remain, and the padding bits would not be 0.
  out_.assign((w + 7) / 8, 0);
  for (uint32_t x = 0; x < w; ++x) {
    if (row[x] == 0) out_[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
  }
}

// Grey levels as three equal samples.
void PnmWriter::GreyAsRgb(const uint8_t* row) {
  const uint32_t w = shape_.width;
  const bool wide = shape_.depth == 16;
  const size_t unit = wide ? 2 : 1;
  out_.resize(size_t{w} * 3 * unit);
  for (uint32_t x = 0; x < w; ++x) {
    for (size_t c = 0; c < 3; ++c) {
      // Both bytes of a 16-bit level are copied in their order. PNM wants the high byte first, so
      // the row must already arrive that way.
      if (wide) {
        out_[(3 * x + c) * 2] = row[2 * x];
        out_[(3 * x + c) * 2 + 1] = row[2 * x + 1];
      } else {
        out_[3 * x + c] = Level(row, x);
      }
    }
  }
}

bool PnmWriter::WriteRow(const uint8_t* row) {
  const uint32_t w = shape_.width;
  const bool rgb = shape_.kind == RowKind::kRgb;
  const bool wide = !rgb && shape_.depth == 16;
  const uint8_t* data = row;
  size_t size = 0;
  switch (out_kind_) {
    case Out::kBits:
      PackBits(row);
      data = out_.data();
      size = out_.size();
      break;
    case Out::kRgba:
      size = size_t{w} * 4;
      break;
    case Out::kZeroOne:
      out_.resize(w);
      // Black and white PAM has 1 for white, the reverse of PBM, so the value is not inverted as
      // in PackBits.
      for (uint32_t x = 0; x < w; ++x) out_[x] = row[x] != 0 ? 1 : 0;
      data = out_.data();
      size = w;
      break;
    case Out::kGrey:
      size = wide ? size_t{w} * 2 : w;
      if (!wide && shape_.depth < 8) {
        out_.resize(w);
        for (uint32_t x = 0; x < w; ++x) out_[x] = Level(row, x);
        data = out_.data();
      }
      break;
    case Out::kRgb:
      size = size_t{w} * 3;
      if (!rgb) {
        GreyAsRgb(row);
        data = out_.data();
        size = out_.size();
      }
      break;
  }
  // A picture of width 0 has nothing to write, and data may then be null.
  if (size != 0 && std::fwrite(data, 1, size, f_) != size) {
    error_ = std::strerror(errno);
    return false;
  }
  return true;
}

bool PnmWriter::Finish() {
  std::FILE* f = f_;
  // Cleared before closing, so the destructor does not close the file a second time. Finish
  // therefore belongs once, after Open.
  f_ = nullptr;
  const bool bad = std::ferror(f) != 0;
  // fclose may change errno, so the value is saved first for an error that an earlier write left
  // on the stream. Closing flushes the buffer, so a full disk may show up only there.
  const int saved = errno;
  if (std::fclose(f) != 0 || bad) {
    error_ = std::strerror(bad ? saved : errno);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<RasterReader> MakePnmReader() {
  return std::make_unique<PnmReader>();
}

std::unique_ptr<RasterWriter> MakePnmWriter(FileKind kind) {
  return std::make_unique<PnmWriter>(kind);
}

}  // namespace tool
