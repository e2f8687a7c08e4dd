// Keystrokes that steer a running search.
//
// The search polls for a key before every coordinate of every child (about a
// billion times in the longest run), so poll() is an inline countdown that
// costs a decrement and a branch when nothing is waiting; the real work
// happens in refill(), which a source reaches every so often.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace genet {

class KeySource {
 public:
  static constexpr int kNoKey = -1;        // nothing waiting
  static constexpr int kStopRequest = -2;  // a signal asked the search to stop

  virtual ~KeySource() = default;

  // One keystroke (a byte 0..255), kNoKey or kStopRequest. Consumes at most
  // one keystroke; further ones stay for the next polls.
  int poll() {
    if (--countdown_ > 0) return kNoKey;
    return refill();
  }

  // Stands for n polls when all of them are sure to find nothing (the slow
  // path is not due within them): returns true and counts them. Otherwise
  // returns false and changes nothing; the caller then polls one by one.
  bool skip(long n) {
    if (countdown_ <= n) return false;
    countdown_ -= n;
    return true;
  }

  // The polls from now on that are sure to find nothing: skip() takes up to
  // this many at once.
  long quiet_polls() const { return countdown_ - 1; }

  // Reads one line of input for a pause (waits for Enter), without its line
  // end. Returns false at end of input. Bytes already read ahead by poll()
  // come first.
  virtual bool read_line(std::string& line) = 0;

  // Tells the person at the keyboard that the search waits for Enter. Says
  // nothing by default (keys from a script or a pipe).
  virtual void announce_pause() {}

 protected:
  // Slow path of poll(): returns the next key (or kNoKey / kStopRequest) and
  // sets countdown_ >= 1 to the number of polls until it must run again.
  virtual int refill() = 0;

  long countdown_ = 1;
};

// Keys scripted for tests: key k arrives at the poll with the given 1-based
// number; lines answer the pauses in order (none left: end of input).
class ScriptedKeys final : public KeySource {
 public:
  ScriptedKeys(std::vector<std::pair<long, int>> keys, std::vector<std::string> lines = {});
  bool read_line(std::string& line) override;
  long polls() const { return polls_done_ + (next_poll_ - countdown_); }
  int lines_read() const { return lines_read_; }

 private:
  int refill() override;

  std::vector<std::pair<long, int>> keys_;  // (poll number, key), ascending
  std::vector<std::string> lines_;
  std::size_t next_key_ = 0;
  int lines_read_ = 0;
  long polls_done_ = 0;  // polls before the current countdown started
  long next_poll_ = 0;   // length of the current countdown
};

}  // namespace genet
