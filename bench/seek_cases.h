// Random access on run-length data: random IFFSeek plus one IFFGetLine,
// cold (the first seek after opening) and warm (after one pass), beside one
// sequential decode of the same file in the same run.
#ifndef BENCH_SEEK_CASES_H
#define BENCH_SEEK_CASES_H

#include <string>

namespace bench {

// Prints one line per file and case; answers false when a call failed.
bool RunRleSeekCases(const std::string& rle8Path, const std::string& rle4Path,
                     int reps);

}  // namespace bench

#endif  // BENCH_SEEK_CASES_H
