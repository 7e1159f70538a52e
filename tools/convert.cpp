// bmpline convert: one image of a BMP file into a new BMP file, with its
// type, depth, palette and resolution, stored bottom row first.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bmp_io.h"
#include "commands.h"
#include "common.h"

namespace tool {

namespace {

// Turns one image of a bitmap file into a new file: the arguments are parsed into an options
// record, and a converter then opens the input, settles the properties of the output, creates it,
// copies the lines and finishes. The steps must run in that order, since later ones use fields
// that earlier ones filled in. When copying stops because the input ends early, the readable lines
// are counted and, with --partial, the same steps run a second time with that count. The output is
// committed only after both sides have closed without error.
struct ConvertOptions {
  std::string in;
  std::string out;
  bool format_given = false;
  int16_t format = BMPFMT_WIN3;
  // At the default, Plan keeps the compression of IN where OUT can hold it; the other two values
  // force the choice.
  enum { kRleDefault, kRleOn, kRleOff } rle = kRleDefault;
  int32_t image = 0;
  bool dpi_given = false;
  int32_t dpi[2] = {0, 0};
  bool partial = false;
  bool strict = false;
};

// Answers kParsed when parsing went through, else the exit status.
int ParseConvert(const std::vector<std::string>& args, ConvertOptions* o) {
  std::vector<std::string> files;
  bool rle_given = false;
  const int parsed = ParseOptions(
      args, "convert",
      {{"--format", "--image", "--dpi"},
       {"--rle", "--no-rle", "--partial", "--strict"}},
      UsageConvert,
      [&](const std::string& name, const std::string& value) {
        if (name == "--format") {
          o->format_given = true;
          return FormatValue("convert", value, &o->format);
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
        // The other option names have returned by now, so only --rle and --no-rle get here.
        const auto want =
            name == "--rle" ? ConvertOptions::kRleOn : ConvertOptions::kRleOff;
        // Repeating the same switch is harmless; only the opposite one is refused, so "--rle
        // --rle" passes and "--rle --no-rle" is bad usage.
        if (rle_given && o->rle != want) {
          return BadUsage("convert: --rle and --no-rle exclude each other");
        }
        o->rle = want;
        rle_given = true;
        return kParsed;
      },
      &files);
  if (parsed != kParsed) return parsed;
  if (files.size() != 2) {
    return BadUsage(files.size() < 2 ? "convert: needs IN and OUT"
                                     : "convert: too many file names");
  }
  // This sees only a format named on the command line. One taken over from IN is not known until
  // the file is open, so Plan tests again.
  if (o->dpi_given && o->format_given && o->format == BMPFMT_OS2V1) {
    return BadUsage(
        "convert: an os2v1 file stores no resolution; --dpi needs win3, "
        "os2v2 or array");
  }
  o->in = files[0];
  o->out = files[1];
  return kParsed;
}

// Holds the state of one conversion. Run may go through the steps twice on the same object, so
// each step has to set its fields afresh and not rely on their initial values.
class Converter {
 public:
  explicit Converter(const ConvertOptions& o) : o_(o) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  int Run();

 private:
  bool OpenInput();
  bool Plan();
  bool CreateOutput();
  bool CopyLines(bool* ended_early);
  bool Finish();

  // A reference, not a copy: the options must outlive the converter.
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
  uint8_t palette_[768] = {};
  size_t line_size_ = 0;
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
  // Any nonzero orientation counts as top-down; CopyLines passes this on to choose the reading
  // direction.
  top_down_ = orientation != 0;
  return true;
}

// Decides what OUT holds; refuses what cannot be written before any file is
// made.
bool Converter::Plan() {
  if (!Writable(in_info_)) {
    Fail(o_.in, "cannot convert a " + std::to_string(PixelBits(in_info_)) +
                    "-bit image: the writer stores only 1, 4, 8 and 24 bits "
                    "per pixel (bmpline export can still show it)");
    return false;
  }
  out_format_ = o_.format_given ? o_.format : in_format_;
  // The format may come from IN here, which is the case ParseConvert could not refuse.
  if (o_.dpi_given && out_format_ == BMPFMT_OS2V1) {
    Fail(o_.out,
         "an os2v1 file stores no resolution; give --format win3, "
         "os2v2 or array with --dpi");
    return false;
  }

  // An RGB image can also have 8 bits per sample, so the sample depth alone does not show that
  // run-length coding applies; the type has to be tested too.
  const bool rle_depth =
      (in_info_.bitsPerSample == 4 || in_info_.bitsPerSample == 8) &&
      in_info_.type != IFF_TYPE_RGB;
  const bool rle_possible = rle_depth && out_format_ != BMPFMT_OS2V1;
  // An explicit --rle that cannot be met is an error, while the default quietly falls back: a
  // compressed 8-bit image going to os2v1 is stored uncompressed.
  switch (o_.rle) {
    case ConvertOptions::kRleOn:
      if (!rle_possible) {
        Fail(o_.out, rle_depth
                         ? std::string("cannot run-length code an os2v1 file "
                                       "(its header has no compression field)")
                         : "cannot run-length code a " +
                               std::to_string(PixelBits(in_info_)) +
                               "-bit image (only 4 and 8 bits)");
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

  // The layout is set before the palette is fetched, and err carries the first failure past the
  // second call to the single check below.
  int32_t err =
      IFFControl(in_.get(), IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  if (err == IFF_OK && HasPalette(in_info_)) {
    err = IFFControl(in_.get(), IFFC_PALETTE, 0, 0, palette_);
  }
  if (err != IFF_OK) {
    FailCode(o_.in, err);
    return false;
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
  // Limits each value to 0 to 65535, so 70000 becomes 65535 and -5 becomes 0. For os2v1 this is
  // skipped, because that variant stores no resolution and a warning would be pointless.
  if (has_dpi_ && out_format_ != BMPFMT_OS2V1) {
    for (int32_t& d : dpi_) {
      if (d < 0 || d > 65535) {
        const int32_t kept = d < 0 ? 0 : 65535;
        // The warning quotes d, so it must come before d is overwritten.
        Warn(o_.out, "a resolution of " + std::to_string(d) +
                         " dpi cannot be stored; written as " +
                         std::to_string(kept) + " dpi");
        d = kept;
      }
    }
  }

  int16_t line_size = 0;
  err = GetI16(in_.get(), IFFC_LINESIZE, 0, &line_size);
  if (err != IFF_OK) {
    FailCode(o_.in, err);
    return false;
  }
  // The size arrives in a signed 16-bit variable, so sizes above 32767 look negative. Going
  // through uint16_t restores them: 40000 arrives as -25536 and becomes 40000 again.
  line_size_ = static_cast<uint16_t>(line_size);

  // Writing OUT over IN would destroy IN before it is read.
  return o_.in == "-" || !SameFile(o_.in, o_.out);
}

bool Converter::CreateOutput() {
  IFFInfo info{};
  info.width = in_info_.width;
  info.height = in_info_.height;
  info.type = in_info_.type;
  info.bitsPerSample = in_info_.bitsPerSample;
  // Only whether OUT is compressed is passed on, as 1 or 0, not the compression value of IN.
  info.compression = out_rle_ ? 1u : 0u;
  uint16_t line_size = 0;
  if (!out_.Create(o_.out, &info) ||
      !out_.Setup(out_format_, HasPalette(in_info_) ? palette_ : nullptr,
                  has_dpi_ ? dpi_ : nullptr, &line_size)) {
    return false;
  }
  // CopyLines hands input lines to the output unchanged and ignores their length, so both sides
  // must agree on it before the first line is written.
  if (line_size != line_size_) {
    Fail(o_.out, "line sizes differ between input (" +
                     std::to_string(line_size_) + ") and output (" +
                     std::to_string(line_size) + ")");
    return false;
  }
  return true;
}

// OUT is stored bottom row first. A bottom-up input goes across in stored
// order, one line in memory; a top-down one is read from its last stored line
// back, in blocks.
bool Converter::CopyLines(bool* ended_early) {
  LineSource src;
  src.handle = in_.get();
  src.what = input_.name();
  src.file = input_.file();
  // UINT32_MAX on the first pass, which sets no limit; on the second pass it is the count from
  // ReadableLines, and the lines beyond it are zero.
  src.readable = readable_;
  // Run words the message for an input that ends early, because it first has to count the lines
  // that can be read.
  src.quiet_on_end = true;
  src.height = static_cast<uint32_t>(in_info_.height);
  src.line_size = line_size_;
  Progress progress("bmpline: converting " + o_.in, src.height);
  return ReadLines(
      src, top_down_, &progress,
      [this](const uint8_t* line, size_t) { return out_.PutLine(line); },
      ended_early);
}

// The output is closed first, then the input, and only then is OUT put in place. An error from
// either close therefore leaves OUT uncommitted, and Run abandons it.
bool Converter::Finish() {
  if (!out_.Close()) return false;
  const int32_t err = in_.close();
  if (err != IFF_OK) {
    FailCode(o_.in, err);
    return false;
  }
  return out_.Commit();
}

// Answers the exit status. A failed step stops the chain, and only one that also set ended_early
// leads to the count of readable lines and a possible second pass.
int Converter::Run() {
  if (!input_.Open(o_.in)) return kExitFailed;
  input_.set_strict(o_.strict);
  bool ended_early = false;
  bool ok = OpenInput() && Plan() && CreateOutput() && CopyLines(&ended_early);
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
    // Starts again from OpenInput, since the first output was abandoned along with the lines
    // already in it. A failure in this pass is final, even if it sets ended_early.
    ok = OpenInput() && Plan() && CreateOutput() && CopyLines(&ended_early);
  }
  // Finish runs only when the copy succeeded; either failure ends in Abandon, so OUT is not put in
  // place.
  if (!ok || !Finish()) {
    out_.Abandon();
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

void UsageConvert(std::FILE* to) {
  std::fputs(
      "usage: bmpline convert IN OUT [--format win3|os2v1|os2v2|array]\n"
      "                              [--rle|--no-rle] [--image N] "
      "[--dpi X[,Y]]\n"
      "Copies image N of IN (default 0) into OUT, stored bottom row first,\n"
      "with the same type, depth, palette and resolution.\n"
      "  --format   variant of OUT (default: that of IN)\n"
      "  --rle      run-length code OUT (4- and 8-bit images, not os2v1)\n"
      "  --no-rle   store OUT uncompressed\n"
      "  --image N  the image of a bitmap array, numbered from 0\n"
      "  --dpi X[,Y]  resolution of OUT in dots per inch (default: that of\n"
      "             IN); os2v1 files store none\n"
      "  --partial  when IN ends early, write the lines it holds (the rest\n"
      "             as colour 0) instead of failing\n"
      "By default OUT keeps the compression of IN where it can. Depths other\n"
      "than 1, 4, 8 and 24 bits are refused (the writer stores no others).\n"
      "IN or OUT may be - for standard input or output. OUT appears only\n"
      "once it is complete; an existing OUT keeps its permissions, owner\n"
      "and links.\n",
      to);
}

int CommandConvert(const std::vector<std::string>& args) {
  ConvertOptions o;
  const int parsed = ParseConvert(args, &o);
  // Anything but kParsed is already the exit status, so it goes straight back to the caller.
  if (parsed != kParsed) return parsed;
  // The converter refers to o, which is declared earlier and therefore destroyed later.
  Converter c(o);
  return c.Run();
}

}  // namespace tool
