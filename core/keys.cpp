#include "core/keys.hpp"

#include <limits>
#include <stdexcept>

namespace genet {
namespace {

// A countdown that never ends within any run: polls past the last scripted
// key cost a decrement each.
constexpr long kNeverAgain = std::numeric_limits<long>::max() / 4;

}  // namespace

ScriptedKeys::ScriptedKeys(std::vector<std::pair<long, int>> keys, std::vector<std::string> lines)
    : keys_(std::move(keys)), lines_(std::move(lines)) {
  long previous = 0;
  for (const auto& [number, key] : keys_) {
    if (number <= previous)
      throw std::invalid_argument("ScriptedKeys: poll numbers must be >= 1 and strictly ascending");
    previous = number;
  }
  // The first countdown is the base's countdown_ of 1: poll 1 reaches refill.
  next_poll_ = countdown_;
}

int ScriptedKeys::refill() {
  // This is poll number polls_done_ + next_poll_; start the next countdown
  // so that the poll of the next scripted key is the one that ends it.
  const long current = polls_done_ + next_poll_;
  polls_done_ = current;
  int key = kNoKey;
  if (next_key_ < keys_.size() && keys_[next_key_].first == current) key = keys_[next_key_++].second;
  next_poll_ = next_key_ < keys_.size() ? keys_[next_key_].first - current : kNeverAgain;
  countdown_ = next_poll_;
  return key;
}

bool ScriptedKeys::read_line(std::string& line) {
  line.clear();
  if (static_cast<std::size_t>(lines_read_) >= lines_.size()) return false;
  line = lines_[lines_read_++];
  return true;
}

}  // namespace genet
