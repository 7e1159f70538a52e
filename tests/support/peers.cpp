// Finding, running and reading the peer tools.
#include "support/peers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#if defined(_WIN32)
#include <io.h>
// The Windows C runtime has these two calls under names with an underscore.
#define popen _popen
#define pclose _pclose
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace peers {

// An unset variable and an empty one look the same to the caller.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The match is exact: CI=1 or CI=TRUE does not count.
bool UnderCi() { return Env("CI") == "true"; }

fs::path SourceDir() {
  const std::string s = Env("BMPLINE_SOURCE_DIR");
  if (!s.empty()) return fs::path(s);
  // Three steps up from tests/support/peers.cpp is the source root. This depends on the path the
  // compiler was given, so the environment variable goes first.
  return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

// ---------------------------------------------------------------------------
// Running programs

std::string Quote(const std::string& s) {
  // Inside single quotes the shell takes every character as it is, except the quote itself. That
  // one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

namespace {

int ExitStatus(int st) {
#if defined(_WIN32)
  return st;
#else
  // pclose answers a wait status, not the exit code, so it has to be unpacked. A shell that did
  // not exit normally gives -1, which callers can tell from 0 and 1.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
#endif
}

long ProcessId() {
#if defined(_WIN32)
  return 0;
#else
  return static_cast<long>(getpid());
#endif
}

// Where one command's standard error goes, unique within the process.
fs::path ErrFile() {
  // The counter separates the commands of one process; on POSIX the process id separates test
  // processes that run side by side.
  static int counter = 0;
  return fs::temp_directory_path() /
         ("bmpline-peer-err-" + std::to_string(ProcessId()) + "-" +
          std::to_string(counter++));
}

}  // namespace

// Runs a shell command and gathers its standard output, the last non-empty line of its standard
// error and its exit status. The pipe carries standard output alone, so standard error takes a
// detour through a file. When popen fails, the result comes back as constructed.
CommandResult Run(const std::string& command) {
  CommandResult r;
  const fs::path err = ErrFile();
  // The parentheses make the redirection cover the whole command. A "2>&1" inside them acts first
  // and sends the errors to r.out instead, which Version relies on for netpbm.
  const std::string full = "(" + command + ") 2>" + Quote(err.string());
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return r;
  char buf[65536];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The loop above has read to the end of the pipe, so the command is not stuck on a full one.
  // pclose waits for the shell to end, so the error file is complete when it is read next.
  r.status = ExitStatus(pclose(p));
  std::ifstream in(err);
  for (std::string line; std::getline(in, line);) {
    // Each non-empty line replaces the one before, so the last stays. In a Python traceback that
    // is the line with the exception.
    if (!line.empty()) r.err = line;
  }
  // Windows refuses to delete a file that is still open, so the stream is closed first.
  in.close();
  std::error_code ec;
  fs::remove(err, ec);
  return r;
}

TempDir::TempDir() {
  const fs::path base = fs::temp_directory_path();
#if defined(_WIN32)
  for (int i = 0; i < 1000 && path_.empty(); ++i) {
    const fs::path c = base / ("bmpline-interop-" + std::to_string(i));
    std::error_code ec;
    // create_directory answers false for a folder that already exists, so a leftover or a
    // neighbour's folder is passed over and the next number is tried.
    if (fs::create_directory(c, ec)) path_ = c;
  }
#else
  std::string pattern = (base / "bmpline-interop-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the real
  // name afterwards. On failure path_ stays empty.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
#endif
}

TempDir::~TempDir() {
  // An empty path_ means the constructor made no folder, so there is nothing to remove.
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code form reports a failed removal without a filesystem exception, which must not
  // leave a destructor.
  fs::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool WriteBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state that write does not clear, so this one check
  // covers both.
  return static_cast<bool>(out);
}

// ---------------------------------------------------------------------------
// Pixels

bool operator==(const RgbImage& a, const RgbImage& b) {
  return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// Answers an empty string when the images match, otherwise one line for a test message. Sizes are
// compared before pixels because the pixel loop indexes both buffers by the expected length.
std::string Difference(const RgbImage& expected, const RgbImage& got) {
  std::ostringstream s;
  if (expected.width != got.width || expected.height != got.height) {
    s << got.width << "x" << got.height << " instead of " << expected.width
      << "x" << expected.height;
    return s.str();
  }
  if (got.rgb.size() != expected.rgb.size()) {
    s << got.rgb.size() << " bytes of pixels instead of "
      << expected.rgb.size();
    return s.str();
  }
  size_t differing = 0;
  size_t first = 0;
  const size_t pixels = expected.rgb.size() / 3;
  for (size_t p = 0; p < pixels; ++p) {
    bool same = true;
    for (size_t c = 0; c < 3; ++c)
      same = same && expected.rgb[p * 3 + c] == got.rgb[p * 3 + c];
    // differing goes up just for pixels that differ, and its old value 0 marks the first of them.
    if (!same && differing++ == 0) first = p;
  }
  if (differing == 0) return "";
  const auto rgb = [](const std::vector<uint8_t>& v, size_t p) {
    return std::to_string(v[p * 3]) + "," + std::to_string(v[p * 3 + 1]) + "," +
           std::to_string(v[p * 3 + 2]);
  };
  // The index turns back into a position by the width: pixel 9 of an image 4 wide is x 1, row 2.
  s << differing << " of " << pixels << " pixels differ; first at x "
    << first % expected.width << ", row " << first / expected.width
    << " from the top: " << rgb(got.rgb, first) << " instead of "
    << rgb(expected.rgb, first);
  return s.str();
}

// Writes the text header, then the raster in binary, top row first. img.rgb must hold width *
// height * 3 bytes, as nothing here checks it.
std::vector<uint8_t> EncodePnm(const RgbImage& img, PnmKind kind) {
  const char* magic = kind == PnmKind::kBitmap ? "P4"
                      : kind == PnmKind::kGrey ? "P5"
                                               : "P6";
  std::string head = std::string(magic) + "\n" + std::to_string(img.width) +
                     " " + std::to_string(img.height) + "\n";
  // The bitmap format has no maximum value in its header.
  if (kind != PnmKind::kBitmap) head += "255\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  const size_t w = img.width;
  for (size_t y = 0; y < img.height; ++y) {
    if (kind == PnmKind::kBitmap) {
      // Each bitmap row starts on a new byte: a width of 10 takes 2 bytes, and the last 6 bits
      // stay 0.
      std::vector<uint8_t> row((w + 7) / 8, 0);
      // The red sample alone decides between black and white. Bits fill from the top, so x = 9
      // sets 0x40 in byte 1.
      for (size_t x = 0; x < w; ++x) {
        // In a bitmap 1 is black.
        if (img.rgb[(y * w + x) * 3] < 128)
          row[x / 8] = static_cast<uint8_t>(row[x / 8] | 0x80u >> (x % 8));
      }
      out.insert(out.end(), row.begin(), row.end());
    } else {
      for (size_t x = 0; x < w; ++x) {
        const size_t at = (y * w + x) * 3;
        if (kind == PnmKind::kGrey) {
          // Red stands for the whole pixel, so the image is expected to be grey already.
          out.push_back(img.rgb[at]);
        } else {
          out.insert(out.end(), img.rgb.begin() + static_cast<long>(at),
                     img.rgb.begin() + static_cast<long>(at + 3));
        }
      }
    }
  }
  return out;
}

// Reads P1 to P6, text and binary, and widens each of them to 8-bit red, green, blue, so every
// kind can be compared as an RgbImage. Bad headers, short rasters and samples above the maximum
// give nullopt; bytes after the raster are not looked at.
std::optional<RgbImage> ParsePnm(const std::string& data) {
  size_t pos = 0;
  // Steps over white space and # comments. A comment ends before its newline, which the next round
  // takes as white space.
  const auto skipSpace = [&] {
    while (pos < data.size()) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(data[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
  };
  const auto number = [&](uint32_t* v) {
    skipSpace();
    if (pos >= data.size() ||
        !std::isdigit(static_cast<unsigned char>(data[pos])))
      return false;
    uint64_t n = 0;
    while (pos < data.size() &&
           std::isdigit(static_cast<unsigned char>(data[pos]))) {
      n = n * 10 + static_cast<uint64_t>(data[pos++] - '0');
      // Testing after each digit keeps n small however long the run of digits is, so it cannot
      // wrap around.
      if (n > 0xFFFFFFu) return false;
    }
    *v = static_cast<uint32_t>(n);
    return true;
  };
  if (data.size() < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6')
    return std::nullopt;
  const int type = data[1] - '0';
  pos = 2;
  RgbImage img;
  // Bitmaps state no maximum, so they keep this 1, and put(0) and put(1) come out as 0 and 255.
  uint32_t maxval = 1;
  if (!number(&img.width) || !number(&img.height)) return std::nullopt;
  const bool bitmap = type == 1 || type == 4;
  // 65535 is the most a two-byte sample can hold.
  if (!bitmap && (!number(&maxval) || maxval == 0 || maxval > 65535))
    return std::nullopt;
  const bool plain = type <= 3;
  const uint32_t channels = type == 3 || type == 6 ? 3 : 1;
  // Exactly one byte: skipSpace would also eat raster bytes that happen to look like a space or a
  // #.
  if (!plain) ++pos;  // the single whitespace byte before the raster
  const size_t w = img.width;
  const size_t h = img.height;
  img.rgb.reserve(w * h * 3);
  const auto put = [&](uint32_t v) {
    // Adding half of maxval rounds to the nearest value: 1 of 3 gives (255 + 1) / 3 = 85. The
    // largest product, 65535 * 255, still fits 32 bits.
    const uint8_t b = static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
    for (uint32_t c = 0; c < 3; ++c) img.rgb.push_back(b);
  };
  const auto sample = [&](uint32_t* v) {
    if (plain) return number(v);
    // Binary samples take one byte up to a maximum of 255 and two bytes, high byte first, above
    // that.
    if (maxval < 256) {
      if (pos >= data.size()) return false;
      *v = static_cast<uint8_t>(data[pos++]);
      return true;
    }
    if (pos + 1 >= data.size()) return false;
    *v = static_cast<uint32_t>(static_cast<uint8_t>(data[pos])) << 8 |
         static_cast<uint8_t>(data[pos + 1]);
    pos += 2;
    return true;
  };
  for (size_t y = 0; y < h; ++y) {
    if (type == 4) {
      const size_t rowBytes = (w + 7) / 8;
      // Checking the whole row here lets the pixel loop index data without a test of its own.
      if (pos + rowBytes > data.size()) return std::nullopt;
      for (size_t x = 0; x < w; ++x) {
        // The leftmost pixel is the top bit: x = 9 reads byte 1 shifted right by 6. A set bit is
        // black, hence put(0).
        const bool black =
            (static_cast<uint8_t>(data[pos + x / 8]) >> (7 - x % 8) & 1) != 0;
        put(black ? 0 : 1);
      }
      pos += rowBytes;
      continue;
    }
    for (size_t x = 0; x < w; ++x) {
      if (type == 1) {
        // Digits of a text bitmap may stand side by side, as in 0110, so they are taken one
        // character at a time; number() would read that as one value.
        skipSpace();
        if (pos >= data.size()) return std::nullopt;
        put(data[pos++] == '1' ? 0 : 1);
        continue;
      }
      if (channels == 1) {
        uint32_t v = 0;
        // A sample above maxval would scale past 255 and wrap in the cast to a byte.
        if (!sample(&v) || v > maxval) return std::nullopt;
        put(v);
        continue;
      }
      for (uint32_t c = 0; c < 3; ++c) {
        uint32_t v = 0;
        if (!sample(&v) || v > maxval) return std::nullopt;
        img.rgb.push_back(
            static_cast<uint8_t>((v * 255 + maxval / 2) / maxval));
      }
    }
  }
  return img;
}

// ---------------------------------------------------------------------------
// The peers

namespace {

// Each peer's name and the Debian package that brings it.
struct PeerFacts {
  Peer peer;
  const char* name;
  const char* package;
};

// Name and Package both read this table. A Peer without a row here shows as "?" in messages.
constexpr PeerFacts kPeerFacts[] = {
    {Peer::kPillow, "Pillow", "python3-pil"},
    {Peer::kMagick, "ImageMagick", "imagemagick"},
    {Peer::kNetpbm, "netpbm", "netpbm"},
    {Peer::kStb, "stb", "libstb-dev"},
};

const PeerFacts* FactsOf(Peer p) {
  for (const PeerFacts& f : kPeerFacts)
    if (f.peer == p) return &f;
  return nullptr;
}

}  // namespace

const char* Name(Peer p) {
  const PeerFacts* f = FactsOf(p);
  return f != nullptr ? f->name : "?";
}

const char* Package(Peer p) {
  const PeerFacts* f = FactsOf(p);
  return f != nullptr ? f->package : "?";
}

std::string MissingMessage(Peer p) {
  return std::string("skipped: install ") + Package(p);
}

const std::string& PythonPath() {
  // A fixed path rather than a PATH search: the Debian package installs Pillow for the system's
  // interpreter, and another python3 may not see it.
  static const std::string path = "/usr/bin/python3";
  return path;
}

namespace {

// The real ImageMagick tool of that name, accepted only when its version
// banner names ImageMagick.
std::string FindMagickTool(const std::string& tool) {
  const std::string c = "/usr/bin/" + tool;
  // Another program can carry the same name, so exit status 0 is not enough. A missing tool makes
  // the shell exit non-zero and ends up empty as well.
  const CommandResult r = Run(Quote(c) + " -version");
  return r.status == 0 && r.out.find("ImageMagick") != std::string::npos ? c
                                                                         : "";
}

std::string FindNetpbmTool(const std::string& tool) {
  const std::string c = "/usr/bin/" + tool;
  std::error_code ec;
  if (!fs::is_regular_file(c, ec)) return "";
  return Run(Quote(c) + " -version").status == 0 ? c : "";
}

bool PillowImports() {
  // One check covers both cases: a missing interpreter and a missing module each exit non-zero.
  return Run(Quote(PythonPath()) + " -c 'import PIL'").status == 0;
}

}  // namespace

const std::string& MagickConvert() {
  // The probe starts a process, so its answer is kept for the life of the program. A tool
  // installed during the run is not noticed.
  static const std::string tool = FindMagickTool("convert");
  return tool;
}

const std::string& MagickIdentify() {
  static const std::string tool = FindMagickTool("identify");
  return tool;
}

const std::string& NetpbmTool(const char* tool) {
  // The first call probes both tools, whichever was asked for. A name other than these two gets
  // the empty string, the same as a missing tool.
  static const std::string bmptopnm = FindNetpbmTool("bmptopnm");
  static const std::string ppmtobmp = FindNetpbmTool("ppmtobmp");
  static const std::string none;
  const std::string t = tool;
  return t == "bmptopnm" ? bmptopnm : t == "ppmtobmp" ? ppmtobmp : none;
}

const std::string& StbHelper() {
  static const std::string helper = [] {
#if defined(BMPLINE_STB_PEER)
    std::error_code ec;
    // The build sets the path, but the helper may not have been built, so the file has to exist as
    // well.
    return fs::is_regular_file(BMPLINE_STB_PEER, ec)
               ? std::string(BMPLINE_STB_PEER)
               : std::string();
#else
    return std::string();
#endif
  }();
  return helper;
}

bool Present(Peer p) {
  switch (p) {
    case Peer::kPillow: {
      // Kept here because PillowImports starts Python on each call; the other cases go through
      // functions that keep their own answer.
      static const bool present = PillowImports();
      return present;
    }
    case Peer::kMagick:
      // MagickFrame takes the size from identify and the pixels from convert, so one without the
      // other is no use.
      return !MagickConvert().empty() && !MagickIdentify().empty();
    case Peer::kNetpbm:
      return !NetpbmTool("bmptopnm").empty() && !NetpbmTool("ppmtobmp").empty();
    case Peer::kStb:
      return !StbHelper().empty();
  }
  return false;
}

std::string Version(Peer p) {
  // Past this point the tool paths are known to be non-empty; an empty one would have the shell
  // run an empty command name.
  if (!Present(p)) return "not installed";
  switch (p) {
    case Peer::kPillow:
      return "Pillow " +
             Run(Quote(PythonPath()) +
                 " -c 'import PIL; print(PIL.__version__, end=\"\")'")
                 .out;
    case Peer::kMagick: {
      // "Version: ImageMagick 6.9.11-60 Q16 x86_64 ..." ->
      // "ImageMagick 6.9.11-60"
      const std::string banner = Run(Quote(MagickConvert()) + " -version").out;
      std::istringstream in(banner);
      std::string word, name, number;
      in >> word >> name >> number;
      return name + " " + number;
    }
    case Peer::kNetpbm: {
      // bmptopnm -version tells its version on standard error.
      const CommandResult r =
          Run(Quote(NetpbmTool("bmptopnm")) + " -version 2>&1");
      const std::string key = "Netpbm Version: Netpbm ";
      const size_t at = r.out.find(key);
      if (at == std::string::npos) return "netpbm";
      const size_t end = r.out.find('\n', at);
      // Without a newline, end is npos; the length is then far too large and substr stops at the
      // end of the text.
      return "netpbm " + r.out.substr(at + key.size(), end - at - key.size());
    }
    case Peer::kStb:
      return Run(Quote(StbHelper()) + " version").out;
  }
  return "";
}

namespace {

// A decoding helper prints "width height", a newline, then the pixels as
// red, green, blue. Takes them into `r`; false (with the helper's last
// complaint as the reason) when it failed or printed no such first line.
bool TakeHelperImage(const CommandResult& c, PeerRead* r) {
  // The first newline ends the header. Later ones can be pixel bytes of value 10, so the rest is
  // taken as it is. The size is not checked against the pixel count here; ReadWithPeer does that.
  const size_t nl = c.out.find('\n');
  if (c.status != 0 || nl == std::string::npos) {
    r->why = c.err;
    return false;
  }
  std::istringstream head(c.out.substr(0, nl));
  head >> r->image.width >> r->image.height;
  r->image.rgb.assign(c.out.begin() + static_cast<long>(nl + 1), c.out.end());
  return true;
}

// The first frame of a file through ImageMagick, as 8-bit samples of
// `format` ("rgb", "rgba"). ImageMagick warns (and exits 1) about harmless
// things, so a frame counts as decoded when it arrives whole; false, with
// its complaint, when it gives no size or no pixels.
bool MagickFrame(const fs::path& file, const char* format, uint32_t* width,
                 uint32_t* height, std::string* pixels, std::string* why) {
  // The suffix goes inside the quotes so that the shell does not treat the brackets as a pattern.
  // Without it, the frames of a file with several would follow one another in the output.
  const std::string frame = Quote(file.string() + "[0]");
  const CommandResult id =
      Run(Quote(MagickIdentify()) + " -format '%w %h' " + frame);
  std::istringstream head(id.out);
  // The exit status is left out on purpose of this test: a readable size is what counts, so
  // warnings do not reject the file.
  if (!(head >> *width >> *height)) {
    *why = id.err;
    return false;
  }
  // The format prefix with "-" writes bare samples to standard output, with no header. A 2x3 frame
  // as rgba is 24 bytes.
  const CommandResult px =
      Run(Quote(MagickConvert()) + " " + frame + " -depth 8 " + format + ":-");
  *pixels = px.out;
  if (pixels->empty()) *why = px.err;
  return !pixels->empty();
}

// Runs one peer on one file. A refusal by the peer goes into why, while a broken test setup goes
// into helperFault, so the two can be told apart. The decoded flag is left to ReadWithPeer.
PeerRead Decode(Peer peer, const fs::path& file) {
  PeerRead r;
  const std::string f = Quote(file.string());
  switch (peer) {
    case Peer::kPillow: {
      const fs::path script = SourceDir() / "tests" / "peers" / "decode_pil.py";
      std::error_code ec;
      if (!fs::is_regular_file(script, ec)) {
        r.helperFault = "helper " + script.string() + " not found";
        return r;
      }
      const CommandResult c =
          Run(Quote(PythonPath()) + " " + Quote(script.string()) + " " + f);
      // Status 1 is taken as the helper refusing the file. Anything else but 0 means that the
      // helper itself broke.
      if (c.status != 0 && c.status != 1)
        r.helperFault = "Pillow helper exited with status " +
                        std::to_string(c.status) + ": " + c.err;
      if (!TakeHelperImage(c, &r)) return r;
      break;
    }
    case Peer::kMagick: {
      std::string pixels;
      // The size may be filled in even when the pixels fail; the byte count in ReadWithPeer then
      // keeps the image from passing as decoded.
      if (MagickFrame(file, "rgb", &r.image.width, &r.image.height, &pixels,
                      &r.why))
        r.image.rgb.assign(pixels.begin(), pixels.end());
      break;
    }
    case Peer::kNetpbm: {
      const CommandResult c = Run(Quote(NetpbmTool("bmptopnm")) + " " + f);
      if (c.status != 0) {
        r.why = c.err;
        return r;
      }
      const std::optional<RgbImage> img = ParsePnm(c.out);
      if (!img) {
        // The tool reported success, so output that does not parse is not blamed on the file.
        r.helperFault = "bmptopnm printed no image that parses";
        return r;
      }
      r.image = *img;
      break;
    }
    case Peer::kStb: {
      const CommandResult c = Run(Quote(StbHelper()) + " decode " + f);
      if (c.status != 0 && c.status != 1)
        r.helperFault =
            "stb helper exited with status " + std::to_string(c.status);
      if (!TakeHelperImage(c, &r)) return r;
      break;
    }
  }
  return r;
}

}  // namespace

PeerRead ReadWithPeer(Peer peer, const fs::path& file) {
  PeerRead r = Decode(peer, file);
  // An image counts when nothing complained and the byte count fits the size exactly. Where size_t
  // has 64 bits, widening first keeps a product such as 70000 * 70000 from wrapping.
  r.decoded = r.why.empty() && r.helperFault.empty() && r.image.width > 0 &&
              r.image.height > 0 &&
              r.image.rgb.size() == size_t{r.image.width} * r.image.height * 3;
  // A peer can fail without a word. This gives why a text even beside a helperFault, for example
  // "no complete image (10 bytes for 2x2)".
  if (!r.decoded && r.why.empty())
    r.why = "no complete image (" + std::to_string(r.image.rgb.size()) +
            " bytes for " + std::to_string(r.image.width) + "x" +
            std::to_string(r.image.height) + ")";
  // Messages name the file without the temporary folder it lies in.
  const std::string full = file.string();
  const std::string shortName = file.filename().string();
  for (size_t at; (at = r.why.find(full)) != std::string::npos;)
    r.why.replace(at, full.size(), shortName);
  return r;
}

// ---------------------------------------------------------------------------
// Peers that read alpha

namespace {

// Everything but Pillow and ImageMagick maps to stb, so callers must deal with gdk-pixbuf and SDL2
// before they come here.
Peer AsPeer(AlphaPeer p) {
  switch (p) {
    case AlphaPeer::kPillow:
      return Peer::kPillow;
    case AlphaPeer::kMagick:
      return Peer::kMagick;
    default:
      return Peer::kStb;
  }
}

std::string HelperAt(const char* path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) ? std::string(path) : std::string();
}

}  // namespace

const std::string& SdlHelper() {
#if defined(BMPLINE_SDL_PEER)
  // Looked up once, on first use. A helper that was configured but not built gives an empty path,
  // the same as one that was not configured.
  static const std::string path = HelperAt(BMPLINE_SDL_PEER);
#else
  static const std::string path;
#endif
  return path;
}

const std::string& GdkHelper() {
#if defined(BMPLINE_GDK_PEER)
  static const std::string path = HelperAt(BMPLINE_GDK_PEER);
#else
  static const std::string path;
#endif
  return path;
}

// gdk-pixbuf and SDL2 have no Peer of their own and are named here; the others share the text in
// kPeerFacts. Package, Present and Version split the same way.
const char* Name(AlphaPeer p) {
  switch (p) {
    case AlphaPeer::kGdkPixbuf:
      return "gdk-pixbuf";
    case AlphaPeer::kSdl2:
      return "SDL2";
    default:
      return Name(AsPeer(p));
  }
}

const char* Package(AlphaPeer p) {
  switch (p) {
    case AlphaPeer::kGdkPixbuf:
      return "libgdk-pixbuf-2.0-dev";
    case AlphaPeer::kSdl2:
      return "libsdl2-dev";
    default:
      return Package(AsPeer(p));
  }
}

bool Present(AlphaPeer p) {
  switch (p) {
    case AlphaPeer::kGdkPixbuf:
      return !GdkHelper().empty();
    case AlphaPeer::kSdl2:
      return !SdlHelper().empty();
    default:
      return Present(AsPeer(p));
  }
}

std::string Version(AlphaPeer p) {
  if (!Present(p)) return "not installed";
  switch (p) {
    case AlphaPeer::kGdkPixbuf:
      return Run(Quote(GdkHelper()) + " version").out;
    case AlphaPeer::kSdl2:
      return Run(Quote(SdlHelper()) + " version").out;
    default:
      return Version(AsPeer(p));
  }
}

std::string MissingMessage(AlphaPeer p) {
  return std::string("skipped: install ") + Package(p);
}

PeerReadRgba ReadRgbaWithPeer(AlphaPeer peer, const fs::path& file) {
  PeerReadRgba r;
  const std::string f = Quote(file.string());
  // Every helper prints "width height" and the pixels; ImageMagick is asked
  // for the size first.
  CommandResult c;
  // Stays empty for ImageMagick, whose case fills r directly, and so switches off the shared
  // parsing below.
  std::string helper;
  switch (peer) {
    case AlphaPeer::kPillow: {
      const fs::path script = SourceDir() / "tests" / "peers" / "decode_pil.py";
      c = Run(Quote(PythonPath()) + " " + Quote(script.string()) + " --rgba " +
              f);
      helper = "Pillow";
      break;
    }
    case AlphaPeer::kMagick: {
      std::string pixels;
      if (MagickFrame(file, "rgba", &r.image.width, &r.image.height, &pixels,
                      &r.why))
        r.image.rgba.assign(pixels.begin(), pixels.end());
      break;
    }
    case AlphaPeer::kGdkPixbuf:
      c = Run(Quote(GdkHelper()) + " decode-rgba " + f);
      helper = "gdk-pixbuf";
      break;
    case AlphaPeer::kSdl2:
      c = Run(Quote(SdlHelper()) + " decode-rgba " + f);
      helper = "SDL2";
      break;
    case AlphaPeer::kStb:
      c = Run(Quote(StbHelper()) + " decode-rgba " + f);
      helper = "stb";
      break;
  }
  if (!helper.empty()) {
    // The same rule as in Decode: 1 is a refusal, other non-zero values are a fault of the helper.
    if (c.status != 0 && c.status != 1)
      r.helperFault = helper + " helper exited with status " +
                      std::to_string(c.status) + ": " + c.err;
    const size_t nl = c.out.find('\n');
    // A fault with a status above 1 comes through here too, so why and helperFault can both be
    // set.
    if (c.status != 0 || nl == std::string::npos) {
      r.why = c.err;
    } else {
      std::istringstream head(c.out.substr(0, nl));
      head >> r.image.width >> r.image.height;
      r.image.rgba.assign(c.out.begin() + static_cast<long>(nl + 1),
                          c.out.end());
    }
  }
  // As in ReadWithPeer, but with 4 bytes a pixel: 2x3 needs exactly 24.
  r.decoded = r.why.empty() && r.helperFault.empty() && r.image.width > 0 &&
              r.image.height > 0 &&
              r.image.rgba.size() == size_t{r.image.width} * r.image.height * 4;
  // Unlike ReadWithPeer, why is left empty when a helperFault already explains the failure.
  if (!r.decoded && r.why.empty() && r.helperFault.empty())
    r.why = "no complete image";
  const std::string full = file.string();
  const std::string shortName = file.filename().string();
  for (size_t at; (at = r.why.find(full)) != std::string::npos;)
    r.why.replace(at, full.size(), shortName);
  return r;
}

}  // namespace peers
