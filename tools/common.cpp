// Shared pieces of the bmpline tool.
#include "common.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <io.h>
// Supplies what the commands have in common: option parsing, error messages, opening images,
// temporary output files, progress display, block-wise line reading and JSON quoting. Parsing
// helpers return kParsed to go on, and another status is the exit status to pass up. Output goes
// to a temporary name that Begin picks and Commit renames, and whatever is not committed is
// removed by Drop. LineBlocks keeps its position between calls of Next, so its handle must not be
// moved by others during forward reading.
#define BMPLINE_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define BMPLINE_ISATTY(fd) isatty(fd)
#endif

namespace tool {

namespace fs = std::filesystem;

namespace {

struct Variant {
  int16_t value;
  const char* name;
};

// Serves both directions, value to name and name to value, so a variant added here is known to
// both lookups.
constexpr Variant kVariants[] = {
    {BMPFMT_WIN3, "win3"},
    {BMPFMT_OS2V1, "os2v1"},
    {BMPFMT_OS2V2, "os2v2"},
    {BMPFMT_OS2ARRAY, "array"},
};

// The steady clock is used because only differences matter, and a change of the system time must
// not disturb them.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool KnownCode(int32_t code) {
  // INT32_MIN is never a code: its name is the one for unknown values.
  return std::strcmp(IFFErrorName(code), IFFErrorName(INT32_MIN)) != 0;
}

std::string ErrorString(int32_t code) {
  // Unknown codes share one name, so the number is printed instead to tell them apart.
  if (!KnownCode(code)) {
    return "error " + std::to_string(code) + ": " + IFFErrorText(code);
  }
  return std::string(IFFErrorName(code)) + ": " + IFFErrorText(code);
}

std::string VariantName(int16_t value) {
  for (const Variant& v : kVariants) {
    if (v.value == value) return v.name;
  }
  return "unknown (" + std::to_string(value) + ")";
}

// The match is exact, including case. Without a match the output is left untouched.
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

// For RGB, bitsPerSample counts one channel, so 8 there still means 24 bits a pixel.
uint32_t PixelBits(const IFFInfo& info) {
  return info.type == IFF_TYPE_RGB ? 24u : info.bitsPerSample;
}

// Relies on the numeric order of the type codes: a type above IFF_TYPE_PALETTE is refused whatever
// its depth.
bool HasPalette(const IFFInfo& info) {
  return info.type <= IFF_TYPE_PALETTE &&
         (info.bitsPerSample == 1 || info.bitsPerSample == 4 ||
          info.bitsPerSample == 8);
}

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

void FailOpen(const std::string& what, int32_t code, int saved_errno) {
  std::string message = ErrorString(code);
  // The system's reason is added only to an open error, since errno may be left over from
  // something else for other codes.
  if (code == IFF_ERR_OPEN && saved_errno != 0) {
    message += std::string(" (") + std::strerror(saved_errno) + ")";
  }
  Fail(what, message);
}

void Warn(const std::string& what, const std::string& message) {
  std::fprintf(stderr, "bmpline: %s: warning: %s\n", what.c_str(),
               message.c_str());
}

int BadUsage(const std::string& message) {
  std::fprintf(stderr, "bmpline: %s\n", message.c_str());
  std::fputs("Try 'bmpline --help'.\n", stderr);
  return kExitUsage;
}

// ---------------------------------------------------------------------------
// Arguments

bool ParseNumber(const std::string& s, int64_t low, int64_t high,
                 int64_t* out) {
  // At most 18 characters, sign included, keep the value below 10^18, which fits int64_t, so the
  // loop cannot overflow.
  if (s.empty() || s.size() > 18) return false;
  size_t i = 0;
  bool negative = false;
  if (s[0] == '-') {
    negative = true;
    i = 1;
    if (s.size() == 1) return false;
  }
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (negative) v = -v;
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

bool SplitOption(const std::string& arg, std::string* name,
                 std::string* value) {
  // Only the first '=' splits: "--a=b=c" gives "--a" and "b=c". "--a=" gives an empty value but
  // still answers true, which differs from no value at all.
  const size_t eq = arg.find('=');
  if (eq == std::string::npos) {
    *name = arg;
    value->clear();
    return false;
  }
  *name = arg.substr(0, eq);
  *value = arg.substr(eq + 1);
  return true;
}

// "300" gives 300 for both axes and "300,150" gives one each. "300," fails on the empty part and
// "1,2,3" on the second comma. The array is written only after both parts have passed.
bool ParseDpi(const std::string& s, int32_t dpi[2]) {
  const size_t comma = s.find(',');
  int64_t x = 0;
  int64_t y = 0;
  if (comma == std::string::npos) {
    if (!ParseNumber(s, 0, 65535, &x)) return false;
    y = x;
  } else if (!ParseNumber(s.substr(0, comma), 0, 65535, &x) ||
             !ParseNumber(s.substr(comma + 1), 0, 65535, &y)) {
    return false;
  }
  dpi[0] = static_cast<int32_t>(x);
  dpi[1] = static_cast<int32_t>(y);
  return true;
}

// Operands are collected in order and may stand between options. Callers must compare the result
// with kParsed: help that was printed also ends parsing, with kExitOk.
int ParseOptions(const std::vector<std::string>& args, const char* command,
                 const OptionSet& options, void (*usage)(std::FILE*),
                 const OptionHandler& handle,
                 std::vector<std::string>* operands) {
  const auto listed = [](const std::vector<std::string>& names,
                         const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  const std::string prefix = std::string(command) + ": ";
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" counts as an operand because it names standard input or output. After "--"
    // everything is an operand.
    if (options_done || a.size() < 2 || a[0] != '-') {
      operands->push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return kExitOk;
    }
    std::string name;
    std::string value;
    const bool has_value = SplitOption(a, &name, &value);
    int status = kParsed;
    if (listed(options.with_value, name)) {
      if (!has_value) {
        if (i + 1 >= args.size()) {
          return BadUsage(prefix + name + " needs a value");
        }
        // The next argument is taken even if it starts with a dash, so "--dpi -5" hands "-5" to
        // the handler, which can then name the bad value.
        value = args[++i];
      }
      status = handle(name, value);
    } else if (!has_value && listed(options.flags, a)) {
      status = handle(a, std::string());
    } else {
      // A listed flag written with a value, such as "--flag=yes", ends here too.
      return BadUsage(prefix + "unknown option '" + a + "'");
    }
    if (status != kParsed) return status;
  }
  return kParsed;
}

int FormatValue(const char* command, const std::string& value,
                int16_t* format) {
  if (VariantByName(value, format)) return kParsed;
  return BadUsage(std::string(command) + ": unknown format '" + value +
                  "' (choose win3, os2v1, os2v2 or array)");
}

int ImageValue(const char* command, const std::string& value, int32_t* image) {
  int64_t n = 0;
  if (!ParseNumber(value, 0, 65535, &n)) {
    return BadUsage(std::string(command) +
                    ": --image needs a number from 0 to 65535, not '" + value +
                    "'");
  }
  *image = static_cast<int32_t>(n);
  return kParsed;
}

int DpiValue(const char* command, const std::string& value, int32_t dpi[2]) {
  if (ParseDpi(value, dpi)) return kParsed;
  return BadUsage(std::string(command) +
                  ": --dpi needs X or X,Y, each from 0 to 65535 dots per "
                  "inch, not '" +
                  value + "'");
}

// ---------------------------------------------------------------------------
// Library helpers

int32_t GetI16(int32_t h, uint32_t code, int16_t value, int16_t* out) {
  *out = 0;
  // The output is zeroed beforehand, so it is defined even if a failing call writes nothing.
  return IFFControl(h, code, value, 0, out);
}

// A file without a resolution is no failure: IFF_ERR_UNSUPPORTED becomes IFF_OK with stored set to
// false. Other errors pass through, also with stored false.
int32_t GetResolution(int32_t h, int32_t dpi[2], bool* stored) {
  const int32_t err = IFFControl(h, IFFC_RESOLUTION, 3, 0, dpi);
  *stored = err == IFF_OK;
  return err == IFF_ERR_UNSUPPORTED ? IFF_OK : err;
}

int32_t OpenForReading(const std::string& path, IFFInfo* info,
                       int* saved_errno) {
  *info = IFFInfo{};
  info->type = kNoType;
  // Cleared first, so that a nonzero value afterwards does not stem from an earlier call.
  errno = 0;
  const int32_t h = IFFOpen(path.c_str(), IFF_MODE_READ, info);
  *saved_errno = errno;
  return h;
}

bool OpenImage(const std::string& path, int32_t image, Handle* h, IFFInfo* info,
               int16_t* format, int16_t* count) {
  int saved_errno = 0;
  // The handle object takes the result even when it is negative; the error code is then read back
  // from it with the sign turned.
  h->reset(OpenForReading(path, info, &saved_errno));
  if (h->get() < 0) {
    FailOpen(path, -h->get(), saved_errno);
    return false;
  }
  int32_t err = GetI16(h->get(), IFFC_IMAGECOUNT, 0, count);
  if (err == IFF_OK) err = GetI16(h->get(), IFFC_BMPFORMAT, 0, format);
  if (err != IFF_OK) {
    FailCode(path, err);
    return false;
  }
  if (image >= *count) {
    Fail(path, "there is no image " + std::to_string(image) +
                   " (the file holds " + std::to_string(*count) +
                   (*count == 1 ? " image, numbered from 0)"
                                : " images, numbered from 0)"));
    return false;
  }
  // Image 0 is taken to be the current one after opening, so only later images are selected. The
  // type is reset first so that the previous image's type does not linger.
  if (image > 0) {
    info->type = kNoType;
    err = IFFControl(h->get(), IFFC_SELECTIMAGE, 0, image, nullptr);
    if (err != IFF_OK) {
      FailCode(path + ", image " + std::to_string(image), err);
      return false;
    }
  }
  return true;
}

// The handle stays in the index layout afterwards, which also governs the lines read from it
// later.
int32_t GetIndexPalette(int32_t h, uint8_t table[768]) {
  std::memset(table, 0, 768);
  int32_t err = IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  if (err == IFF_OK) err = IFFControl(h, IFFC_PALETTE, 0, 0, table);
  return err;
}

// ---------------------------------------------------------------------------
// Files

PendingFile::~PendingFile() { Drop(); }

// Only picks a name and creates nothing. The name extends the final one, as in
// "out.bmp.0123456789abcdef.tmp", so both lie in the same directory and the rename stays within
// it. A pending file from an earlier Begin is removed first.
bool PendingFile::Begin(const std::string& final_name) {
  Drop();
  final_ = final_name;
  std::random_device rd;
  std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp",
                  static_cast<unsigned long long>(gen()));
    std::string name = final_name + suffix;
    std::error_code ec;
    // exists also answers false when the check itself fails, so the error code must be clear
    // before the name counts as free.
    if (!fs::exists(fs::path(name), ec) && !ec) {
      temp_ = name;
      return true;
    }
  }
  Fail(final_name, "cannot find a free temporary name next to it");
  return false;
}

