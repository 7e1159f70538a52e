// bmpline: the command-line face of the library.
//
//   bmpline info FILE...
//   bmpline convert IN OUT [--format win3|os2v1|os2v2|array] [--rle|--no-rle]
//                          [--image N]
//
// Every bit of BMP work goes through the six entry points of bmpline.h, on
// files named by path (the library's default file callbacks).
#include "bmpline.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The library leaves the descriptor's type as it was for depths it does not
// classify; this value marks "not classified".
constexpr uint32_t kNoType = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Names and meanings

struct ErrorText {
  int32_t code;
  const char* name;
  const char* meaning;
};

constexpr ErrorText kErrors[] = {
    {IFF_OK, "IFF_OK", "success"},
    {IFF_ERR_NOHANDLE, "IFF_ERR_NOHANDLE", "all four image handles are in use"},
    {IFF_ERR_BADARG, "IFF_ERR_BADARG", "an argument is out of range"},
    {IFF_ERR_UNSUPPORTED, "IFF_ERR_UNSUPPORTED",
     "type, depth, compression or request not supported"},
    {IFF_ERR_BADREQUEST, "IFF_ERR_BADREQUEST",
     "request not allowed for this image"},
    {IFF_ERR_NOMEM, "IFF_ERR_NOMEM", "out of memory"},
    {IFF_ERR_BADDATA, "IFF_ERR_BADDATA",
     "run-length data that does not decode"},
    {IFF_ERR_NOTBMP, "IFF_ERR_NOTBMP",
     "not a BMP file (unrecognised signature or header size)"},
    {IFF_ERR_OPEN, "IFF_ERR_OPEN", "the file cannot be opened or created"},
    {IFF_ERR_CLOSE, "IFF_ERR_CLOSE", "closing the file failed"},
    {IFF_ERR_READ, "IFF_ERR_READ", "the file ended early or a read failed"},
    {IFF_ERR_WRITE, "IFF_ERR_WRITE", "a write stored fewer bytes than asked"},
    {IFF_ERR_SEEK, "IFF_ERR_SEEK", "a seek failed"},
    {IFF_ERR_TOOWIDE, "IFF_ERR_TOOWIDE",
     "a stored line would be longer than 32767 bytes"},
};

std::string ErrorString(int32_t code) {
  for (const ErrorText& e : kErrors) {
    if (e.code == code) return std::string(e.name) + ": " + e.meaning;
  }
  return "error " + std::to_string(code) + ": unknown error code";
}

struct Variant {
  int16_t value;
  const char* name;
};

constexpr Variant kVariants[] = {
    {BMPFMT_WIN3, "win3"},
    {BMPFMT_OS2V1, "os2v1"},
    {BMPFMT_OS2V2, "os2v2"},
    {BMPFMT_OS2ARRAY, "array"},
};

std::string VariantName(int16_t value) {
  for (const Variant& v : kVariants) {
    if (v.value == value) return v.name;
  }
  return "unknown (" + std::to_string(value) + ")";
}

bool VariantByName(const std::string& name, int16_t* value) {
  for (const Variant& v : kVariants) {
    if (name == v.name) {
      *value = v.value;
      return true;
    }
  }
  return false;
}

const char* TypeName(uint32_t type) {
  switch (type) {
    case IFF_TYPE_BILEVEL:
      return "bilevel";
    case IFF_TYPE_GRAY:
      return "grey";
    case IFF_TYPE_PALETTE:
      return "palette";
    case IFF_TYPE_RGB:
      return "rgb";
    default:
      return "unclassified";
  }
}

// Bits per stored pixel: the descriptor says 8 for 24-bit colour.
uint32_t PixelBits(const IFFInfo& info) {
  return info.type == IFF_TYPE_RGB ? 24u : info.bitsPerSample;
}

// Images that carry a palette the library hands out.
bool HasPalette(const IFFInfo& info) {
  return info.type <= IFF_TYPE_PALETTE &&
         (info.bitsPerSample == 1 || info.bitsPerSample == 4 ||
          info.bitsPerSample == 8);
}

// The depths a new file can hold: 1, 4 and 8 bits with a palette, 24-bit
// colour.
bool Writable(const IFFInfo& info) {
  return HasPalette(info) ||
         (info.type == IFF_TYPE_RGB && info.bitsPerSample == 8);
}

// ---------------------------------------------------------------------------
// Messages

void Fail(const std::string& what, const std::string& message) {
  std::fprintf(stderr, "bmpline: %s: %s\n", what.c_str(), message.c_str());
}

