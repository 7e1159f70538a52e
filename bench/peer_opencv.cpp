// OpenCV's imgcodecs as a benchmark peer: imread with IMREAD_UNCHANGED
// (blue, green, red, or one grey byte per pixel for grey palettes) and
// imwrite (24-bit, 32-bit from four channels, or 8-bit with a grey palette;
// no run-length coding).
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/core/version.hpp>
#include <opencv2/imgcodecs.hpp>

#include "bench_peers.h"

namespace bench {

namespace {

bool Decode(const char* path) {
  cv::Mat m = cv::imread(path, cv::IMREAD_UNCHANGED);
  return !m.empty();
}

void* Prepare(const SourceImage& src, bool rle) {
  if (rle) return nullptr;
  if (src.kind == Kind::kBgra32) {
    // Four channels, blue, green, red, alpha: the stored form already.
    auto* m = new cv::Mat(src.height, src.width, CV_8UC4);
    for (int32_t y = 0; y < src.height; ++y)
      std::memcpy(m->ptr<uint8_t>(y),
                  src.pixels + static_cast<size_t>(y) * src.rowBytes,
                  src.rowBytes);
    return m;
  }
  if (src.kind == Kind::kRgb24) {
    auto* m = new cv::Mat(src.height, src.width, CV_8UC3);
    for (int32_t y = 0; y < src.height; ++y) {
      const uint8_t* s = src.pixels + static_cast<size_t>(y) * src.rowBytes;
      uint8_t* d = m->ptr<uint8_t>(y);
      for (int32_t x = 0; x < src.width; ++x) {
        d[3 * x] = s[3 * x + 2];
        d[3 * x + 1] = s[3 * x + 1];
        d[3 * x + 2] = s[3 * x];
      }
    }
    return m;
  }
  if (src.kind == Kind::kIndex8) {
    auto* m = new cv::Mat(src.height, src.width, CV_8UC1);
    for (int32_t y = 0; y < src.height; ++y)
      std::memcpy(m->ptr<uint8_t>(y),
                  src.pixels + static_cast<size_t>(y) * src.rowBytes,
                  static_cast<size_t>(src.width));
    return m;
  }
  return nullptr;
}

bool Encode(void* prepared, const char* path) {
  return cv::imwrite(path, *static_cast<cv::Mat*>(prepared));
}

void Release(void* prepared) { delete static_cast<cv::Mat*>(prepared); }

const char* Describe(Kind kind, bool rle, bool writing) {
  (void)rle;
  if (writing && kind == Kind::kBgra32) return "four channels";
  if (writing) return kind == Kind::kRgb24 ? "from BGR" : "8-bit grey";
  return kind == Kind::kRgb24 ? "to BGR" : "grey bytes";
}

const Peer kPeer = {
    "opencv", "OpenCV " CV_VERSION, Decode, Prepare, Encode, Release, Describe};

}  // namespace

const Peer* OpenCvPeer() { return &kPeer; }

}  // namespace bench
