#include "core/row_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace genet::core {

void RowIndex::reset(int rows, int nvar) {
  nvar_ = nvar;
  const auto n = static_cast<std::size_t>(std::max(rows, 1));
  // At most half full: short probe sequences for points that are not held.
  std::size_t size = 8;
  while (size < 2 * n) size *= 2;
  mask_ = size - 1;
  table_.assign(size, Entry{0, -1, 0});
  keys_.assign(n * static_cast<std::size_t>(std::max(nvar, 0)), 0.0);
  rows_ = static_cast<std::int32_t>(n);
  free_.assign(n, 0);
  clear();
}

void RowIndex::clear() {
  for (Entry& e : table_) e.key = -1;
  // Key slots are handed out from the back: 0 first. (Within the room
  // reset() made: no allocation.)
  free_.resize(static_cast<std::size_t>(rows_));
  for (std::int32_t k = 0; k < rows_; ++k) free_[static_cast<std::size_t>(k)] = rows_ - 1 - k;
}

namespace {

std::uint64_t bits(double c) { return std::bit_cast<std::uint64_t>(c == 0.0 ? 0.0 : c); }

std::uint64_t mix(std::uint64_t a, double c) {
  a = (a ^ bits(c)) * 0x9E3779B97F4A7C15ULL;
  return a ^ (a >> 32);
}

}  // namespace

// Four independent lanes over the coordinates, so that the multiplications
// overlap instead of waiting for each other.
std::uint64_t RowIndex::hash(const double* x) const {
  std::uint64_t a0 = 0x243F6A8885A308D3ULL, a1 = 0x13198A2E03707344ULL, a2 = 0xA4093822299F31D0ULL,
                a3 = 0x082EFA98EC4E6C89ULL;
  bool nan = false;
  int v = 0;
  for (; v + 4 <= nvar_; v += 4) {
    nan |= std::isnan(x[v]) | std::isnan(x[v + 1]) | std::isnan(x[v + 2]) | std::isnan(x[v + 3]);
    a0 = mix(a0, x[v]);
    a1 = mix(a1, x[v + 1]);
    a2 = mix(a2, x[v + 2]);
    a3 = mix(a3, x[v + 3]);
  }
  for (; v < nvar_; ++v) {
    nan |= std::isnan(x[v]);
    a0 = mix(a0, x[v]);
  }
  std::uint64_t a = a0 ^ std::rotl(a1, 16) ^ std::rotl(a2, 32) ^ std::rotl(a3, 48);
  a ^= a >> 29;
  a *= 0xBF58476D1CE4E5B9ULL;
  a ^= a >> 32;
  return nan ? kNoHash : a | 1;
}

bool RowIndex::equal(std::int32_t key, const double* x) const {
  const double* k = keys_.data() + static_cast<std::size_t>(key) * static_cast<std::size_t>(nvar_);
  for (int v = 0; v < nvar_; ++v)
    if (!(k[v] == x[v])) return false;
  return true;
}

std::int64_t RowIndex::find(const double* x, std::uint64_t h) const {
  for (std::uint64_t i = h & mask_;; i = (i + 1) & mask_) {
    const Entry& e = table_[i];
    if (e.key < 0) return -1;
    if (e.hash == h && equal(e.key, x)) return static_cast<std::int64_t>(i);
  }
}

void RowIndex::add(const double* x, std::uint64_t h) {
  if (h == kNoHash) return;
  std::uint64_t i = h & mask_;
  for (;; i = (i + 1) & mask_) {
    Entry& e = table_[i];
    if (e.key < 0) break;
    if (e.hash == h && equal(e.key, x)) {
      ++e.count;
      return;
    }
  }
  const std::int32_t key = free_.back();
  free_.pop_back();
  std::memcpy(keys_.data() + static_cast<std::size_t>(key) * static_cast<std::size_t>(nvar_), x,
              static_cast<std::size_t>(nvar_) * sizeof(double));
  table_[i] = Entry{h, key, 1};
}

void RowIndex::remove(const double* x, std::uint64_t h) {
  if (h == kNoHash) return;
  const std::int64_t at = find(x, h);
  if (at < 0) return;
  auto i = static_cast<std::uint64_t>(at);
  if (--table_[i].count > 0) return;
  free_.push_back(table_[i].key);
  // Backward shift: every entry after the hole whose probe sequence passes
  // through it moves into it, so that no probe stops short of its entry.
  for (std::uint64_t j = (i + 1) & mask_; table_[j].key >= 0; j = (j + 1) & mask_) {
    const std::uint64_t home = table_[j].hash & mask_;
    // The entry stays when its home lies cyclically in (i, j].
    const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (!stays) {
      table_[i] = table_[j];
      i = j;
    }
  }
  table_[i].key = -1;
}

}  // namespace genet::core