void FailCode(const std::string& what, int32_t code) {
  Fail(what, ErrorString(code));
}

// IFFOpen's failure, with the system's reason when the file could not be
// opened at all.
void FailOpen(const std::string& what, int32_t code, int saved_errno) {
  std::string message = ErrorString(code);
  if (code == IFF_ERR_OPEN && saved_errno != 0) {
    message += std::string(" (") + std::strerror(saved_errno) + ")";
  }
  Fail(what, message);
}

void Usage(std::FILE* to) {
  std::fputs(
      "usage: bmpline info FILE...\n"
      "       bmpline convert IN OUT [--format win3|os2v1|os2v2|array]\n"
      "                              [--rle|--no-rle] [--image N]\n"
      "       bmpline --help\n"
      "\n"
      "info     describes every image of each FILE: size, type, depth,\n"
      "         compression, variant, line size, resolution, orientation,\n"
      "         palette and image count.\n"
      "convert  copies one image of IN (image 0 unless --image N) into a new\n"
      "         file OUT with the same type, depth, palette and resolution,\n"
      "         stored bottom row first.\n"
      "         --format   variant of OUT (default: that of IN)\n"
      "         --rle      run-length code OUT (4- and 8-bit images, not "
      "os2v1)\n"
      "         --no-rle   store OUT uncompressed\n"
      "         By default OUT keeps the compression of IN where it can.\n"
      "         The writer stores 1, 4, 8 and 24 bits per pixel.\n"
      "\n"
      "Exit status: 0 success, 1 a file failed, 2 bad arguments.\n",
      to);
}

void UsageInfo(std::FILE* to) {
  std::fputs(
      "usage: bmpline info FILE...\n"
      "Describes every image of each FILE. Exit status 1 if any file fails.\n",
      to);
}

void UsageConvert(std::FILE* to) {
  std::fputs(
      "usage: bmpline convert IN OUT [--format win3|os2v1|os2v2|array]\n"
      "                              [--rle|--no-rle] [--image N]\n"
      "Copies image N of IN (default 0) into OUT, stored bottom row first,\n"
      "with the same type, depth, palette and resolution. OUT takes the\n"
      "variant and compression of IN unless told otherwise; run-length coding\n"
      "is possible at 4 and 8 bits and not in os2v1. Depths other than 1, 4,\n"
      "8 and 24 bits are refused.\n",
      to);
}

int BadUsage(const std::string& message) {
  std::fprintf(stderr, "bmpline: %s\n", message.c_str());
  std::fputs("Try 'bmpline --help'.\n", stderr);
  return kExitUsage;
}

// ---------------------------------------------------------------------------
// Small helpers over IFFControl

int32_t GetI16(int32_t h, uint32_t code, int16_t value, int16_t* out) {
  *out = 0;
  return IFFControl(h, code, value, 0, out);
}

// Closes a read handle on every path; close() reports the answer.
class Handle {
 public:
  Handle() = default;
  explicit Handle(int32_t h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ >= 0) (void)IFFClose(h_);
  }
  int32_t get() const { return h_; }
  void reset(int32_t h) {
    if (h_ >= 0) (void)IFFClose(h_);
    h_ = h;
  }
  int32_t close() {
    const int32_t h = h_;
    h_ = -1;
    return h >= 0 ? IFFClose(h) : IFF_OK;
  }

 private:
  int32_t h_ = -1;
};

int32_t OpenForReading(const std::string& path, IFFInfo* info,
                       int* saved_errno) {
  *info = IFFInfo{};
  info->type = kNoType;
  errno = 0;
  const int32_t h = IFFOpen(path.c_str(), IFF_MODE_READ, info);
  *saved_errno = errno;
  return h;
}

// ---------------------------------------------------------------------------
// info

void Row(const char* label, const std::string& value) {
  std::printf("  %-13s%s\n", label, value.c_str());
}

bool IsGreyEntry(const uint8_t* e) { return e[0] == e[1] && e[1] == e[2]; }

