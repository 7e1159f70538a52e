// bmpline convert: one image of a BMP file into a new BMP file, with its
// type, depth, palette and resolution, stored bottom row first.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "files/batch.h"
#include "files/bmp_io.h"
#include "files/common.h"
#include "files/pixel_masks.h"

namespace tool {

namespace {

struct ConvertOptions {
  std::string in;
  std::string out;
  std::string outdir;               // batch: every input into this folder
  std::vector<std::string> inputs;  // batch: the inputs
  int jobs = 1;
  bool format_given = false;
  int16_t format = BMPFMT_WIN3;
  enum { kRleDefault, kRleOn, kRleOff } rle = kRleDefault;
  int32_t image = 0;
  int bits = 0;         // 0: the depth of IN
  MaskChoice masks;     // --masks: of a 16- or 32-bit OUT
  bool to_bmp = false;  // --to bmp: OUT's name may be another kind's
  bool background_given = false;
  uint8_t background[3] = {0, 0, 0};
  bool dpi_given = false;
  int32_t dpi[2] = {0, 0};
  bool partial = false;
  bool strict = false;
};

// One option of convert: kParsed, or the exit status after a message.
int ConvertOption(const std::string& name, const std::string& value,
                  bool* rle_given, ConvertOptions* o) {
  if (name == "--outdir") {
    o->outdir = value;
    return kParsed;
  }
  if (name == "-j") return JobsValue("convert", value, &o->jobs);
  // --format is the older name of --variant.
  if (name == "--variant" || name == "--format") {
    o->format_given = true;
    return VariantValue("convert", name.c_str(), value, &o->format);
  }
  if (name == "--bits") return BitsValue("convert", value, &o->bits);
  if (name == "--masks") return MasksValue("convert", value, &o->masks);
  if (name == "--to") {
    o->to_bmp = true;
    return ToValue("convert", value);
  }
  if (name == "--background") {
    o->background_given = true;
    return ColourValue("convert", value, o->background);
  }
  if (name == "--dpi") {
    o->dpi_given = true;
    return DpiValue("convert", value, o->dpi);
  }
  if (name == "--image") return ImageValue("convert", value, &o->image);
  if (name == "--partial") {
    o->partial = true;
    return kParsed;
  }
  if (name == "--strict") {
    o->strict = true;
    return kParsed;
  }
  const auto want =
      name == "--rle" ? ConvertOptions::kRleOn : ConvertOptions::kRleOff;
  if (*rle_given && o->rle != want) {
    return BadUsage("convert: --rle and --no-rle exclude each other");
  }
  o->rle = want;
  *rle_given = true;
  return kParsed;
}

// Answers kParsed when parsing went through, else the exit status.
int ParseConvert(const std::vector<std::string>& args, ConvertOptions* o) {
  std::vector<std::string> files;
  bool rle_given = false;
  const int parsed = ParseOptions(
      args, "convert",
      {{"--variant", "--format", "--image", "--dpi", "--bits", "--masks",
        "--to", "--background", "--outdir", "-j"},
       {"--rle", "--no-rle", "--partial", "--strict"}},
      UsageConvert,
      [&](const std::string& name, const std::string& value) {
        return ConvertOption(name, value, &rle_given, o);
      },
      &files);
  if (parsed != kParsed) return parsed;
  if (!o->outdir.empty()) {
    // The batch form: every operand is an input.
    if (files.empty()) return BadUsage("convert: --outdir needs FILE...");
    o->inputs = files;
    files = {std::string(), std::string()};
  } else if (o->jobs != 1) {
    return BadUsage("convert: -j goes with --outdir");
  }
  if (files.size() != 2) {
    return BadUsage(files.size() < 2 ? "convert: needs IN and OUT"
                                     : "convert: too many file names");
  }
  if (o->dpi_given && o->format_given && o->format == BMPFMT_OS2V1) {
    return BadUsage(
        "convert: an os2v1 file stores no resolution; --dpi needs win3, "
        "os2v2 or array");
  }
  if (o->masks.given && o->bits == 0) o->bits = BitsOfChoice(o->masks);
  if (o->masks.given && o->bits != 16 && o->bits != 32) {
    return BadUsage("convert: --masks goes with --bits 16 or 32, not --bits " +
                    std::to_string(o->bits));
  }
  if (o->rle == ConvertOptions::kRleOn && o->bits != 0 && o->bits != 4 &&
      o->bits != 8) {
    return BadUsage("convert: the writer stores no run-length coding at " +
                    std::to_string(o->bits) +
                    (o->bits == 1 ? " bit" : " bits") +
                    " per pixel (only 4 and 8 bits)");
  }
  if (o->outdir.empty()) {
    const int named = CheckBmpOutputName("convert", files[1], o->to_bmp);
    if (named != kParsed) return named;
  }
  o->in = files[0];
  o->out = files[1];
  return kParsed;
}

// What the lines of IN hold, in the index layout.
enum class Source {
  kIndex,   // 1, 4, 8 bits: palette indices, one byte each
  kRgb,     // 24 bits: red, green, blue
  kRgb555,  // 16 bits: x rrrrr ggggg bbbbb, little-endian
  kBgra,    // 32 bits and bit fields: blue, green, red, alpha (or unused)
};

uint32_t Pack(const uint8_t* c) {
  return static_cast<uint32_t>(c[0]) << 16 | static_cast<uint32_t>(c[1]) << 8 |
         c[2];
}

class Converter {
 public:
  explicit Converter(const ConvertOptions& o) : o_(o) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  int Run();

