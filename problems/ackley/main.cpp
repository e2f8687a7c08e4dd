// mixopt_ackley: the Ackley function over 30 whole numbers in [-30, 30],
// bilingual edition.
#include "console/program.hpp"
#include "problems/ackley/ackley.hpp"
#include "problems/ackley/askley.hpp"

// ASKLEY
int main() {
  return genet::run_entry<genet::BilingualSettings>(
      "mixopt_ackley", genet::ackley::settings(), genet::ackley::init_block,
      genet::ackley::problem(), {.NVAR = 30, .NCON = 60, .NCON2 = 0},
      [](genet::ProblemBlock&, genet::BilingualSettings& s, const genet::EntryArguments& args) {
        genet::ackley::settings_for_size(args.NVAR, s);
      });
}
