// What users see: a 32-bit file with alpha and a 16-bit 5-6-5 file, written
// by the library, rendered by headless Chromium over a known background and
// compared with the expected composite. Chromium is found at /usr/bin/chromium
// (or BMPLINE_CHROMIUM); the screenshot is decoded by Pillow. Without either
// the test skips, and under CI=true it fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/masked_kinds.h"
#include "support/mem_io.h"
#include "support/peer_gtest.h"
#include "support/peers.h"

namespace {

namespace fs = std::filesystem;
using testmasks::MaskedKind;

constexpr int32_t kWidth = 13;
constexpr int32_t kHeight = 3;
constexpr int32_t kScale = 4;  // each pixel a 4 x 4 block on the page
constexpr int32_t kGap = 4;    // rows of background between the pictures
constexpr uint8_t kBackground[3] = {0x33, 0x66, 0xCC};

std::string Chromium() {
  const std::string chosen = peers::Env("BMPLINE_CHROMIUM");
  const std::string path = chosen.empty() ? "/usr/bin/chromium" : chosen;
  std::error_code ec;
  return fs::is_regular_file(path, ec) ? path : std::string();
}

const MaskedKind& KindNamed(const std::string& name) {
  for (const MaskedKind& k : testmasks::Kinds())
    if (name == k.name) return k;
  return testmasks::Kinds()[0];
}

bool WriteKindFile(const MaskedKind& k, const fs::path& path) {
  testio::MemSink sink;
  if (testmasks::WriteKind(sink, k, kWidth, kHeight) != IFF_OK) return false;
  return peers::WriteBytes(path, sink.file.data);
}

TEST(Browser, ChromiumShowsAlphaAnd565AsWritten) {
  const std::string chromium = Chromium();
  if (chromium.empty()) SKIP_OR_FAIL_UNDER_CI("skipped: install chromium");
  if (!peers::Present(peers::AlphaPeer::kPillow))
    SKIP_OR_FAIL_UNDER_CI(peers::MissingMessage(peers::AlphaPeer::kPillow));

  peers::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const char* kinds[] = {"argb8888", "rgb565"};
  for (const char* name : kinds)
    ASSERT_TRUE(WriteKindFile(KindNamed(name),
                              dir.path() / (std::string(name) + ".bmp")));

  // The pictures one under the other, each pixel a block, nothing smoothed.
  const int32_t w = kWidth * kScale;
  const int32_t h = kHeight * kScale;
  std::ofstream page(dir.path() / "page.html");
  page << "<!DOCTYPE html><html><head><style>"
          "html,body{margin:0;padding:0;overflow:hidden;background:#3366cc}"
          "img{position:absolute;left:0;image-rendering:pixelated;width:"
       << w << "px;height:" << h
       << "px}</style></head><body>"
          "<img src=\"argb8888.bmp\" style=\"top:0\">"
          "<img src=\"rgb565.bmp\" style=\"top:"
       << h + kGap << "px\"></body></html>\n";
  page.close();

  const fs::path shot = dir.path() / "shot.png";
  const int32_t pageW = w + 8;
  const int32_t pageH = 2 * h + kGap + 8;
  // The sandbox cannot start as root; a fresh profile keeps every run alike.
  std::string cmd = peers::Quote(chromium) + " --headless";
  if (geteuid() == 0) cmd += " --no-sandbox";
  cmd +=
      " --force-color-profile=srgb --disable-gpu --no-first-run"
      " --disable-background-networking --disable-component-update"
      " --disable-sync --hide-scrollbars --force-device-scale-factor=1"
      " --user-data-dir=" +
      peers::Quote((dir.path() / "profile").string()) +
      " --window-size=" + std::to_string(pageW) + "," + std::to_string(pageH) +
      " --screenshot=" + peers::Quote(shot.string()) + " " +
      peers::Quote("file://" + (dir.path() / "page.html").string());
  const peers::CommandResult run = peers::Run(cmd);
  ASSERT_EQ(run.status, 0) << run.err;

  const peers::PeerReadRgba got =
      peers::ReadRgbaWithPeer(peers::AlphaPeer::kPillow, shot);
  ASSERT_TRUE(got.decoded) << got.why << got.helperFault;
  ASSERT_GE(got.image.width, static_cast<uint32_t>(w));
  ASSERT_GE(got.image.height, static_cast<uint32_t>(2 * h + kGap));
  auto at = [&](int32_t x, int32_t y) {
    return &got.image.rgba[(static_cast<size_t>(y) * got.image.width +
                            static_cast<size_t>(x)) *
                           4];
  };

  // A pixel over the background: c * a + b * (255 - a), over 255.
  int checked = 0;
  for (int i = 0; i < 2; ++i) {
    const MaskedKind& k = KindNamed(kinds[i]);
    const std::vector<uint8_t> shown =
        testmasks::ShownTopDown(k, kWidth, kHeight);
    const int32_t top = i * (h + kGap);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const uint8_t* s =
            &shown[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) *
                   4];
        // The middle of the block, away from any edge.
        const uint8_t* p = at(x * kScale + kScale / 2, top + y * kScale + 1);
        for (int c = 0; c < 3; ++c) {
          const int want =
              (s[c] * s[3] + kBackground[c] * (255 - s[3]) + 127) / 255;
          EXPECT_NEAR(p[c], want, 2)
              << kinds[i] << " pixel (" << x << ", " << y << ") channel " << c;
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 2 * kWidth * kHeight * 3);
  // The background itself, right of the pictures.
  const uint8_t* bg = at(w + 2, 1);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(bg[c], kBackground[c]) << c;
}

}  // namespace
