// mixopt_rastrigin500: the Rastrigin function over 500 whole numbers in
// [-50, 50], mixed edition, revision G1_1. The adapters hold the problem; the
// entry program takes the box from the task exchange file when TASK_IN = 2.
#include "console/exchange.hpp"
#include "console/program.hpp"
#include "problems/rastrigin/rastrigin.hpp"
#include "problems/rastrigin/settings.hpp"

// RASTRIG_500_NEW
int main() {
  return genet::run_entry<genet::MixedSettings>(
      "mixopt_rastrigin500", genet::rastrigin::settings(0.97f), genet::rastrigin::init_block_500,
      genet::rastrigin::problem_500(), {.NVAR = 500, .NCON = 1000, .NCON2 = 1000},
      [](genet::ProblemBlock& block, genet::MixedSettings& s, const genet::EntryArguments& args) {
        if (s.TASK_IN == 2) genet::read_task_file(genet::kTaskFile, args.NVAR, block.LOWER, block.UPPER);
        s.task_read_by_entry = true;
      });
}
