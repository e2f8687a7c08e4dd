// Compiled-in settings of the engine, one plain struct per edition, with the
// names the system gives them. Each program fills one of these in its own
// source file.
#pragma once


namespace genet {

inline constexpr int kMaxVar = 500;   // variables of a point
inline constexpr int kMaxCon = 2000;  // constraint values of a point

// Settings that every edition has.
struct SearchSettings {
  int FL_ITER = 0;        // 1: the loop writes its iteration block to report file 20
  int FL_INTER = 0;       // 1: intermediate arrays to files 18, 19; zero-area records
  int GROUP_SIZE = 10;    // accepted individuals per progress line of the initial phase
  int FL_REAL = 1;        // 1: coordinates reported in real units; 0: relative units
  int USRC = 1;           // source of a mutation's uniform number: 1 UNIRAND, 2 QND
  int MUTMODE = 2;        // 1: every coordinate may mutate; 2: only where parent = BESTX
  int NPOP = 100;         // size of the initial population (1..1000)
  int NPOP2 = 10;         // working population size of the main loop (1..1000)
  int MAXITER = 0;        // iterations of the main loop
  int MAX_TRIES = 0;      // random candidates allowed for the initial population
  double CROSS_GATE = 0;  // a coordinate comes from BESTX when its draw is below this
  double MUT_GATE = 0;    // a coordinate may mutate when its draw is above this
  double PSTEP0 = 0;      // probability that a mutation is a step
  double PSTEP1 = 0;      // the same in the converged state
  double EPS0 = 0;        // zero-area threshold at the start of each breeding
  double EPS1 = 0;        // zero-area threshold in the converged state
  int TSIZE = 2;          // tournament size (1..1000)
  int HLEN = 5;           // slots of the deviation history (1..1000)
};

// Continuous edition: every variable in relative units [0, 1] of its box.
struct ContinuousSettings : SearchSettings {
  int FL_FILES = 1;  // 1: report files opened under their names at start-up
};

// Revisions of the mixed continuous-integer edition.
enum class Revision {
  G1_1,    // progress after every iteration, fixed mutation gate
  G1_1_2,  // periodic progress, mutation gate redrawn late in the run, final PROG_K call
};

// Mixed continuous-integer edition: coordinates in the problem's units,
// integer variables, grid mode and the task exchange file.
struct MixedSettings : SearchSettings {
  Revision revision = Revision::G1_1;
  int FL_GRID = 0;          // 1: grid mode
  int NGRID = 100;          // grid steps per variable in grid mode
  int TASK_IN = 1;          // 2: the box is read from the task exchange file at start-up
  double MUT_SCALE = 10.0;  // width factor of the random resets at start
  bool task_read_by_entry = false;  // the entry program reads the exchange file, not the engine

  // Revision G1_1_2 (and the bilingual edition) only.
  int NPRN_FILE = 1;       // period of the progress records in report file 21
  int NPRN_CON = 1;        // period of the progress records on the console
  double MUT_GATE2 = 0;    // second value of the mutation gate
  double GATE_P = 0;       // probability of MUT_GATE when the gate is redrawn
  int GATE_ITER = 0;       // the gate is redrawn after iterations above this
  int KPRN_START = -1410065408;  // start value of the progress counters (negative)
};

// Bilingual edition: the mixed edition G1_1_2 in English, one problem call
// per point, violation statistics and a fixed start point.
struct BilingualSettings : MixedSettings {
  int FL_START = 0;             // 1: the first candidate is XSTART
  double XSTART[kMaxVar] = {};  // start point in engine coordinates
};

}  // namespace genet