bool PendingFile::Commit() {
  std::error_code ec;
  // On failure temp_ stays set, so the destructor still removes the temporary file.
  fs::rename(fs::path(temp_), fs::path(final_), ec);
  if (ec) {
    Fail(final_, "cannot put the finished file in place: " + ec.message());
    return false;
  }
  temp_.clear();
  return true;
}

// Errors of the removal are ignored and the name is forgotten either way, which makes a second
// call harmless.
void PendingFile::Drop() {
  if (temp_.empty()) return;
  std::error_code ec;
  fs::remove(fs::path(temp_), ec);
  temp_.clear();
}

bool SameFile(const std::string& in, const std::string& out) {
  std::error_code ec;
  // Comparing the files rather than the names also catches links and different spellings of one
  // path. An output that does not exist yet, or an error in the comparison, counts as different.
  if (fs::exists(fs::path(out), ec) &&
      fs::equivalent(fs::path(in), fs::path(out), ec)) {
    Fail(out, "is the same file as the input");
    return true;
  }
  return false;
}

// The number goes before the extension: "a.b/pic.png" with 2 gives "a.b/pic-2.png". A dot in a
// directory name or at the start of the file name does not count, so "a.b/pic" gives "a.b/pic-2".
std::string NumberedName(const std::string& name, int n) {
  const size_t slash = name.find_last_of("/\\");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot <= base) dot = name.size();
  return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