// Prints the block of the current image; answers the first library error.
int32_t DescribeImage(int32_t h, const IFFInfo& info, int16_t variant,
                      int index, int count) {
  int16_t line_size = 0;
  int16_t orientation = 0;
  int32_t err = GetI16(h, IFFC_LINESIZE, 0, &line_size);
  if (err == IFF_OK) err = GetI16(h, IFFC_ORIENTATION, 0, &orientation);
  if (err != IFF_OK) return err;

  int32_t dpi[2] = {0, 0};
  std::string resolution;
  err = IFFControl(h, IFFC_RESOLUTION, 3, 0, dpi);
  if (err == IFF_ERR_UNSUPPORTED) {
    resolution = "none";
  } else if (err == IFF_OK) {
    resolution =
        std::to_string(dpi[0]) + " x " + std::to_string(dpi[1]) + " dpi";
  } else {
    return err;
  }

  std::string palette = "none";
  if (HasPalette(info)) {
    const unsigned entries = 1u << info.bitsPerSample;
    palette = std::to_string(entries) + " entries, ";
    if (info.type == IFF_TYPE_GRAY) {
      palette += "grey";
    } else if (info.type == IFF_TYPE_PALETTE) {
      palette += "colour";
    } else {
      // Bilevel: the type does not say; the two colours do. In the default
      // layout colour 0 is entry 0 and colour 1 is entry 255.
      uint8_t table[768] = {};
      err = IFFControl(h, IFFC_PALETTE, 0, 0, table);
      if (err != IFF_OK) return err;
      const uint8_t* c0 = table;
      const uint8_t* c1 = table + 3 * 255;
      palette += (IsGreyEntry(c0) && IsGreyEntry(c1)) ? "grey" : "colour";
    }
  }

  std::string bits = std::to_string(info.bitsPerSample);
  if (info.type == IFF_TYPE_RGB) bits += " (24 bits per pixel)";
  std::string compression;
  if (info.compression == 0) {
    compression = "none";
  } else if (info.compression == 2) {
    compression = "rle";
  } else {
    compression = "unknown (" + std::to_string(info.compression) + ")";
  }

  Row("image", std::to_string(index + 1) + " of " + std::to_string(count));
  Row("width", std::to_string(info.width));
  Row("height", std::to_string(info.height));
  Row("type", TypeName(info.type));
  Row("bits/sample", bits);
  Row("compression", compression);
  Row("variant", VariantName(variant));
  Row("line size", std::to_string(static_cast<uint16_t>(line_size)));
  Row("resolution", resolution);
  Row("orientation", orientation != 0 ? "top-down" : "bottom-up");
  Row("palette", palette);
  Row("images", std::to_string(count));
  return IFF_OK;
}

// Describes every image of one file; answers true when all went well.
bool InfoFile(const std::string& path, bool* first_block) {
  IFFInfo info{};
  int saved_errno = 0;
  Handle h(OpenForReading(path, &info, &saved_errno));
  if (h.get() < 0) {
    FailOpen(path, -h.get(), saved_errno);
    return false;
  }
  int16_t count = 0;
  int16_t variant = 0;
  int32_t err = GetI16(h.get(), IFFC_IMAGECOUNT, 0, &count);
  if (err == IFF_OK) err = GetI16(h.get(), IFFC_BMPFORMAT, 0, &variant);
  if (err != IFF_OK) {
    FailCode(path, err);
    return false;
  }

  bool ok = true;
  for (int i = 0; i < count; ++i) {
    const std::string where = path + ", image " + std::to_string(i + 1) +
                              " of " + std::to_string(count);
    if (i > 0) {
      info.type = kNoType;
      err = IFFControl(h.get(), IFFC_SELECTIMAGE, 0, i, nullptr);
      if (err != IFF_OK) {
        FailCode(where, err);
        ok = false;
        // A failed selection leaves the handle fit only for closing; open
        // the file afresh for the images after this one.
        h.reset(-1);
        h.reset(OpenForReading(path, &info, &saved_errno));
        if (h.get() < 0) {
          FailOpen(path, -h.get(), saved_errno);
          return false;
        }
        continue;
      }
    }
    if (!*first_block) std::printf("\n");
    *first_block = false;
    std::printf("%s\n", path.c_str());
    err = DescribeImage(h.get(), info, variant, i, count);
    std::fflush(stdout);
    if (err != IFF_OK) {
      FailCode(where, err);
      ok = false;
    }
  }
  err = h.close();
  if (err != IFF_OK) {
    FailCode(path, err);
    ok = false;
  }
  return ok;
}

