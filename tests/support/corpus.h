// Where the shared BMP corpus is, and which of its files the manifest
// lists. The corpus is found through BMPLINE_CORPUS_DIR, else next to the
// project at <source>/../shared/corpus; a clone without it finds none.
#ifndef TESTS_SUPPORT_CORPUS_H
#define TESTS_SUPPORT_CORPUS_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corpus {

namespace fs = std::filesystem;

// The corpus folder (the one holding MANIFEST.tsv), or nothing.
const std::optional<fs::path>& Dir();

// The manifest's paths (relative to the corpus) that start with `prefix`,
// in the manifest's order; empty when the corpus is missing.
std::vector<std::string> Paths(const std::string& prefix);

}  // namespace corpus

#endif  // TESTS_SUPPORT_CORPUS_H
