// The choice between PNM and PNG, by name and by signature, and what the
// readers share.
#include "formats/raster.h"

#include <cerrno>
#include <cstring>

#include "formats/png.h"
#include "formats/pnm.h"

namespace tool {

// Turns a word, a file name or a file's first bytes into a choice between the PNG and PNM code. A
// name goes through its extension to the same word lookup that takes a bare word, ignoring ASCII
// case, and what is not recognised becomes kUnknown. For reading, the signature decides and the
// requested kind can only refuse it; for writing, the kind alone picks the writer.
FileKind KindByName(const std::string& word) {
  std::string w = word;
  for (char& c : w) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (w == "png") return FileKind::kPng;
  if (w == "pnm") return FileKind::kPnm;
  if (w == "pbm") return FileKind::kPbm;
  if (w == "pgm") return FileKind::kPgm;
  if (w == "ppm") return FileKind::kPpm;
  if (w == "pam") return FileKind::kPam;
  return FileKind::kUnknown;
}

// A dot before the last slash belongs to a folder, so "a.png/b" gives kUnknown.
FileKind KindFromName(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return FileKind::kUnknown;
  }
  return KindByName(name.substr(dot + 1));
}

bool KeepsAlpha(FileKind kind) {
  return kind == FileKind::kPng || kind == FileKind::kPam;
}

bool IsPnmKind(FileKind kind) {
  return kind != FileKind::kUnknown && kind != FileKind::kPng;
}

std::unique_ptr<RasterWriter> MakeWriter(FileKind kind) {
  if (IsPnmKind(kind)) return MakePnmWriter(kind);
  if (kind == FileKind::kPng) return MakePngWriter();
  return nullptr;
}

// Needs a nonzero max. The factor m / 255 brings bg to the sample's scale: 1 for 255, 257 for
// 65535. With v 200, a 128, max 255 and bg 100, mixed is 25600 + 12700 = 38300, which comes out as
// 150.
uint8_t RasterReader::Composite(uint32_t v, uint32_t a, uint32_t max,
                                uint8_t bg) {
  const uint64_t m = max;
  const uint64_t mixed = uint64_t{v} * a + uint64_t{bg} * (m / 255) * (m - a);
  // mixed / (max * max) of full scale, to a byte, rounded.
  return static_cast<uint8_t>((mixed * 255 + m * m / 2) / (m * m));
}

std::unique_ptr<RasterReader> MakeReader(std::FILE* f, FileKind kind,
                                         std::string* error) {
  uint8_t sig[8] = {};
  const size_t n = std::fread(sig, 1, sizeof sig, f);
  // The reader's Open expects the start of the file, so the signature bytes must be given back.
  if (std::fseek(f, 0, SEEK_SET) != 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  static const uint8_t kPngSig[8] = {0x89, 'P',  'N',  'G',
                                     '\r', '\n', 0x1A, '\n'};
  const bool png = n == 8 && std::memcmp(sig, kPngSig, 8) == 0;
  const bool pnm = n >= 2 && sig[0] == 'P' && sig[1] >= '1' && sig[1] <= '7';
  if (kind != FileKind::kUnknown && kind != FileKind::kPnm) {
    // The kind asked for must be the kind there is.
    static const char* const kMagic[] = {"", "", "", "14", "25", "36", "7"};
    // Indexed by the enum's value, so the table must keep the order of FileKind: kPgm is 4 and
    // gives "25", accepting P2 or P5.
    const char* magic = kMagic[static_cast<int>(kind)];
    // Testing pnm first also keeps a zero byte from strchr, which would match it to the string's
    // terminator.
    const bool fits =
        kind == FileKind::kPng ? png : pnm && std::strchr(magic, sig[1]);
    if (!fits) {
      *error = std::string("is not a") +
               (kind == FileKind::kPng   ? " PNG"
                : kind == FileKind::kPam ? " PAM"
                : kind == FileKind::kPbm ? " PBM"
                : kind == FileKind::kPgm ? " PGM"
                                         : " PPM") +
               " file, which --format asks for" +
               (png   ? " (it is a PNG file)"
                : pnm ? " (it is a PNM file of another kind)"
                      : "");
      return nullptr;
    }
  } else if (kind == FileKind::kPnm && !pnm) {
    *error = "is not a PNM file, which --format asks for";
    return nullptr;
  }
  if (png) {
    std::unique_ptr<RasterReader> r = MakePngReader();
    if (!r) {
      *error =
          "is a PNG file, and this bmpline was built without PNG support "
          "(libpng was not found when it was built); convert it to PNM "
          "first";
    }
    return r;
  }
  if (pnm) return MakePnmReader();
  // Only kUnknown gets this far, as a requested kind that does not match has already returned.
  if (n >= 2 && sig[0] == 'B' && (sig[1] == 'M' || sig[1] == 'A')) {
    *error = "is a BMP file already; use 'bmpline convert' for BMP to BMP";
    return nullptr;
  }
  *error = "is neither a PNG nor a PNM file";
  return nullptr;
}

}  // namespace tool
