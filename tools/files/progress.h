// A progress indicator on standard error for long work.
#ifndef TOOLS_FILES_PROGRESS_H
#define TOOLS_FILES_PROGRESS_H

#include <cstdint>
#include <string>

namespace tool {

// A one-line indicator on standard error for work that lasts more than a
// second, drawn only when standard error is a terminal.
class Progress {
 public:
  Progress(std::string label, uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Update(uint64_t done);
  void Done();

 private:
  std::string label_;
  uint64_t total_;
  bool tty_;
  bool drawn_ = false;
  int64_t start_ms_;
  int64_t last_ms_ = 0;
  unsigned calls_ = 0;
};

// From now on no indicator is drawn: several files are done at once, and
// their lines would run into each other.
void QuietProgress();

}  // namespace tool

#endif  // TOOLS_FILES_PROGRESS_H
