// The Ackley program's settings: compiled-in values, and the six of them that
// the entry adapts to the number of variables before the search.
#pragma once

#include "core/settings.hpp"

namespace genet::ackley {

BilingualSettings settings();

// Overwrites NPOP, GATE_ITER, MUT_GATE, MUT_GATE2, EPS0 and EPS1 with the row
// of the size table whose range holds NVAR (the last matching row wins; for
// NVAR 6..9 no row matches and the values stay).
void settings_for_size(int NVAR, BilingualSettings& s);

}  // namespace genet::ackley
