// bmpline export: images of a BMP file as PNG or PNM, top row first, with
// their colours applied, so that any viewer shows them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "files/batch.h"
#include "files/common.h"
#include "formats/raster.h"

namespace tool {

namespace {

struct ExportOptions {
  std::string in;
  std::string out;
  std::string outdir;               // batch: every input into this folder
  std::vector<std::string> inputs;  // batch: the inputs
  int jobs = 1;
  FileKind kind = FileKind::kUnknown;
  int32_t image = 0;
  bool image_given = false;
  bool all = false;
  bool partial = false;
  bool strict = false;
  bool alpha_fourth = false;  // --alpha fourth-byte
};

// Answers kParsed when parsing went through, else the exit status.
int ParseExport(const std::vector<std::string>& args, ExportOptions* o) {
  std::vector<std::string> files;
  const int parsed = ParseOptions(
      args, "export",
      {{"--image", "--format", "--outdir", "-j", "--alpha"},
       {"--all", "--partial", "--strict"}},
      UsageExport,
      [&](const std::string& name, const std::string& value) {
        if (name == "--outdir") {
          o->outdir = value;
          return kParsed;
        }
        if (name == "-j") return JobsValue("export", value, &o->jobs);
        if (name == "--alpha") {
          if (value != "fourth-byte") {
            return BadUsage("export: --alpha takes fourth-byte, not '" + value +
                            "'");
          }
          o->alpha_fourth = true;
          return kParsed;
        }
        if (name == "--image") {
          o->image_given = true;
          return ImageValue("export", value, &o->image);
        }
        if (name == "--format") {
          o->kind = KindByName(value);
          if (o->kind == FileKind::kUnknown) {
            return BadUsage("export: unknown format '" + value +
                            "' (choose png, pnm, pbm, pgm, ppm or pam)");
          }
          return kParsed;
        }
        if (name == "--partial") {
          o->partial = true;
        } else if (name == "--strict") {
          o->strict = true;
        } else {
          o->all = true;
        }
        return kParsed;
      },
      &files);
  if (parsed != kParsed) return parsed;
  if (o->all && o->image_given) {
    return BadUsage("export: --image and --all exclude each other");
  }
  if (!o->outdir.empty()) {
    // The batch form: every operand is an input.
    if (files.empty()) return BadUsage("export: --outdir needs FILE...");
    if (o->kind == FileKind::kUnknown) o->kind = FileKind::kPng;
    o->inputs = files;
    return kParsed;
  }
  if (o->jobs != 1) return BadUsage("export: -j goes with --outdir");
  if (files.size() != 2) {
    return BadUsage(files.size() < 2 ? "export: needs IN and OUT"
                                     : "export: too many file names");
  }
  o->in = files[0];
  o->out = files[1];
  if (o->kind == FileKind::kUnknown) o->kind = KindFromName(o->out);
  // Standard output has no name to tell: PNM, which every build writes and
  // the netpbm tools read from a pipe.
  if (o->kind == FileKind::kUnknown && o->out == "-") o->kind = FileKind::kPnm;
  if (o->kind == FileKind::kUnknown) {
    return BadUsage("export: cannot tell the output format from '" + o->out +
                    "': name it .png or .pnm (also .ppm, .pgm, .pbm, .pam) "
                    "or give --format");
  }
  if (o->all && o->out == "-") {
    return BadUsage("export: --all writes one file per image; give a name");
  }
  return kParsed;
}

// How a delivered line becomes an output row.
enum class Mode {
  kMapByte,  // 1, 4, 8 bits: palette index -> grey level or index (table)
  kMapRgb,   // 1, 4, 8 bits: palette index -> red, green, blue
  kCopy,     // 2 and 6 bits scaled to grey bytes; 24-bit red, green, blue
  kGrey12,   // 12 bits scaled to 16-bit little-endian words
  kRgb555,   // 16 bits: x rrrrr ggggg bbbbb, little-endian
  kRgb32,    // 32 bits: blue, green, red, unused
  kRgba32,   // 32 bits: blue, green, red, alpha
};

class ImageExporter {
 public:
  ImageExporter(InputFile* in, int32_t image, const std::string& out,
                FileKind kind, bool partial, bool alpha_fourth, bool* warned)
      : input_(in),
        in_(in->name()),
        image_(image),
        out_(out),
        kind_(kind),
        partial_(partial),
        alpha_fourth_(alpha_fourth),
        warned_(warned) {}
  bool Run();
  int16_t count() const { return count_; }

