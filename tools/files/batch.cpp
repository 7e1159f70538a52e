// Many inputs in one command; see batch.h.
#include "files/batch.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include "files/messages.h"
#include "files/paths.h"
#include "files/progress.h"

namespace tool {

namespace fs = std::filesystem;

namespace {

// The file name without its folder and extension.
std::string Stem(const std::string& path) {
  // Both separators count on every platform. A path that ends in one gives an empty name, which
  // PlanBatch refuses.
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // Only the last extension goes, and a leading dot is kept: "x.tar.bmp" gives "x.tar", and ".bmp"
  // stays ".bmp".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Windows folds case in file names: A.bmp and a.bmp are one output there.
std::string Key(std::string name) {
#if defined(_WIN32)
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
#endif
  return name;
}

}  // namespace

// A count of 0 sets no limit. With 8 jobs and 2 classic handles each, 4 / 2 allows 2 files; a file
// needing 5 gives 4 / 5 = 0, which is raised to 1.
int FilesAtOnce(int jobs, int classic, int extended) {
  int most = jobs;
  if (classic > 0) most = std::min(most, kClassicHandlesAtOnce / classic);
  if (extended > 0) most = std::min(most, kExtendedHandlesAtOnce / extended);
  return std::max(1, most);
}

bool PlanBatch(const std::vector<std::string>& inputs, const std::string& dir,
               const std::string& ext, std::vector<std::string>* outputs) {
  outputs->clear();
  std::map<std::string, size_t> taken;  // output name -> input
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& in = inputs[i];
    if (in == "-") {
      Fail("-", "standard input cannot be one of several inputs");
      return false;
    }
    const std::string stem = Stem(in);
    if (stem.empty() || stem == "." || stem == "..") {
      Fail(in, "has no file name to give its output");
      return false;
    }
    const std::string out = dir + "/" + stem + "." + ext;
    // emplace leaves an existing entry alone, so on a clash seen.first still leads to the earlier
    // input. a/x.bmp and b/x.bmp clash this way.
    const auto seen = taken.emplace(Key(stem), i);
    if (!seen.second) {
      Fail(out, "would be written from both " + inputs[seen.first->second] +
                    " and " + in + "; nothing was written");
      return false;
    }
    outputs->push_back(out);
  }
  std::error_code ec;
  if (!fs::exists(PathOf(dir), ec)) {
    // Makes one level only: the parent of dir must exist.
    fs::create_directory(PathOf(dir), ec);
    if (ec) {
      Fail(dir, "cannot make the output directory: " + ec.message());
      return false;
    }
  } else if (!fs::is_directory(PathOf(dir), ec)) {
    Fail(dir, "is not a directory");
    return false;
  }
  // An output that is an input (the same name, or another name for the
  // same file) would destroy it before its turn.
  for (const std::string& out : *outputs) {
    // Every output is compared with every input, not just its own, because another file's turn may
    // come later.
    for (const std::string& in : inputs) {
      if (fs::exists(PathOf(out), ec) &&
          fs::equivalent(PathOf(in), PathOf(out), ec)) {
        Fail(out, "is the input " + in + "; nothing was written");
        return false;
      }
    }
  }
  return true;
}

int RunBatch(size_t count, int at_once,
             const std::function<bool(size_t)>& one) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    // The atomic increment gives each index to exactly one thread. After a failure the loop goes
    // on with the next index.
    for (size_t i = next++; i < count; i = next++) {
      if (!one(i)) failed = true;
    }
  };
  // With a count of 0 this is 0, and work() returns at once with success.
  const size_t threads =
      std::min(count, static_cast<size_t>(std::max(1, at_once)));
  if (threads <= 1) {
    work();
  } else {
    QuietProgress();
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) pool.emplace_back(work);
    // The threads use next and failed by reference, so all must end before this function returns.
    for (std::thread& t : pool) t.join();
  }
  return failed ? kExitFailed : kExitOk;
}

}  // namespace tool