int CommandInfo(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  bool options_done = false;
  for (const std::string& a : args) {
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && (a == "--help" || a == "-h")) {
      UsageInfo(stdout);
      return kExitOk;
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      return BadUsage("info: unknown option '" + a + "'");
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return BadUsage("info: no file given");
  bool ok = true;
  bool first_block = true;
  for (const std::string& f : files) {
    if (!InfoFile(f, &first_block)) ok = false;
  }
  return ok ? kExitOk : kExitFailed;
}

// ---------------------------------------------------------------------------
// convert

struct ConvertOptions {
  std::string in;
  std::string out;
  bool format_given = false;
  int16_t format = BMPFMT_WIN3;
  enum { kRleDefault, kRleOn, kRleOff } rle = kRleDefault;
  int32_t image = 0;
};

// Parses a whole decimal number in 0..65535.
bool ParseImageNumber(const std::string& s, int32_t* out) {
  if (s.empty() || s.size() > 5) return false;
  int32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 65535) return false;
  *out = v;
  return true;
}

// Answers -1 when parsing went through, else the exit status.
int ParseConvert(const std::vector<std::string>& args, ConvertOptions* o) {
  std::vector<std::string> files;
  bool options_done = false;
  bool rle_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_done || a.size() < 2 || a[0] != '-') {
      files.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      UsageConvert(stdout);
      return kExitOk;
    }
    // Options with a value, as "--opt value" or "--opt=value".
    std::string name = a;
    std::string value;
    bool has_value = false;
    const size_t eq = a.find('=');
    if (eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_value = true;
    }
    if (name == "--format" || name == "--image") {
      if (!has_value) {
        if (i + 1 >= args.size()) {
          return BadUsage("convert: " + name + " needs a value");
        }
        value = args[++i];
      }
      if (name == "--format") {
        if (!VariantByName(value, &o->format)) {
          return BadUsage("convert: unknown format '" + value +
                          "' (choose win3, os2v1, os2v2 or array)");
        }
        o->format_given = true;
      } else if (!ParseImageNumber(value, &o->image)) {
        return BadUsage(
            "convert: --image needs a number from 0 to 65535, not '" + value +
            "'");
      }
      continue;
    }
    if (has_value) return BadUsage("convert: unknown option '" + a + "'");
    if (a == "--rle" || a == "--no-rle") {
      const auto want =
          a == "--rle" ? ConvertOptions::kRleOn : ConvertOptions::kRleOff;
      if (rle_given && o->rle != want) {
        return BadUsage("convert: --rle and --no-rle exclude each other");
      }
      o->rle = want;
      rle_given = true;
      continue;
    }
    return BadUsage("convert: unknown option '" + a + "'");
  }
  if (files.size() != 2) {
    return BadUsage(files.size() < 2 ? "convert: needs IN and OUT"
                                     : "convert: too many file names");
  }
  o->in = files[0];
  o->out = files[1];
  return -1;
}

// A name next to OUT, so that OUT appears only once it is complete.
std::string TemporaryName(const std::string& out) {
  std::random_device rd;
  std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp",
                  static_cast<unsigned long long>(gen()));
    std::string name = out + suffix;
    std::error_code ec;
    if (!fs::exists(fs::path(name), ec) && !ec) return name;
  }
  return std::string();
}

void RemoveFile(const std::string& path) {
  std::error_code ec;
  fs::remove(fs::path(path), ec);
}

