// Finding the shared corpus and the files its manifest lists.
#include "support/corpus.h"

#include <fstream>

#include "support/peers.h"

namespace corpus {

namespace {

// Locates the corpus by its manifest, trying the environment's folder before the one beside the
// project, and lists manifest paths by prefix; an environment folder without a manifest falls
// through to the second.
std::optional<fs::path> Find() {
  std::vector<fs::path> candidates;
  const std::string env = peers::Env("BMPLINE_CORPUS_DIR");
  if (!env.empty()) candidates.emplace_back(env);
  candidates.push_back(peers::SourceDir() / ".." / "shared" / "corpus");
  for (const fs::path& c : candidates) {
    // With an error code, an unreadable candidate is skipped instead of throwing.
    std::error_code ec;
    if (fs::is_regular_file(c / "MANIFEST.tsv", ec)) return fs::absolute(c);
  }
  return std::nullopt;
}

}  // namespace

const std::optional<fs::path>& Dir() {
  // The search runs once; later environment changes have no effect.
  static const std::optional<fs::path> dir = Find();
  return dir;
}

std::vector<std::string> Paths(const std::string& prefix) {
  std::vector<std::string> out;
  if (!Dir()) return out;
  std::ifstream in(*Dir() / "MANIFEST.tsv");
  std::string line;
  std::getline(in, line);  // the column names; the path comes first
  while (std::getline(in, line)) {
    const std::string path = line.substr(0, line.find('\t'));
    if (!path.empty() && path.rfind(prefix, 0) == 0) out.push_back(path);
  }
  return out;
}

}  // namespace corpus
