// bmpline info: what the library reports about every image of each file, as
// text blocks or as JSON.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "files/common.h"
#include "files/raw_structures.h"

namespace tool {

namespace {

struct InfoOptions {
  bool json = false;
  bool palette = false;
  bool check = false;    // a truncated image fails
  bool verbose = false;  // the raw structures too
  bool strict = false;   // the classic variants only
  std::vector<std::string> files;
};

// Everything one image block shows.
struct ImageFacts {
  int index = 0;
  int count = 0;
  IFFInfo info{};
  int16_t variant = 0;
  uint32_t line_size = 0;
  bool has_dpi = false;
  int32_t dpi[2] = {0, 0};
  bool top_down = false;
  bool has_palette = false;
  unsigned entries = 0;
  bool grey = false;
  uint8_t colours[768] = {};  // red, green, blue for each of `entries`
  uint32_t readable = 0;      // stored lines that decode
  bool has_header = false;    // the raw header below was read
  RawHeader header;
  bool has_masks = false;  // 16- and 32-bit images: red, green, blue, alpha
  uint32_t masks[4] = {0, 0, 0, 0};
  // A 32-bit image without an alpha mask, its fourth bytes as stored: how
  // many of them are not 0 (counted on the pass over the lines).
  bool fourth_counted = false;
  uint64_t fourth_set = 0;
  // The pixel data failed after the descriptor was read: its code and
  // that error as JSON.
  int32_t data_error = IFF_OK;
  std::string data_error_json;
};

bool HasAlpha(const ImageFacts& f) { return f.has_masks && f.masks[3] != 0; }

std::string HexWord(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

std::string HeaderText(const ImageFacts& f) {
  std::string s = HeaderKindName(f.header.size);
  if (f.header.bare) s += ", a bare OS/2 icon or pointer";
  return s;
}

bool IsGreyEntry(const uint8_t* e) { return e[0] == e[1] && e[1] == e[2]; }

// Collects the facts of the current image; answers the first library error.
// The handle is left in the default layout.
int32_t Gather(int32_t h, const IFFInfo& info, int16_t variant, int index,
               int count, ImageFacts* f) {
  f->index = index;
  f->count = count;
  f->info = info;
  f->variant = variant;
  uint32_t line_size = 0;
  int16_t orientation = 0;
  int32_t err = GetLineSize(h, &line_size);
  if (err == IFF_OK) err = GetI16(h, IFFC_ORIENTATION, 0, &orientation);
  if (err != IFF_OK) return err;
  f->line_size = line_size;
  f->top_down = orientation != 0;
  err = GetMasks(h, f->masks, &f->has_masks);
  if (err != IFF_OK) return err;

  err = IFFControl(h, IFFC_RESOLUTION, 3, 0, f->dpi);
  if (err == IFF_OK) {
    f->has_dpi = true;
  } else if (err != IFF_ERR_UNSUPPORTED) {
    return err;
  }

  if (HasPalette(info)) {
    f->has_palette = true;
    f->entries = 1u << info.bitsPerSample;
    err = GetIndexPalette(h, f->colours);
    // Back to the default layout, in which the line size above was taken.
    if (err == IFF_OK) {
      err = IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_SCALED, 0, nullptr);
    }
    if (err != IFF_OK) return err;
    if (info.type == IFF_TYPE_GRAY) {
      f->grey = true;
    } else if (info.type == IFF_TYPE_BILEVEL) {
      // Bilevel: the type does not say; the two colours do.
      f->grey = IsGreyEntry(f->colours) && IsGreyEntry(f->colours + 3);
    }
  }
  return IFF_OK;
}

std::string CompressionName(uint32_t compression) {
  if (compression == 0) return "none";
  if (compression == 2) return "rle";
  return "unknown (" + std::to_string(compression) + ")";
}

std::string Hex(const uint8_t* e) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", e[0], e[1], e[2]);
  return buf;
}

// ---------------------------------------------------------------------------
// Text

void Row(const char* label, const std::string& value) {
  std::printf("  %-13s%s\n", label, value.c_str());
}

void PrintText(const std::string& path, const ImageFacts& f, bool colours) {
  std::printf("%s\n", path.c_str());
  std::string bits = std::to_string(f.info.bitsPerSample);
  if (f.info.type == IFF_TYPE_RGB && f.info.bitsPerSample == 8) {
    bits += " (24 bits per pixel)";
  } else if (f.info.type == IFF_TYPE_RGB) {
    bits += " (blue, green, red, alpha bytes)";
  }
  std::string palette = "none";
  if (f.has_palette) {
    palette =
        std::to_string(f.entries) + " entries, " + (f.grey ? "grey" : "colour");
  }
  Row("image", std::to_string(f.index));
  Row("width", std::to_string(f.info.width));
  Row("height", std::to_string(f.info.height));
  Row("type", TypeName(f.info.type));
  Row("bits/sample", bits);
  Row("compression", CompressionName(f.info.compression));
  Row("variant", VariantName(f.variant));
  if (f.has_header) Row("header", HeaderText(f));
  if (f.has_masks) {
    Row("masks", "red " + HexWord(f.masks[0]) + ", green " +
                     HexWord(f.masks[1]) + ", blue " + HexWord(f.masks[2]) +
                     ", alpha " + HexWord(f.masks[3]));
  }
  Row("alpha", HasAlpha(f) ? "yes" : "no");
  if (f.fourth_counted) {
    Row("fourth byte", f.fourth_set == 0
                           ? std::string("0 in every pixel")
                           : "not 0 in " + std::to_string(f.fourth_set) +
                                 " pixels (unused without an alpha mask)");
  }
  Row("line size", std::to_string(f.line_size));
  Row("resolution", f.has_dpi ? std::to_string(f.dpi[0]) + " x " +
                                    std::to_string(f.dpi[1]) + " dpi"
                              : std::string("none"));
  Row("orientation", f.top_down ? "top-down" : "bottom-up");
  Row("palette", palette);
  Row("images", std::to_string(f.count));
  if (f.data_error != IFF_OK) {
    Row("data", ErrorString(f.data_error) + " after " +
                    std::to_string(f.readable) + " of " +
                    std::to_string(f.info.height) + " lines");
  } else if (f.readable < static_cast<uint32_t>(f.info.height)) {
    Row("lines",
        TruncatedText(f.readable, static_cast<uint32_t>(f.info.height)));
  }
  if (colours && f.has_palette) {
    // Four entries to a line: index and red-green-blue in hex.
    for (unsigned i = 0; i < f.entries; ++i) {
      if (i % 4 == 0) {
        std::printf("%s  %-13s", i == 0 ? "" : "\n", i == 0 ? "colours" : "");
      } else {
        std::printf("   ");
      }
      std::printf("%3u %s", i, Hex(f.colours + 3 * i).c_str());
    }
    std::printf("\n");
  }
}

// ---------------------------------------------------------------------------
// JSON

// {"code", "name", "text", "detail", "system"}: the library's code, its
// name and text, what the tool found in the file, and the system's reason
// (the last two null when there is none).
std::string JsonError(int32_t code, const std::string& detail, int system) {
  const bool known = KnownCode(code);
  const auto text_or_null = [](const std::string& t) {
    return t.empty() ? std::string("null") : JsonString(t);
  };
  return "{\"code\": " + std::to_string(code) +
         ", \"name\": " + (known ? JsonString(IFFErrorName(code)) : "null") +
         ", \"text\": " + (known ? JsonString(IFFErrorText(code)) : "null") +
         ", \"detail\": " + text_or_null(detail) + ", \"system\": " +
         text_or_null(system != 0 ? std::strerror(system) : "") + "}";
}

std::string JsonImage(const ImageFacts& f, bool colours) {
  const IFFInfo& i = f.info;
  std::string s = "{\"index\": " + std::to_string(f.index);
  s += ", \"width\": " + std::to_string(i.width);
  s += ", \"height\": " + std::to_string(i.height);
  s += ", \"type\": " + JsonString(TypeName(i.type));
  s += ", \"bitsPerSample\": " + std::to_string(i.bitsPerSample);
  s += ", \"bitsPerPixel\": " + std::to_string(PixelBits(i));
  s += ", \"compression\": " + JsonString(CompressionName(i.compression));
  s += ", \"variant\": " + JsonString(VariantName(f.variant));
  s += ", \"header\": ";
  s += f.has_header ? "{\"size\": " + std::to_string(f.header.size) +
                          ", \"kind\": " + JsonString(HeaderText(f)) + "}"
                    : std::string("null");
  s += ", \"masks\": ";
  s += f.has_masks ? "{\"red\": " + std::to_string(f.masks[0]) +
                         ", \"green\": " + std::to_string(f.masks[1]) +
                         ", \"blue\": " + std::to_string(f.masks[2]) +
                         ", \"alpha\": " + std::to_string(f.masks[3]) + "}"
                   : std::string("null");
  s += std::string(", \"alpha\": ") + (HasAlpha(f) ? "true" : "false");
  if (f.fourth_counted)
    s += ", \"fourthByteNotZero\": " + std::to_string(f.fourth_set);
  s += ", \"lineSize\": " + std::to_string(f.line_size);
  s += ", \"resolution\": ";
  s += f.has_dpi ? "{\"x\": " + std::to_string(f.dpi[0]) +
                       ", \"y\": " + std::to_string(f.dpi[1]) + "}"
                 : std::string("null");
  s += ", \"orientation\": ";
  s += f.top_down ? "\"top-down\"" : "\"bottom-up\"";
  s += ", \"palette\": ";
  if (f.has_palette) {
    s += "{\"entries\": " + std::to_string(f.entries) +
         ", \"kind\": " + (f.grey ? "\"grey\"" : "\"colour\"");
    if (colours) {
      s += ", \"colours\": [";
      for (unsigned k = 0; k < f.entries; ++k) {
        if (k > 0) s += ", ";
        s += JsonString(Hex(f.colours + 3 * k));
      }
      s += "]";
    }
    s += "}";
  } else {
    s += "null";
  }
  s += ", \"imageCount\": " + std::to_string(f.count);
  s += ", \"readableLines\": " + std::to_string(f.readable);
  if (f.data_error != IFF_OK) s += ", \"error\": " + f.data_error_json;
  // The descriptor's words as the library filled them in.
  s += ", \"descriptor\": {\"width\": " + std::to_string(i.width) +
       ", \"height\": " + std::to_string(i.height) + ", \"type\": " +
       (i.type == kNoType ? std::string("null") : std::to_string(i.type)) +
       ", \"bitsPerSample\": " + std::to_string(i.bitsPerSample) +
       ", \"compression\": " + std::to_string(i.compression) +
       ", \"filled\": " + std::to_string(i.filled) + "}";
  return s + "}";
}

// ---------------------------------------------------------------------------
// One file

class FileReport {
 public:
  FileReport(const InfoOptions& o, const std::string& path, bool* first_block)
      : o_(o), path_(path), first_block_(first_block) {}

