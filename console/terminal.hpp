// The console of a run: the terminal's mode, the stop signals, and the way
// out on a second signal.
#pragma once

namespace genet {

// Prepares the process's console for a search and restores it on every way
// out. Created once by each program before the search.
//  - File descriptors 0, 1 and 2 are made valid (a closed one is opened on
//    /dev/null), so that no report file can be taken for the console.
//  - When standard input is a terminal: no echo and no line buffering for
//    the run, and what was typed before the run first held the terminal is
//    discarded (type-ahead is not a command); the user's mode (taken when the run first holds the
//    foreground) comes back at normal end, exit(), error exit, on signals,
//    and around Ctrl-Z (set again after fg).
//  - SIGINT, SIGTERM, SIGHUP: the first one asks the search to stop
//    (stop_requested()); a second SIGINT or SIGTERM restores the terminal,
//    flushes what was written (emergency flush hook) and ends the process at
//    once. A hang-up only ever asks for a stop.
//  - SIGPIPE and SIGXFSZ are caught and do nothing: the failed write reports
//    the console or the file concerned.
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
  // Sets the run's mode again where the run holds the terminal and the mode
  // is not the run's (after Ctrl-Z, bg, fg; or a run started in the
  // background that now holds the foreground). For the slow path of the
  // key poll: two system calls.
  static void keep_run_mode();

  // Set by the first stop signal, or by request_stop() (the console failed);
  // cleared by clear_stop().
  static bool stop_requested();
  static void clear_stop();
  static void request_stop();

  // Called (async-signal-safe code only) before the process ends on a second
  // signal: writes out buffered output.
  static void set_emergency_flush(void (*flush)());
};

}  // namespace genet
