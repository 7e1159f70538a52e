// The peer tools that the interoperability tests and the matrix report use
// as oracles: finding them, running them, and turning what they print into
// pixels.
//
// Peers are found at fixed places: the real ImageMagick at /usr/bin/convert
// and /usr/bin/identify (accepted only when its version banner names
// ImageMagick), Pillow through /usr/bin/python3, netpbm's bmptopnm and
// ppmtobmp in /usr/bin, and a small helper program built with the
// header-only stb_image and stb_image_write when /usr/include/stb has them.
// A missing peer makes its checks skip with "skipped: install <package>";
// under CI=true the same checks fail instead.
#ifndef TESTS_SUPPORT_PEERS_H
#define TESTS_SUPPORT_PEERS_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace peers {

namespace fs = std::filesystem;

std::string Env(const char* name);
bool UnderCi();

// The project's source folder: BMPLINE_SOURCE_DIR as CTest passes it, else
// the folder this file was compiled from, two levels up.
fs::path SourceDir();

// ---------------------------------------------------------------------------
// Running programs

std::string Quote(const std::string& s);

struct CommandResult {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;  // everything it printed on standard output
  std::string err;  // the last line it printed on standard error
};

// Runs a shell command, standard output and the last line of standard
// error captured.
CommandResult Run(const std::string& command);

// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  bool ok() const { return !path_.empty(); }

 private:
  fs::path path_;
};

std::vector<uint8_t> ReadBytes(const fs::path& p);
bool WriteBytes(const fs::path& p, const std::vector<uint8_t>& bytes);

// ---------------------------------------------------------------------------
// Pixels

// Red, green, blue bytes, top row first, no padding.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
};

bool operator==(const RgbImage& a, const RgbImage& b);

// "" when the two are equal; otherwise what differs first, in words.
std::string Difference(const RgbImage& expected, const RgbImage& got);

// Netpbm's own files: P4 (black is 1), P5 and P6 at maxval 255. Parse also
// takes the plain forms P1 to P3 and other maxvals (scaled to 255).
enum class PnmKind { kBitmap, kGrey, kColour };
std::vector<uint8_t> EncodePnm(const RgbImage& img, PnmKind kind);
std::optional<RgbImage> ParsePnm(const std::string& data);

// ---------------------------------------------------------------------------
// The peers

enum class Peer { kPillow, kMagick, kNetpbm, kStb };
constexpr Peer kAllPeers[] = {Peer::kPillow, Peer::kMagick, Peer::kNetpbm,
                              Peer::kStb};

const char* Name(Peer p);     // "Pillow", "ImageMagick", "netpbm", "stb"
const char* Package(Peer p);  // the Debian package that brings it
bool Present(Peer p);
std::string Version(Peer p);         // one line, for the report
std::string MissingMessage(Peer p);  // "skipped: install <package>"

const std::string& PythonPath();                  // /usr/bin/python3
const std::string& MagickConvert();               // "" when absent
const std::string& MagickIdentify();              // "" when absent
const std::string& NetpbmTool(const char* tool);  // "" when absent
const std::string& StbHelper();                   // "" when it was not built

// What a peer made of a file.
struct PeerRead {
  bool decoded = false;
  std::string why;          // not decoded: the peer's own message
  std::string helperFault;  // the harness failed (not the decoding)
  RgbImage image;
};

// Decodes a file with a peer: Pillow (PIL.Image.open, converted to RGB),
// ImageMagick (convert FILE[0] -depth 8 rgb:-), netpbm (bmptopnm) or
// stb_image (stbi_load with three components).
PeerRead ReadWithPeer(Peer peer, const fs::path& file);

// ---------------------------------------------------------------------------
// Peers that read alpha

// The readers that the checks of 16- and 32-bit files with masks ask: the
// three above that deliver alpha, and two more built as small helper
// programs when their development files are there (SDL2's SDL_LoadBMP and
// gdk-pixbuf's gdk_pixbuf_new_from_file).
enum class AlphaPeer { kPillow, kMagick, kGdkPixbuf, kSdl2, kStb };
constexpr AlphaPeer kAllAlphaPeers[] = {AlphaPeer::kPillow, AlphaPeer::kMagick,
                                        AlphaPeer::kGdkPixbuf, AlphaPeer::kSdl2,
                                        AlphaPeer::kStb};

const char* Name(AlphaPeer p);  // "Pillow", "ImageMagick", "gdk-pixbuf", ...
const char* Package(AlphaPeer p);
bool Present(AlphaPeer p);
std::string Version(AlphaPeer p);
std::string MissingMessage(AlphaPeer p);

const std::string& SdlHelper();  // "" when it was not built
const std::string& GdkHelper();  // "" when it was not built

// Red, green, blue, alpha bytes, top row first, no padding.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

struct PeerReadRgba {
  bool decoded = false;
  std::string why;          // not decoded: the peer's own message
  std::string helperFault;  // the harness failed (not the decoding)
  RgbaImage image;
};

// Decodes a file with a peer into red, green, blue, alpha (255 where the
// peer gives no alpha): Pillow (converted to RGBA), ImageMagick (rgba:-),
// gdk-pixbuf, SDL2 (converted to RGBA32) or stb_image (four components).
PeerReadRgba ReadRgbaWithPeer(AlphaPeer peer, const fs::path& file);

}  // namespace peers

#endif  // TESTS_SUPPORT_PEERS_H
