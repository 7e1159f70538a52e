// Printing a run: the header, one line per case, the targets and the
// chart's table.
#ifndef BENCH_REPORT_H
#define BENCH_REPORT_H

#include <string>
#include <vector>

#include "cases.h"

namespace bench {

// The lines that open a run: sizes, units, folder, peers, processor, and
// the heading of the case lines.
void PrintHeader();

// In each of these, res[i] is what cases[i] measured.

// One line per case. A library write whose output differs from its input
// file says so in its note.
void PrintCases(const std::vector<Case>& cases, const std::vector<Result>& res);
// Every target of the table in the file at tablePath (see targets.tsv),
// with the figure this run measured and whether it is met.
void PrintTargets(const std::vector<Case>& cases,
                  const std::vector<Result>& res, const std::string& tablePath);
// MB/s of the library, each peer and the floor per operation, for
// scripts/bench_chart.sh.
void PrintChart(const std::vector<Case>& cases, const std::vector<Result>& res);

}  // namespace bench

#endif  // BENCH_REPORT_H