 private:
  bool OpenInput();
  bool Plan(bool* ended_early);
  bool PlanSource();
  bool PlanRle();
  bool ReadInputFacts();
  bool PlanDepth(bool* ended_early);
  LineSource InputLines();
  bool Census(bool* ended_early);
  bool Refuse(size_t colours, bool more);
  void ToRgb(const uint8_t* line, uint8_t* rgb) const;
  void ToBgra(const uint8_t* line, uint8_t* bgra);
  int StoredBits() const;
  void MapLine(const uint8_t* line, uint8_t* out);
  bool CreateOutput();
  bool CopyLines(bool* ended_early);
  bool Finish();

  const ConvertOptions& o_;
  InputFile input_;
  uint32_t readable_ = UINT32_MAX;  // lines to read; the rest are zero
  IFFInfo in_info_{};
  Handle in_;
  BmpOutput out_;
  int16_t in_format_ = BMPFMT_WIN3;
  int16_t out_format_ = BMPFMT_WIN3;
  bool out_rle_ = false;
  bool top_down_ = false;
  bool has_dpi_ = false;
  int32_t dpi_[2] = {0, 0};
  uint8_t palette_[768] = {};  // of IN, when it has one
  size_t line_size_ = 0;

  Source source_ = Source::kIndex;
  bool alpha_ = false;  // the fourth byte of kBgra is alpha
  uint32_t in_masks_[4] = {0, 0, 0, 0};
  bool in_has_masks_ = false;
  uint32_t out_masks_[4] = {0, 0, 0, 0};  // a 16- or 32-bit OUT
  std::vector<uint8_t> bgra_;             // one line as blue, green, red, alpha
  int out_bits_ = 8;
  uint32_t out_type_ = IFF_TYPE_PALETTE;
  uint8_t out_palette_[768] = {};
  // Palette output: kIndex input through `index_map_`, other input through
  // the sorted colours of `colours_`.
  bool same_indices_ = true;
  uint8_t index_map_[256] = {};
  std::vector<uint32_t> colours_;
  std::vector<uint8_t> rgb_;  // one line as red, green, blue
};

bool Converter::OpenInput() {
  int16_t count = 0;
  if (!OpenImage(&input_, o_.image, &in_, &in_info_, &in_format_, &count)) {
    return false;
  }
  int16_t orientation = 0;
  const int32_t err = GetI16(in_.get(), IFFC_ORIENTATION, 0, &orientation);
  if (err != IFF_OK) {
    FailCode(o_.in, err);
    return false;
  }
  top_down_ = orientation != 0;
  return true;
}

// Where the pixels come from, the variant and depth of OUT.
bool Converter::PlanSource() {
  if (HasPalette(in_info_)) {
    source_ = Source::kIndex;
  } else if (in_info_.type == IFF_TYPE_RGB && in_info_.bitsPerSample == 8) {
    source_ = Source::kRgb;
  } else if (in_info_.bitsPerSample == 16) {
    source_ = Source::kRgb555;
  } else if (in_info_.bitsPerSample == 32) {
    source_ = Source::kBgra;
  } else {
    Fail(o_.in, "cannot convert a " + std::to_string(PixelBits(in_info_)) +
                    "-bit image: the writer stores only 1, 4, 8 and 24 bits "
                    "per pixel (bmpline export can still show it)");
    return false;
  }
  out_format_ = o_.format_given ? o_.format : in_format_;
  if (o_.dpi_given && out_format_ == BMPFMT_OS2V1) {
    Fail(o_.out,
         "an os2v1 file stores no resolution; give --variant win3, "
         "os2v2 or array with --dpi");
    return false;
  }
  // Every depth stays as it is unless --bits says otherwise; a bit-field
  // image keeps its masks.
  out_bits_ = o_.bits != 0 ? o_.bits
              : source_ == Source::kIndex
                  ? static_cast<int>(in_info_.bitsPerSample)
              : source_ == Source::kRgb ? 24
                                        : 0;  // StoredBits, once masks are read
  return true;
}

// The depth of a 16- or 32-bit IN as stored: the library hands bit-field
// pixels over as four bytes whatever their depth, so masks that all fit in
// 16 bits are taken for a 16-bit image.
int Converter::StoredBits() const {
  if (source_ == Source::kRgb555) return 16;
  const uint32_t all =
      in_masks_[0] | in_masks_[1] | in_masks_[2] | in_masks_[3];
  return in_has_masks_ && all <= 0xFFFFu ? 16 : 32;
}

// Whether OUT is run-length coded: asked for, refused, or as IN is.
bool Converter::PlanRle() {
  const bool rle_depth = out_bits_ == 4 || out_bits_ == 8;
  const bool rle_possible = rle_depth && out_format_ != BMPFMT_OS2V1;
  switch (o_.rle) {
    case ConvertOptions::kRleOn:
      if (!rle_possible) {
        Fail(o_.out, rle_depth
                         ? std::string("cannot run-length code an os2v1 file "
                                       "(its header has no compression field)")
                         : "cannot run-length code a " +
                               std::to_string(out_bits_) +
                               "-bit image: the writer stores run-length "
                               "coding only at 4 and 8 bits (give --bits 4 "
                               "or 8)");
        return false;
      }
      out_rle_ = true;
      break;
    case ConvertOptions::kRleOff:
      out_rle_ = false;
      break;
    case ConvertOptions::kRleDefault:
      out_rle_ = rle_possible && in_info_.compression != 0;
      break;
  }
  return true;
}

// The palette, masks, resolution and line size of IN, read in the index
// layout.
bool Converter::ReadInputFacts() {
  int32_t err =
      IFFControl(in_.get(), IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  if (err == IFF_OK && HasPalette(in_info_)) {
    err = IFFControl(in_.get(), IFFC_PALETTE, 0, 0, palette_);
  }
  uint32_t masks[4] = {0, 0, 0, 0};
  bool has_masks = false;
  if (err == IFF_OK) err = GetMasks(in_.get(), masks, &has_masks);
  if (err != IFF_OK) {
    FailCode(o_.in, err);
    return false;
  }
  alpha_ = source_ == Source::kBgra && has_masks && masks[3] != 0;
  in_has_masks_ = has_masks;
  for (int c = 0; c < 4; ++c) in_masks_[c] = masks[c];
  if (out_bits_ == 0) out_bits_ = StoredBits();
  if ((out_bits_ == 16 || out_bits_ == 32) && out_format_ != BMPFMT_WIN3) {
    if (o_.format_given) {
      Fail(o_.out, "a " + std::to_string(out_bits_) +
                       "-bit file needs the win3 variant (give --bits 24 for "
                       "another variant)");
      return false;
    }
    out_format_ = BMPFMT_WIN3;
  }

  if (o_.dpi_given) {
    has_dpi_ = true;
    dpi_[0] = o_.dpi[0];
    dpi_[1] = o_.dpi[1];
  } else {
    err = GetResolution(in_.get(), dpi_, &has_dpi_);
    if (err != IFF_OK) {
      FailCode(o_.in, err);
      return false;
    }
  }
  if (has_dpi_ && out_format_ != BMPFMT_OS2V1) {
    for (int32_t& d : dpi_) {
      if (d < 0 || d > 65535) {
        const int32_t kept = d < 0 ? 0 : 65535;
        Warn(o_.out, "a resolution of " + std::to_string(d) +
                         " dpi cannot be stored; written as " +
                         std::to_string(kept) + " dpi");
        d = kept;
      }
    }
  }

  uint32_t line_size = 0;
  err = GetLineSize(in_.get(), &line_size);
  if (err != IFF_OK) {
    FailCode(o_.in, err);
    return false;
  }
  line_size_ = line_size;
  rgb_.assign(
      std::max<size_t>(1, size_t{3} * static_cast<uint32_t>(in_info_.width)),
      0);
  bgra_.assign(
      std::max<size_t>(1, size_t{4} * static_cast<uint32_t>(in_info_.width)),
      0);
  return true;
}

// Decides what OUT holds; refuses what cannot be written before any file is
// made.
bool Converter::Plan(bool* ended_early) {
  if (!PlanSource() || !PlanRle() || !ReadInputFacts()) return false;
  // Writing OUT over IN would destroy IN before it is read.
  if (o_.in != "-" && SameFile(o_.in, o_.out)) return false;
  return PlanDepth(ended_early);
}

// A line of a non-palette source as red, green, blue, alpha composited over
// the background (black when none was given: alpha dropped).
void Converter::ToRgb(const uint8_t* line, uint8_t* rgb) const {
  const size_t w = static_cast<uint32_t>(in_info_.width);
  switch (source_) {
    case Source::kIndex:
      for (size_t x = 0; x < w; ++x) {
        std::memcpy(rgb + 3 * x, palette_ + 3 * line[x], 3);
      }
      break;
    case Source::kRgb:
      std::memcpy(rgb, line, 3 * w);
      break;
    case Source::kRgb555:
      for (size_t x = 0; x < w; ++x) {
        const unsigned v = line[2 * x] | static_cast<unsigned>(line[2 * x + 1])
                                             << 8;
        const unsigned c[3] = {(v >> 10) & 31u, (v >> 5) & 31u, v & 31u};
        // Five bits widen to eight by repeating their top bits below.
        for (size_t k = 0; k < 3; ++k) {
          rgb[3 * x + k] = static_cast<uint8_t>(c[k] << 3 | c[k] >> 2);
        }
      }
      break;
    case Source::kBgra:
      for (size_t x = 0; x < w; ++x) {
        const uint8_t* p = line + 4 * x;
        const uint8_t c[3] = {p[2], p[1], p[0]};
        const unsigned a = p[3];
        for (size_t k = 0; k < 3; ++k) {
          rgb[3 * x + k] =
              alpha_ && o_.background_given
                  ? static_cast<uint8_t>(
                        (c[k] * a + o_.background[k] * (255u - a) + 127u) /
                        255u)
                  : c[k];
        }
      }
      break;
  }
}

// A line as blue, green, red, alpha for a 16- or 32-bit OUT: alpha kept
// when IN has it (and no --background composites it away), else 255.
void Converter::ToBgra(const uint8_t* line, uint8_t* bgra) {
  const size_t w = static_cast<uint32_t>(in_info_.width);
  if (source_ == Source::kBgra && !(alpha_ && o_.background_given)) {
    std::memcpy(bgra, line, 4 * w);
    if (!alpha_) {
      for (size_t x = 0; x < w; ++x) bgra[4 * x + 3] = 255;
    }
    return;
  }
  ToRgb(line, rgb_.data());
  for (size_t x = 0; x < w; ++x) {
    bgra[4 * x] = rgb_[3 * x + 2];
    bgra[4 * x + 1] = rgb_[3 * x + 1];
    bgra[4 * x + 2] = rgb_[3 * x];
    bgra[4 * x + 3] = 255;
  }
}

bool Converter::Refuse(size_t colours, bool more) {
  const std::string count =
      more ? "more than 256 colours" : std::to_string(colours) + " colours";
  const int fit = more || colours > 256 ? 24
                  : colours > 16        ? 8
                  : colours > 2         ? 4
                                        : 1;
  Fail(o_.in, "holds " + count + (out_bits_ == 8 ? ", and an " : ", and a ") +
                  std::to_string(out_bits_) + "-bit BMP holds at most " +
                  std::to_string(1u << out_bits_) +
                  "; bmpline does not reduce colours (--bits " +
                  std::to_string(fit) + " keeps them all)");
  return false;
}

// The input's lines as the census and the copy read them: the readable part
// of a truncated file, and an early end left for the caller to report.
LineSource Converter::InputLines() {
  LineSource src;
  src.handle = in_.get();
  src.what = input_.name();
  src.file = input_.file();
  src.readable = readable_;
  src.quiet_on_end = true;
  src.height = static_cast<uint32_t>(in_info_.height);
  src.line_size = line_size_;
  return src;
}

// Reads the whole image once for the colours it uses, then goes back to its
// first line.
bool Converter::Census(bool* ended_early) {
  bool used[256] = {};
  bool more = false;
  const LineSource src = InputLines();
  const size_t w = static_cast<uint32_t>(in_info_.width);
  uint32_t last = 0xFFFFFFFFu;
  const bool ok = ReadLines(
      src, false, nullptr,
      [&](const uint8_t* line, size_t) {
        if (source_ == Source::kIndex) {
          for (size_t x = 0; x < w; ++x) used[line[x]] = true;
          return true;
        }
        ToRgb(line, rgb_.data());
        for (size_t x = 0; x < w && !more; ++x) {
          const uint32_t c = Pack(rgb_.data() + 3 * x);
          if (c == last) continue;
          last = c;
          const auto it = std::lower_bound(colours_.begin(), colours_.end(), c);
          if (it != colours_.end() && *it == c) continue;
          colours_.insert(it, c);
          if (colours_.size() > 256) more = true;
        }
        return true;
      },
      ended_early);
  if (!ok) return false;
  if (source_ == Source::kIndex) {
    // The distinct colours of the entries in use.
    for (unsigned i = 0; i < 256; ++i) {
      if (used[i]) colours_.push_back(Pack(palette_ + 3 * i));
    }
    std::sort(colours_.begin(), colours_.end());
    colours_.erase(std::unique(colours_.begin(), colours_.end()),
                   colours_.end());
  }
  if (more || colours_.size() > (size_t{1} << out_bits_)) {
    return Refuse(colours_.size(), more);
  }
  for (size_t k = 0; k < colours_.size(); ++k) {
    out_palette_[3 * k] = static_cast<uint8_t>(colours_[k] >> 16);
    out_palette_[3 * k + 1] = static_cast<uint8_t>(colours_[k] >> 8);
    out_palette_[3 * k + 2] = static_cast<uint8_t>(colours_[k]);
  }
  if (source_ == Source::kIndex) {
    for (unsigned i = 0; i < 256; ++i) {
      const uint32_t c = Pack(palette_ + 3 * i);
      index_map_[i] = static_cast<uint8_t>(
          std::lower_bound(colours_.begin(), colours_.end(), c) -
          colours_.begin());
    }
  }
  input_.file()->BeforeCall();
  const int32_t err = IFFSeek(in_.get(), 0);
  if (err != IFF_OK) {
    FailOpen(o_.in, err, input_.file()->Reason(err));
    return false;
  }
  return true;
}

// The depth and palette of OUT: a palette image keeps its indices at its
// own depth or more; fewer bits, or a palette for colour, only when the
// colours in use fit.
bool Converter::PlanDepth(bool* ended_early) {
  if (out_bits_ == 16 || out_bits_ == 32) {
    // The same depth keeps IN's masks; another takes --masks or the
    // defaults, with alpha at 32 bits when IN has it.
    const bool keep = !o_.masks.given && in_has_masks_ &&
                      source_ != Source::kIndex && out_bits_ == StoredBits();
    if (keep) {
      for (int c = 0; c < 4; ++c) out_masks_[c] = in_masks_[c];
      if (o_.background_given) out_masks_[3] = 0;
    } else if (!MasksFor(o_.out, o_.masks, out_bits_,
                         alpha_ && !o_.background_given, out_masks_)) {
      return false;
    }
    out_type_ = IFF_TYPE_RGB;
    if (alpha_ && !o_.background_given && out_masks_[3] == 0) {
      Warn(o_.in,
           "the alpha channel is dropped (its masks have no alpha; "
           "--masks with alpha keeps it, --background COLOUR composites)");
    }
    return true;
  }
  if (alpha_ && !o_.background_given) {
    Warn(o_.in,
         "the alpha channel is dropped (--background COLOUR "
         "composites the image over a colour instead)");
  }
  if (out_bits_ == 24) {
    out_type_ = IFF_TYPE_RGB;
    return true;
  }
  if (source_ == Source::kIndex &&
      out_bits_ >= static_cast<int>(in_info_.bitsPerSample)) {
    out_type_ = out_bits_ == static_cast<int>(in_info_.bitsPerSample)
                    ? in_info_.type
                    : IFF_TYPE_PALETTE;
    std::memcpy(out_palette_, palette_, sizeof palette_);
    same_indices_ = true;
    return true;
  }
  same_indices_ = false;
  out_type_ = IFF_TYPE_PALETTE;
  return Census(ended_early);
}

void Converter::MapLine(const uint8_t* line, uint8_t* out) {
  const size_t w = static_cast<uint32_t>(in_info_.width);
  if (out_bits_ == 16 || out_bits_ == 32) {
    ToBgra(line, bgra_.data());
    PackPixels(bgra_.data(), w, out_masks_, out_bits_, out);
  } else if (out_bits_ == 24) {
    ToRgb(line, out);
  } else if (source_ == Source::kIndex) {
    if (same_indices_) {
      std::memcpy(out, line, w);
    } else {
      for (size_t x = 0; x < w; ++x) out[x] = index_map_[line[x]];
    }
  } else {
    ToRgb(line, rgb_.data());
    uint32_t last = 0xFFFFFFFFu;
    uint8_t index = 0;
    for (size_t x = 0; x < w; ++x) {
      const uint32_t c = Pack(rgb_.data() + 3 * x);
      if (c != last) {
        last = c;
        index = static_cast<uint8_t>(
            std::lower_bound(colours_.begin(), colours_.end(), c) -
            colours_.begin());
      }
      out[x] = index;
    }
  }
}

bool Converter::CreateOutput() {
  IFFInfo info{};
  info.width = in_info_.width;
  info.height = in_info_.height;
  info.type = out_type_;
  info.bitsPerSample = out_bits_ == 24 ? 8u : static_cast<uint32_t>(out_bits_);
  info.compression = out_rle_ ? 1u : 0u;
  const bool masked = out_bits_ == 16 || out_bits_ == 32;
  uint32_t line_size = 0;
  if (!out_.Create(o_.out, &info, nullptr, masked ? out_masks_ : nullptr) ||
      !out_.Setup(out_format_, out_bits_ < 16 ? out_palette_ : nullptr,
                  has_dpi_ ? dpi_ : nullptr, &line_size)) {
    return false;
  }
  const size_t want =
      size_t{static_cast<uint32_t>(in_info_.width)} *
      (out_bits_ >= 16 ? static_cast<size_t>(out_bits_) / 8 : 1);
  if (line_size != want) {
    Fail(o_.out, "the library asks for lines of " + std::to_string(line_size) +
                     " bytes, not " + std::to_string(want));
    return false;
  }
  return true;
}

// OUT is stored bottom row first. A bottom-up input goes across in stored
// order, one line in memory; a top-down one is read from its last stored line
// back, in blocks.
bool Converter::CopyLines(bool* ended_early) {
  const LineSource src = InputLines();
  Progress progress("bmpline: converting " + o_.in, src.height);
  std::vector<uint8_t> out(
      std::max<size_t>(1, size_t{static_cast<uint32_t>(in_info_.width)} * 4));
  return ReadLines(
      src, top_down_, &progress,
      [&](const uint8_t* line, size_t) {
        MapLine(line, out.data());
        return out_.PutLine(out.data());
      },
      ended_early);
}

bool Converter::Finish() {
  if (!out_.Close()) return false;
  const int32_t err = in_.close();
  if (err != IFF_OK) {
    FailCode(o_.in, err);
    return false;
  }
  return out_.Commit();
}

int Converter::Run() {
  if (!input_.Open(o_.in)) return kExitFailed;
  input_.set_strict(o_.strict);
  bool ended_early = false;
  bool ok = OpenInput() && Plan(&ended_early) && CreateOutput() &&
            CopyLines(&ended_early);
  if (!ok && ended_early) {
    // The file ends before its last line: say how much of it there is, and
    // with --partial start again with the lines that decode.
    out_.Abandon();
    in_.reset(-1);
    readable_ = ReadableLines(&input_, o_.image);
    const std::string text =
        TruncatedText(readable_, static_cast<uint32_t>(in_info_.height));
    if (!o_.partial) {
      Fail(o_.in, text + " (--partial writes the lines there are)");
      return kExitFailed;
    }
    Warn(o_.in, text + "; the missing lines are written as colour 0");
    colours_.clear();
    ok = OpenInput() && Plan(&ended_early) && CreateOutput() &&
         CopyLines(&ended_early);
  }
  if (!ok || !Finish()) {
    out_.Abandon();
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

void UsageConvert(std::FILE* to) {
  std::fputs(
      "usage: bmpline convert IN OUT [--variant win3|os2v1|os2v2|array]\n"
      "                      [--bits 1|4|8|16|24|32] [--masks M] "
      "[--rle|--no-rle]\n"
      "                      [--background COLOUR] [--to bmp]\n"
      "                      [--image N] [--dpi X[,Y]] [--partial] "
      "[--strict]\n"
      "       bmpline convert --outdir DIR FILE... [-j N] [options]\n"
      "Copies image N of IN (default 0) into OUT, stored bottom row first,\n"
      "with the same colours and resolution.\n"
      "  --outdir DIR  convert every FILE into DIR/NAME.bmp (NAME: FILE's\n"
      "                name without its extension; DIR is made if missing).\n"
      "                Each file on its own: one that fails is reported and\n"
      "                the others go on. Two FILEs of the same NAME, or an\n"
      "                output that is a FILE, are refused before anything is\n"
      "                written.\n"
      "  -j N          with --outdir: N files at once (at most 2: each holds\n"
      "                two of the library's four handles)\n"
      "  --variant V   variant of OUT (default: that of IN); --format is an\n"
      "                older name of this option\n"
      "  --bits N      bits per pixel of OUT (default: those of IN; a 16- or\n"
      "                32-bit image keeps its masks and alpha, --bits 24\n"
      "                makes it plain 24-bit). Fewer bits than a palette\n"
      "                image has, or a palette for a colour image, only when\n"
      "                the colours in use fit; else refused with their\n"
      "                count: colours are never reduced.\n"
      "  --masks M     channel layout of a 16- or 32-bit OUT: 555, 565, 1555,\n"
      "                4444 (16 bits), x888, 8888 (32 bits) or four\n"
      "                hexadecimal masks RED,GREEN,BLUE,ALPHA\n"
      "  --to bmp      allow an OUT named like a PNG or PNM file (convert\n"
      "                writes BMP; bmpline export writes the others)\n"
      "  --rle         run-length code OUT (4 and 8 bits, not os2v1)\n"
      "  --no-rle      store OUT uncompressed\n"
      "  --background COLOUR  composite an image with alpha over COLOUR\n"
      "                (#rrggbb, #rgb, black, white, grey, red, green, blue);\n"
      "                without it alpha is dropped with a warning\n"
      "  --image N     the image of a bitmap array, numbered from 0\n"
      "  --dpi X[,Y]   resolution of OUT in dots per inch (default: that of\n"
      "                IN); os2v1 files store none\n"
      "  --partial     when IN ends early, write the lines it holds (the rest\n"
      "                as colour 0) instead of failing\n"
      "  --strict      open only the classic variants (see bmpline info "
      "--help)\n"
      "  --max-input SIZE  read at most SIZE bytes (1000000, 512M, 4G) of a\n"
      "                stream IN: standard input, a pipe, a device (4G)\n"
      "  --max-pixels N    refuse pictures of more than N pixels (width x\n"
      "                height) before reading their lines (no limit)\n"
      "By default OUT keeps the compression of IN where it can. 2-, 6- and\n"
      "12-bit images are refused (bmpline export can show them).\n"
      "IN or OUT may be - for standard input or output. OUT holds its old\n"
      "content or the complete new one, never a part; an existing OUT keeps\n"
      "its permissions, owner and links. A device, a pipe or a socket (also\n"
      "as /dev/stdout or /dev/fd/N) is written straight through; the input\n"
      "itself is refused as OUT.\n",
      to);
}

int CommandConvert(const std::vector<std::string>& args) {
  ConvertOptions o;
  const int parsed = ParseConvert(args, &o);
  if (parsed != kParsed) return parsed;
  if (o.outdir.empty()) {
    Converter c(o);
    return c.Run();
  }
  std::vector<std::string> outputs;
  if (!PlanBatch(o.inputs, o.outdir, "bmp", &outputs)) return kExitFailed;
  // Two handles a file: the one read and the one written.
  return RunBatch(o.inputs.size(),
                  FilesAtOnce(o.jobs, o.strict ? 1 : 0, o.strict ? 1 : 2),
                  [&](size_t i) {
                    ConvertOptions one = o;
                    one.in = o.inputs[i];
                    one.out = outputs[i];
                    Converter c(one);
                    return c.Run() == kExitOk;
                  });
}

}  // namespace tool
