/*
 * Runs one search against a console sink and the keyboard, returning 0 when it ends normally. On
 * an IoError or TaskFileError, every sink is flushed quietly, the message goes to stderr after the
 * program name, and 1 is returned.
 */
#include "engine/program.hpp"

#include <cstdio>
#include <string>

#include "engine/exchange.hpp"
#include "support/terminal.hpp"

namespace genet {

int run_program(const char* program_name, const std::function<void(Session&)>& search) {
  ConsoleSession console_session;
  ConsoleSession::set_emergency_flush(&Sink::flush_all_quietly);
  ConsoleKeys keys;
  Sink console("standard output", 100);
  console.attach(1);
  Session session{console, keys};
  std::string message;
  try {
    search(session);
    console.flush();
    return 0;
  } catch (const IoError& e) {
    message = e.what();
  } catch (const TaskFileError& e) {
    message = e.what();
  }
  Sink::flush_all_quietly();
  std::fprintf(stderr, "%s: %s\n", program_name, message.c_str());
  return 1;
}

}  // namespace genet
