// The frame of every search program: the console prepared for a run, the
// problem block and work vectors set up, one call of the engine, and the way
// out with a clear message when a file fails.
#pragma once

#include <functional>

#include "console/engine.hpp"

namespace genet {

// Runs `search` with the process's console and keyboard, holding the working
// directory against a second run. Returns the exit status: 0 after a
// completed run (also one stopped from the keyboard or by a signal), 1 when
// another run holds the directory (before any file is touched), after a
// report or exchange file error, or when the console failed (the run then
// stopped as on a stop key and completed its report files). The cause goes
// to standard error, naming the file; what was written stays.
int run_program(const char* program_name, const std::function<void(Session&)>& search);

// The scalar arguments an entry program passes to the engine.
struct EntryArguments {
  int NVAR = 0;
  int NCON = 0;
  int NCON2 = 0;
  int MINIMIZE = 1;
  double PERC_LIMIT = 1.0;
};

// The work vectors that every entry program owns and hands to the engine.
struct WorkVectors {
  double XREL[kMaxVar] = {};
  double GCON[kMaxCon] = {};
};

// The whole of an entry program: the problem block initialised, an optional
// preparation step (it may change the block and the settings), one engine
// call, and the exit status.
template <class Settings>
int run_entry(const char* program_name, Settings settings, void (*init_block)(ProblemBlock&),
              const ProblemRoutines& problem, EntryArguments args,
              const std::function<void(ProblemBlock&, Settings&, const EntryArguments&)>& prepare = {}) {
  static ProblemBlock block;
  static WorkVectors work;
  return run_program(program_name, [&](Session& session) {
    init_block(block);
    if (prepare) prepare(block, settings, args);
    GENET_ALGOR(settings, block, problem, session, args.NVAR, args.NCON, args.NCON2, args.MINIMIZE,
                args.PERC_LIMIT, work.XREL, work.GCON);
  });
}

}  // namespace genet