// "PIC.PNM" gives "pnm". In "v1.2/pic" the last dot is at 2, before the base name at 5, so the
// result is empty. Only ASCII letters are lowered, whatever the locale.
std::string Extension(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot <= base) return std::string();
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// ---------------------------------------------------------------------------
// Progress

Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)),
      total_(total),
      tty_(BMPLINE_ISATTY(2) != 0),
      start_ms_(NowMs()) {}

Progress::~Progress() { Done(); }

void Progress::Update(uint64_t done) {
  if (!tty_) return;
  // Reading the clock for every line would cost more than most lines.
  if ((++calls_ & 15u) != 0 && done != total_) return;
  const int64_t now = NowMs();
  // Nothing is drawn in the first second, and redraws are at least 100 ms apart, so short jobs
  // show no indicator.
  if (now - start_ms_ < 1000 || (drawn_ && now - last_ms_ < 100)) return;
  last_ms_ = now;
  drawn_ = true;
  // 50 of 200 gives 25. A total of zero counts as complete, which avoids the division, and the cap
  // holds if done exceeds the total.
  const unsigned percent =
      total_ == 0
          ? 100u
          : static_cast<unsigned>(std::min<uint64_t>(100, done * 100 / total_));
  std::fprintf(stderr, "\r%s %3u%% (%llu of %llu lines)", label_.c_str(),
               percent, static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total_));
  std::fflush(stderr);
}

