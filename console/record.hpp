// Free-format report records: the one way every report line is written.
//
// A record is an ordered list of items. Integers take a 12-character field,
// doubles a 24-character field, texts their own length; a text gets one blank
// before it at the start of a line or after a number; a line holds at most 80
// characters and a record that does not fit continues on further lines.
#pragma once

#include <span>
#include <string_view>

#include "console/output.hpp"

namespace genet {

inline constexpr int kIntField = 12;
inline constexpr int kDoubleField = 24;
inline constexpr int kLineWidth = 80;

// The 24-character field of a double: fixed-point with 15 significant digits
// and 5 trailing blanks when 0.1 <= |x| < 1e15 after rounding, otherwise the
// exponent form d.dddddddddddddddE+ddd, right-aligned.
void format_double(double x, char field[kDoubleField]);
// The 12-character field of an integer, right-aligned.
void format_int(int v, char field[kIntField]);

// Lays out one record on a sink; end() finishes it.
class Record {
 public:
  explicit Record(Sink& sink) : sink_(sink) {}
  Record& integer(int v);
  Record& real(double x);
  Record& reals(std::span<const double> xs) {
    for (double x : xs) real(x);
    return *this;
  }
  Record& text(std::string_view t);
  void end();

 private:
  void new_line();
  void place_field(const char* field, int width);

  Sink& sink_;
  int pos_ = 0;                // characters on the current line
  bool prev_number_ = false;   // the item before was a number
};

// write_record(sink, items...): int, double, text (std::string_view) and
// std::span<const double> items in order; no items gives a line of one blank.
inline void add_item(Record& r, int v) { r.integer(v); }
inline void add_item(Record& r, double x) { r.real(x); }
inline void add_item(Record& r, std::string_view t) { r.text(t); }
inline void add_item(Record& r, std::span<const double> xs) { r.reals(xs); }

template <class... Items>
void write_record(Sink& sink, const Items&... items) {
  Record r(sink);
  (add_item(r, items), ...);
  r.end();
}

}  // namespace genet
