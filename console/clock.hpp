// The clock of the periodic work during a search (flushing, reading keys):
// the coarse monotonic clock, a few nanoseconds through the vDSO, in ns.
#pragma once

#include <time.h>

namespace genet {

inline long long coarse_now_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace genet