// Without a drawn indicator this does nothing, so repeated calls are fine. The 40 columns beyond
// the label cover 18 fixed characters and 22 digits for the two counts.
void Progress::Done() {
  if (!drawn_) return;
  drawn_ = false;
  // Wipes the indicator so that the next message starts on a clean line.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size() + 40), "");
  std::fflush(stderr);
}

// ---------------------------------------------------------------------------
// Reading lines

LineBlocks::LineBlocks(const LineSource& src, bool reverse)
    : src_(src), reverse_(reverse) {
  const size_t height = src.height;
  if (reverse) {
    // A seek in run-length data decodes from the start of the image, so
    // compressed images take large blocks (often the whole image in one
    // pass); uncompressed ones take smaller blocks, since their seek is
    // cheap.
    const size_t budget =
        src.compressed ? (size_t{64} << 20) : (size_t{4} << 20);
    // An uncompressed line of 3000 bytes gives 4194304 / 3000 = 1398 lines a block. A line longer
    // than the budget gives 0, which the next statement raises to 1; the maximum is applied last
    // so that a height of 0 also ends at 1.
    block_ = src.line_size == 0 ? height : budget / src.line_size;
    block_ = std::max<size_t>(1, std::min(block_, height));
    // When reversed, next_ is the end of the part still unread, not the next line to read.
    next_ = height;
  } else {
    block_ = 1;
    next_ = 0;
  }
  // At least one byte, so that the buffer is not empty even for lines of size zero.
  buf_.assign(std::max<size_t>(block_ * src.line_size, 1), 0);
}

bool LineBlocks::Next() {
  if (failed_) return false;
  const size_t height = src_.height;
  if (reverse_) {
    if (next_ == 0) return false;
    first_ = next_ > block_ ? next_ - block_ : 0;
    count_ = next_ - first_;
  } else {
    if (next_ >= height) return false;
    first_ = next_;
    count_ = std::min(block_, height - next_);
  }
  int32_t err = IFF_OK;
  // Forward reading continues where the last read ended; only a backward
  // block needs a seek.
  if (reverse_) err = IFFSeek(src_.handle, static_cast<int32_t>(first_));
  // Clears the previous block, so bytes the read leaves unwritten are zero and not old pixels.
  std::fill(buf_.begin(),
            buf_.begin() + static_cast<std::ptrdiff_t>(count_ * src_.line_size),
            uint8_t{0});
  if (err == IFF_OK) {
    err = IFFGetLine(src_.handle, static_cast<uint32_t>(count_), buf_.data());
  }
  if (err != IFF_OK) {
    FailCode(src_.what + (count_ == 1
                              ? ", line " + std::to_string(first_)
                              : ", lines " + std::to_string(first_) + " to " +
                                    std::to_string(first_ + count_ - 1)),
             err);
    // Makes the failure final: further calls stop at once without a second message.
    failed_ = true;
    return false;
  }
  if (reverse_) {
    next_ = first_;
  } else {
    next_ = first_ + count_;
  }
  return true;
}

// ---------------------------------------------------------------------------
// JSON

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    // With a signed char, bytes from 0x80 up would be negative and pass for control characters
    // below. Unsigned, they are copied unchanged, so UTF-8 text survives.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tool
