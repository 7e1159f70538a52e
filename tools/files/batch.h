// Many inputs in one command: each into a file of its own in an output
// directory, one after the other or several at once.
#ifndef TOOLS_FILES_BATCH_H
#define TOOLS_FILES_BATCH_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tool {

// The library's handles that may be open at once in one process: the four
// classic ones that --strict reads take, or the 1024 of the extended mode,
// which every other read and every created file take.
constexpr int kClassicHandlesAtOnce = 4;
constexpr int kExtendedHandlesAtOnce = 1024;

// The most files that run at once when each holds `classic` classic and
// `extended` extended handles, and `jobs` were asked for (at least one).
int FilesAtOnce(int jobs, int classic, int extended);

// Names the output of every input: DIR/NAME.EXT, NAME being the input's
// file name without its extension. Refuses, before anything is written and
// after a message: an input named "-", two inputs that give the same
// output, and an output that would land on an input. Makes DIR when it is
// missing. Answers false after a message.
bool PlanBatch(const std::vector<std::string>& inputs, const std::string& dir,
               const std::string& ext, std::vector<std::string>* outputs);

// Runs one(i) for every i below `count`, at most `at_once` at a time, each
// on its own: a failure is reported by one() and the others go on. Answers
// the exit status: 0 when every one() answered true, else 1.
int RunBatch(size_t count, int at_once, const std::function<bool(size_t)>& one);

}  // namespace tool

#endif  // TOOLS_FILES_BATCH_H
