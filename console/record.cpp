#include "console/record.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace genet {
namespace {

// The exponent to_chars wrote after its 'e': a sign and two or three digits.
int exponent_of(const char* e) {
  int x = 0;
  for (const char* d = e + 1; *d >= '0' && *d <= '9'; ++d) x = 10 * x + (*d - '0');
  return *e == '-' ? -x : x;
}

void right_align(const char* s, int n, char* field, int width) {
  std::memset(field, ' ', static_cast<std::size_t>(width - n));
  std::memcpy(field + (width - n), s, static_cast<std::size_t>(n));
}

}  // namespace

void format_int(int v, char field[kIntField]) {
  char s[16];
  const int n = static_cast<int>(std::to_chars(s, s + sizeof s, v).ptr - s);
  right_align(s, n, field, kIntField);
}

void format_double(double x, char field[kDoubleField]) {
  if (!std::isfinite(x)) {
    const char* s = std::isnan(x) ? "NaN" : (x > 0 ? "Infinity" : "-Infinity");
    right_align(s, static_cast<int>(std::strlen(s)), field, kDoubleField);
    return;
  }
  // 15 significant digits decide the form: d.dddddddddddddde+XX. (to_chars
  // with a precision writes printf's digits, rounded alike, without its
  // cost; the runs format four values an iteration.)
  char sci[40];
  *std::to_chars(sci, sci + sizeof sci - 1, x, std::chars_format::scientific, 14).ptr = '\0';
  const char* p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[15];
  digits[0] = p[0];
  std::memcpy(digits + 1, p + 2, 14);
  const int exp10 = exponent_of(p + 17);
  char s[40];
  int n = 0;
  if (x != 0.0 && exp10 >= -1 && exp10 <= 14) {
    if (negative) s[n++] = '-';
    if (exp10 < 0) {
      s[n++] = '0';
      s[n++] = '.';
      std::memcpy(s + n, digits, 15);
      n += 15;
    } else {
      std::memcpy(s + n, digits, static_cast<std::size_t>(exp10 + 1));
      n += exp10 + 1;
      s[n++] = '.';
      std::memcpy(s + n, digits + exp10 + 1, static_cast<std::size_t>(14 - exp10));
      n += 14 - exp10;
    }
    right_align(s, n, field, kDoubleField - 5);
    std::memset(field + kDoubleField - 5, ' ', 5);
    return;
  }
  // Exponent form with 16 significant digits and a three-digit exponent.
  *std::to_chars(sci, sci + sizeof sci - 1, x, std::chars_format::scientific, 15).ptr = '\0';
  char* e = std::strchr(sci, 'e');
  const int exponent = exponent_of(e + 1);
  n = static_cast<int>(e - sci);
  std::memcpy(s, sci, static_cast<std::size_t>(n));
  const int magnitude = exponent < 0 ? -exponent : exponent;
  s[n++] = 'E';
  s[n++] = exponent < 0 ? '-' : '+';
  if (magnitude < 100) s[n++] = '0';
  if (magnitude < 10) s[n++] = '0';
  n = static_cast<int>(std::to_chars(s + n, s + sizeof s, magnitude).ptr - s);
  right_align(s, n, field, kDoubleField);
}

namespace {

// Columns of a text: one per byte of a single-byte code page, one per
// character of UTF-8 (continuation bytes take none).
int columns(std::string_view t, bool utf8) {
  if (!utf8) return static_cast<int>(t.size());
  int n = 0;
  for (const char c : t) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Bytes of the first `cols` columns of a text.
std::size_t prefix_bytes(std::string_view t, int cols, bool utf8) {
  if (!utf8) return static_cast<std::size_t>(cols);
  std::size_t i = 0;
  for (int n = 0; i < t.size(); ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) continue;
    if (n == cols) break;
    ++n;
  }
  return i;
}

}  // namespace

void Record::new_line() {
  sink_.put('\n');
  pos_ = 0;
}

void Record::place_field(const char* field, int width) {
  if (kLineWidth - pos_ < width) new_line();
  sink_.put(field, static_cast<std::size_t>(width));
  pos_ += width;
  prev_number_ = true;
}

Record& Record::integer(int v) {
  char field[kIntField];
  format_int(v, field);
  place_field(field, kIntField);
  return *this;
}

Record& Record::real(double x) {
  char field[kDoubleField];
  format_double(x, field);
  place_field(field, kDoubleField);
  return *this;
}

Record& Record::text(std::string_view t) {
  const bool utf8 = sink_.utf8_text();
  int width = columns(t, utf8);
  bool blank = pos_ == 0 || prev_number_;
  if (width + (blank ? 1 : 0) > kLineWidth - pos_ && pos_ > 0) {
    new_line();
    blank = true;
  }
  if (blank) {
    sink_.put(' ');
    ++pos_;
  }
  // A text longer than what is left of a whole line continues on the next.
  while (width > kLineWidth - pos_) {
    const std::size_t take = prefix_bytes(t, kLineWidth - pos_, utf8);
    sink_.put(t.data(), take);
    t.remove_prefix(take);
    width -= kLineWidth - pos_;
    new_line();
  }
  sink_.put(t.data(), t.size());
  pos_ += width;
  prev_number_ = false;
  return *this;
}

void Record::end() {
  if (pos_ == 0) sink_.put(' ');
  sink_.put('\n');
  sink_.record_done();
}

}  // namespace genet