 private:
  bool Plan();
  bool Plan32();
  bool PlanPalette();
  void ConvertLine(const uint8_t* line, uint8_t* row) const;
  bool Open();
  bool Write(uint32_t readable, bool* ended_early);

  InputFile* input_;
  const std::string& in_;
  const int32_t image_;
  const std::string& out_;
  const FileKind kind_;
  const bool partial_;
  const bool alpha_fourth_;  // take a 32-bit pixel's unused byte as alpha
  bool* warned_;      // a warning said once is not said again on a second try
  std::string what_;  // the image, for messages
  Handle h_;
  IFFInfo info_{};
  int16_t format_ = 0;
  int16_t count_ = 0;
  bool top_down_ = false;
  Mode mode_ = Mode::kCopy;
  uint8_t map_[256] = {};
  uint8_t palette_[768] = {};
  RasterShape shape_;
  size_t line_size_ = 0;
  // A 32-bit image without an alpha mask whose fourth bytes come as stored
  // (the default masks): how many of them are not 0.
  bool raw_fourth_ = false;
  mutable uint64_t fourth_set_ = 0;
};

bool ImageExporter::PlanPalette() {
  const int32_t err = GetIndexPalette(h_.get(), palette_);
  if (err != IFF_OK) {
    FailCode(what_, err);
    return false;
  }
  const int bits = static_cast<int>(info_.bitsPerSample);
  const unsigned n = 1u << bits;
  bool grey = true;
  for (unsigned i = 0; i < n; ++i) {
    const uint8_t* e = palette_ + 3 * i;
    if (e[0] != e[1] || e[1] != e[2]) grey = false;
  }
  if (grey) {
    // Grey colours give a grey picture: at the image's own depth when every
    // level is one of that depth's evenly spaced ones, else at 8 bits.
    const unsigned step = 255 / (n - 1);
    bool ramp = true;
    for (unsigned i = 0; i < n; ++i) {
      if (palette_[3 * i] % step != 0) ramp = false;
    }
    shape_.kind = RowKind::kGrey;
    shape_.depth = ramp ? bits : 8;
    for (unsigned i = 0; i < n; ++i) {
      map_[i] =
          static_cast<uint8_t>(ramp ? palette_[3 * i] / step : palette_[3 * i]);
    }
    mode_ = Mode::kMapByte;
  } else if (kind_ == FileKind::kPng) {
    // An indexed PNG keeps the palette; every viewer applies it.
    shape_.kind = RowKind::kIndex;
    shape_.depth = bits;
    shape_.palette.assign(palette_, palette_ + 3 * n);
    for (unsigned i = 0; i < n; ++i) map_[i] = static_cast<uint8_t>(i);
    mode_ = Mode::kMapByte;
  } else {
    shape_.kind = RowKind::kRgb;
    shape_.depth = 8;
    mode_ = Mode::kMapRgb;
  }
  return true;
}

// Four bytes a pixel: blue, green, red and a fourth that is alpha when the
// file sets an alpha mask (the library widens bit-field channels to 8 bits,
// and gives alpha 255 where there is none).
bool ImageExporter::Plan32() {
  uint32_t masks[4] = {0, 0, 0, 0};
  bool has_masks = false;
  const int32_t err = GetMasks(h_.get(), masks, &has_masks);
  if (err != IFF_OK) {
    FailCode(what_, err);
    return false;
  }
  // The fourth byte of a pixel is alpha only when a mask says so; the
  // default masks deliver it as stored, unused by the format's rules
  // (--alpha fourth-byte takes it as alpha all the same).
  raw_fourth_ = has_masks && masks[3] == 0 && masks[0] == 0x00FF0000u &&
                masks[1] == 0x0000FF00u && masks[2] == 0x000000FFu;
  fourth_set_ = 0;
  const bool alpha =
      (has_masks && masks[3] != 0) || (raw_fourth_ && alpha_fourth_);
  if (alpha && !KeepsAlpha(kind_) && !*warned_) {
    *warned_ = true;
    Warn(what_, "the alpha channel is dropped (PNG and PAM files keep it)");
  }
  const bool keep = alpha && KeepsAlpha(kind_);
  shape_.kind = keep ? RowKind::kRgba : RowKind::kRgb;
  mode_ = keep ? Mode::kRgba32 : Mode::kRgb32;
  return true;
}

// Chooses the layout to read in and the output rows; refuses depths the
// library delivers nothing for.
bool ImageExporter::Plan() {
  shape_.width = static_cast<uint32_t>(info_.width);
  shape_.height = static_cast<uint32_t>(info_.height);
  int16_t layout = IFF_LAYOUT_INDEX;
  if (HasPalette(info_)) {
    if (!PlanPalette()) return false;
  } else if (info_.type == IFF_TYPE_RGB && info_.bitsPerSample == 8) {
    shape_.kind = RowKind::kRgb;
    mode_ = Mode::kCopy;
  } else {
    switch (info_.bitsPerSample) {
      case 2:
      case 6:
      case 12: {
        // No palette comes with these depths: grey levels spread over the
        // full byte, or over two bytes for 12 bits.
        const bool wide = info_.bitsPerSample == 12;
        layout = IFF_LAYOUT_SCALED;
        shape_.kind = RowKind::kGrey;
        shape_.depth = wide ? 16 : 8;
        mode_ = wide ? Mode::kGrey12 : Mode::kCopy;
        break;
      }
      case 16:
        shape_.kind = RowKind::kRgb;
        mode_ = Mode::kRgb555;
        break;
      case 32:
        if (!Plan32()) return false;
        break;
      default:
        Fail(what_, "cannot export a " + std::to_string(info_.bitsPerSample) +
                        "-bit image: the library delivers no pixels at this "
                        "depth");
        return false;
    }
  }

  int32_t err = IFFControl(h_.get(), IFFC_LAYOUT, layout, 0, nullptr);
  uint32_t line_size = 0;
  if (err == IFF_OK) err = GetLineSize(h_.get(), &line_size);
  int32_t dpi[2] = {0, 0};
  bool stored = false;
  if (err == IFF_OK) err = GetResolution(h_.get(), dpi, &stored);
  if (stored) {
    shape_.dpi[0] = dpi[0];
    shape_.dpi[1] = dpi[1];
  }
  if (err != IFF_OK) {
    FailCode(what_, err);
    return false;
  }
  line_size_ = line_size;
  return true;
}

void ImageExporter::ConvertLine(const uint8_t* line, uint8_t* row) const {
  const size_t w = shape_.width;
  switch (mode_) {
    case Mode::kMapByte:
      for (size_t x = 0; x < w; ++x) row[x] = map_[line[x]];
      break;
    case Mode::kMapRgb:
      for (size_t x = 0; x < w; ++x) {
        std::memcpy(row + 3 * x, palette_ + 3 * line[x], 3);
      }
      break;
    case Mode::kCopy:
      std::memcpy(row, line, shape_.kind == RowKind::kRgb ? 3 * w : w);
      break;
    case Mode::kGrey12:
      for (size_t x = 0; x < w; ++x) {
        row[2 * x] = line[2 * x + 1];
        row[2 * x + 1] = line[2 * x];
      }
      break;
    case Mode::kRgb555:
      for (size_t x = 0; x < w; ++x) {
        const unsigned v = line[2 * x] | static_cast<unsigned>(line[2 * x + 1])
                                             << 8;
        const unsigned c[3] = {(v >> 10) & 31u, (v >> 5) & 31u, v & 31u};
        for (int k = 0; k < 3; ++k) {
          // Five bits widen to eight by repeating their top bits below.
          row[3 * x + static_cast<size_t>(k)] =
              static_cast<uint8_t>(c[k] << 3 | c[k] >> 2);
        }
      }
      break;
    case Mode::kRgb32:
      if (raw_fourth_) {
        for (size_t x = 0; x < w; ++x) fourth_set_ += line[4 * x + 3] != 0;
      }
      for (size_t x = 0; x < w; ++x) {
        row[3 * x] = line[4 * x + 2];
        row[3 * x + 1] = line[4 * x + 1];
        row[3 * x + 2] = line[4 * x];
      }
      break;
    case Mode::kRgba32:
      for (size_t x = 0; x < w; ++x) {
        row[4 * x] = line[4 * x + 2];
        row[4 * x + 1] = line[4 * x + 1];
        row[4 * x + 2] = line[4 * x];
        row[4 * x + 3] = line[4 * x + 3];
      }
      break;
  }
}

bool ImageExporter::Open() {
  what_ = in_;
  if (!OpenImage(input_, image_, &h_, &info_, &format_, &count_)) return false;
  if (count_ > 1) what_ = in_ + ", image " + std::to_string(image_);
  int16_t orientation = 0;
  const int32_t err = GetI16(h_.get(), IFFC_ORIENTATION, 0, &orientation);
  if (err != IFF_OK) {
    FailCode(what_, err);
    return false;
  }
  top_down_ = orientation != 0;
  return Plan() && (input_->is_stdin() || out_ == "-" || !SameFile(in_, out_));
}

// Writes the picture; lines from `readable` on are zero.
bool ImageExporter::Write(uint32_t readable, bool* ended_early) {
  std::unique_ptr<RasterWriter> writer = MakeWriter(kind_);
  if (!writer) {
    Fail(out_,
         "this bmpline was built without PNG support (libpng was not "
         "found when it was built); name the output .pnm instead");
    return false;
  }
  OutputFile file;
  if (!file.Begin(out_, false)) return false;
  std::FILE* f = file.Stdio();
  if (f == nullptr) return false;
  if (!writer->Open(f, shape_)) {
    Fail(file.name(), writer->error());
    return false;
  }

  // The top row first: a bottom-up image from its last stored line back, a
  // top-down one in stored order.
  LineSource src;
  src.handle = h_.get();
  src.what = what_;
  src.height = shape_.height;
  src.line_size = line_size_;
  src.file = input_->file();
  src.readable = readable;
  src.quiet_on_end = true;
  const size_t unit = shape_.kind == RowKind::kRgba  ? 4
                      : shape_.kind == RowKind::kRgb ? 3
                      : shape_.depth == 16           ? 2
                                                     : 1;
  std::vector<uint8_t> row(std::max<size_t>(1, unit * shape_.width));
  Progress progress("bmpline: exporting " + what_, shape_.height);
  const bool ok = ReadLines(
      src, !top_down_, &progress,
      [&](const uint8_t* line, size_t) {
        ConvertLine(line, row.data());
        if (!writer->WriteRow(row.data())) {
          Fail(file.name(), writer->error());
          return false;
        }
        return true;
      },
      ended_early);
  progress.Done();
  if (!ok) return false;
  if (!writer->Finish()) {
    Fail(file.name(), writer->error());
    return false;
  }
  if (fourth_set_ != 0 && !alpha_fourth_ && !*warned_) {
    *warned_ = true;
    Warn(what_, "the fourth byte is not 0 in " + std::to_string(fourth_set_) +
                    " pixels; without an alpha mask it is unused and was "
                    "dropped (--alpha fourth-byte takes it as alpha)");
  }
  input_->file()->BeforeCall();
  const int32_t err = h_.close();
  if (err != IFF_OK) {
    FailOpen(what_, err, input_->file()->Reason(err));
    return false;
  }
  return file.Commit();
}

bool ImageExporter::Run() {
  if (!Open()) return false;
  bool ended_early = false;
  if (Write(UINT32_MAX, &ended_early)) return true;
  if (!ended_early) return false;
  // The file ends before the image's last line: say how much of it there
  // is, and with --partial write again with the lines that decode.
  h_.reset(-1);
  const uint32_t readable = ReadableLines(input_, image_);
  const std::string text = TruncatedText(readable, shape_.height);
  if (!partial_) {
    Fail(what_, text + " (--partial writes the lines there are)");
    return false;
  }
  Warn(what_, text + "; the missing lines are written as colour 0");
  return Open() && Write(readable, &ended_early);
}

}  // namespace

void UsageExport(std::FILE* to) {
  std::fputs(
      "usage: bmpline export IN OUT.png|OUT.pnm [--image N|--all]\n"
      "                      [--format png|pnm|pbm|pgm|ppm|pam] [--partial]\n"
      "                      [--strict] [--alpha fourth-byte]\n"
      "       bmpline export --outdir DIR FILE... [-j N] [options]\n"
      "Writes an image of the BMP file IN as a PNG or PNM picture, top row\n"
      "first, for viewing. The name of OUT chooses the format: .png, .pbm\n"
      "(black and white), .pgm (grey), .ppm (colour), .pam (any, alpha\n"
      "too), or .pnm, which holds what the image needs: PBM for black and\n"
      "white, PGM for grey, PPM for colour.\n"
      "  --image N   the image of a bitmap array, numbered from 0 (default 0)\n"
      "  --all       every image of the file, each to OUT with -N before its\n"
      "              extension (out.png: out-0.png, out-1.png, ...)\n"
      "  --format K  the kind of OUT where its name does not tell (OUT - is\n"
      "              standard output, PNM unless --format says otherwise);\n"
      "              with --outdir the kind of every output (default png)\n"
      "  --outdir DIR  export every FILE into DIR/NAME.EXT (NAME: FILE's name\n"
      "              without its extension, EXT: that of --format; DIR is\n"
      "              made if missing). Each file on its own: one that fails\n"
      "              is reported and the others go on. Two FILEs of the same\n"
      "              NAME, or an output that is a FILE, are refused before\n"
      "              anything is written.\n"
      "  -j N        with --outdir: N files at once (at most 4, the\n"
      "              library's handles)\n"
      "  --partial   when IN ends early, write the lines it holds (the rest\n"
      "              as colour 0) instead of failing\n"
      "  --strict    open only the classic variants (see bmpline info --help)\n"
      "  --alpha fourth-byte  take the fourth byte of a 32-bit image without\n"
      "              an alpha mask as alpha (some writers store alpha there;\n"
      "              without the option it is dropped with a warning when\n"
      "              it is not 0)\n"
      "  --max-input SIZE  read at most SIZE bytes (1000000, 512M, 4G) of a\n"
      "              stream IN: standard input, a pipe, a device (4G)\n"
      "  --max-pixels N    refuse pictures of more than N pixels (width x\n"
      "              height) before reading their lines (no limit)\n"
      "Images with a palette come out as grey when all their colours are\n"
      "grey, else as an indexed PNG (PNM: RGB). 2- and 6-bit images come\n"
      "out as grey levels, 12-bit ones as 16-bit grey, 16-bit ones as 5-5-5\n"
      "colour, 32-bit and bit-field ones as 8-bit colour, with their alpha\n"
      "channel in PNG and PAM when the file sets an alpha mask (other kinds\n"
      "drop it with a warning). Other depths are refused. OUT holds its old\n"
      "content or the complete new one, never a part.\n",
      to);
}

namespace {

// Every image asked for of one input; false when one failed.
bool ExportFile(const ExportOptions& o, const std::string& in,
                const std::string& out) {
  InputFile input;
  if (!input.Open(in)) return false;
  input.set_strict(o.strict);
  bool warned = false;
  if (!o.all) {
    ImageExporter e(&input, o.image, out, o.kind, o.partial, o.alpha_fourth,
                    &warned);
    return e.Run();
  }
  // Every image to its own file; a failed one does not stop the others.
  bool ok = true;
  int16_t count = 1;
  for (int16_t i = 0; i < count; ++i) {
    const std::string name = NumberedName(out, i);
    warned = false;
    ImageExporter e(&input, i, name, o.kind, o.partial, o.alpha_fourth,
                    &warned);
    if (!e.Run()) ok = false;
    if (i == 0) {
      if (e.count() == 0) return false;  // the file did not open
      count = e.count();
    }
  }
  return ok;
}

const char* KindExtension(FileKind kind) {
  switch (kind) {
    case FileKind::kPng:
      return "png";
    case FileKind::kPbm:
      return "pbm";
    case FileKind::kPgm:
      return "pgm";
    case FileKind::kPpm:
      return "ppm";
    case FileKind::kPam:
      return "pam";
    default:
      return "pnm";
  }
}

}  // namespace

int CommandExport(const std::vector<std::string>& args) {
  ExportOptions o;
  const int parsed = ParseExport(args, &o);
  if (parsed != kParsed) return parsed;
  if (o.kind == FileKind::kPng && !PngAvailable()) {
    Fail(o.outdir.empty() ? o.out : o.outdir,
         "this bmpline was built without PNG support (libpng was not "
         "found when it was built); name the output .pnm instead");
    return kExitFailed;
  }
  if (o.outdir.empty()) return ExportFile(o, o.in, o.out) ? 0 : kExitFailed;
  std::vector<std::string> outputs;
  if (!PlanBatch(o.inputs, o.outdir, KindExtension(o.kind), &outputs)) {
    return kExitFailed;
  }
  // One read handle a file.
  return RunBatch(
      o.inputs.size(), FilesAtOnce(o.jobs, o.strict ? 1 : 0, o.strict ? 0 : 1),
      [&](size_t i) { return ExportFile(o, o.inputs[i], outputs[i]); });
}

}  // namespace tool
