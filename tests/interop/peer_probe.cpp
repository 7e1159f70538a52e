// peer_probe: asks every installed peer once what it reads of the kinds of
// file the library writes, writes the verdicts for the peer tests of this
// run, and prints how each peer will check each kind.
//
//   peer_probe OUT.tsv
//
// Exits 0 when the verdicts are written (a peer's refusal is a verdict, not
// a failure), 2 when they cannot be.
#include <iostream>
#include <string>

#include "support/interop.h"
#include "support/peers.h"
#include "support/probes.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: peer_probe OUT.tsv\n";
    return 2;
  }
  const std::vector<probes::Verdict> verdicts = probes::RunProbes();
  if (!probes::SaveVerdicts(verdicts, argv[1])) {
    std::cerr << "peer_probe: cannot write " << argv[1] << "\n";
    return 2;
  }
  for (peers::Peer p : peers::kAllPeers)
    std::cout << peers::Name(p) << ": " << peers::Version(p) << "\n";
  // The verdicts just written are the ones every later look-up answers.
  setenv("BMPLINE_PEER_PROBES", argv[1], 1);
  for (const interop::LibKind& k : interop::LibraryKinds()) {
    std::cout << interop::Label(k) << ":";
    for (peers::Peer p : peers::kAllPeers) {
      const probes::Plan plan = probes::PlanFor(p, k);
      std::cout << "\n  " << peers::Name(p) << ": ";
      if (!plan.covered) {
        std::cout << "not covered: " << plan.reason;
        continue;
      }
      if (plan.route != probes::Route::kDirect)
        std::cout << "refuses as written (" << probes::RefusalCause(p, k)
                  << "), " << probes::RouteLabel(plan.route) << ": ";
      const probes::Verdict* v = probes::Find(p, k.name, plan.route);
      std::cout << interop::OutcomeText(v->outcome)
                << (v->detail.empty() ? "" : " (" + v->detail + ")");
    }
    std::cout << "\n";
  }
  std::cout << "peer_probe: " << verdicts.size() << " verdicts written to "
            << argv[1] << "\n";
  return 0;
}