class Converter {
 public:
  explicit Converter(const ConvertOptions& o) : o_(o) {}
  ~Converter() {
    // Whatever went wrong, no half-written file stays behind.
    if (out_ >= 0) (void)IFFClose(out_);
    if (!temp_.empty()) RemoveFile(temp_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  int Run();

 private:
  bool OpenInput();
  bool Plan();
  bool CreateOutput();
  bool CopyLines();
  bool CopyBottomUp();
  bool CopyTopDown();
  bool PutLine(const uint8_t* line);
  bool Finish();

  const ConvertOptions& o_;
  IFFInfo in_info_{};
  IFFInfo out_info_{};
  Handle in_;
  int32_t out_ = -1;
  std::string temp_;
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
  int saved_errno = 0;
  in_.reset(OpenForReading(o_.in, &in_info_, &saved_errno));
  if (in_.get() < 0) {
    FailOpen(o_.in, -in_.get(), saved_errno);
    return false;
  }
  int16_t count = 0;
  int32_t err = GetI16(in_.get(), IFFC_IMAGECOUNT, 0, &count);
  if (err == IFF_OK) err = GetI16(in_.get(), IFFC_BMPFORMAT, 0, &in_format_);
  if (err != IFF_OK) {
    FailCode(o_.in, err);
    return false;
  }
  if (o_.image >= count) {
    Fail(o_.in, "there is no image " + std::to_string(o_.image) +
                    " (the file holds " + std::to_string(count) +
                    (count == 1 ? " image, numbered from 0)"
                                : " images, numbered from 0)"));
    return false;
  }
  if (o_.image > 0) {
    in_info_.type = kNoType;
    err = IFFControl(in_.get(), IFFC_SELECTIMAGE, 0, o_.image, nullptr);
    if (err != IFF_OK) {
      FailCode(o_.in + ", image " + std::to_string(o_.image), err);
      return false;
    }
  }
  int16_t orientation = 0;
  err = GetI16(in_.get(), IFFC_ORIENTATION, 0, &orientation);
  if (err != IFF_OK) {
    FailCode(o_.in, err);
    return false;
  }
  top_down_ = orientation != 0;
  return true;
}

// Decides what OUT holds; refuses what cannot be written before any file is
// made.
bool Converter::Plan() {
  if (!Writable(in_info_)) {
    Fail(o_.in, "cannot convert a " + std::to_string(PixelBits(in_info_)) +
                    "-bit image: the writer stores only 1, 4, 8 and 24 bits "
                    "per pixel");
    return false;
  }
  out_format_ = o_.format_given ? o_.format : in_format_;

  const bool rle_possible =
      (in_info_.bitsPerSample == 4 || in_info_.bitsPerSample == 8) &&
      in_info_.type != IFF_TYPE_RGB && out_format_ != BMPFMT_OS2V1;
  switch (o_.rle) {
    case ConvertOptions::kRleOn:
      if (!rle_possible) {
        const bool depth_ok =
            (in_info_.bitsPerSample == 4 || in_info_.bitsPerSample == 8) &&
            in_info_.type != IFF_TYPE_RGB;
        Fail(o_.out, depth_ok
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

  int32_t err =
      IFFControl(in_.get(), IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  if (err == IFF_OK && HasPalette(in_info_)) {
    err = IFFControl(in_.get(), IFFC_PALETTE, 0, 0, palette_);
  }
  if (err != IFF_OK) {
    FailCode(o_.in, err);
    return false;
  }

  err = IFFControl(in_.get(), IFFC_RESOLUTION, 3, 0, dpi_);
  if (err == IFF_OK) {
    has_dpi_ = true;
  } else if (err != IFF_ERR_UNSUPPORTED) {
    FailCode(o_.in, err);
    return false;
  }
  if (has_dpi_ && out_format_ != BMPFMT_OS2V1) {
    for (int32_t& d : dpi_) {
      if (d < 0 || d > 65535) {
        const int32_t kept = d < 0 ? 0 : 65535;
        std::fprintf(stderr,
                     "bmpline: %s: warning: a resolution of %ld dpi cannot be "
                     "stored; written as %ld dpi\n",
                     o_.out.c_str(), static_cast<long>(d),
                     static_cast<long>(kept));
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
  line_size_ = static_cast<uint16_t>(line_size);

  // Writing OUT over IN would destroy IN before it is read.
  std::error_code ec;
  if (fs::exists(fs::path(o_.out), ec) &&
      fs::equivalent(fs::path(o_.in), fs::path(o_.out), ec)) {
    Fail(o_.out, "is the same file as the input");
    return false;
  }
  return true;
}

bool Converter::CreateOutput() {
  temp_ = TemporaryName(o_.out);
  if (temp_.empty()) {
    Fail(o_.out, "cannot find a free temporary name next to it");
    return false;
  }
  out_info_ = IFFInfo{};
  out_info_.width = in_info_.width;
  out_info_.height = in_info_.height;
  out_info_.type = in_info_.type;
  out_info_.bitsPerSample = in_info_.bitsPerSample;
  out_info_.compression = out_rle_ ? 1u : 0u;
  errno = 0;
  const int32_t h = IFFOpen(temp_.c_str(), IFF_MODE_CREATE, &out_info_);
  if (h < 0) {
    FailOpen(o_.out, -h, errno);
    return false;
  }
  out_ = h;

  int32_t err = IFF_OK;
  if (out_format_ != BMPFMT_WIN3) {
    err = IFFControl(out_, IFFC_BMPFORMAT, out_format_, 0, nullptr);
  }
  if (err == IFF_OK) {
    err = IFFControl(out_, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  }
  if (err == IFF_OK && HasPalette(in_info_)) {
    err = IFFControl(out_, IFFC_PALETTE, 0, 0, palette_);
  }
  if (err == IFF_OK && has_dpi_ && out_format_ != BMPFMT_OS2V1) {
    err = IFFControl(out_, IFFC_RESOLUTION, 3, 0, dpi_);
  }
  int16_t line_size = 0;
  if (err == IFF_OK) err = GetI16(out_, IFFC_LINESIZE, 0, &line_size);
  if (err != IFF_OK) {
    FailCode(o_.out, err);
    return false;
  }
  if (static_cast<uint16_t>(line_size) != line_size_) {
    Fail(o_.out, "line sizes differ between input (" +
                     std::to_string(line_size_) + ") and output (" +
                     std::to_string(static_cast<uint16_t>(line_size)) + ")");
    return false;
  }
  return true;
}

bool Converter::PutLine(const uint8_t* line) {
  const int32_t err = IFFPutLine(out_, 1, line);
  if (err != IFF_OK) {
    FailCode(o_.out, err);
    return false;
  }
  return true;
}

// Stored order in, stored order out, one line in memory.
bool Converter::CopyBottomUp() {
  std::vector<uint8_t> line(std::max<size_t>(line_size_, 1));
  for (int32_t y = 0; y < in_info_.height; ++y) {
    // Pixels that run-length data leaves untouched come out as colour 0.
    std::fill(line.begin(), line.end(), uint8_t{0});
    const int32_t err = IFFGetLine(in_.get(), 1, line.data());
    if (err != IFF_OK) {
      FailCode(o_.in + ", line " + std::to_string(y), err);
      return false;
    }
    if (!PutLine(line.data())) return false;
  }
  return true;
}

// The image is stored top row first: OUT wants the bottom row first, so the
// stored lines go out last to first. They are taken in blocks from the end:
// each block is one seek and one forward read, and memory stays within a
// fixed budget whatever the image's size. A seek in run-length data decodes
// from the start of the image, so compressed images take large blocks (often
// the whole image in one pass); uncompressed ones take smaller blocks, since
// their seek is cheap.
bool Converter::CopyTopDown() {
  const size_t budget =
      in_info_.compression != 0 ? (size_t{64} << 20) : (size_t{4} << 20);
  const auto height = static_cast<size_t>(in_info_.height);
  size_t block = line_size_ == 0 ? height : budget / line_size_;
  block = std::max<size_t>(1, std::min(block, height));
  std::vector<uint8_t> lines(std::max<size_t>(block * line_size_, 1));

  size_t end = height;
  while (end > 0) {
    const size_t start = end > block ? end - block : 0;
    const size_t n = end - start;
    int32_t err = IFFSeek(in_.get(), static_cast<int32_t>(start));
    std::fill(lines.begin(), lines.end(), uint8_t{0});
    if (err == IFF_OK) {
      err = IFFGetLine(in_.get(), static_cast<uint32_t>(n), lines.data());
    }
    if (err != IFF_OK) {
      FailCode(o_.in + ", lines " + std::to_string(start) + " to " +
                   std::to_string(end - 1),
               err);
      return false;
    }
    for (size_t k = n; k > 0; --k) {
      if (!PutLine(lines.data() + (k - 1) * line_size_)) return false;
    }
    end = start;
  }
  return true;
}

bool Converter::CopyLines() {
  return top_down_ ? CopyTopDown() : CopyBottomUp();
}

bool Converter::Finish() {
  const int32_t h = out_;
  out_ = -1;
  int32_t err = IFFClose(h);
  if (err != IFF_OK) {
    FailCode(o_.out, err);
    return false;
  }
  err = in_.close();
  if (err != IFF_OK) {
    FailCode(o_.in, err);
    return false;
  }
  std::error_code ec;
  fs::rename(fs::path(temp_), fs::path(o_.out), ec);
  if (ec) {
    Fail(o_.out, "cannot put the finished file in place: " + ec.message());
    return false;
  }
  temp_.clear();
  return true;
}

int Converter::Run() {
  if (!OpenInput() || !Plan() || !CreateOutput() || !CopyLines() || !Finish()) {
    return kExitFailed;
  }
  return kExitOk;
}

int CommandConvert(const std::vector<std::string>& args) {
  ConvertOptions o;
  const int parsed = ParseConvert(args, &o);
  if (parsed >= 0) return parsed;
  Converter c(o);
  return c.Run();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    Usage(stderr);
    return kExitUsage;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    Usage(stdout);
    return kExitOk;
  }
  if (command == "info") return CommandInfo(args);
  if (command == "convert") return CommandConvert(args);
  if (!command.empty() && command[0] == '-') {
    return BadUsage("unknown option '" + command + "'");
  }
  return BadUsage("unknown command '" + command + "'");
}