  bool Run();

 private:
  enum Outcome { kImageOk, kImageFailed, kStop };
  bool OpenFile(Handle* h, IFFInfo* info);
  Outcome DescribeImage(int i, Handle* h, IFFInfo* info);
  void OpenFailed(int32_t code, int saved_errno);
  bool Reopen(Handle* h, IFFInfo* info);
  int32_t CountLines(int32_t h, uint32_t height, ImageFacts* f);
  void ImageFailed(int index, int count, int32_t code);
  void ImageOk(const ImageFacts& f);
  void FileFailed(int32_t code);
  void End();

  const InfoOptions& o_;
  const std::string& path_;
  bool* first_block_;
  InputFile input_;
  std::vector<std::string> images_;  // JSON objects of the images
  std::string file_error_;           // JSON object, or empty
  std::vector<RawHeader> headers_;   // of every image, read before opening
  int16_t variant_ = 0;
  int16_t count_ = 0;
  bool described_ = false;  // variant and count are known
};

void FileReport::OpenFailed(int32_t code, int saved_errno) {
  FailRead(&input_, path_, 0, code);
  file_error_ = JsonError(code, RefusalDetail(&input_, 0, code), saved_errno);
}

void FileReport::FileFailed(int32_t code) {
  FailOpen(path_, code, input_.file()->Reason(code));
  file_error_ = JsonError(code, "", input_.file()->Reason(code));
}

void FileReport::ImageFailed(int index, int count, int32_t code) {
  (void)count;
  FailRead(&input_, path_ + ", image " + std::to_string(index), index, code);
  images_.push_back("{\"index\": " + std::to_string(index) + ", \"error\": " +
                    JsonError(code, RefusalDetail(&input_, index, code),
                              input_.file()->Reason(code)) +
                    "}");
}

void FileReport::ImageOk(const ImageFacts& f) {
  if (o_.json) {
    images_.push_back(JsonImage(f, o_.palette));
    return;
  }
  if (!*first_block_) std::printf("\n");
  *first_block_ = false;
  PrintText(path_, f, o_.palette);
  std::fflush(stdout);
}

void FileReport::End() {
  if (!o_.json) return;
  std::string s = "{\"file\": " + JsonString(path_);
  if (described_) {
    s += ", \"variant\": " + JsonString(VariantName(variant_)) +
         ", \"imageCount\": " + std::to_string(count_);
  }
  if (described_ || !images_.empty()) {
    s += ", \"images\": [";
    for (size_t i = 0; i < images_.size(); ++i) {
      s += (i == 0 ? "\n    " : ",\n    ") + images_[i];
    }
    s += images_.empty() ? "]" : "\n  ]";
  }
  if (!file_error_.empty()) s += ", \"error\": " + file_error_;
  s += "}";
  std::printf("%s  %s", *first_block_ ? "" : ",\n", s.c_str());
  *first_block_ = false;
  std::fflush(stdout);
}

// Opens the file afresh after a failure left the handle fit only for
// closing.
bool FileReport::Reopen(Handle* h, IFFInfo* info) {
  h->reset(-1);
  h->reset(OpenForReading(&input_, info));
  if (h->get() >= 0) return true;
  OpenFailed(-h->get(), input_.file()->Reason(-h->get()));
  End();
  return false;
}

// Reads every stored line of the current image, one at a time: the count
// of those that decode. Answers IFF_OK, or the failure that was not the end
// of the file.
int32_t FileReport::CountLines(int32_t h, uint32_t height, ImageFacts* f) {
  f->readable = 0;
  uint32_t size = 0;
  input_.file()->BeforeCall();
  int32_t err = GetLineSize(h, &size);
  if (err != IFF_OK) return err;
  std::vector<uint8_t> line(std::max<size_t>(1, size));
  // The default masks of 32 bits deliver the fourth byte as stored; the same
  // pass counts those that are not 0.
  const uint32_t* m = f->masks;
  f->fourth_counted = FourBytePixels(f->info) && f->has_masks && m[3] == 0 &&
                      m[0] == 0x00FF0000u && m[1] == 0x0000FF00u &&
                      m[2] == 0x000000FFu;
  f->fourth_set = 0;
  const size_t w = static_cast<uint32_t>(f->info.width);
  for (uint32_t y = 0; y < height; ++y) {
    err = IFFGetLine(h, 1, line.data());
    if (err != IFF_OK) return EndedEarly(err, *input_.file()) ? IFF_OK : err;
    f->readable = y + 1;
    if (f->fourth_counted) {
      for (size_t x = 0; x < w; ++x) f->fourth_set += line[4 * x + 3] != 0;
    }
  }
  return IFF_OK;
}

// Opens the file and learns its variant and image count; false after the
// failure is reported.
bool FileReport::OpenFile(Handle* h, IFFInfo* info) {
  if (!input_.Open(path_)) {
    // The system's reason goes once, as such.
    const int err = input_.failure_errno();
    const bool system_only = err != 0 && input_.failure() == SystemMessage(err);
    file_error_ =
        JsonError(IFF_ERR_OPEN, system_only ? "" : input_.failure(), err);
    return false;
  }
  input_.set_strict(o_.strict);
  headers_ = RawHeaders(&input_);
  h->reset(OpenForReading(&input_, info));
  if (h->get() < 0) {
    OpenFailed(-h->get(), input_.file()->Reason(-h->get()));
    return false;
  }
  input_.file()->BeforeCall();
  int32_t err = GetI16(h->get(), IFFC_IMAGECOUNT, 0, &count_);
  if (err == IFF_OK) err = GetI16(h->get(), IFFC_BMPFORMAT, 0, &variant_);
  if (err != IFF_OK) {
    FileFailed(err);
    return false;
  }
  described_ = true;
  return true;
}

// Describes image i, selected on `h` first unless it is the first. Answers
// kImageOk, kImageFailed (reported; the others go on) or kStop (the file
// cannot be opened again).
FileReport::Outcome FileReport::DescribeImage(int i, Handle* h, IFFInfo* info) {
  const auto failed = [&](int32_t err) {
    h->reset(-1);
    ImageFailed(i, count_, err);
    return Reopen(h, info) ? kImageFailed : kStop;
  };
  if (i > 0) {
    info->type = kNoType;
    input_.file()->BeforeCall();
    const int32_t err = IFFControl(h->get(), IFFC_SELECTIMAGE, 0, i, nullptr);
    if (err != IFF_OK) return failed(err);
  }
  ImageFacts facts;
  if (static_cast<size_t>(i) < headers_.size() &&
      headers_[static_cast<size_t>(i)].complete) {
    facts.has_header = true;
    facts.header = headers_[static_cast<size_t>(i)];
  }
  input_.file()->BeforeCall();
  int32_t err = Gather(h->get(), *info, variant_, i, count_, &facts);
  if (err != IFF_OK) return failed(err);
  err = CountLines(h->get(), static_cast<uint32_t>(info->height), &facts);
  if (err != IFF_OK) {
    // The descriptor was read: it is shown, with the failure of the data.
    h->reset(-1);
    FailRead(&input_, path_ + ", image " + std::to_string(i), i, err);
    facts.data_error = err;
    facts.data_error_json = JsonError(err, "", input_.file()->Reason(err));
    ImageOk(facts);
    return Reopen(h, info) ? kImageFailed : kStop;
  }
  const auto height = static_cast<uint32_t>(info->height);
  Outcome outcome = kImageOk;
  if (facts.readable < height) {
    const std::string what =
        count_ > 1 ? path_ + ", image " + std::to_string(i) : path_;
    const std::string text = TruncatedText(facts.readable, height);
    if (o_.check) {
      Fail(what, text);
      outcome = kImageFailed;
    } else {
      Warn(what, text);
    }
  }
  ImageOk(facts);
  // A file that ended early leaves the handle fit only for closing.
  if (facts.readable < height && !Reopen(h, info)) return kStop;
  return outcome;
}

// Describes every image of the file; answers true when all went well.
bool FileReport::Run() {
  IFFInfo info{};
  Handle h(-1);
  if (!OpenFile(&h, &info)) {
    End();
    return false;
  }
  bool ok = true;
  for (int i = 0; i < count_; ++i) {
    const Outcome outcome = DescribeImage(i, &h, &info);
    if (outcome == kStop) return false;
    if (outcome == kImageFailed) ok = false;
  }
  const int32_t err = h.close();
  if (err != IFF_OK) {
    FileFailed(err);
    ok = false;
  }
  if (o_.verbose && !o_.json) {
    std::fputs(RawStructures(&input_).c_str(), stdout);
    std::fflush(stdout);
  }
  End();
  return ok;
}

}  // namespace

