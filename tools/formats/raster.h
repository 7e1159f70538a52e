// PNG and PNM files for the bmpline tool, read and written one row at a
// time. PNG needs libpng at build time; PNM is always there.
#ifndef TOOLS_FORMATS_RASTER_H
#define TOOLS_FORMATS_RASTER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tool {

// The widest and tallest picture a BMP holds: the 32-bit fields of its
// Windows headers, which the library's extended mode reads and writes.
constexpr uint32_t kMaxBmpSide = 2147483647u;

// True when this build can read and write PNG files.
bool PngAvailable();

// kPnm chooses PBM, PGM or PPM by what the image holds; the others are
// that kind or nothing.
enum class FileKind { kUnknown, kPng, kPnm, kPbm, kPgm, kPpm, kPam };

// From a name's extension: .png, .pnm, .pbm, .pgm, .ppm, .pam.
FileKind KindFromName(const std::string& name);
// From a word: png, pnm, pbm, pgm, ppm, pam.
FileKind KindByName(const std::string& word);
bool IsPnmKind(FileKind kind);

// ---- Writing ----

// What one row handed to RasterWriter::WriteRow holds, one unit per pixel.
enum class RowKind {
  kGrey,   // grey levels of `depth` bits: 1, 2, 4, 8 (one byte each) or 16
           // (two bytes each, most significant first)
  kIndex,  // palette indices of `depth` bits (1, 2, 4 or 8), one byte each
  kRgb,    // red, green, blue bytes
  kRgba,   // red, green, blue, alpha bytes
};

// Kinds of file that keep an alpha channel (PNG, PAM).
bool KeepsAlpha(FileKind kind);

struct RasterShape {
  uint32_t width = 0;
  uint32_t height = 0;
  RowKind kind = RowKind::kRgb;
  int depth = 8;
  std::vector<uint8_t> palette;  // kIndex: red, green, blue per entry
  int32_t dpi[2] = {0, 0};       // 0: unknown
};

class RasterWriter {
 public:
  virtual ~RasterWriter() = default;
  // Takes over `f` (closed by Finish or the destructor). Answers false with
  // error() set.
  virtual bool Open(std::FILE* f, const RasterShape& shape) = 0;
  virtual bool WriteRow(const uint8_t* row) = 0;
  virtual bool Finish() = 0;
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// A PNM writer (kPnm: P4 for 1-bit grey, P5 for other grey, P6 for colour;
// kPbm, kPgm, kPpm that kind, refusing what it cannot hold; kPam: P7 as
// BLACKANDWHITE, GRAYSCALE, RGB or RGB_ALPHA; none takes kIndex rows, and
// only kPam takes kRgba rows) or a PNG writer (null when PNG is not
// available).
std::unique_ptr<RasterWriter> MakeWriter(FileKind kind);

// ---- Reading ----

// What the rows of a file read by RasterReader hold, one unit per pixel.
enum class Decoded {
  kBilevel,  // grey levels 0 or 255, one byte each (1-bit files)
  kGrey,     // grey levels, one byte each
  kPalette,  // palette indices, one byte each; see palette
  kRgb,      // red, green, blue bytes
};

struct RasterInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  Decoded decoded = Decoded::kRgb;
  std::vector<uint8_t> palette;  // kPalette: red, green, blue per entry
  int32_t dpi[2] = {0, 0};       // 0: the file says nothing
  std::string description;       // "PNG, 8-bit palette", "PGM (P5)", ...
};

class RasterReader {
 public:
  virtual ~RasterReader() = default;
  // Takes over `f`, positioned at the start of the file. Answers false with
  // error() set.
  virtual bool Open(std::FILE* f) = 0;
  const RasterInfo& info() const { return info_; }
  // Samples that eight bits cannot hold exactly are rounded to the nearest
  // byte instead of refused.
  void set_round(bool round) { round_ = round; }
  // Pixels that are not opaque are composited over this colour instead of
  // refused. Set before Open: a grey picture with alpha over a colour that
  // is not grey is delivered as kRgb.
  void set_background(const uint8_t rgb[3]) {
    has_background_ = true;
    for (int i = 0; i < 3; ++i) background_[i] = rgb[i];
  }
  // Pixels that are not opaque are kept instead of refused: ReadRow then
  // delivers their colours as they are and their alpha in alpha_row(). Set
  // before Open; --background wins over it.
  void set_keep_alpha(bool keep) { keep_alpha_ = keep; }
  // After ReadRow with keep_alpha: one alpha byte per pixel of the row
  // (255 opaque), and whether any row so far had a pixel that is not.
  const uint8_t* alpha_row() const {
    return alpha_.empty() ? nullptr : alpha_.data();
  }
  bool any_transparent() const { return any_transparent_; }
  // The next row, top row first, in the form info().decoded says. Samples
  // that eight bits cannot hold exactly (unless rounding) and pixels that
  // are not opaque are refused here (false, error() set): a BMP holds
  // neither.
  virtual bool ReadRow(uint8_t* row) = 0;
  const std::string& error() const { return error_; }
  size_t row_bytes() const {
    return static_cast<size_t>(info_.width) *
           (info_.decoded == Decoded::kRgb ? 3u : 1u);
  }

 protected:
  // The byte of sample `v` of alpha `a` (both 0 to `max`) over the
  // background byte `bg`.
  static uint8_t Composite(uint32_t v, uint32_t a, uint32_t max, uint8_t bg);
  // Whether a pixel of alpha `a` (0 to `max`) that is not opaque is kept:
  // records it in the alpha row (at 8 bits, rounded) and answers true.
  bool KeepAlpha(uint32_t x, uint32_t a, uint32_t max) {
    if (!keep_alpha_ || has_background_) return false;
    if (alpha_.size() < info_.width) alpha_.assign(info_.width, 255);
    alpha_[x] = static_cast<uint8_t>((a * 255u + max / 2) / max);
    any_transparent_ = true;
    return true;
  }
  // Marks pixel x opaque in the alpha row (when alpha is kept).
  void Opaque(uint32_t x) {
    if (!keep_alpha_) return;
    if (alpha_.size() < info_.width) alpha_.assign(info_.width, 255);
    alpha_[x] = 255;
  }
  bool BackgroundIsGrey() const {
    return background_[0] == background_[1] && background_[1] == background_[2];
  }

  RasterInfo info_;
  std::string error_;
  bool round_ = false;
  bool has_background_ = false;
  uint8_t background_[3] = {0, 0, 0};
  bool keep_alpha_ = false;
  bool any_transparent_ = false;
  std::vector<uint8_t> alpha_;
};

// Looks at the first bytes of `f` and goes back to its start: a PNG or a
// PNM reader (P1 to P6, and PAM: P7 with the tuple types BLACKANDWHITE,
// GRAYSCALE, RGB and those with _ALPHA), or null with *error set (not a PNG
// or PNM file, not the `kind` asked for, PNG not available). kUnknown takes
// whatever the first bytes say.
std::unique_ptr<RasterReader> MakeReader(std::FILE* f, FileKind kind,
                                         std::string* error);

}  // namespace tool

#endif  // TOOLS_FORMATS_RASTER_H
