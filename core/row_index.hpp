// The rows of a table by their coordinates: a multiset that answers whether
// a point equals (==, coordinate by coordinate) one of the rows it holds,
// without a pass over the rows.
//
// Points are hashed by the bits of their coordinates, -0.0 taken as +0.0 so
// that points equal by == hash alike; a hit is confirmed by comparing the
// coordinates. A point with a NaN coordinate equals nothing, not even
// itself: it is never held and never found. Equal rows share one entry
// with a count, so that a working array full of copies of one point costs
// one entry, not a long probe sequence.
//
// All storage is made by reset(); add, remove and contains allocate nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace genet::core {

class RowIndex {
 public:
  // Room for `rows` rows (distinct or not) of `nvar` coordinates; empties the
  // index.
  void reset(int rows, int nvar);
  void clear();

  // The hash of a point: kNoHash when a coordinate is NaN (such a point is
  // neither held nor found), another value otherwise.
  static constexpr std::uint64_t kNoHash = 0;
  std::uint64_t hash(const double* x) const;
  // With h the point's hash.
  bool contains(const double* x, std::uint64_t h) const { return h != kNoHash && find(x, h) >= 0; }
  // A row enters (at most `rows` of those reset() made room for are held at
  // once), or a row that entered leaves (its coordinates unchanged since).
  void add(const double* x, std::uint64_t h);
  void remove(const double* x, std::uint64_t h);
  bool contains(const double* x) const { return contains(x, hash(x)); }
  void add(const double* x) { add(x, hash(x)); }
  void remove(const double* x) { remove(x, hash(x)); }

 private:
  struct Entry {
    std::uint64_t hash;
    std::int32_t key;    // index of the coordinates in keys_; -1: empty
    std::int32_t count;  // rows held with these coordinates
  };
  // The entry holding x, or -1.
  std::int64_t find(const double* x, std::uint64_t h) const;
  bool equal(std::int32_t key, const double* x) const;

  int nvar_ = 0;
  std::int32_t rows_ = 0;
  std::uint64_t mask_ = 0;
  std::vector<Entry> table_;  // open addressing, linear probing
  std::vector<double> keys_;  // the coordinates of each entry
  std::vector<std::int32_t> free_;  // key slots not in use
};

}  // namespace genet::core
