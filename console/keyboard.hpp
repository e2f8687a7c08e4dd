// Keys from the process's standard input, for the console programs.
#pragma once

#include <cstddef>
#include <string>

#include "core/keys.hpp"

namespace genet {

// Keys from standard input: a terminal in no-echo, no-line-buffering mode, or
// any other input whose bytes are the keystrokes. End of input means no more
// keys. Sees a waiting key within about 20 ms; a stop request from a signal
// (SIGINT, SIGTERM, SIGHUP) is returned as kStopRequest.
class ConsoleKeys final : public KeySource {
 public:
  ConsoleKeys();
  bool read_line(std::string& line) override;
  // On standard error, when standard input is a terminal: standard output
  // keeps its bytes.
  void announce_pause() override;

 private:
  int refill() override;
  bool fill_buffer();  // non-blocking read of waiting bytes

  unsigned char buf_[256];
  std::size_t head_ = 0, tail_ = 0;
  bool eof_ = false;
  long long next_check_ns_ = 0;  // coarse clock time of the next read attempt
};

}  // namespace genet