void UsageInfo(std::FILE* to) {
  std::fputs(
      "usage: bmpline info [--json] [--palette] [--verbose] [--check] "
      "[--strict]\n"
      "                    FILE...\n"
      "Describes every image of each FILE: size, type, depth, compression,\n"
      "variant, header kind, masks and alpha, line size, resolution,\n"
      "orientation, palette and image count.\n"
      "  --json      one JSON array on standard output: per file its images\n"
      "              (their fields and the descriptor the library filled in)\n"
      "              or its error: {code, name, text, detail, system}\n"
      "  --palette   list the palette entries (index and #rrggbb)\n"
      "  --verbose   also the raw structures: offsets, header size and kind,\n"
      "              stored compression, colours used and important, masks,\n"
      "              the chain of a bitmap array\n"
      "  --check     a truncated image (a file that ends before its last\n"
      "              line) is a failure, not a warning\n"
      "  --strict    open only the classic variants (Windows 3.x, OS/2 1.x\n"
      "              and 2.x, bitmap arrays); by default also version 4 and 5\n"
      "              headers, bit fields, OS/2 RLE24 and bare OS/2 icons\n"
      "  --max-input SIZE  read at most SIZE bytes (1000000, 512M, 4G) of a\n"
      "              stream FILE: standard input, a pipe, a device (4G)\n"
      "  --max-pixels N    refuse pictures of more than N pixels (width x\n"
      "              height) before reading their lines (no limit)\n"
      "Images are numbered from 0. FILE may be - for standard input.\n"
      "Errors go to standard error by the library's constant name and\n"
      "meaning, and for a refused file the field at fault and what the file\n"
      "holds (signature, header kind, depth, compression); the other files\n"
      "are still described, and an image whose data fails keeps its fields.\n"
      "Exit status 1 if any\n"
      "file or image fails, 2 for bad arguments.\n",
      to);
}

int CommandInfo(const std::vector<std::string>& args) {
  InfoOptions o;
  const int parsed = ParseOptions(
      args, "info",
      {{}, {"--json", "--palette", "--check", "--verbose", "--strict"}},
      UsageInfo,
      [&o](const std::string& name, const std::string&) {
        if (name == "--json") o.json = true;
        if (name == "--palette") o.palette = true;
        if (name == "--check") o.check = true;
        if (name == "--verbose") o.verbose = true;
        if (name == "--strict") o.strict = true;
        return kParsed;
      },
      &o.files);
  if (parsed != kParsed) return parsed;
  if (o.files.empty()) return BadUsage("info: no file given");
  bool ok = true;
  bool first_block = true;
  if (o.json) std::printf("[\n");
  for (const std::string& f : o.files) {
    FileReport report(o, f, &first_block);
    if (!report.Run()) ok = false;
  }
  if (o.json) std::printf("%s]\n", first_block ? "" : "\n");
  return ok ? kExitOk : kExitFailed;
}

}  // namespace tool
