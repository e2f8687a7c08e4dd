// The console of a run: the terminal's mode, the stop signals, and the way
// out on a second signal.
#pragma once

namespace genet {

// Prepares the process's console for a search and restores it on every way
// out. Created once by each program before the search.
//  - File descriptors 0, 1 and 2 are made valid (a closed one is opened on
//    /dev/null), so that no report file can be taken for the console.
//  - When standard input is a terminal: no echo and no line buffering for
//    the run; the original mode comes back at normal end, exit(), error exit,
//    on signals, and around Ctrl-Z (set again after fg).
//  - SIGINT, SIGTERM, SIGHUP: the first one asks the search to stop
//    (stop_requested()); a second one restores the terminal, flushes what was
//    written (emergency flush hook) and ends the process at once.
class ConsoleSession {
 public:
  ConsoleSession();
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // Whether standard input is a terminal in the run's mode.
  static bool is_terminal();
  // Terminal back to the user's mode for a line of input (a pause or a shell
  // command), and into the run's mode again afterwards. No-ops without a
  // terminal.
  static void cooked_mode();
  static void run_mode();
  // Restores the user's mode; idempotent and async-signal-safe.
  static void restore();

  // Set by the first stop signal; cleared by clear_stop().
  static bool stop_requested();
  static void clear_stop();

  // Called (async-signal-safe code only) before the process ends on a second
  // signal: writes out buffered output.
  static void set_emergency_flush(void (*flush)());
};

}  // namespace genet
