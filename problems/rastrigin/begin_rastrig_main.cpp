// mixopt_rastrigin: the Rastrigin function in 500 continuous variables on
// [-50, 50], mixed edition, revision G1_1.
#include "console/program.hpp"
#include "problems/rastrigin/rastrigin.hpp"
#include "problems/rastrigin/settings.hpp"

// BEGIN_RASTRIG_
int main() {
  return genet::run_entry("mixopt_rastrigin", genet::rastrigin::settings(0.987f),
                          genet::rastrigin::init_block, genet::rastrigin::problem(),
                          {.NVAR = 500, .NCON = 1000, .NCON2 = 1000});
}
