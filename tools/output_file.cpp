// Output files of the tool; see output_file.h.
#include "output_file.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "messages.h"

namespace tool {

namespace fs = std::filesystem;

PendingFile::~PendingFile() { Drop(); }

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
  fs::rename(fs::path(temp_), fs::path(final_), ec);
  if (ec) {
    Fail(final_, "cannot put the finished file in place: " + ec.message());
    return false;
  }
  temp_.clear();
  return true;
}

void PendingFile::Drop() {
  if (temp_.empty()) return;
  std::error_code ec;
  fs::remove(fs::path(temp_), ec);
  temp_.clear();
}

bool SameFile(const std::string& in, const std::string& out) {
  std::error_code ec;
  if (fs::exists(fs::path(out), ec) &&
      fs::equivalent(fs::path(in), fs::path(out), ec)) {
    Fail(out, "is the same file as the input");
    return true;
  }
  return false;
}

std::string NumberedName(const std::string& name, int n) {
  const size_t slash = name.find_last_of("/\\");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot <= base) dot = name.size();
  return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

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

}  // namespace tool
